// The text table: a fixed grid of character positions with a colour and a
// bold bit per character, small symbols in single positions, and optional
// pickable cells highlighted under the pointer.
#include <algorithm>

#include "qmv.hpp"

namespace qmv {

namespace {

// Draws a character grid in an X window from two arrays, one holding a character or symbol number
// per position and the other its attribute. Setter calls change the arrays and paint at once,
// while the expose callback repaints the whole grid from them. Optional cells are rectangles over
// the grid: pointer motion switches their highlight, and a button release in an active table
// records the pick and reports the object's handle as completed. Rows, columns and cell numbers
// count from 1, with 0 meaning no cell. The registry record holds the table's data and frees it
// through the destroy callback.
struct Cell {
  int defined = 0, active_style = 1, inactive_style = 0;
  unsigned long line = 0, fill = 0;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct TextTableData {
  Window outer = 0, message = 0, grid = 0;
  GC gc = nullptr, gc_bold = nullptr;
  int handle = 0;
  // Row-major: position (row, col) is at (row - 1) * ncols + col - 1 here and in attrs. Where
  // attrs marks a symbol, the entry is a shape number and not a character.
  std::vector<char> chars;
  // Below 20 the entry is text, with bit 0 for bold and the remaining bits for the colour; from 20
  // up it is a symbol of colour value - 20. So 5 is bold in colour 2, and 23 is a symbol in colour
  // 3.
  std::vector<unsigned char> attrs;
  int cw = 0, lh = 0, ncols = 0, nrows = 0, desc = 0;
  std::vector<Cell> cells;
  int input = 0;
  // Kept at 60 characters or fewer, the room reserved when the table is made.
  std::string message_text = "Select input";
  int active = 0, highlighted = 0, picked = 0;
  HighlightRoutine highlight = nullptr;
};

const int kColourIndex[7] = {QMV_BLACK, QMV_RED, QMV_YELLOW, QMV_GREEN, QMV_CYAN, QMV_BLUE, QMV_MAGENTA};

unsigned long colour_pixel(int c) {
  auto& d = display();
  // Unless colour_mode is 2 every colour comes out black, so cells need the line styles chosen in
  // switch_cell to show a highlight.
  if (d.colour_mode != 2) return d.std_pixels[QMV_BLACK];
  return d.std_pixels[static_cast<size_t>(kColourIndex[std::clamp(c, 0, 6)])];
}

TextTableData* data_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return o ? static_cast<TextTableData*>(o->data) : nullptr;
}

// Shapes come in threes: outline, filled, and filled with a black outline. 0 to 2 are circles, 3
// to 5 small squares, 6 to 8 squares of the full character width, and 9 to 11 fill the whole
// position.
void draw_symbol(TextTableData& t, int shape, int x, int y, unsigned long c) {
  auto& d = display();
  ::Display* dpy = d.display;
  // The small shapes leave one pixel free on each side of the character width; yc and yq centre
  // the two sizes in the line height.
  int dd = t.cw - 2;
  unsigned long black = d.std_pixels[QMV_BLACK];
  auto outline = [&](auto fn) {
    XSetForeground(dpy, t.gc, black);
    fn();
  };
  int yc = y + (t.lh - dd) / 2, yq = y + (t.lh - t.cw) / 2;
  XSetForeground(dpy, t.gc, c);
  switch (shape) {
    case 0: XDrawArc(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd), 0, 360 * 64); break;
    case 1:
      XFillArc(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd), 0, 360 * 64);
      XDrawArc(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd), 0, 360 * 64);
      break;
    case 2:
      XFillArc(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd), 0, 360 * 64);
      outline([&] { XDrawArc(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd), 0, 360 * 64); });
      break;
    // An X outline covers one pixel more than the width it is given, so cw - 3 spans the same cw -
    // 2 pixels as the filled square.
    case 3: XDrawRectangle(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(t.cw - 3), static_cast<unsigned>(t.cw - 3)); break;
    case 4: XFillRectangle(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd)); break;
    case 5:
      XFillRectangle(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(dd), static_cast<unsigned>(dd));
      outline([&] { XDrawRectangle(dpy, t.grid, t.gc, x + 1, yc, static_cast<unsigned>(t.cw - 3), static_cast<unsigned>(t.cw - 3)); });
      break;
    case 6: XDrawRectangle(dpy, t.grid, t.gc, x, yq, static_cast<unsigned>(t.cw - 1), static_cast<unsigned>(t.cw - 1)); break;
    case 7: XFillRectangle(dpy, t.grid, t.gc, x, yq, static_cast<unsigned>(t.cw), static_cast<unsigned>(t.cw)); break;
    case 8:
      XFillRectangle(dpy, t.grid, t.gc, x, yq, static_cast<unsigned>(t.cw), static_cast<unsigned>(t.cw));
      outline([&] { XDrawRectangle(dpy, t.grid, t.gc, x, yq, static_cast<unsigned>(t.cw - 1), static_cast<unsigned>(t.cw - 1)); });
      break;
    case 9: XDrawRectangle(dpy, t.grid, t.gc, x, y, static_cast<unsigned>(t.cw - 1), static_cast<unsigned>(t.lh - 1)); break;
    case 10: XFillRectangle(dpy, t.grid, t.gc, x, y, static_cast<unsigned>(t.cw), static_cast<unsigned>(t.lh)); break;
    default:
      XFillRectangle(dpy, t.grid, t.gc, x, y, static_cast<unsigned>(t.cw), static_cast<unsigned>(t.lh));
      outline([&] { XDrawRectangle(dpy, t.grid, t.gc, x, y, static_cast<unsigned>(t.cw - 1), static_cast<unsigned>(t.lh - 1)); });
      break;
  }
  // The GC is shared with the text, which relies on finding it black.
  XSetForeground(dpy, t.gc, black);
}

