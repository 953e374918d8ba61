// The parameter table: a grid of labelled values edited in place (typed
// values, On/Off and Yes/No buttons, menu choices, two-part boxes). Each
// finished edit completes the object's input; the program reads it with
// qmv_param_table_getvalue and accepts it or puts the old value back with
// qmv_param_table_error.
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

#include "qmv.hpp"

namespace qmv {

namespace {

// Indexed by state - 1, so state 1 shows On, 2 Off, 3 Yes and 4 No. The words are blank padded
// because draw_item draws, and a click copies into the value, exactly three characters.
const char* const kButtons[4] = {"On ", "Off", "Yes", "No "};

// The part of a long value on show. left and right tell whether an arrow marker takes the first or
// the last of the V columns; first is the index of the first character drawn and shown the number
// of characters. With V = 10, one marker leaves 9 characters and two leave 8.
struct View {
  int left = 0, right = 0, first = 0, shown = 0;
};

// One cell. style is -1 silent, 0 normal, 1 bold; state is -1 for no value, 0 for a typed value
// and 1 to 4 for the button words; box is 0 for none, 1 for the menu triangle, 2 for the split
// box. list and block are the caller's pointers, not copies, so that memory must outlive its use
// here. With entry_length above 0, entry k starts at block + (k - 1) * entry_length; otherwise it
// is list[k - 1].
struct Item {
  int defined = 0, style = 0, state = 0, box = 0;
  const char* const* list = nullptr;
  const char* block = nullptr;
  int entry_length = 0, count = 0;
  int label_off = 0, value_off = 0, backup_off = 0;
  int x0 = 0, y0 = 0, lx = 0, ly = 0, vx = 0, vy = 0, bx = 0, by = 0, mx = 0, my = 0;
  View view;
};

// pointer_item, edited, reported and drag are item numbers counted from 1, with 0 for none, hence
// the n - 1 when indexing items. edit_pos is the index of the last typed character, -1 while the
// field is blank. saved is the view the item had when its edit began.
struct ParamData {
  Window outer = 0, table = 0, message = 0;
  GC gc = nullptr;
  // Holds label, value and backup of the items, L + 2 * M characters per item, found by offset.
  // The parts are blank padded and have no terminators, so lengths come from L, M or
  // qmv_trimmed_length.
  std::vector<char> text;
  int drawn = 0;
  int cw = 0, lh = 0, asc = 0, TW = 0, TH = 0;
  int ncols = 0, nrows = 0, nitems = 0, L = 0, V = 0, M = 0, font_size = 2;
  int edit_pos = -1, display_cursor = -1, edits = 0, focus = 0;
  int F = 0, C = 0, R = 0, T = 0;
  std::string title;
  int title_len = 0, title_x = 0, has_title = 0;
  int pointer_item = 0, pointer_part = 0, edited = 0, reported = 0, reported_part = 0;
  View saved;
  int drag = 0, menus = 0;
  XPoint tri[3]{};
  std::vector<Item> items;
};

ParamData* data_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return o ? static_cast<ParamData*>(o->data) : nullptr;
}

char* value_of(ParamData& p, Item& it) { return p.text.data() + it.value_off; }
char* backup_of(ParamData& p, Item& it) { return p.text.data() + it.backup_off; }

// Places characters one by one at multiples of cw, so normal and bold text keep to the same grid.
// Nothing underneath is erased and blanks are skipped, so the caller must have cleared the area.
// The drawing colour is left black, and draw_item relies on that for what it draws next.
void draw_text(ParamData& p, int x, int y, const char* s, int n, bool bold) {
  ::Display* dpy = display().display;
  XSetForeground(dpy, p.gc, display().std_pixels[QMV_BLACK]);
  XSetFont(dpy, p.gc, qmv_font(p.font_size, bold)->fid);
  for (int i = 0; i < n; ++i)
    if (s[i] != ' ') XDrawString(dpy, p.table, p.gc, x + i * p.cw, y + p.asc + 1, s + i, 1);
}

// Outlines an arrow in the bottom five pixel rows of a character cell to show that text continues
// that way. It sets no colour: draw_item calls it after the label, when the colour is black again.
void marker(ParamData& p, int x, int y, bool left) {
  ::Display* dpy = display().display;
  int cw = p.cw, lh = p.lh;
  if (left) {
    XSegment s[5] = {{short(x + 3), short(y + lh - 1), short(x + cw - 2), short(y + lh - 1)},
                     {short(x + 1), short(y + lh - 3), short(x + 3), short(y + lh - 5)},
                     {short(x + 1), short(y + lh - 3), short(x + 3), short(y + lh - 1)},
                     {short(x + 3), short(y + lh - 5), short(x + cw - 2), short(y + lh - 5)},
                     {short(x + cw - 2), short(y + lh - 5), short(x + cw - 2), short(y + lh - 1)}};
    XDrawSegments(dpy, p.table, p.gc, s, 5);
  } else {
    XSegment s[5] = {{short(x + 1), short(y + lh - 1), short(x + cw - 4), short(y + lh - 1)},
                     {short(x + cw - 4), short(y + lh - 1), short(x + cw - 2), short(y + lh - 3)},
                     {short(x + cw - 4), short(y + lh - 5), short(x + cw - 2), short(y + lh - 3)},
                     {short(x + 1), short(y + lh - 5), short(x + cw - 4), short(y + lh - 5)},
                     {short(x + 1), short(y + lh - 1), short(x + 1), short(y + lh - 5)}};
    XDrawSegments(dpy, p.table, p.gc, s, 5);
  }
}

void cursor(ParamData& p, int x, int y) {
  ::Display* dpy = display().display;
  XSetForeground(dpy, p.gc, display().std_pixels[QMV_BLACK]);
  XDrawLine(dpy, p.table, p.gc, x + 1, y + p.lh - 3, x + 1, y + p.lh - 1);
  XDrawLine(dpy, p.table, p.gc, x + 1, y + p.lh - 1, x + p.cw - 2, y + p.lh - 1);
  XDrawLine(dpy, p.table, p.gc, x + p.cw - 2, y + p.lh - 3, x + p.cw - 2, y + p.lh - 1);
}

// Moves the view to the start of the value. With V = 10, a value of 15 characters shows 9 and
// gives the last column to the marker, while one of 10 fits and is shown whole.
void view_from_value(ParamData& p, Item& it) {
  int n = qmv_trimmed_length(value_of(p, it), p.M);
  it.view.left = 0;
  it.view.first = 0;
  if (n > p.V) {
    it.view.right = 1;
    it.view.shown = p.V - 1;
  } else {
    it.view.right = 0;
    it.view.shown = n;
  }
}

// Repaints cell n from its stored data, so callers change the item first and call this afterwards.
// With edit set, it also derives the view and display_cursor from edit_pos, and type_char
// continues from there.
void draw_item(ParamData& p, int n, bool highlighted, bool edit) {
  auto& d = display();
  ::Display* dpy = d.display;
  Item& it = p.items[static_cast<size_t>(n - 1)];
  // The width C - 1 spares the separator: with C = 100 the first cell clears columns 0 to 98 and
  // the line stands at 99. Clearing comes before the return below, which is how deleted and silent
  // items disappear.
  XClearArea(dpy, p.table, it.x0, it.y0, static_cast<unsigned>(p.C - 1), static_cast<unsigned>(p.R), False);
  if (!it.defined || it.style == -1) return;
  bool bold = it.style == 1;
  if (highlighted) {
    // In the other colour modes bold text alone marks the item under the pointer.
    if (d.colour_mode == 2) {
      XSetForeground(dpy, p.gc, d.std_pixels[QMV_CYAN]);
      XFillRectangle(dpy, p.table, p.gc, it.x0, it.y0, static_cast<unsigned>(p.C - 1), static_cast<unsigned>(p.R));
    }
    bold = true;
  }
  draw_text(p, it.lx, it.ly, p.text.data() + it.label_off, p.L, bold);
  if (it.state >= 1 && it.state <= 4) {
    draw_text(p, it.vx + p.cw / 2, it.vy, kButtons[it.state - 1], 3, bold);
    // The frame needs no colour call, because draw_text has just set black, also after a cyan
    // fill.
    XDrawRectangle(dpy, p.table, p.gc, it.vx, it.vy, static_cast<unsigned>(4 * p.cw - 1), static_cast<unsigned>(p.R - 1));
  } else if (it.state == 0 && !edit) {
    const char* v = value_of(p, it);
    int n2 = qmv_trimmed_length(v, p.M);
    if (n2 > p.V) {
      int x = it.vx;
      if (it.view.left) {
        marker(p, x, it.vy, true);
        x += p.cw;
      }
      // The min keeps the read inside the item's M value characters; the backup follows directly
      // after them.
      draw_text(p, x, it.vy, v + it.view.first, std::min(it.view.shown, p.M - it.view.first), bold);
      if (it.view.right) marker(p, it.vx + (p.V - 1) * p.cw, it.vy, false);
    } else {
      draw_text(p, it.vx, it.vy, v, p.V, bold);
      // A value that fits has no markers, so a view left from a longer value is replaced here.
      it.view = View{0, 0, 0, n2};
    }
  } else if (it.state == 0 && edit) {
    const char* v = value_of(p, it);
    // k counts the typed characters and is the cursor column as long as it is below V. At k = 10
    // with V = 10 the text scrolls: the marker takes column 0, characters 2 to 9 fill columns 1 to
    // 8 and the cursor stands in column 9.
    int k = p.edit_pos + 1;
    if (k < p.V) {
      draw_text(p, it.vx, it.vy, v, k, bold);
      cursor(p, it.vx + k * p.cw, it.vy);
      p.display_cursor = k;
      it.view = View{0, 0, 0, k};
    } else {
      it.view = View{1, 0, k - p.V + 2, p.V - 2};
      marker(p, it.vx, it.vy, true);
      draw_text(p, it.vx + p.cw, it.vy, v + (k - p.V + 2), p.V - 2, bold);
      cursor(p, it.vx + (p.V - 1) * p.cw, it.vy);
      p.display_cursor = p.V - 1;
    }
  }
  if (it.box == 1) {
    XSetForeground(dpy, p.gc, d.std_pixels[QMV_BLACK]);
    XDrawRectangle(dpy, p.table, p.gc, it.bx, it.by, static_cast<unsigned>(p.cw), static_cast<unsigned>(p.lh - 2));
    XPoint t[4];
    for (int i = 0; i < 3; ++i) t[i] = {static_cast<short>(it.bx + p.tri[i].x), static_cast<short>(it.by + p.tri[i].y)};
    // XDrawLines only joins successive points, so the first corner is repeated to close the
    // triangle.
    t[3] = t[0];
    XDrawLines(dpy, p.table, p.gc, t, 4, CoordModeOrigin);
  } else if (it.box == 2 && it.state >= 0) {
    XSetForeground(dpy, p.gc, d.std_pixels[QMV_BLACK]);
    XDrawRectangle(dpy, p.table, p.gc, it.bx, it.by, static_cast<unsigned>(p.cw), static_cast<unsigned>(p.lh - 2));
    XDrawLine(dpy, p.table, p.gc, it.bx, it.by, it.bx + p.cw, it.by + p.lh - 2);
    // Fills the half under the pointer, numbered as in box_part: 1 is the upper right, 2 the lower
    // left. In colour mode 0 both are black and only the position tells them apart.
    if (p.pointer_item == n && p.pointer_part > 0) {
      XPoint t[3];
      if (p.pointer_part == 1) {
        t[0] = {short(it.bx), short(it.by)};
        t[1] = {short(it.bx + p.cw), short(it.by)};
        t[2] = {short(it.bx + p.cw), short(it.by + p.lh - 2)};
        XSetForeground(dpy, p.gc, d.colour_mode == 0 ? d.std_pixels[QMV_BLACK] : d.std_pixels[QMV_RED]);
      } else {
        t[0] = {short(it.bx), short(it.by)};
        t[1] = {short(it.bx), short(it.by + p.lh - 2)};
        t[2] = {short(it.bx + p.cw), short(it.by + p.lh - 2)};
        XSetForeground(dpy, p.gc, d.colour_mode == 0 ? d.std_pixels[QMV_BLACK] : d.std_pixels[QMV_BLUE]);
      }
      XFillPolygon(dpy, p.table, p.gc, t, 3, Convex, CoordModeOrigin);
      XSetForeground(dpy, p.gc, d.std_pixels[QMV_BLACK]);
    }
  }
}

// Redraws the whole table, including an edit in progress. Until the first call sets drawn, the set
// functions only store their data, and this pass brings it to the screen.
void expose_cb(Window, XEvent*, int, void* client, long) {
  auto* p = static_cast<ParamData*>(client);
  ::Display* dpy = display().display;
  p->drawn = 1;
  XClearWindow(dpy, p->table);
  XSetForeground(dpy, p->gc, display().std_pixels[QMV_BLACK]);
  if (p->has_title) {
    XDrawLine(dpy, p->table, p->gc, 0, p->T - 1, p->TW, p->T - 1);
    draw_text(*p, p->title_x, 0, p->title.c_str(), static_cast<int>(p->title.size()), true);
  }
  for (int i = 1; i < p->ncols; ++i) XDrawLine(dpy, p->table, p->gc, i * p->C - 1, p->T, i * p->C - 1, p->TH);
  for (int n = 1; n <= p->nitems; ++n) draw_item(*p, n, n == p->pointer_item, n == p->edited);
}

void message_cb(Window, XEvent*, int, void* client, long) {
  auto* p = static_cast<ParamData*>(client);
  if (p->edits)
    qmv_draw_message(p->message, "Edits allowed", p->focus);
  else
    qmv_clear_message(p->message);
}

// Converts a table position to an item number, counting down the columns. With nrows = 5, column 1
// and row 2 give 2 + 5 + 1 = 8. The title area and the space below the last row give 0. The table
// is 2 pixels wider than its columns, and the min assigns those to the last column.
int item_under(const ParamData& p, int x, int y) {
  int col = std::min(x / p.C, p.ncols - 1);
  if (y < p.F) return 0;
  int row = (y - p.F) / p.R;
  if (row >= p.nrows) return 0;
  return row + col * p.nrows + 1;
}

// Compares the point with the diagonal from the top left to the bottom right corner; 0 means
// outside the box. With cw = 8 and lh = 16, offset (6, 4) gives 15 * 6 / 9 = 10, which is not
// below 4, so part 1. Offset (2, 10) gives 3.3, so part 2.
int box_part(const ParamData& p, const Item& it, int x, int y) {
  if (x < it.bx || x > it.bx + p.cw || y < it.by || y > it.by + p.lh - 2) return 0;
  return static_cast<float>(p.lh - 1) * static_cast<float>(x - it.bx) / static_cast<float>(p.cw + 1) <
                 static_cast<float>(y - it.by)
             ? 2
             : 1;
}

// Announces a finished input by storing the object's handle in the registry. Callers fill in
// reported and reported_part first, since qmv_param_table_getvalue works from those.
void complete(int index) {
  ViewObject* o = qmv_object_at(index);
  if (o) registry().completed_handle = o->handle;
}

// Restores the value and view from the start of the edit and reports nothing. Without an edit in
// progress it does nothing, so activate_cb can call it without a test.
void cancel_edit(ParamData& p) {
  if (!p.edited) return;
  Item& it = p.items[static_cast<size_t>(p.edited - 1)];
  std::memcpy(value_of(p, it), backup_of(p, it), static_cast<size_t>(p.M));
  it.view = p.saved;
  int n = p.edited;
  p.edited = 0;
  p.edit_pos = p.display_cursor = -1;
  draw_item(p, n, false, false);
}

// Appends one character, for keys and pasted text alike. Once M characters are in, further input
// is dropped, because the next index would fall into the backup.
void type_char(ParamData& p, char c) {
  if (!p.edited || p.edit_pos >= p.M - 1) return;
  Item& it = p.items[static_cast<size_t>(p.edited - 1)];
  ++p.edit_pos;
  value_of(p, it)[p.edit_pos] = c;
  // While the cursor still fits in the field, redrawing one cell and the cursor is enough. With V
  // = 10 this holds up to the 9th character; the 10th makes the text scroll, which takes a full
  // repaint.
  if (p.edit_pos < p.V - 1) {
    ::Display* dpy = display().display;
    int x = it.vx + p.edit_pos * p.cw;
    XClearArea(dpy, p.table, x, it.vy, static_cast<unsigned>(p.cw), static_cast<unsigned>(p.lh), False);
    draw_text(p, x, it.vy, &c, 1, it.style == 1);
    if (p.display_cursor < p.M - 1) ++p.display_cursor;
    cursor(p, it.vx + p.display_cursor * p.cw, it.vy);
  } else {
    draw_item(p, p.edited, false, true);
  }
}

// Scrolls a value that is too long for its field by mapping the pointer's place in the field to a
// first character. With len = 20, V = 10, cw = 8 and the pointer 40 pixels in, 11 * 40 / 79 gives
// 5, so characters 5 to 12 appear between two markers. At or beyond the ends, the head or the tail
// is shown with one marker.
void drag_view(ParamData& p, int n, int x) {
  Item& it = p.items[static_cast<size_t>(n - 1)];
  int len = qmv_trimmed_length(value_of(p, it), p.M);
  if (it.state != 0 || len <= p.V) return;
  int a = it.vx, b = it.vx + p.V * p.cw - 1;
  if (x <= a) {
    it.view = View{0, 1, 0, p.V - 1};
  } else if (x >= b) {
    it.view = View{1, 0, len - p.V + 1, p.V - 1};
  } else {
    int first = static_cast<int>(static_cast<float>(len - p.V + 1) * (static_cast<float>(x - a) / static_cast<float>(b - a)));
    if (first == 0) {
      it.view = View{0, 1, 0, p.V - 1};
    } else if (first < len - p.V + 1) {
      int rest = len - first;
      it.view = rest > p.V - 1 ? View{1, 1, first, p.V - 2} : View{1, 0, first, rest};
    } else {
      it.view = View{1, 0, len - p.V + 1, p.V - 1};
    }
  }
  draw_item(p, n, false, false);
}

void event_cb(Window w, XEvent* e, int index, void* client, long) {
  auto* pp = static_cast<ParamData*>(client);
  ParamData& p = *pp;
  // Input counts only while the object is active; activate_cb switches this flag.
  if (!p.edits) return;
  ::Display* dpy = display().display;
  switch (e->type) {
    case FocusIn:
      if (!p.focus) {
        p.focus = 1;
        qmv_draw_message(p.message, "Edits allowed", 1);
      }
      break;
    case FocusOut:
      if (p.focus) {
        p.focus = 0;
        qmv_draw_message(p.message, "Edits allowed", 0);
      }
      break;
    case ButtonPress: {
      int x = e->xbutton.x, y = e->xbutton.y;
      if (e->xbutton.button == 1) {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        p.focus = 1;
        qmv_draw_message(p.message, "Edits allowed", 1);
        // During an edit a click only takes the focus. The user ends the edit with Return or
        // Escape.
        if (p.edited) break;
        int n = item_under(p, x, y);
        if (!n || n > p.nitems) break;
        Item& it = p.items[static_cast<size_t>(n - 1)];
        if (!it.defined || it.style == -1 || it.state < 0) break;
        // A click on a half of the split box reports that half at once and leaves the stored value
        // alone; qmv_param_table_getvalue then takes the text from list or block. A click beside
        // the box goes on to start an edit.
        if (it.box == 2 && it.state == 0) {
          int part = box_part(p, it, x, y);
          if (part) {
            p.reported_part = part;
            p.reported = n;
            p.edited = 0;
            complete(index);
            break;
          }
        }
        // The old value must reach the backup before the field is blanked. Typing therefore starts
        // from an empty field, and Escape or qmv_param_table_error can bring the old text back.
        // With reported at 0, a read during the edit finds no item.
        p.reported = 0;
        std::memcpy(backup_of(p, it), value_of(p, it), static_cast<size_t>(p.M));
        std::memset(value_of(p, it), ' ', static_cast<size_t>(p.M));
        p.saved = it.view;
        it.view = View{};
        if (it.state == 0) {
          p.edited = n;
          p.pointer_item = p.pointer_part = 0;
          p.edit_pos = -1;
          p.display_cursor = 0;
          draw_item(p, n, false, true);
        } else {
          // Swaps within a pair, On with Off and Yes with No. Button items have no editing phase:
          // the click itself is the finished input.
          it.state = (it.state == 1) ? 2 : (it.state == 2) ? 1 : (it.state == 3) ? 4 : 3;
          draw_item(p, n, false, false);
          p.reported = n;
          p.edited = 0;
          p.reported_part = 0;
          std::memcpy(value_of(p, it), kButtons[it.state - 1], 3);
          complete(index);
        }
      } else if (e->xbutton.button == 2) {
        if (!p.edited) {
          int n = item_under(p, x, y);
          if (n && n <= p.nitems) {
            p.drag = n;
            drag_view(p, n, x);
          }
        } else {
          // The text is not at hand yet; it arrives later with the SelectionNotify event handled
          // below.
          qmv_request_paste_buffer(e, w);
          XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
          p.focus = 1;
          qmv_draw_message(p.message, "Edits allowed", 1);
        }
      } else if (e->xbutton.button == 3 && !p.edited) {
        int n = item_under(p, x, y);
        if (!n || n > p.nitems) break;
        Item& it = p.items[static_cast<size_t>(n - 1)];
        if (!(it.box == 1 || it.box == 2) || !it.defined || it.style == -1) break;
        // The event gives the pointer in table and in root coordinates, and the difference
        // converts the menu corner: x_root = 400, x = 100 and mx = 180 give 480.
        int rx = e->xbutton.x_root + (it.mx - x), ry = e->xbutton.y_root + (it.my - y);
        int k = qmv_popup_menu(rx, ry, it.count, it.list, it.block, it.entry_length, p.font_size, 0, 0);
        // With 0 the item stays as it was. Otherwise k counts from 1, and the chosen entry is cut
        // to M characters and reported at once. The backup is taken first so that the choice can
        // be turned down.
        if (k) {
          std::memcpy(backup_of(p, it), value_of(p, it), static_cast<size_t>(p.M));
          std::memset(value_of(p, it), ' ', static_cast<size_t>(p.M));
          p.reported = n;
          p.edited = 0;
          p.reported_part = 0;
          std::string entry = it.entry_length > 0 ? std::string(it.block + static_cast<long>(k - 1) * it.entry_length,
                                                                static_cast<size_t>(it.entry_length))
                                                  : std::string(it.list[k - 1]);
          std::memcpy(value_of(p, it), entry.data(), std::min<size_t>(entry.size(), static_cast<size_t>(p.M)));
          view_from_value(p, it);
          draw_item(p, n, false, false);
          complete(index);
        }
      }
      break;
    }
    case ButtonRelease:
      if (e->xbutton.button == 2 && p.drag) {
        // drag_view draws without the highlight, so it is put back here if the dragged item is
        // also the one under the pointer.
        draw_item(p, p.drag, p.drag == p.pointer_item, false);
        p.drag = 0;
      }
      break;
    case MotionNotify: {
      if (p.edited) break;
      qmv_last_queued(w, MotionNotify, *e);
      int x = e->xmotion.x, y = e->xmotion.y;
      if (p.drag) {
        drag_view(p, p.drag, x);
        break;
      }
      int n = item_under(p, x, y);
      if (n > p.nitems) n = 0;
      // -1 means that the item has no split box to consider, while 0 means that it has one but the
      // pointer is outside it.
      int part = -1;
      if (n) {
        Item& it = p.items[static_cast<size_t>(n - 1)];
        if (it.box == 2 && it.state == 0) part = box_part(p, it, x, y);
      }
      if (n && n == p.pointer_item) {
        if (part != -1 && part != p.pointer_part) {
          p.pointer_part = part;
          draw_item(p, n, true, false);
        }
      } else {
        // Cleared before the old item is repainted: pointer_item still names that item, and
        // draw_item would fill the half of its split box again.
        p.pointer_part = 0;
        if (p.pointer_item) draw_item(p, p.pointer_item, false, false);
        p.pointer_item = 0;
        if (n) {
          Item& it = p.items[static_cast<size_t>(n - 1)];
          if (it.defined && it.style != -1 && it.state >= 0) {
            p.pointer_part = std::max(part, 0);
            p.pointer_item = n;
            draw_item(p, n, true, false);
          }
        }
      }
      break;
    }
    case LeaveNotify:
      if (p.pointer_item) draw_item(p, p.pointer_item, false, false);
      p.pointer_item = 0;
      break;
    case KeyPress: {
      if (!p.edited) break;
      char buf[3] = {0, 0, 0};
      KeySym ks;
      XLookupString(&e->xkey, buf, 2, &ks, nullptr);
      Item& it = p.items[static_cast<size_t>(p.edited - 1)];
      if (ks == XK_BackSpace || ks == XK_Delete) {
        // Both keys remove the last character, since typing only appends. At -1 the field is
        // already empty.
        if (p.edit_pos >= 0) {
          value_of(p, it)[p.edit_pos] = ' ';
          --p.edit_pos;
          draw_item(p, p.edited, false, true);
        }
      } else if (ks == XK_Escape) {
        cancel_edit(p);
      } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_Linefeed) {
        // A scrolled view reserves a column for the cursor, which the finished value does not
        // need. With len = 15 and V = 10, characters 6 to 14 now follow the left marker. A value
        // of exactly V characters fits and loses its marker.
        if (it.view.first > 0) {
          int len = qmv_trimmed_length(value_of(p, it), p.M);
          it.view = len > p.V ? View{1, 0, len - p.V + 1, p.V - 1} : View{0, 0, 0, len};
        }
        int n = p.edited;
        p.edited = 0;
        draw_item(p, n, false, false);
        p.reported = n;
        p.reported_part = 0;
        p.edit_pos = p.display_cursor = -1;
        complete(index);
      } else if (ks >= 0x20 && ks <= 0x7e) {
        type_char(p, buf[0] ? buf[0] : static_cast<char>(ks));
      }
      break;
    }
    case SelectionNotify: {
      if (!p.edited) break;
      std::string text;
      // The limit is the next multiple of 4 above M, so M = 8 and M = 10 both give 12. type_char
      // drops what does not fit. A newline ends the paste but not the edit.
      if (qmv_read_paste_buffer(e, w, text, ((p.M + 4) / 4) * 4))
        for (char c : text) {
          if (c == '\n') break;
          type_char(p, c);
        }
      break;
    }
    default:
      break;
  }
}

