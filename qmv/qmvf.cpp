// Thin by-reference entries (see qmvf.hpp). Each entry first lets the event
// pump dispatch the queue when it is on and a second has passed.
#include "qmvf.hpp"

#include <cstdlib>

#include "image.hpp"

namespace {
// Turns calls that pass their values by address into calls of the value-taking qmv routines. A
// text comes in as the number of a slot that qmvf_string_slot handed out, so that call has to come
// first; S looks the number up for reading, and W does the same but drops const so that a routine
// can write into the caller's memory. The forwarding entries dereference single values in the call
// itself, hand arrays on by address, and store what the routine returns in result where they have
// that parameter. No state is kept here between calls.
const char* S(const int* slot) { return qmv::qmv_slot_string(*slot); }
// A caller buffer the routine writes into.
char* W(const int* slot) { return const_cast<char*>(qmv::qmv_slot_string(*slot)); }
}  // namespace

extern "C" {

// The length is accepted but dropped, so only the address of the text goes on. The qmv:: qualifier
// picks the one-argument function of the same name rather than this entry. The number returned is
// what S and W take later. No poll is made here.
int qmvf_string_slot(const char* text, int) { return qmv::qmvf_string_slot(text); }

// The argument is not dereferenced, so its value does not matter. This entry goes straight to the
// flush without the poll, and therefore does not depend on the pump's setting or its interval.
void qmvf_flush_events(int*) { qmv::qmv_flush_events(); }

// Builds one request from up to three prints and stops at the first non-zero status, which becomes
// the result. With line_feed 3 it prints a newline, the text and a newline; with 0, or a code
// outside 1 to 3, it prints the text alone.
void qmvf_io_window_print(int* h, int* slot, int* length, int* line_feed, int* result) {
  qmv::qmv_pump_poll();
  // Starting at 0 lets the text go out when no leading newline was asked for, since the text print
  // is made only while s is 0.
  int s = 0;
  if (*line_feed == 1 || *line_feed == 3) s = qmv::qmv_io_window_print(*h, "\n", 0);
  if (s == 0) s = qmv::qmv_io_window_print(*h, S(slot), *length);
  // A failed text print skips the trailing newline, and its status is kept. With code 3 the
  // leading newline may then already be in the window without the text.
  if (s == 0 && (*line_feed == 2 || *line_feed == 3)) s = qmv::qmv_io_window_print(*h, "\n", 0);
  *result = s;
}

// Only n is read here. The colours and planes addresses go on untouched, so whatever the routine
// stores through them lands in the caller's own ints.
void qmvf_open_view(int* n, int* colours, int* planes, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_open_view(*n, colours, planes);
}

// Two texts go in, each followed by its own length: t with tl, ic with il. The routine's status,
// if it has one, is not passed back, as there is no result parameter.
void qmvf_window(int* h, int* w, int* ht, int* t, int* tl, int* ic, int* il, int* x, int* y) {
  qmv::qmv_pump_poll();
  qmv::qmv_window(*h, *w, *ht, S(t), *tl, S(ic), *il, *x, *y);
}

void qmvf_blank_object(int* h, int* p, int* x, int* y, int* ct, int* w, int* ht, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_blank_object(*h, *p, *x, *y, *ct, *w, *ht);
}

void qmvf_delete_view_object(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_delete_view_object(*h);
}

// The dereferenced rx and ry are the caller's ints themselves, not copies, so a routine that takes
// them by reference can fill them. Reading them into locals first would cut that path.
void qmvf_view_object_rootxy(int* h, int* x, int* y, int* rx, int* ry, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_view_object_rootxy(*h, *x, *y, *rx, *ry);
}

void qmvf_view_object_raise(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_view_object_raise(*h);
}

void qmvf_view_object_lower(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_view_object_lower(*h);
}

// The list hs is used where it lies and n is passed on as given. No check is made here that the
// list has n entries, so the caller has to keep the two in step.
void qmvf_wait_input(int* n, int* hs, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_wait_input(*n, hs);
}

// Both hs and rs go on as addresses, while the t and r between them are read as single values. The
// result is stored after the routine returns, so it keeps its old content during the wait.
void qmvf_wait_input_timeout(int* n, int* hs, int* t, int* r, int* rs, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_wait_input_timeout(*n, hs, *t, *r, rs);
}

void qmvf_wait_input_stdin(int* n, int* hs, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_wait_input_stdin(*n, hs);
}

// A negative length asks for blank-filling. Taking abs before negating makes the sign the caller
// used irrelevant: 80 and -80 both go on as -80, and 0 stays 0. A plain minus would turn -80 into
// 80 and lose the request.
void qmvf_stdin_line(int* b, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_stdin_line(W(b), -std::abs(*len));
}

void qmvf_wait_stdin_line(int* b, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_wait_stdin_line(W(b), -std::abs(*len));
}

// The poll comes before the switch, so it still runs under the earlier setting. A call that turns
// the pump off can therefore dispatch once more, and one that turns it on gets its first poll
// under the new setting from a later entry.
void qmvf_event_pump(int* on) {
  qmv::qmv_pump_poll();
  qmv::qmv_event_pump(*on);
}

void qmvf_sync(int* mode) {
  qmv::qmv_pump_poll();
  qmv::qmv_sync(*mode);
}

// The poll is made once, ahead of the delay, and this entry makes none after it. Events that a
// long delay leaves in the queue have to wait for a later call.
void qmvf_delay(int* ms) {
  qmv::qmv_pump_poll();
  qmv::qmv_delay(*ms);
}

void qmvf_io_window(int* h, int* p, int* x, int* y, int* ct, int* c, int* r, int* w, int* ht, int* f, int* hist, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_io_window(*h, *p, *x, *y, *ct, *c, *r, *w, *ht, *f, *hist);
}

// The slot in b must stand for memory the caller may write to. W casts const away without a check,
// so a slot taken for a string literal must not be used here, though it serves well for texts that
// are only read.
void qmvf_io_window_getstring(int* h, int* b, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_io_window_getstring(*h, W(b), -std::abs(*len));
}

void qmvf_io_window_input_message(int* h, int* t, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_io_window_input_message(*h, S(t), *len);
}

void qmvf_io_window_set_focus(int* h, int* ms, int* tries, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_io_window_set_focus(*h, *ms, *tries);
}

void qmvf_io_window_rootxy(int* h, int* rx, int* ry, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_io_window_rootxy(*h, *rx, *ry);
}

void qmvf_io_window_size(int* c, int* r, int* f, int* hist, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_io_window_size(*c, *r, *f, *hist, *w, *ht);
}

// Carries texts both ways. The prompt p is read through S with its length unchanged, while the
// answer a is written through W with its length made negative: two lengths of 20 go on as 20 and
// -20.
void qmvf_popup_dialog(int* x, int* y, int* p, int* pl, int* fw, int* a, int* al, int* f, int* b, int* cm, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_popup_dialog(*x, *y, S(p), *pl, *fw, W(a), -std::abs(*al), *f, *b, *cm);
}

// A null pointer takes the place ahead of the item text, and the items come from the single slot
// it, with n and il passed beside it. Here il goes on as given, unlike in qmvf_menu_area_setmenu.
void qmvf_popup_menu(int* x, int* y, int* n, int* it, int* il, int* f, int* fc, int* c, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_popup_menu(*x, *y, *n, nullptr, S(it), *il, *f, *fc, *c);
}

// Four texts, each directly followed by its length. As all the parameters are int pointers,
// swapping a slot and a length still compiles, so the order has to be kept by hand.
void qmvf_popup_query(int* x, int* y, int* l1, int* n1, int* l2, int* n2, int* b1, int* m1, int* b2, int* m2, int* f, int* cm, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_popup_query(*x, *y, S(l1), *n1, S(l2), *n2, S(b1), *m1, S(b2), *m2, *f, *cm);
}

void qmvf_progress_bar(int* h, int* x, int* y, int* m, int* ml, int* bl, int* full, int* f, int* c) {
  qmv::qmv_pump_poll();
  qmv::qmv_progress_bar(*h, *x, *y, S(m), *ml, *bl, *full, *f, *c);
}

void qmvf_progress_bar_value(int* h, int* v, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_progress_bar_value(*h, *v);
}

void qmvf_menu_area(int* h, int* p, int* x, int* y, int* ct, int* mi, int* iw, int* f, int* ex, int* tc, int* mw, int* mh, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_menu_area(*h, *p, *x, *y, *ct, *mi, *iw, *f, *ex, *tc, *mw, *mh);
}

// An item length below 1 is raised to 1 before the call: 0 and -5 both become 1, while 12 stays
// 12. The lengths tl and el of the other two texts are not adjusted.
void qmvf_menu_area_setmenu(int* h, int* n, int* it, int* il, int* t, int* tl, int* e, int* el, int* f, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_menu_area_setmenu(*h, *n, nullptr, S(it), *il > 0 ? *il : 1, S(t), *tl, S(e), *el, *f);
}

// There is no result parameter, so item and extra are the only ways back to the caller. They are
// passed as the caller's own ints and must be valid addresses even if one of the values is of no
// interest.
void qmvf_menu_area_getitem(int* h, int* item, int* extra) {
  qmv::qmv_pump_poll();
  qmv::qmv_menu_area_getitem(*h, *item, *extra);
}

void qmvf_menu_area_getrootxy(int* h, int* x, int* y) {
  qmv::qmv_pump_poll();
  qmv::qmv_menu_area_getrootxy(*h, *x, *y);
}

void qmvf_menu_area_getsize(int* mi, int* iw, int* f, int* ex, int* tc, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_menu_area_getsize(*mi, *iw, *f, *ex, *tc, *w, *ht);
}

void qmvf_param_table(int* h, int* p, int* x, int* y, int* ct, int* nc, int* nr, int* L, int* V, int* M, int* t, int* tl, int* f, int* m, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table(*h, *p, *x, *y, *ct, *nc, *nr, *L, *V, *M, S(t), *tl, *f, *m);
}

// The value is written into the caller's string, hence W and the negative length. The table
// entries that only read a text, such as qmvf_param_table_error, use S and leave the length's sign
// alone.
void qmvf_param_table_getvalue(int* h, int* item, int* b, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_getvalue(*h, *item, W(b), -std::abs(*len));
}

void qmvf_param_table_error(int* h, int* item, int* m, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_error(*h, *item, S(m), *len);
}

void qmvf_param_table_setitem(int* h, int* item, int* l, int* ll, int* v, int* vl, int* st, int* sy, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_setitem(*h, *item, S(l), *ll, S(v), *vl, *st, *sy);
}

void qmvf_param_table_setvalue(int* h, int* item, int* v, int* vl, int* st, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_setvalue(*h, *item, S(v), *vl, *st);
}

// One slot holds the text for the whole menu, with n and el passed unchanged; the null pointer
// fills the argument ahead of it. No lower limit is applied to el here.
void qmvf_param_table_setmenu(int* h, int* item, int* n, int* l, int* el, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_setmenu(*h, *item, *n, nullptr, S(l), *el);
}

void qmvf_param_table_setbutton(int* h, int* item, int* l, int* el, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_setbutton(*h, *item, nullptr, S(l), *el);
}

void qmvf_param_table_clrmenu(int* h, int* item, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_clrmenu(*h, *item);
}

// Here items is an array handed on by address, with n read as a single value. The normal and bold
// entries have the same form, whereas qmvf_param_table_all_normal needs only the table's handle.
void qmvf_param_table_silent(int* h, int* n, int* items, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_silent(*h, *n, items);
}

void qmvf_param_table_normal(int* h, int* n, int* items, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_normal(*h, *n, items);
}

void qmvf_param_table_bold(int* h, int* n, int* items, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_bold(*h, *n, items);
}

void qmvf_param_table_all_normal(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_all_normal(*h);
}

void qmvf_param_table_delitem(int* h, int* item, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_delitem(*h, *item);
}

void qmvf_param_table_clearitems(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_clearitems(*h);
}

void qmvf_param_table_newtitle(int* h, int* t, int* tl, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_param_table_newtitle(*h, S(t), *tl);
}

void qmvf_param_table_size(int* nc, int* nr, int* L, int* V, int* tl, int* f, int* m, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_param_table_size(*nc, *nr, *L, *V, *tl, *f, *m, *w, *ht);
}

// The routine hl is taken by value and handed on as received, so it must not be dereferenced like
// its neighbours. The noinput variant takes no hl, in or nc.
void qmvf_text_table(int* h, int* p, int* x, int* y, int* ct, int* in, int* nc, int* cols, int* rows, int* w, int* ht, int* f, qmv::HighlightRoutine hl, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table(*h, *p, *x, *y, *ct, *in, *nc, *cols, *rows, *w, *ht, *f, hl);
}

void qmvf_text_table_noinput(int* h, int* p, int* x, int* y, int* ct, int* cols, int* rows, int* w, int* ht, int* f, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_noinput(*h, *p, *x, *y, *ct, *cols, *rows, *w, *ht, *f);
}

void qmvf_text_table_text(int* h, int* t, int* len, int* r, int* c, int* a, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_text(*h, S(t), *len, *r, *c, *a);
}

void qmvf_text_table_symbol(int* h, int* sh, int* r, int* c, int* col, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_symbol(*h, *sh, *r, *c, *col);
}

void qmvf_text_table_clear(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_clear(*h);
}

void qmvf_text_table_clearsect(int* h, int* r1, int* c1, int* r2, int* c2, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_clearsect(*h, *r1, *c1, *r2, *c2);
}

void qmvf_text_table_input_message(int* h, int* t, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_input_message(*h, S(t), *len);
}

void qmvf_text_table_define_cell(int* h, int* cell, int* r1, int* c1, int* r2, int* c2, int* as, int* is, int* fi, int* li, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_define_cell(*h, *cell, *r1, *c1, *r2, *c2, *as, *is, *fi, *li);
}

void qmvf_text_table_clear_cell(int* h, int* cell, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_clear_cell(*h, *cell);
}

void qmvf_text_table_getinp(int* h, int* cell, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_text_table_getinp(*h, *cell);
}

void qmvf_text_table_size(int* nc, int* nr, int* f, int* in, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_text_table_size(*nc, *nr, *f, *in, *w, *ht);
}

void qmvf_text_table_size_noinput(int* nc, int* nr, int* f, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_text_table_size_noinput(*nc, *nr, *f, *w, *ht);
}

// The caller's own fd is passed, not a copy, so the routine can store a descriptor in it if it
// takes a reference. The read and close entries then expect that same number.
void qmvf_raw8_open(int* p, int* len, int* fd, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw8_open(S(p), *len, *fd);
}

// The last argument is the number of values in an R by C image. R is widened before the
// multiplication, so where long has 64 bits 50000 by 50000 gives 2500000000 instead of overflowing
// int. The count comes from the requested size, not from the caller's array, so d must really have
// room for that many values.
void qmvf_raw8_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint8_t* d, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw8_read(*fd, *o, *R, *C, *bar, *bx, *by, d, static_cast<long>(*R) * *C);
}