// Paints one stored position without erasing it first; callers clear the area or the window
// beforehand. Positions outside the grid are ignored.
void draw_char(TextTableData& t, int row, int col) {
  if (row < 1 || col < 1 || row > t.nrows || col > t.ncols) return;
  auto& d = display();
  size_t i = static_cast<size_t>((row - 1) * t.ncols + (col - 1));
  int x = (col - 1) * t.cw + 2, y = (row - 1) * t.lh + 2;
  unsigned char a = t.attrs[i];
  if (a < 20) {
    GC gc = (a & 1) ? t.gc_bold : t.gc;
    int c = a / 2;
    // Colour 0 needs no change because the GC is kept black between calls; the line after the
    // drawing restores that.
    if (c >= 1 && c <= 6) XSetForeground(d.display, gc, colour_pixel(c));
    // X places text by its baseline, so the descent is taken off the bottom of the row. The 2 is
    // the grid's inner margin, used for every position.
    XDrawString(d.display, t.grid, gc, x, row * t.lh - t.desc + 2, &t.chars[i], 1);
    XSetForeground(d.display, gc, d.std_pixels[QMV_BLACK]);
  } else {
    draw_symbol(t, t.chars[i], x, y, colour_pixel(a - 20));
  }
}

// Resets the stored character and attribute as well as the pixels, so the next expose does not
// bring the old content back.
void clear_char(TextTableData& t, int row, int col) {
  if (row < 1 || col < 1 || row > t.nrows || col > t.ncols) return;
  size_t i = static_cast<size_t>((row - 1) * t.ncols + (col - 1));
  t.chars[i] = ' ';
  t.attrs[i] = 0;
  XClearArea(display().display, t.grid, (col - 1) * t.cw + 2, (row - 1) * t.lh + 2, static_cast<unsigned>(t.cw),
             static_cast<unsigned>(t.lh), False);
}

void expose_cb(Window, XEvent*, int, void* client, long) {
  auto* t = static_cast<TextTableData*>(client);
  XClearWindow(display().display, t->grid);
  for (int r = 1; r <= t->nrows; ++r)
    for (int c = 1; c <= t->ncols; ++c) draw_char(*t, r, c);
}

void message_cb(Window, XEvent*, int, void* client, long) {
  auto* t = static_cast<TextTableData*>(client);
  if (t->active)
    qmv_draw_message(t->message, t->message_text.c_str(), 0);
  else
    qmv_clear_message(t->message);
}