// Switching off also cancels an unfinished edit, so the item returns to its old value and no
// half-typed text remains in it.
void activate_cb(int index, int active) {
  ParamData* p = data_at(index);
  if (!p) return;
  if (active) {
    p->edits = 1;
    p->edit_pos = -1;
    qmv_draw_message(p->message, "Edits allowed", 1);
  } else {
    p->edits = 0;
    qmv_clear_message(p->message);
    if (p->pointer_item) draw_item(*p, p->pointer_item, false, false);
    p->pointer_item = 0;
    cancel_edit(*p);
  }
}

// The GC is the last thing made, after the object has been registered. A table whose build failed
// has none, hence the test.
void destroy_cb(void* data) {
  auto* p = static_cast<ParamData*>(data);
  if (p->gc) XFreeGC(display().display, p->gc);
  delete p;
}

// Common entry check of the public functions. A non-zero status is handed on to the caller, and p
// is set only on success.
int lookup(const char* routine, int handle, ParamData*& p) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_PARAM_TABLE, "qmv_param_table", o)) return s;
  p = static_cast<ParamData*>(o->data);
  return 0;
}

// Source of the cell and table sizes for both qmv_param_table_size and qmv_param_table. With cw =
// 8, L = 10, V = 10 and menus, C = 160 + 9 + 10 = 179; the value then starts at 86 and the box at
// 168. Only the sign of title_length counts: a negative one leaves out the title strip.
void geometry(int font_size, int ncols, int nrows, int L, int V, int title_length, int menus, int& cw, int& lh,
              int& asc, int& T, int& C, int& R, int& TW, int& TH) {
  int desc;
  qmv_font_size(font_size, 2, cw, lh, asc, desc);
  T = title_length >= 0 ? lh + 1 : 0;
  C = (L + V) * cw + 9 + (menus ? cw + 2 : 0);
  R = lh + 1;
  TW = ncols * C + 2;
  TH = nrows * R + T + 6;
}

