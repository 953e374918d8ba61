// The by-reference entries of the window library for the integration
// program: every argument by reference, each text as the number of a string
// slot taken with qmvf_string_slot, the status or result copied into the
// last argument. Arrays (pixels, handle lists, coordinates) are passed by
// address and used in place.
//
// Differences from the plain routines: qmvf_io_window_print takes a
// line-feed code (1 before the text, 2 after, 3 both); the routines that
// write text into a caller string blank-fill it (length passed negative);
// the plate readers take the destination's capacity (values) after the
// destination and return -4 before reading an image that would not fit.
#pragma once

#include <cstdint>

#include "qmv.hpp"

extern "C" {

// Declares the C-linkage interface through which a caller without C++ name mangling can reach the
// window, table, image and raw-file routines. A caller first turns its texts and string buffers
// into slot numbers here, then passes the addresses of ints holding those numbers, handles and
// sizes to the other entries. An int pointer may thus stand for a single value, a slot number, an
// array or a place for output, and the type does not tell which. C linkage also rules out
// overloads, so variants need names of their own, and a changed parameter list may go unnoticed
// when a caller is linked.
int qmvf_string_slot(const char* text, int length);
void qmvf_flush_events(int* ignored);
// The slot argument points to an int that holds the slot number, not to the text: for slot 7, pass
// the address of an int containing 7. The length belongs to that text alone, not to the added
// newlines.
void qmvf_io_window_print(int* h, int* slot, int* length, int* line_feed, int* result);
void qmvf_open_view(int* n, int* colours, int* planes, int* result);
// Has no result, so the caller cannot learn from this call whether it succeeded. The same is true
// of the other entries without a result parameter, such as the size queries.
void qmvf_window(int* h, int* w, int* ht, int* t, int* tl, int* ic, int* il, int* x, int* y);
void qmvf_blank_object(int* h, int* p, int* x, int* y, int* ct, int* w, int* ht, int* result);
void qmvf_delete_view_object(int* h, int* result);
void qmvf_view_object_rootxy(int* h, int* x, int* y, int* rx, int* ry, int* result);
void qmvf_view_object_raise(int* h, int* result);
void qmvf_view_object_lower(int* h, int* result);
void qmvf_wait_input(int* n, int* hs, int* result);
void qmvf_wait_input_timeout(int* n, int* hs, int* t, int* r, int* rs, int* result);
void qmvf_wait_input_stdin(int* n, int* hs, int* result);
// Although written to, b is not the buffer but the address of its slot number. The buffer has to
// be registered with qmvf_string_slot beforehand, and len may have either sign.
void qmvf_stdin_line(int* b, int* len, int* result);
void qmvf_wait_stdin_line(int* b, int* len, int* result);
void qmvf_event_pump(int* on);
void qmvf_sync(int* mode);
void qmvf_delay(int* ms);
void qmvf_io_window(int* h, int* p, int* x, int* y, int* ct, int* c, int* r, int* w, int* ht, int* f, int* hist, int* result);
void qmvf_io_window_getstring(int* h, int* b, int* len, int* result);
void qmvf_io_window_input_message(int* h, int* t, int* len, int* result);
void qmvf_io_window_set_focus(int* h, int* ms, int* tries, int* result);
void qmvf_io_window_rootxy(int* h, int* rx, int* ry, int* result);
void qmvf_io_window_size(int* c, int* r, int* f, int* hist, int* w, int* ht);
void qmvf_popup_dialog(int* x, int* y, int* p, int* pl, int* fw, int* a, int* al, int* f, int* b, int* cm, int* result);
void qmvf_popup_menu(int* x, int* y, int* n, int* it, int* il, int* f, int* fc, int* c, int* result);
void qmvf_popup_query(int* x, int* y, int* l1, int* n1, int* l2, int* n2, int* b1, int* m1, int* b2, int* m2, int* f, int* cm, int* result);
void qmvf_progress_bar(int* h, int* x, int* y, int* m, int* ml, int* bl, int* full, int* f, int* c);
void qmvf_progress_bar_value(int* h, int* v, int* result);
void qmvf_menu_area(int* h, int* p, int* x, int* y, int* ct, int* mi, int* iw, int* f, int* ex, int* tc, int* mw, int* mh, int* result);
// The texts are it, t and e, each followed by its length. An il of 0 or less is accepted and
// treated as 1.
void qmvf_menu_area_setmenu(int* h, int* n, int* it, int* il, int* t, int* tl, int* e, int* el, int* f, int* result);
void qmvf_menu_area_getitem(int* h, int* item, int* extra);
void qmvf_menu_area_getrootxy(int* h, int* x, int* y);
void qmvf_menu_area_getsize(int* mi, int* iw, int* f, int* ex, int* tc, int* w, int* ht);
void qmvf_param_table(int* h, int* p, int* x, int* y, int* ct, int* nc, int* nr, int* L, int* V, int* M, int* t, int* tl, int* f, int* m, int* result);
void qmvf_param_table_getvalue(int* h, int* item, int* b, int* len, int* result);
void qmvf_param_table_error(int* h, int* item, int* m, int* len, int* result);
void qmvf_param_table_setitem(int* h, int* item, int* l, int* ll, int* v, int* vl, int* st, int* sy, int* result);
void qmvf_param_table_setvalue(int* h, int* item, int* v, int* vl, int* st, int* result);
void qmvf_param_table_setmenu(int* h, int* item, int* n, int* l, int* el, int* result);
void qmvf_param_table_setbutton(int* h, int* item, int* l, int* el, int* result);
void qmvf_param_table_clrmenu(int* h, int* item, int* result);
// Note the plural: items is an array of n numbers here, while item in the entries around it is the
// address of a single one.
void qmvf_param_table_silent(int* h, int* n, int* items, int* result);
void qmvf_param_table_normal(int* h, int* n, int* items, int* result);
void qmvf_param_table_bold(int* h, int* n, int* items, int* result);
void qmvf_param_table_all_normal(int* h, int* result);
void qmvf_param_table_delitem(int* h, int* item, int* result);
void qmvf_param_table_clearitems(int* h, int* result);
void qmvf_param_table_newtitle(int* h, int* t, int* tl, int* result);
void qmvf_param_table_size(int* nc, int* nr, int* L, int* V, int* tl, int* f, int* m, int* w, int* ht);
// The one entry that takes a routine. As hl is not wrapped in an address, a caller that passes
// everything by reference needs to treat this argument differently.
void qmvf_text_table(int* h, int* p, int* x, int* y, int* ct, int* in, int* nc, int* cols, int* rows, int* w, int* ht, int* f, qmv::HighlightRoutine hl, int* result);
void qmvf_text_table_noinput(int* h, int* p, int* x, int* y, int* ct, int* cols, int* rows, int* w, int* ht, int* f, int* result);
void qmvf_text_table_text(int* h, int* t, int* len, int* r, int* c, int* a, int* result);
void qmvf_text_table_symbol(int* h, int* sh, int* r, int* c, int* col, int* result);
void qmvf_text_table_clear(int* h, int* result);
void qmvf_text_table_clearsect(int* h, int* r1, int* c1, int* r2, int* c2, int* result);
void qmvf_text_table_input_message(int* h, int* t, int* len, int* result);
void qmvf_text_table_define_cell(int* h, int* cell, int* r1, int* c1, int* r2, int* c2, int* as, int* is, int* fi, int* li, int* result);
void qmvf_text_table_clear_cell(int* h, int* cell, int* result);
void qmvf_text_table_getinp(int* h, int* cell, int* result);
void qmvf_text_table_size(int* nc, int* nr, int* f, int* in, int* w, int* ht);
void qmvf_text_table_size_noinput(int* nc, int* nr, int* f, int* w, int* ht);
void qmvf_raw8_open(int* p, int* len, int* fd, int* result);
// The element type of d differs between the readers: 8-bit here, unsigned 16-bit for raw16 and
// rawlog, signed 16-bit or 32-bit for the plates. Room for R times C values is the caller's duty.
void qmvf_raw8_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint8_t* d, int* result);
void qmvf_raw8_close(int* fd, int* result);
void qmvf_raw16_open(int* p, int* len, int* fd, int* result);
void qmvf_raw16_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint16_t* d, int* mn, int* mx, int* result);
void qmvf_raw16_close(int* fd, int* result);
void qmvf_rawlog_read(int* fd, int* o, int* R, int* C, int* bar, int* bx, int* by, std::uint16_t* d, int* result);
// With cap at 1000000, an image of 1200 by 1200, or 1440000 values, is refused with -4 and one of
// 1000 by 1000 fits exactly.
void qmvf_plate_read32(int* fd, int* bar, int* bx, int* by, std::int32_t* d, int* cap, int* r, int* l, int* r2, int* l2, int* mn, int* mx, int* result);
void qmvf_plate_read16(int* fd, int* bar, int* bx, int* by, std::int16_t* d, int* cap, int* r, int* l, int* r2, int* l2, int* mn, int* mx, int* result);
void qmvf_axis_order_code(int* t, int* len, int* code, int* flag, int* result);
void qmvf_image_window_size(int* e1, int* e2, int* sc, int* v, int* b, int* w, int* ht);
// The pixels are not dereferenced or copied by the entry itself, so their address reaches the
// routine as the caller gave it. The other arguments up to result are addresses of single ints.
void qmvf_image(int* h, int* p, int* x, int* y, int* ct, const void* px, int* pt, int* e1, int* e2, int* rp, int* sx, int* sy, int* sw, int* sh, int* b, int* so, int* vo, int* vmin, int* vmax, int* dmin, int* dmax, int* mw, int* mh, int* bg, int* os, int* gs, int* don, int* result);
void qmvf_image_ovly_offset(int* h, int* dx, int* dy, int* result);
void qmvf_image_set_colour(int* h, int* c, int* r, int* b, int* g, int* result);
void qmvf_image_getpix(int* h, int* x, int* y, int* result);
void qmvf_image_getpix_ovly(int* h, int* set, int* x, int* y, int* result);
void qmvf_image_getrect(int* h, int* x1, int* y1, int* x2, int* y2, int* id, int* c, int* set, int* result);
// Takes the same arguments in the same order as qmvf_image_reset. The eighth setting is called hh
// because h is already the handle.
void qmvf_image_settings(int* h, int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* hh, int* k, int* result);
void qmvf_image_reset(int* h, int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* hh, int* k, int* result);
void qmvf_image_axnames(int* h, int* n1, int* l1, int* n2, int* l2, int* result);
void qmvf_image_display_now(int* h, int* result);
void qmvf_image_background(int* h, const void* bg, int* b, int* rp, int* result);
// Neither a pixel type nor a size is passed with px, so this call has no way to announce pixels
// laid out differently from before.
void qmvf_image_newimg(int* h, const void* px, int* on, int* result);
void qmvf_image_set_colormap(int* h, int* r, int* g, int* b, int* result);
void qmvf_image_input_message(int* h, int* t, int* len, int* result);
void qmvf_image_symbol(int* h, int* x, int* y, int* sh, int* c, int* set, int* result);
// The arrays x, y, sh, c and set run in parallel: entry 2 of each describes the same symbol, so
// all five need at least n entries.
void qmvf_image_symbols(int* h, int* n, int* x, int* y, int* sh, int* c, int* set, int* single, int* result);
void qmvf_image_clear_symbols(int* h, int* result);
void qmvf_image_del_symbol(int* h, int* x, int* y, int* sh, int* c, int* set, int* result);
void qmvf_image_vect(int* h, int* id, int* x1, int* y1, int* x2, int* y2, int* c, int* set, int* rf, int* result);
void qmvf_image_vects(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* c, int* set, int* rf, int* result);
// Eight parallel arrays, x1 to b2, need n entries each; id, c, set and rf are single values for
// the whole group.
void qmvf_image_vects_pos(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* a1, int* b1, int* a2, int* b2, int* c, int* set, int* rf, int* result);
// As with the vectors, the four corner arrays are indexed together, while e, c, set and rf are
// shared by all n boxes.
void qmvf_image_boxes(int* h, int* id, int* n, int* x1, int* y1, int* x2, int* y2, int* e, int* c, int* set, int* rf, int* result);
void qmvf_image_clear_vects(int* h, int* result);
void qmvf_image_del_vect(int* h, int* id, int* result);
void qmvf_image_text(int* h, int* id, int* x, int* y, int* t, int* len, int* c, int* f, int* b, int* set, int* result);
void qmvf_image_del_text(int* h, int* id, int* result);
// Needs only the handle, whereas qmvf_image_del_text names one text by its id. The vector entries
// come in the same pair of forms.
void qmvf_image_clear_text(int* h, int* result);
}  // extern "C"