// Repaints cell n in its highlighted or normal state. The order matters: clear, fill, characters,
// then line or frame, so that the text lies over the fill and the marks lie over the text.
void switch_cell(TextTableData& t, int n, bool on) {
  if (n < 1 || n > static_cast<int>(t.cells.size())) return;
  Cell& c = t.cells[static_cast<size_t>(n - 1)];
  if (!c.defined) return;
  // Called before the style test, so a cell with style 0 still reports to the highlight routine
  // although nothing is drawn. The routine gets pointers to local copies and cannot change the
  // table's values.
  if (t.highlight) {
    int h = t.handle, nn = n, o = on ? 1 : 0;
    t.highlight(&h, &nn, &o);
  }
  int style = t.active ? c.active_style : c.inactive_style;
  // Style 0, allowed for the inactive state, leaves the cell's appearance unchanged.
  if (style == 0) return;
  auto& d = display();
  ::Display* dpy = d.display;
  bool colour = d.colour_mode == 2;
  // The pixel bounds are inclusive, hence the + 1 in the sizes.
  XClearArea(dpy, t.grid, c.x0, c.y0, static_cast<unsigned>(c.x1 - c.x0 + 1), static_cast<unsigned>(c.y1 - c.y0 + 1), False);
  if (on && (style == 1 || style == 2) && colour) {
    XSetForeground(dpy, t.gc, c.fill);
    XFillRectangle(dpy, t.grid, t.gc, c.x0, c.y0, static_cast<unsigned>(c.x1 - c.x0 + 1), static_cast<unsigned>(c.y1 - c.y0 + 1));
  }
  XSetForeground(dpy, t.gc, d.std_pixels[QMV_BLACK]);
  XSetForeground(dpy, t.gc_bold, d.std_pixels[QMV_BLACK]);
  for (int r = c.r1; r <= c.r2; ++r)
    for (int k = c.c1; k <= c.c2; ++k) draw_char(t, r, k);
  if (on) {
    XSetForeground(dpy, t.gc, c.line);
    // Styles 1 and 2 fill the cell in colour. Without colour, 1 becomes an underline and 2 a
    // frame, while 3 and 4, the underline and the frame in colour, draw no mark.
    if ((style == 3 && colour) || (style == 1 && !colour)) XDrawLine(dpy, t.grid, t.gc, c.x0, c.y1, c.x1, c.y1);
    if ((style == 4 && colour) || (style == 2 && !colour))
      XDrawRectangle(dpy, t.grid, t.gc, c.x0, c.y0, static_cast<unsigned>(c.x1 - c.x0), static_cast<unsigned>(c.y1 - c.y0));
    XSetForeground(dpy, t.gc, d.std_pixels[QMV_BLACK]);
  }
}

// Cells may overlap; the lowest-numbered one containing the point wins.
int find_cell(const TextTableData& t, int x, int y) {
  for (size_t i = 0; i < t.cells.size(); ++i) {
    const Cell& c = t.cells[i];
    if (c.defined && x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) return static_cast<int>(i) + 1;
  }
  return 0;
}

void event_cb(Window w, XEvent* e, int index, void* client, long) {
  auto* t = static_cast<TextTableData*>(client);
  if (t->cells.empty()) return;
  ViewObject* o = qmv_object_at(index);
  // Picks count while the table is active. Motion below highlights in either state, with
  // switch_cell choosing the active or inactive style.
  if (e->type == ButtonRelease && e->xbutton.button == 1 && t->active) {
    int n = find_cell(*t, e->xbutton.x, e->xbutton.y);
    if (n && o) {
      t->picked = n;
      // Announces the finished input through the registry; qmv_text_table_getinp then supplies the
      // cell number.
      registry().completed_handle = o->handle;
    }
  } else if (e->type == MotionNotify) {
    qmv_last_queued(w, MotionNotify, *e);
    int n = find_cell(*t, e->xmotion.x, e->xmotion.y);
    // Redraws on a change of cell and not on every motion event. The old cell is switched off
    // before the new one is drawn, so an overlap ends up in the new state.
    if (n != t->highlighted) {
      if (t->highlighted) switch_cell(*t, t->highlighted, false);
      t->highlighted = n;
      if (n) switch_cell(*t, n, true);
    }
  } else if (e->type == LeaveNotify) {
    if (t->highlighted) switch_cell(*t, t->highlighted, false);
    t->highlighted = 0;
  }
}

void activate_cb(int index, int active) {
  TextTableData* t = data_at(index);
  if (!t) return;
  t->active = active;
  // A table made without input has no message window.
  if (!t->message) return;
  if (active)
    qmv_draw_message(t->message, t->message_text.c_str(), 0);
  else
    qmv_clear_message(t->message);
}