void flush() { XFlush(display().display); }

}  // namespace

void qmv_param_table_size(int ncols, int nrows, int L, int V, int title_length, int font_size, int menus,
                          int& width, int& height) {
  int cw, lh, asc, T, C, R, TW, TH;
  // The clamping, the menus == 1 test and the margins of 10 and 34 repeat those in
  // qmv_param_table. A change in one place must be made in the other, or the announced size
  // differs from the real one.
  geometry(std::clamp(font_size, 1, 5), ncols, nrows, L, V, title_length, menus == 1, cw, lh, asc, T, C, R, TW, TH);
  width = TW + 10;
  height = TH + 34;
}

int qmv_param_table(int handle, int parent, int x, int y, int table, int ncols, int nrows, int L, int V, int M,
                    const char* title, int title_length, int font_size, int menus) {
  font_size = std::clamp(font_size, 1, 5);
  menus = menus == 1 ? 1 : 0;
  // 0 asks for the title to be measured, and a negative length means no title strip. A null title
  // with length 0 still gets an empty strip, which qmv_param_table_newtitle can fill later.
  if (title_length == 0) title_length = title ? static_cast<int>(std::strlen(title)) : 0;
  int cw, lh, asc, T, C, R, TW, TH;
  geometry(font_size, ncols, nrows, L, V, title_length, menus, cw, lh, asc, T, C, R, TW, TH);
  Window outer;
  if (parent < 1) {
    outer = qmv_top_window("qmv_param_table", "qmv_param", x, y, TW + 10, TH + 34);
  } else {
    int pi = qmv_view_index(parent);
    if (pi < 0) return 1;
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, TW + 10, TH + 34, table);
  }
  ParamData* p = nullptr;
  // The window is not registered yet at this point, so it is destroyed directly. Once
  // qmv_new_view_object has run, p is released through destroy_cb.
  if (!qmv_allocated([&] { p = new ParamData; })) {
    XDestroyWindow(display().display, outer);
    return 2;
  }
  qmv_new_view_object(handle, outer, parent, p, QMV_PARAM_TABLE, activate_cb, destroy_cb);
  p->outer = outer;
  p->cw = cw;
  p->lh = lh;
  p->asc = asc;
  p->T = T;
  p->C = C;
  p->R = R;
  p->F = T + 2;
  p->TW = TW;
  p->TH = TH;
  p->ncols = ncols;
  p->nrows = nrows;
  p->nitems = ncols * nrows;
  p->L = L;
  p->V = V;
  p->M = M;
  p->font_size = font_size;
  p->menus = menus;
  p->has_title = title_length >= 0;
  // Failures are collected as bits so that one status can carry several: if text and items both
  // fail, it is 4 + 8 = 12.
  int failed = 0;
  if (title_length > 0 && title) {
    if (!qmv_allocated([&] { p->title = std::string(title, static_cast<size_t>(title_length)); }))
      failed |= 16;
    p->title_x = (TW - title_length * cw) / 2;
  }
  // A triangle pointing down, symmetric about cw / 2 and relative to the box corner. cw = 9 and lh
  // = 15 give (2, 4), (4, 10) and (6, 4).
  p->tri[0] = {static_cast<short>(cw / 3 - 1), static_cast<short>(lh / 3 - 1)};
  p->tri[1] = {static_cast<short>(cw / 2), static_cast<short>(lh - lh / 3)};
  p->tri[2] = {static_cast<short>(2 * (cw / 2) - (cw / 3 - 1)), static_cast<short>(lh / 3 - 1)};
  int slice = L + 2 * M;
  if (!qmv_allocated(
          [&] { p->text.assign(static_cast<size_t>(std::max(0, p->nitems * slice)), ' '); }))
    failed |= 4;
  if (!qmv_allocated([&] { p->items.assign(static_cast<size_t>(std::max(0, p->nitems)), Item{}); }))
    failed |= 8;
  if (failed) {
    // Swapping with an empty vector gives the memory back, which clear does not promise. The
    // object itself stays registered, marked as unbuilt.
    std::vector<char>().swap(p->text);
    std::vector<Item>().swap(p->items);
    return qmv_mark_unbuilt(handle, failed);
  }
  for (int n = 1; n <= p->nitems; ++n) {
    Item& it = p->items[static_cast<size_t>(n - 1)];
    // The reverse of item_under: with nrows = 5, item 8 is column 1, row 2. With L = 12 and M = 20
    // a slice is 52 characters, so the label of item 8 starts at 364, its value at 376 and its
    // backup at 396.
    int c = (n - 1) / nrows, r = (n - 1) % nrows;
    it.label_off = (n - 1) * slice;
    it.value_off = it.label_off + L;
    it.backup_off = it.value_off + M;
    it.x0 = c * C;
    it.y0 = p->F + r * R;
    it.lx = it.x0 + 2;
    it.ly = it.y0;
    it.vx = it.x0 + L * cw + 6;
    it.vy = it.y0;
    it.bx = it.vx + V * cw + 2;
    it.by = it.y0 + 1;
    it.mx = it.bx + cw + 3;
    it.my = it.y0 + 1;
  }
  p->message = qmv_message_box(outer, handle, TW, message_cb);
  p->table = qmv_inner_window(outer, 4, 28, 1, TW, TH, table);
  qmv_add_window(handle, p->table, expose_cb, event_cb);
  auto& d = display();
  // event_cb gets its keys, buttons, motion, leave and focus events only through this mask.
  // SelectionNotify has no mask bit; X sends it regardless.
  XSelectInput(d.display, p->table,
               KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                   ExposureMask | StructureNotifyMask | FocusChangeMask);
  p->gc = XCreateGC(d.display, p->table, 0, nullptr);
  XSetForeground(d.display, p->gc, d.std_pixels[QMV_BLACK]);
  XSetBackground(d.display, p->gc, d.std_pixels[QMV_WHITE]);
  XSetFont(d.display, p->gc, qmv_font(font_size, 0)->fid);
  return 0;
}