void qmvf_raw8_close(int* fd, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw8_close(*fd);
}

void qmvf_raw16_open(int* p, int* len, int* fd, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw16_open(S(p), *len, *fd);
}

// The product counts values, not bytes: 1000 by 1000 gives 1000000, for which d needs 2000000
// bytes. The caller's mn and mx follow it, which qmvf_rawlog_read does not have.
void qmvf_raw16_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint16_t* d, int* mn, int* mx, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw16_read(*fd, *o, *R, *C, *bar, *bx, *by, d, static_cast<long>(*R) * *C, *mn, *mx);
}

void qmvf_raw16_close(int* fd, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_raw16_close(*fd);
}

void qmvf_rawlog_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint16_t* d, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_rawlog_read(*fd, *o, *R, *C, *bar, *bx, *by, d, static_cast<long>(*R) * *C);
}

// Unlike the raw readers, this takes no image size to derive a count from, so cap must state the
// real room in d. It counts values: 4000000 is enough for 2000 by 2000 here and in the 16-bit
// entry alike.
void qmvf_plate_read32(int* fd, int* bar, int* bx, int* by, std::int32_t* d, int* cap, int* r, int* l, int* r2, int* l2, int* mn, int* mx, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_plate_read32(*fd, *bar, *bx, *by, d, *cap, *r, *l, *r2, *l2, *mn, *mx);
}