void destroy_cb(void* data) {
  auto* t = static_cast<TextTableData*>(data);
  ::Display* dpy = display().display;
  // Both GCs are still null if construction stopped before they were created, and the destroy
  // callback remains set on such an object.
  if (t->gc) XFreeGC(dpy, t->gc);
  if (t->gc_bold) XFreeGC(dpy, t->gc_bold);
  delete t;
}

// Sets t when the result is 0; otherwise the code from qmv_lookup is passed on and t must not be
// used.
int lookup(const char* routine, int handle, TextTableData*& t) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_TEXT_TABLE, "qmv_text_table", o)) return s;
  t = static_cast<TextTableData*>(o->data);
  return 0;
}

void metrics(int font_size, int& cw, int& lh, int& desc) {
  int asc;
  qmv_font_size(std::clamp(font_size, 1, 5), 2, cw, lh, asc, desc);
}

}  // namespace

void qmv_text_table_size(int ncols, int nrows, int font_size, int input, int& width, int& height) {
  int cw, lh, desc;
  metrics(font_size, cw, lh, desc);
  // Uses the same margins as qmv_text_table, so the two must change together. With cw = 8 and lh =
  // 16, 80 columns by 24 rows need 656 x 400, or 656 x 424 with the message line.
  width = ncols * cw + 16;
  height = nrows * lh + 16;
  if (input > 0) {
    width = std::max(width, 100);
    height += 24;
  }
}

void qmv_text_table_size_noinput(int ncols, int nrows, int font_size, int& width, int& height) {
  qmv_text_table_size(ncols, nrows, font_size, 0, width, height);
}

// Returns 0 on success, 1 if the parent is unknown and 2 if memory runs out. A column or row count
// below 1 is derived from the window size; a given count fixes the grid, and a larger window
// centres it.
int qmv_text_table(int handle, int parent, int x, int y, int table, int input, int ncells, int ncols, int nrows,
                   int width, int height, int font_size, HighlightRoutine highlight) {
  font_size = std::clamp(font_size, 1, 5);
  int cw, lh, desc;
  metrics(font_size, cw, lh, desc);
  int E = input > 0 ? 24 : 0;
  if (input > 0 && width < 100) width = 100;
  int mx = 4, my = 4, W, H, gw, gh;
  if (ncols < 1) {
    W = std::max(width, cw + 16);
    gw = W - 10;
    // The inverse of the fixed-size formula: width 200 with cw = 8 gives W = 200, 184 / 8 = 23
    // columns and gw = 190, the same as 23 * 8 + 6.
    ncols = (W - 16) / cw;
  } else {
    gw = ncols * cw + 6;
    W = ncols * cw + 16;
    if (W < width) {
      W = width;
      // The extra 8 is 6 pixels of inner margin and a border of 1 on both sides. Ten columns at cw
      // = 8 in a width of 200 give mx = (200 - 88) / 2 = 56.
      mx = (W - (ncols * cw + 8)) / 2;
    }
  }
  if (nrows < 1) {
    H = std::max(height - E, lh + 16);
    gh = H - 10;
    nrows = (H - 16) / lh;
  } else {
    gh = nrows * lh + 6;
    H = nrows * lh + 16;
    if (H + E < height) {
      H = height - E;
      my = (H - (nrows * lh + 8)) / 2;
    }
  }
  // The message strip is added after the grid height is settled, which moves the grid down without
  // shrinking it.
  H += E;
  my += E;
  ncols = std::max(1, ncols);
  nrows = std::max(1, nrows);
  Window outer;
  if (parent < 1) {
    outer = qmv_top_window("qmv_table", "qmv_table", x, y, W, H);
  } else {
    int pi = qmv_view_index(parent);
    // Tested before any window or data exists, so there is nothing to undo.
    if (pi < 0) return 1;
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, W, H, table);
  }
  TextTableData* t = nullptr;
  if (!qmv_allocated([&] { t = new TextTableData; })) {
    // The window is not registered yet, so it is destroyed here directly; after registration,
    // clean-up goes through the object record.
    XDestroyWindow(display().display, outer);
    return 2;
  }
  t->outer = outer;
  t->handle = handle;
  qmv_new_view_object(handle, outer, parent, t, QMV_TEXT_TABLE, activate_cb, destroy_cb);
  t->cw = cw;
  t->lh = lh;
  t->desc = desc;
  t->ncols = ncols;
  t->nrows = nrows;
  if (!qmv_allocated([&] {
        t->chars.assign(static_cast<size_t>(ncols) * static_cast<size_t>(nrows), ' ');
        t->attrs.assign(static_cast<size_t>(ncols) * static_cast<size_t>(nrows), 0);
        t->message_text.reserve(60);
      })) {
    std::vector<char>().swap(t->chars);
    std::vector<unsigned char>().swap(t->attrs);
    // The record already holds t, so it is not deleted here; the handle stays registered until the
    // caller deletes it.
    return qmv_mark_unbuilt(handle, 2);
  }
  // Without memory for the cells the table is made without any.
  if (ncells > 0 && !qmv_allocated([&] { t->cells.assign(static_cast<size_t>(ncells), Cell{}); }))
    std::vector<Cell>().swap(t->cells);
  t->highlight = highlight;
  t->input = input > 0;
  if (t->input) t->message = qmv_message_box(outer, handle, W - 10, message_cb);
  t->grid = qmv_inner_window(outer, mx, my, 1, gw, gh, table);
  qmv_add_window(handle, t->grid, expose_cb, event_cb);
  long mask = ExposureMask | StructureNotifyMask;
  // Pointer events are requested if there are cells to react to; event_cb returns at once for a
  // table without cells.
  if (!t->cells.empty()) mask |= KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
  auto& d = display();
  XSelectInput(d.display, t->grid, mask);
  t->gc = XCreateGC(d.display, t->grid, 0, nullptr);
  t->gc_bold = XCreateGC(d.display, t->grid, 0, nullptr);
  for (GC gc : {t->gc, t->gc_bold}) {
    // Establishes the black foreground that the drawing routines assume and restore.
    XSetForeground(d.display, gc, d.std_pixels[QMV_BLACK]);
    XSetBackground(d.display, gc, d.std_pixels[QMV_WHITE]);
  }
  XSetFont(d.display, t->gc, qmv_font(font_size, 0)->fid);
  XSetFont(d.display, t->gc_bold, qmv_font(font_size, 1)->fid);
  return 0;
}