// Reading does not reset reported, so a second call gives the same item; 0 means that nothing is
// reported. A positive length copies at most that many characters and adds a terminator, so the
// buffer needs length + 1 bytes. A negative one fills exactly -length bytes without a terminator:
// with M = 20, -30 gives 20 characters and 10 blanks. A length of 0 asks for the item number
// alone.
int qmv_param_table_getvalue(int handle, int& item, char* buffer, int length) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_getvalue", handle, p)) return s;
  item = p->reported;
  if (item == 0 || length == 0) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  std::string_view src;
  if (p->reported_part == 0) {
    src = std::string_view(value_of(*p, it), static_cast<size_t>(p->M));
  } else {
    int k = p->reported_part;
    src = it.entry_length > 0
              ? std::string_view(it.block + static_cast<long>(k - 1) * it.entry_length,
                                 static_cast<size_t>(it.entry_length))
              : std::string_view(it.list[k - 1]);
  }
  int n = std::abs(length);
  int m = std::min(n, static_cast<int>(src.size()));
  std::memcpy(buffer, src.data(), static_cast<size_t>(m));
  if (length > 0)
    buffer[m] = '\0';
  else
    std::memset(buffer + m, ' ', static_cast<size_t>(n - m));
  return 0;
}

std::string qmv_param_table_label(int handle, int item) {
  ParamData* p = nullptr;
  if (lookup("qmv_param_table_label", handle, p) != 0 || item < 1 || item > p->nitems) return {};
  const Item& it = p->items[static_cast<size_t>(item - 1)];
  if (!it.defined) return {};
  std::string l(p->text.data() + it.label_off, static_cast<size_t>(p->L));
  // For an all-blank label the search returns npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
  l.erase(l.find_last_not_of(' ') + 1);
  return l;
}