void qmvf_plate_read16(int* fd, int* bar, int* bx, int* by, std::int16_t* d, int* cap, int* r, int* l, int* r2, int* l2, int* mn, int* mx, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_plate_read16(*fd, *bar, *bx, *by, d, *cap, *r, *l, *r2, *l2, *mn, *mx);
}

void qmvf_axis_order_code(int* t, int* len, int* code, int* flag, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_axis_order_code(S(t), *len, *code, *flag);
}

void qmvf_image_window_size(int* e1, int* e2, int* sc, int* v, int* b, int* w, int* ht) {
  qmv::qmv_pump_poll();
  qmv::qmv_image_window_size(*e1, *e2, *sc, *v, *b, *w, *ht);
}

// The pixels come as an untyped address with pt passed beside it, so the compiler cannot notice a
// wrong element type. The long run of int pointers is matched by position alone; a new parameter
// has to go to the same place in the declaration, here and in the call.
void qmvf_image(int* h, int* p, int* x, int* y, int* ct, const void* px, int* pt, int* e1, int* e2, int* rp, int* sx, int* sy, int* sw, int* sh, int* b, int* so, int* vo, int* vmin, int* vmax, int* dmin, int* dmax, int* mw, int* mh, int* bg, int* os, int* gs, int* don, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image(*h, *p, *x, *y, *ct, px, *pt, *e1, *e2, *rp, *sx, *sy, *sw, *sh, *b, *so, *vo, *vmin, *vmax, *dmin, *dmax, *mw, *mh, *bg, *os, *gs, *don);
}