int qmv_text_table_noinput(int handle, int parent, int x, int y, int table, int ncols, int nrows, int width,
                           int height, int font_size) {
  return qmv_text_table(handle, parent, x, y, table, 0, 0, ncols, nrows, width, height, font_size, nullptr);
}

// Writes one line of text from (row, column), cut at the right edge and not wrapped. A start
// outside the grid returns 4; an attribute outside 0 to 13 falls back to 0.
int qmv_text_table_text(int handle, const char* text, int length, int row, int column, int attribute) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_text", handle, t)) return s;
  if (row < 1 || row > t->nrows || column < 1 || column > t->ncols) return 4;
  if (attribute < 0 || attribute > 13) attribute = 0;
  // With 10 columns and a start in column 8 the limit is 3 characters, which keeps every index
  // below inside its row.
  std::string_view s = qmv_text_view(text, length, static_cast<size_t>(t->ncols - column + 1));
  for (size_t i = 0; i < s.size(); ++i) {
    int col = column + static_cast<int>(i);
    // Characters are drawn without a background, so the old pixels have to go first.
    clear_char(*t, row, col);
    size_t k = static_cast<size_t>((row - 1) * t->ncols + (col - 1));
    t->chars[k] = s[i];
    t->attrs[k] = static_cast<unsigned char>(attribute);
    draw_char(*t, row, col);
  }
  XFlush(display().display);
  return 0;
}

int qmv_text_table_symbol(int handle, int shape, int row, int column, int colour) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_symbol", handle, t)) return s;
  if (row < 1 || row > t->nrows || column < 1 || column > t->ncols) return 4;
  if (shape < 0 || shape > 11) shape = 0;
  if (colour < 0 || colour > 6) colour = 0;
  clear_char(*t, row, column);
  size_t k = static_cast<size_t>((row - 1) * t->ncols + (column - 1));
  t->chars[k] = static_cast<char>(shape);
  // The offset of 20 keeps symbols apart from text attributes, which stop at 13, and tells
  // draw_char to read the stored character as a shape.
  t->attrs[k] = static_cast<unsigned char>(20 + colour);
  draw_char(*t, row, column);
  XFlush(display().display);
  return 0;
}