int qmv_param_table_error(int handle, int item, const char* message, int length) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_error", handle, p)) return s;
  if (item < 1 || item > p->nitems) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  std::memcpy(value_of(*p, it), backup_of(*p, it), static_cast<size_t>(p->M));
  it.view = p->saved;
  // The swap undoes itself: a click turned On into Off, and the same mapping turns Off back into
  // On.
  if (it.state >= 1 && it.state <= 4) it.state = (it.state == 1) ? 2 : (it.state == 2) ? 1 : (it.state == 3) ? 4 : 3;
  int rx, ry;
  qmv_root_xy(p->table, it.vx + p->V * p->cw, it.y0 + p->R / 2, rx, ry);
  qmv_popup_query(rx, ry, message, length, "** Old value will be replaced **", 0, "Continue", 0, "", -1, p->font_size, 1);
  draw_item(*p, item, false, false);
  flush();
  return 0;
}

// Defines the item anew: label, value and backup are blanked and an attached menu or split box is
// dropped, so qmv_param_table_setmenu and qmv_param_table_setbutton must come afterwards. An
// out-of-range state or style becomes 0. For states 1 to 4 the value stays blank until a click
// writes the word.
int qmv_param_table_setitem(int handle, int item, const char* label, int label_length, const char* value,
                            int value_length, int state, int style) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_setitem", handle, p)) return s;
  if (item < 1 || item > p->nitems) return 0;
  if (state < -1 || state > 4) state = 0;
  if (style < -1 || style > 1) style = 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  it.defined = 1;
  it.style = style;
  std::memset(p->text.data() + it.label_off, ' ', static_cast<size_t>(p->L + 2 * p->M));
  std::string_view l = qmv_text_view(label, label_length, static_cast<size_t>(p->L));
  std::memcpy(p->text.data() + it.label_off, l.data(), l.size());
  it.state = state;
  if (state == 0) {
    std::string_view v = qmv_text_view(value, value_length, static_cast<size_t>(p->M));
    std::memcpy(value_of(*p, it), v.data(), v.size());
    view_from_value(*p, it);
  }
  it.box = 0;
  it.list = nullptr;
  it.block = nullptr;
  it.count = it.entry_length = 0;
  if (p->drawn) draw_item(*p, item, false, false);
  flush();
  return 0;
}