void qmvf_image_ovly_offset(int* h, int* dx, int* dy, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_ovly_offset(*h, *dx, *dy);
}

// Arguments are matched by position, and the order here is r, b, g, while qmvf_image_set_colormap
// takes r, g, b. Code that moves between the two has to reorder them.
void qmvf_image_set_colour(int* h, int* c, int* r, int* b, int* g, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_set_colour(*h, *c, *r, *b, *g);
}

void qmvf_image_getpix(int* h, int* x, int* y, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_getpix(*h, *x, *y);
}

void qmvf_image_getpix_ovly(int* h, int* set, int* x, int* y, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_getpix_ovly(*h, *set, *x, *y);
}

void qmvf_image_getrect(int* h, int* x1, int* y1, int* x2, int* y2, int* id, int* c, int* set, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_getrect(*h, *x1, *y1, *x2, *y2, *id, *c, *set);
}

void qmvf_image_settings(int* h, int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* hh, int* k, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_settings(*h, *a, *b, *c, *d, *e, *f, *g, *hh, *k);
}

void qmvf_image_reset(int* h, int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* hh, int* k, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_reset(*h, *a, *b, *c, *d, *e, *f, *g, *hh, *k);
}

void qmvf_image_axnames(int* h, int* n1, int* l1, int* n2, int* l2, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_axnames(*h, S(n1), *l1, S(n2), *l2);
}