int qmv_text_table_clear(int handle) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_clear", handle, t)) return s;
  // Empties the characters and symbols; the cell definitions and the last pick are kept.
  std::fill(t->chars.begin(), t->chars.end(), ' ');
  std::fill(t->attrs.begin(), t->attrs.end(), 0);
  XClearWindow(display().display, t->grid);
  XFlush(display().display);
  return 0;
}

int qmv_text_table_clearsect(int handle, int row1, int col1, int row2, int col2) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_clearsect", handle, t)) return s;
  // The section is clipped to the grid. If nothing remains, the loops do not run and the call
  // still returns 0.
  row1 = std::max(row1, 1);
  col1 = std::max(col1, 1);
  row2 = std::min(row2, t->nrows);
  col2 = std::min(col2, t->ncols);
  for (int r = row1; r <= row2; ++r)
    for (int c = col1; c <= col2; ++c) clear_char(*t, r, c);
  XFlush(display().display);
  return 0;
}

int qmv_text_table_input_message(int handle, const char* text, int length) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_input_message", handle, t)) return s;
  t->message_text.assign(qmv_text_view(text, length, 60));  // room taken at creation
  // An inactive table keeps the text for later: activate_cb draws it when the table becomes
  // active.
  if (t->active && t->message) qmv_draw_message(t->message, t->message_text.c_str(), 0);
  XFlush(display().display);
  return 0;
}

// Returns 4 for a bad cell number or an area with nothing inside the grid, and 8 for a bad style
// or colour. Nothing is drawn here; the styles take effect when the cell is next switched.
int qmv_text_table_define_cell(int handle, int cell, int row1, int col1, int row2, int col2, int active_style,
                               int inactive_style, int fill, int line) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_define_cell", handle, t)) return s;
  if (cell < 1 || cell > static_cast<int>(t->cells.size())) return 4;
  Cell& c = t->cells[static_cast<size_t>(cell - 1)];
  // Undefined until everything has been checked, so a failed redefinition leaves the cell disabled
  // and not half changed.
  c.defined = 0;
  if (active_style < 1 || active_style > 4 || inactive_style < 0 || inactive_style > 4 || fill < 1 || fill > 7 ||
      line < 1 || line > 7)
    return 8;
  row1 = std::max(row1, 1);
  col1 = std::max(col1, 1);
  row2 = std::min(row2, t->nrows);
  col2 = std::min(col2, t->ncols);
  if (row2 < row1 || col2 < col1) return 4;
  c.active_style = active_style;
  c.inactive_style = inactive_style;
  // Callers number colours from 1 to 7 and colour_pixel from 0 to 6. The resulting pixel is
  // stored, not the number.
  c.fill = colour_pixel(fill - 1);
  c.line = colour_pixel(line - 1);
  c.r1 = row1;
  c.c1 = col1;
  c.r2 = row2;
  c.c2 = col2;
  // Columns 3 to 5 at cw = 8 give x0 = 18 and x1 = 41, both included, which is 24 pixels or three
  // characters.
  c.x0 = (col1 - 1) * t->cw + 2;
  c.x1 = col2 * t->cw + 1;
  c.y0 = (row1 - 1) * t->lh + 2;
  c.y1 = row2 * t->lh + 1;
  c.defined = 1;
  return 0;
}

int qmv_text_table_clear_cell(int handle, int cell) {
  TextTableData* t;
  if (int s = lookup("qmv_text_table_clear_cell", handle, t)) return s;
  if (cell < 0 || cell > static_cast<int>(t->cells.size())) return 4;
  if (cell == 0) {
    // The highlight has to be taken off while the cell is still defined, since switch_cell ignores
    // undefined cells.
    if (t->highlighted) switch_cell(*t, t->highlighted, false);
    t->highlighted = 0;
    for (Cell& c : t->cells) c.defined = 0;
  } else {
    if (t->highlighted == cell) {
      switch_cell(*t, cell, false);
      t->highlighted = 0;
    }
    t->cells[static_cast<size_t>(cell - 1)].defined = 0;
  }
  return 0;
}

int qmv_text_table_getinp(int handle, int& cell) {
  cell = 0;
  TextTableData* t;
  if (int s = lookup("qmv_text_table_getinp", handle, t)) return s;
  // Reading does not reset the pick: the last cell is returned again until another is chosen, and
  // 0 means none has been picked yet.
  cell = t->picked;
  return 0;
}

}  // namespace qmv