// Leaves label and style alone. With state 0 an attached menu or split box stays; with another
// state it is removed. The memset blanks value and backup together, as they adjoin.
int qmv_param_table_setvalue(int handle, int item, const char* value, int value_length, int state) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_setvalue", handle, p)) return s;
  if (item < 1 || item > p->nitems) return 0;
  if (state < -1 || state > 4) state = 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  std::memset(value_of(*p, it), ' ', static_cast<size_t>(2 * p->M));
  it.state = state;
  if (state == 0) {
    std::string_view v = qmv_text_view(value, value_length, static_cast<size_t>(p->M));
    std::memcpy(value_of(*p, it), v.data(), v.size());
    view_from_value(*p, it);
  } else {
    it.box = 0;
    it.list = nullptr;
    it.block = nullptr;
    it.count = it.entry_length = 0;
  }
  if (p->drawn) draw_item(*p, item, false, false);
  flush();
  return 0;
}

// Takes effect only for states 0 and -1; otherwise the item stays unchanged and the call still
// returns 0. With -1 no value is drawn, but a menu choice is stored and reported all the same.
int qmv_param_table_setmenu(int handle, int item, int count, const char* const* list, const char* block,
                            int entry_length) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_setmenu", handle, p)) return s;
  if (!p->menus) {
    qmv_error("qmv_param_table_setmenu", "Parameter table not set up to allow menus");
    return 4;
  }
  if (entry_length < 0 || item < 1 || item > p->nitems) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  if (it.state == 0 || it.state == -1) {
    it.box = 1;
    it.list = list;
    it.block = block;
    it.count = count;
    it.entry_length = entry_length;
    if (p->drawn) draw_item(*p, item, false, false);
  }
  flush();
  return 0;
}