void qmvf_image_display_now(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_display_now(*h);
}

void qmvf_image_background(int* h, const void* bg, int* b, int* rp, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_background(*h, bg, *b, *rp);
}

void qmvf_image_newimg(int* h, const void* px, int* on, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_newimg(*h, px, *on);
}

// The three tables go on by address without any count, so each has to be as long as the routine
// expects; nothing here can detect a shorter one.
void qmvf_image_set_colormap(int* h, int* r, int* g, int* b, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_set_colormap(*h, r, g, b);
}

void qmvf_image_input_message(int* h, int* t, int* len, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_input_message(*h, S(t), *len);
}

void qmvf_image_symbol(int* h, int* x, int* y, int* sh, int* c, int* set, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_symbol(*h, *x, *y, *sh, *c, *set);
}

// Apart from h, n and single, the arguments are arrays, so each symbol can have its own shape,
// colour and set. In qmvf_image_symbol the same names are single values, which the identical
// parameter types do not show.
void qmvf_image_symbols(int* h, int* n, int* x, int* y, int* sh, int* c, int* set, int* single, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_symbols(*h, *n, x, y, sh, c, set, *single);
}

void qmvf_image_clear_symbols(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_clear_symbols(*h);
}

void qmvf_image_del_symbol(int* h, int* x, int* y, int* sh, int* c, int* set, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_del_symbol(*h, *x, *y, *sh, *c, *set);
}

void qmvf_image_vect(int* h, int* id, int* x1, int* y1, int* x2, int* y2, int* c, int* set, int* rf, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_vect(*h, *id, *x1, *y1, *x2, *y2, *c, *set, *rf);
}

// Only the coordinates are arrays. The id, colour c and set are read once, so they apply to the
// whole call: three vectors in two colours take two calls.
void qmvf_image_vects(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* c, int* set, int* rf, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_vects(*h, *id, *n, x1, y1, x2, y2, *c, *set, *rf);
}

void qmvf_image_vects_pos(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* a1, int* b1, int* a2, int* b2, int* c, int* set, int* rf, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_vects_pos(*h, *id, *n, x1, y1, x2, y2, a1, b1, a2, b2, *c, *set, *rf);
}

void qmvf_image_boxes(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* e, int* c, int* set, int* rf, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_boxes(*h, *id, *n, x1, y1, x2, y2, *e, *c, *set, *rf);
}

void qmvf_image_clear_vects(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_clear_vects(*h);
}

void qmvf_image_del_vect(int* h, int* id, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_del_vect(*h, *id);
}

// The text is read through S with len unchanged. The id is chosen by the caller and is what
// qmvf_image_del_text takes, so it has to be kept for a later removal.
void qmvf_image_text(int* h, int* id, int* x, int* y, int* t, int* len, int* c, int* f, int* b, int* set, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_text(*h, *id, *x, *y, S(t), *len, *c, *f, *b, *set);
}

void qmvf_image_del_text(int* h, int* id, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_del_text(*h, *id);
}

void qmvf_image_clear_text(int* h, int* result) {
  qmv::qmv_pump_poll();
  *result = qmv::qmv_image_clear_text(*h);
}

}  // extern "C"