// Entry 1 belongs to the upper right half and entry 2 to the lower left. The same two entries
// appear as a menu on mouse button 3; a choice made there is written into the value, unlike a
// click on a half.
int qmv_param_table_setbutton(int handle, int item, const char* const* list, const char* block, int entry_length) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_setbutton", handle, p)) return s;
  if (!p->menus) {
    qmv_error("qmv_param_table_setbutton", "Parameter table not set up to allow buttons");
    return 4;
  }
  if (entry_length < 0 || item < 1 || item > p->nitems) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  if (it.state == 0) {
    it.box = 2;
    it.count = 2;
    it.list = list;
    it.block = block;
    it.entry_length = entry_length;
    if (p->drawn) draw_item(*p, item, false, false);
  }
  flush();
  return 0;
}

int qmv_param_table_clrmenu(int handle, int item) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_clrmenu", handle, p)) return s;
  if (item < 1 || item > p->nitems) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  it.box = 0;
  it.list = nullptr;
  it.block = nullptr;
  it.count = it.entry_length = 0;
  if (p->drawn) draw_item(*p, item, false, false);
  flush();
  return 0;
}

namespace {
// Numbers out of range and undefined items are skipped and the rest still change. Style -1 blanks
// the cell and makes it ignore clicks but keeps its text, so another style brings it back.
int set_styles(const char* routine, int handle, int count, const int* items, int style) {
  ParamData* p;
  if (int s = lookup(routine, handle, p)) return s;
  for (int i = 0; i < count; ++i) {
    int n = items[i];
    if (n < 1 || n > p->nitems) continue;
    Item& it = p->items[static_cast<size_t>(n - 1)];
    if (!it.defined) continue;
    it.style = style;
    if (p->drawn) draw_item(*p, n, false, false);
  }
  flush();
  return 0;
}
}  // namespace

int qmv_param_table_silent(int handle, int count, const int* items) {
  return set_styles("qmv_param_table_silent", handle, count, items, -1);
}
int qmv_param_table_normal(int handle, int count, const int* items) {
  return set_styles("qmv_param_table_normal", handle, count, items, 0);
}
int qmv_param_table_bold(int handle, int count, const int* items) {
  return set_styles("qmv_param_table_bold", handle, count, items, 1);
}

int qmv_param_table_all_normal(int handle) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_all_normal", handle, p)) return s;
  for (int n = 1; n <= p->nitems; ++n) {
    Item& it = p->items[static_cast<size_t>(n - 1)];
    if (!it.defined) continue;
    it.style = 0;
    if (p->drawn) draw_item(*p, n, false, false);
  }
  flush();
  return 0;
}

// The characters stay in their slice; defined = 0 is enough for draw_item to leave the cell empty
// and for qmv_param_table_label to return an empty string. qmv_param_table_setitem blanks the
// slice on reuse.
int qmv_param_table_delitem(int handle, int item) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_delitem", handle, p)) return s;
  if (item < 1 || item > p->nitems) return 0;
  Item& it = p->items[static_cast<size_t>(item - 1)];
  it.defined = 0;
  it.style = 0;
  it.state = 0;
  if (p->drawn) draw_item(*p, item, false, false);
  flush();
  return 0;
}

int qmv_param_table_clearitems(int handle) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_clearitems", handle, p)) return s;
  std::fill(p->text.begin(), p->text.end(), ' ');
  for (int n = 1; n <= p->nitems; ++n) {
    Item& it = p->items[static_cast<size_t>(n - 1)];
    it.defined = it.style = it.state = 0;
    if (p->drawn) draw_item(*p, n, false, false);
  }
  // An edit in progress is dropped without a report, and qmv_param_table_getvalue gives item 0
  // from here on.
  p->pointer_item = p->edited = p->reported = 0;
  p->edit_pos = p->display_cursor = -1;
  flush();
  return 0;
}

int qmv_param_table_newtitle(int handle, const char* title, int title_length) {
  ParamData* p;
  if (int s = lookup("qmv_param_table_newtitle", handle, p)) return s;
  if (title_length < 0 || !p->has_title) return 0;
  std::string t;
  if (!qmv_allocated([&] { t = qmv_text(title, title_length); })) return 4;  // the old title stays
  // An empty title is ignored, so the strip cannot be blanked this way.
  if (t.empty()) return 0;
  p->title.swap(t);
  p->title_x = std::max(0, (p->TW - static_cast<int>(t.size()) * p->cw) / 2);
  if (p->drawn) {
    // The height T - 1 spares the rule at row T - 1. The max is needed because XClearArea takes a
    // height of 0 to mean everything down to the bottom of the window.
    XClearArea(display().display, p->table, 0, 0, static_cast<unsigned>(p->TW), static_cast<unsigned>(std::max(1, p->T - 1)), False);
    draw_text(*p, p->title_x, 0, p->title.c_str(), static_cast<int>(p->title.size()), true);
  }
  flush();
  return 0;
}

}  // namespace qmv
