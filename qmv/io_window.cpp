// The io_window: a scrolling text terminal in an X window. The program
// prints into it; while a wait routine waits on it the user types a reply
// after the text, with cursor editing and recall of earlier replies; Return
// completes the input. Optional pages of scrolled-off text are browsed with
// Up/Dn buttons and a slider. Mouse selection becomes PRIMARY; button 2
// pastes the selection of any client into the reply.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>

#include "panel.hpp"

namespace qmv {

namespace {

// Keeps a grid of text lines per window, on which printed text and the reply being typed share the
// same cells. Printing moves a cursor through the grid and leaves an anchor where the next reply
// starts; each reply character finds its cell by counting from that anchor. Lines scrolled off the
// top go to the history, and a page offset decides whether drawing reads the grid or the history.
// Activation opens an input, key events edit it, and Return publishes the handle as completed.
// Routines that change the grid first return the view to offset 0.
constexpr int kMaxInput = 300;
constexpr int kMaxReplies = 50;
// The slider position that stands for the live screen; older pages lie below it.
constexpr int kSliderMax = 50;

// Cursor and input positions count columns and lines from 1. Drawing and selection use rows and
// columns from 0, or a single cell number, row * columns + col.
struct IoData {
  Window outer = 0, text = 0, message = 0, history_panel = 0;
  PanelButton* up = nullptr;
  PanelButton* dn = nullptr;
  PanelSlider* slider = nullptr;
  GC gc = nullptr;
  int font_size = 2;
  int cw = 0, lh = 0, asc = 0, desc = 0, columns = 0, rows = 0;
  std::vector<std::string> screen;    // rows lines; '\n' marks a line ended by a line feed
  std::deque<std::string> history;    // oldest first, at most pages * rows lines
  int cursor_col = 1, cursor_line = 1, input_col = 1, input_line = 1;
  std::string input;                  // the reply being typed (or the last reply)
  int input_cursor = 0;
  int max_input = 0;
  // Insertion stops at the smaller of max_input and room. The latter is worked out again whenever
  // the input anchor moves.
  int room = 0;
  std::deque<std::string> replies;
  // Index into replies. When it equals their number, the user is on the line being typed, and
  // scratch keeps that line while older replies are looked at.
  int browse = 0;
  std::string scratch;
  int active = 0, focus = 0;
  // A copy made when the button is released, so requests can still be answered after the screen
  // has changed.
  std::string selection;
  std::string message_text = "Input reply";
  // The selection covers the cells from the smaller bound up to, but not including, the larger;
  // sel_end may lie before sel_start. It belongs to the page sel_offset.
  int sel_start = 0, sel_end = 0, selecting = 0, sel_offset = 0, own_selection = 0;
  // Offset 0 is the live screen and -n lies n pages back. The scrolled count keeps growing after
  // the history is full.
  int pages = 0, offset = 0, scrolled = 0;
  int handle = 0;
};

IoData* data_at(int index) {
  ViewObject* o = qmv_object_at(index);
  return o ? static_cast<IoData*>(o->data) : nullptr;
}

// The line shown at screen row `row` (0-based) of the page at `offset`.
const std::string* shown_line(const IoData& d, int row) {
  if (d.offset == 0) return &d.screen[static_cast<size_t>(row)];
  long idx = static_cast<long>(d.history.size()) + static_cast<long>(d.offset) * d.rows + row;
  if (idx < 0) return nullptr;
  if (idx < static_cast<long>(d.history.size())) return &d.history[static_cast<size_t>(idx)];
  long s = idx - static_cast<long>(d.history.size());
  return s < d.rows ? &d.screen[static_cast<size_t>(s)] : nullptr;
}

// Gives a blank for a missing line, a cell past the line's end and the line feed mark, so callers
// can ask for any cell of the page.
char cell_char(const IoData& d, int row, int col) {
  const std::string* l = shown_line(d, row);
  if (!l || col >= static_cast<int>(l->size())) return ' ';
  char c = (*l)[static_cast<size_t>(col)];
  return c == '\n' ? ' ' : c;
}

void draw_cell(IoData& d, int row, int col, bool inverse) {
  auto& dp = display();
  ::Display* dpy = dp.display;
  char c = cell_char(d, row, col);
  int x = col * d.cw + 2, base = (row + 1) * d.lh - d.desc + 2;
  const std::string* l = shown_line(d, row);
  // Cells past the end of a line stay white inside a selection; typed or printed blanks are
  // inverted.
  bool has = l && col < static_cast<int>(l->size()) && (*l)[static_cast<size_t>(col)] != '\n';
  if (inverse && has) {
    XSetForeground(dpy, d.gc, dp.std_pixels[QMV_WHITE]);
    XSetBackground(dpy, d.gc, dp.std_pixels[QMV_BLACK]);
  }
  // Image strings paint the background too, so the old character needs no clearing first.
  XDrawImageString(dpy, d.text, d.gc, x, base, &c, 1);
  // The colours go back to black on white because draw_cursor and later cells use the same GC
  // without setting them.
  XSetForeground(dpy, d.gc, dp.std_pixels[QMV_BLACK]);
  XSetBackground(dpy, d.gc, dp.std_pixels[QMV_WHITE]);
}

// Equal bounds mean no selection. One made on another page does not show here.
bool in_selection(const IoData& d, int cell) {
  int a = std::min(d.sel_start, d.sel_end), b = std::max(d.sel_start, d.sel_end);
  return d.sel_offset == d.offset && a != b && cell >= a && cell < b;
}

void draw_cursor(IoData& d) {
  if (d.offset != 0) return;
  ::Display* dpy = display().display;
  int x0 = (d.cursor_col - 1) * d.cw, y0 = d.cursor_line * d.lh;
  XDrawLine(dpy, d.text, d.gc, x0 + 3, y0 - 2, x0 + 3, y0);
  XDrawLine(dpy, d.text, d.gc, x0 + 3, y0, x0 + d.cw, y0);
  XDrawLine(dpy, d.text, d.gc, x0 + d.cw, y0 - 2, x0 + d.cw, y0);
}

// Works from cursor_col and cursor_line, so it must run before they change, or the old mark stays
// on the window.
void erase_cursor(IoData& d) {
  if (d.offset != 0) return;
  ::Display* dpy = display().display;
  int x0 = (d.cursor_col - 1) * d.cw, y0 = d.cursor_line * d.lh;
  // The cleared strip cuts into the foot of the characters in this cell and, by two pixels, in the
  // next one. Both are therefore drawn again, with their highlight.
  XClearArea(dpy, d.text, x0 + 2, y0 - 3, static_cast<unsigned>(d.cw + 2), 5, False);
  int row = d.cursor_line - 1, col = d.cursor_col - 1;
  draw_cell(d, row, col, in_selection(d, col + row * d.columns));
  if (col + 1 < d.columns) draw_cell(d, row, col + 1, in_selection(d, col + 1 + row * d.columns));
}

void redraw(IoData& d) {
  XClearWindow(display().display, d.text);
  for (int row = 0; row < d.rows; ++row)
    for (int col = 0; col < d.columns; ++col) draw_cell(d, row, col, in_selection(d, col + row * d.columns));
  if (d.active && d.offset == 0) draw_cursor(d);
}

void redraw_expose(Window, XEvent*, int, void* client, long) { redraw(*static_cast<IoData*>(client)); }

void draw_message_box(IoData& d) {
  if (d.active)
    qmv_draw_message(d.message, d.message_text.c_str(), d.focus);
  else
    qmv_clear_message(d.message);
}

void message_expose(Window, XEvent*, int, void* client, long) { draw_message_box(*static_cast<IoData*>(client)); }

void put_char(IoData& d, int col, int line, char c) {
  std::string& l = d.screen[static_cast<size_t>(line - 1)];
  // The line feed mark must stay last in its line, so it goes before the text is extended.
  if (!l.empty() && l.back() == '\n') l.pop_back();
  // Writing beyond the end fills the gap with blanks: "ab" written at column 5 first becomes "ab"
  // and three blanks, then gets the new character at the end.
  if (static_cast<int>(l.size()) < col) l.resize(static_cast<size_t>(col), ' ');
  l[static_cast<size_t>(col - 1)] = c;
}

void scroll(IoData& d) {
  ::Display* dpy = display().display;
  --d.cursor_line;
  if (d.input_line > 1) --d.input_line;
  XCopyArea(dpy, d.text, d.text, d.gc, 0, d.lh + 2, static_cast<unsigned>(d.columns * d.cw + 4),
            static_cast<unsigned>((d.rows - 1) * d.lh), 0, 2);
  XClearArea(dpy, d.text, 0, (d.rows - 1) * d.lh + 2, static_cast<unsigned>(d.columns * d.cw + 4),
             static_cast<unsigned>(d.lh + 4), False);
  // The copy is taken before the rotation, while the front line still holds the text that is
  // leaving.
  if (d.pages > 0) {
    // Without memory for the copy the line leaves the screen unkept.
    bool kept = qmv_allocated([&] {
      // Once the history is full, the oldest string is taken out and its buffer reused for the new
      // line.
      if (static_cast<int>(d.history.size()) >= d.pages * d.rows) {
        std::string oldest = std::move(d.history.front());
        d.history.pop_front();
        oldest = d.screen.front();
        d.history.push_back(std::move(oldest));
      } else {
        d.history.push_back(d.screen.front());
      }
    });
    if (kept) ++d.scrolled;
  }
  // The top line's buffer (sized at creation) becomes the empty bottom line.
  std::rotate(d.screen.begin(), d.screen.begin() + 1, d.screen.end());
  d.screen.back().clear();
  // One line up is `columns` cells less. With 80 columns a selection of 30 to 90 becomes 0 to 10,
  // the part still on the screen.
  d.sel_start = std::max(0, d.sel_start - d.columns);
  d.sel_end = std::max(0, d.sel_end - d.columns);
}

// Scrolling lowers cursor_line again, so the cursor never stays below the last row.
void line_feed(IoData& d) {
  d.cursor_col = 1;
  ++d.cursor_line;
  if (d.cursor_line > d.rows) scroll(d);
}

// Wrapping at the right edge stores no line feed mark, which keeps wrapped lines apart from ended
// ones.
void advance(IoData& d) {
  ++d.cursor_col;
  if (d.cursor_col > d.columns) line_feed(d);
}

// Cursor position of the input character `k` (0 = the start).
void input_position(const IoData& d, int k, int& col, int& line) {
  int cell = (d.input_line - 1) * d.columns + (d.input_col - 1) + k;
  col = cell % d.columns + 1;
  line = cell / d.columns + 1;
}

// Draws from the first changed character to the end, since an insertion or deletion shifts
// everything after it. The extra blanks cover cells left over from a longer text.
void draw_input(IoData& d, int from, int blanks) {
  for (int k = from; k < static_cast<int>(d.input.size()) + blanks; ++k) {
    int col, line;
    input_position(d, k, col, line);
    if (line > d.rows) break;
    char c = k < static_cast<int>(d.input.size()) ? d.input[static_cast<size_t>(k)] : ' ';
    put_char(d, col, line, c);
    draw_cell(d, line - 1, col - 1, false);
  }
  // The screen text ends with the input.
  int col, line;
  input_position(d, static_cast<int>(d.input.size()), col, line);
  if (line <= d.rows) {
    std::string& l = d.screen[static_cast<size_t>(line - 1)];
    // Drops the blanks just written after the reply, so they don't count as text when selected.
    if (static_cast<int>(l.size()) >= col) l.resize(static_cast<size_t>(col - 1));
  }
}

void set_cursor_to_input(IoData& d) { input_position(d, d.input_cursor, d.cursor_col, d.cursor_line); }

void page_to_screen(IoData& d) {
  if (d.offset == 0) return;
  // Set before the redraw, which reads it to choose the lines and to decide on the cursor.
  d.offset = 0;
  if (d.slider) qmv_panel_slider_set(d.slider, kSliderMax);
  redraw(d);
}

void replace_input(IoData& d, const std::string& text) {
  erase_cursor(d);
  int old = static_cast<int>(d.input.size());
  d.input = text.substr(0, static_cast<size_t>(std::min(d.max_input, d.room)));
  d.input_cursor = static_cast<int>(d.input.size());
  // Replacing 8 characters by 3 needs 5 blanks to wipe the rest.
  draw_input(d, 0, std::max(0, old - static_cast<int>(d.input.size())));
  set_cursor_to_input(d);
  draw_cursor(d);
}

void recall(IoData& d, bool back) {
  if (d.replies.empty()) {
    replace_input(d, "");
    return;
  }
  int n = static_cast<int>(d.replies.size());
  if (back) {
    // Saves the unfinished line on the first step back. With replies a, b and "x" typed, Up shows
    // b, then a, and stays there; Down shows b and then "x" again.
    if (d.browse == n) d.scratch = d.input;
    d.browse = std::max(0, d.browse - 1);
    replace_input(d, d.replies[static_cast<size_t>(d.browse)]);
  } else {
    d.browse = std::min(n, d.browse + 1);
    replace_input(d, d.browse < n ? d.replies[static_cast<size_t>(d.browse)] : d.scratch);
  }
}

// Keeps every reply, repeated and empty ones included, and drops the oldest at the limit. Browsing
// starts again behind the newest.
void remember(IoData& d) {
  if (static_cast<int>(d.replies.size()) == kMaxReplies) d.replies.pop_front();
  // A reply that finds no memory is simply not offered for recall.
  qmv_allocated([&] { d.replies.push_back(d.input); });
  d.browse = static_cast<int>(d.replies.size());
}

int filled_pages(const IoData& d) {
  int lines = std::min(d.scrolled, static_cast<int>(d.history.size()));
  // Rounds up to whole pages: with 24 rows, 24 lines fill one page and 25 fill two.
  return lines == 0 ? 0 : (lines - 1) / d.rows + 1;
}

void set_slider(IoData& d) {
  if (!d.slider) return;
  int filled = filled_pages(d);
  if (filled == 0)
    qmv_panel_slider_set(d.slider, kSliderMax);
  else
    qmv_panel_slider_set(d.slider, kSliderMax - static_cast<int>(kSliderMax * static_cast<double>(-d.offset) / filled + 0.5));
}

void page_cb(int index, int value) {
  IoData* d = data_at(index);
  if (!d) return;
  int filled = filled_pages(*d), old = d->offset;
  // Value 1 comes from the Up button and 2 from Dn. Going back stops at the oldest page that holds
  // a line.
  if (value == 1 && filled > 0 && d->offset > -filled && d->offset > -d->pages) --d->offset;
  if (value == 2 && d->offset < 0) ++d->offset;
  if (d->offset != old) redraw(*d);
  set_slider(*d);
}

void slider_cb(int index, int v, int maximum) {
  IoData* d = data_at(index);
  if (!d) return;
  int filled = filled_pages(*d);
  // Turns the position into whole pages counted from the oldest. With 4 pages, position 30 of 50
  // gives 2.4, rounded to 2, so the offset is -2. The slider is then snapped to that page, here to
  // 25.
  int dd = std::clamp(static_cast<int>(filled * static_cast<double>(v) / maximum + 0.5), 0, filled);
  int old = d->offset;
  d->offset = dd - filled;
  if (filled > 0)
    qmv_panel_slider_set(d->slider, kSliderMax - static_cast<int>(kSliderMax * static_cast<double>(filled - dd) / filled + 0.5));
  else
    qmv_panel_slider_set(d->slider, kSliderMax);
  if (d->offset != old) redraw(*d);
}

void clear_highlight(IoData& d) {
  int a = std::min(d.sel_start, d.sel_end), b = std::max(d.sel_start, d.sel_end);
  d.sel_start = d.sel_end = 0;
  // Cells of a selection on another page are not on the window and need no drawing. The copied
  // text in `selection` is kept.
  if (d.sel_offset == d.offset)
    for (int c = a; c < b; ++c) draw_cell(d, c / d.columns, c % d.columns, false);
}

void insert_char(IoData& d, char c) {
  // A full reply ignores further characters without a message.
  if (static_cast<int>(d.input.size()) >= d.max_input || static_cast<int>(d.input.size()) >= d.room) return;
  erase_cursor(d);
  d.input.insert(d.input.begin() + d.input_cursor, c);
  // Drawn from the old input_cursor, so that the new character itself is included; the cursor
  // steps on afterwards.
  draw_input(d, d.input_cursor, 0);
  ++d.input_cursor;
  set_cursor_to_input(d);
  draw_cursor(d);
}

// Focus, mouse and selection events return from inside the switch. Just a key press with an active
// input gets past it to the editing part.
void io_event(Window w, XEvent* e, int index, void* client, long) {
  auto& d = *static_cast<IoData*>(client);
  ::Display* dpy = display().display;
  ViewObject* o = qmv_object_at(index);
  switch (e->type) {
    case FocusOut:
      if (d.active) {
        d.focus = 0;
        draw_message_box(d);
      }
      return;
    case FocusIn:
      if (d.active) {
        d.focus = 1;
        draw_message_box(d);
      }
      return;
    case ButtonPress:
      if (d.active && (e->xbutton.button == 1 || e->xbutton.button == 2)) {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        d.focus = 1;
        draw_message_box(d);
      }
      if (e->xbutton.button == 1) {
        // Must come before the new bounds are set, because it needs the old ones to find the
        // highlighted cells.
        clear_highlight(d);
        int row = std::min(e->xbutton.y / d.lh, d.rows - 1), col = std::min(e->xbutton.x / d.cw, d.columns - 1);
        d.sel_start = d.sel_end = col + row * d.columns;
        d.selecting = 1;
        d.sel_offset = d.offset;
      } else if (e->xbutton.button == 2 && d.active) {
        qmv_request_paste_buffer(e, w);
      }
      return;
    case ButtonRelease:
      if (e->xbutton.button == 1 && d.selecting) {
        d.selecting = 0;
        int a = std::min(d.sel_start, d.sel_end), b = std::max(d.sel_start, d.sel_end);
        d.selection.clear();
        for (int c = a; c < b; ++c) {
          d.selection.push_back(cell_char(d, c / d.columns, c % d.columns));
          // A selection across rows gets a line feed at each row end but not after its last cell.
          // With 80 columns, cells 70 to 89 become ten characters, a line feed and ten more.
          if ((c + 1) % d.columns == 0 && c + 1 < b) d.selection.push_back('\n');
        }
        if (a == b) {
          // A click without a drag selects nothing, and gives up a selection this window still
          // owns.
          if (d.own_selection) qmv_release_paste_buffer();
          d.own_selection = 0;
        } else {
          qmv_own_paste_buffer(w);
          d.own_selection = 1;
        }
      }
      return;
    case SelectionRequest:
      qmv_send_paste_buffer(e, d.selection.c_str(), static_cast<int>(d.selection.size()));
      return;
    case SelectionClear:
      clear_highlight(d);
      d.own_selection = 0;
      return;
    case MotionNotify:
      qmv_last_queued(w, MotionNotify, *e);
      if (d.selecting) {
        // While the button is held the pointer may leave the window, so the position is brought
        // back to the nearest cell.
        int row = std::clamp(e->xmotion.y / d.lh, 0, d.rows - 1), col = std::clamp(e->xmotion.x / d.cw, 0, d.columns - 1);
        int old = d.sel_end;
        d.sel_end = col + row * d.columns;
        int a = std::min(old, d.sel_end), b = std::max(old, d.sel_end);
        // Repaints just the cells between the old and the new end, which serves a growing and a
        // shrinking selection alike. Going from 20 back to 15 with the start at 10 takes the
        // highlight off 15 to 19.
        for (int c = a; c <= b && c < d.rows * d.columns; ++c) draw_cell(d, c / d.columns, c % d.columns, in_selection(d, c));
      }
      return;
    case SelectionNotify: {
      std::string text;
      if (!d.active || !qmv_read_paste_buffer(e, w, text, kMaxInput)) return;
      page_to_screen(d);
      for (char c : text) {
        // A paste stops at its first line feed, so it cannot complete the input; the user still
        // has to press Return.
        if (c == '\n') break;
        insert_char(d, c);
      }
      return;
    }
    default:
      break;
  }
  if (!d.active || e->type != KeyPress) return;
  if (d.own_selection) {
    qmv_release_paste_buffer();
    d.own_selection = 0;
  }
  clear_highlight(d);
  page_to_screen(d);
  char buf[4] = {0, 0, 0, 0};
  KeySym ks;
  XLookupString(&e->xkey, buf, 3, &ks, nullptr);
  // Both keys remove the character before the cursor.
  if (ks == XK_BackSpace || ks == XK_Delete) {
    if (!d.input.empty() && d.input_cursor > 0) {
      erase_cursor(d);
      d.input.erase(static_cast<size_t>(d.input_cursor - 1), 1);
      --d.input_cursor;
      // The text has moved one cell left, so one blank wipes its former last cell.
      draw_input(d, d.input_cursor, 1);
      set_cursor_to_input(d);
      draw_cursor(d);
    }
  } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_Linefeed) {
    // The line feed belongs after the whole reply, even when Return is pressed with the cursor in
    // the middle.
    d.input_cursor = static_cast<int>(d.input.size());
    erase_cursor(d);
    set_cursor_to_input(d);
    std::string& l = d.screen[static_cast<size_t>(std::min(d.cursor_line, d.rows) - 1)];
    l.push_back('\n');
    line_feed(d);
    // The next input starts on the fresh line. The reply itself stays in `input`, where
    // qmv_io_window_getstring reads it.
    d.input_col = d.cursor_col;
    d.input_line = d.cursor_line;
    d.room = d.rows * d.columns - d.input_col;
    remember(d);
    if (o) registry().completed_handle = o->handle;
  } else if (ks >= 0x20 && ks <= 0x7e) {
    insert_char(d, buf[0] ? buf[0] : static_cast<char>(ks));
  } else if (ks == XK_Left) {
    if (d.input_cursor > 0) {
      erase_cursor(d);
      --d.input_cursor;
      set_cursor_to_input(d);
      draw_cursor(d);
    }
  } else if (ks == XK_Right) {
    if (d.input_cursor < static_cast<int>(d.input.size())) {
      erase_cursor(d);
      ++d.input_cursor;
      set_cursor_to_input(d);
      draw_cursor(d);
    }
  } else if (ks == XK_Up) {
    recall(d, true);
  } else if (ks == XK_Down) {
    recall(d, false);
  }
}

void io_activate(int index, int active) {
  IoData* d = data_at(index);
  if (!d) return;
  ::Display* dpy = display().display;
  if (active) {
    d->active = 1;
    // Cleared on activation rather than on completion, so a reply can be read until the next input
    // begins.
    d->input.clear();
    d->input_cursor = 0;
    page_to_screen(*d);
    set_cursor_to_input(*d);
    draw_cursor(*d);
    XWindowAttributes a;
    // X reports an error when the focus is given to a window that is not viewable.
    if (XGetWindowAttributes(dpy, d->text, &a) && a.map_state == IsViewable) {
      XSetInputFocus(dpy, d->text, RevertToParent, CurrentTime);
      d->focus = 1;
    }
  } else {
    d->active = 0;
    erase_cursor(*d);
  }
  draw_message_box(*d);
}

void io_destroy(void* data) {
  auto* d = static_cast<IoData*>(data);
  // Creation may have stopped before the GC was made.
  if (d->gc) XFreeGC(display().display, d->gc);
  delete d;
}

struct Geometry {
  int width, height, columns, rows, tx, ty, tw, th;
};

// Works in both directions. A count of 0 or less is derived from the window size: 400 pixels and 8
// pixel characters give 384 / 8 = 48 columns. A given count is kept and the window grows to hold
// it, or the text area is centred if there is room to spare.
Geometry geometry(int columns, int rows, int width, int height, int w, int lh, int pages) {
  Geometry g{};
  if (columns <= 0) {
    width = std::max(width, w + 16);
    g.tx = 4;
    g.tw = width - 10;
    columns = (width - 16) / w;
  } else {
    g.tw = columns * w + 6;
    g.tx = columns * w + 16 < width ? (width - columns * w - 8) / 2 : 4;
    width = std::max(width, columns * w + 16);
  }
  int minimum = pages > 0 ? 244 : 110;
  if (width < minimum) {
    width = minimum;
    g.tw = minimum - 10;
    // A window widened to the minimum gets its columns from the new width. Ten columns of 8 pixels
    // with history pages end up as 228 / 8 = 28.
    columns = (minimum - 16) / w;
  }
  if (rows <= 0) {
    height = std::max(height, lh + 40);
    g.ty = 28;
    g.th = height - 34;
    rows = (height - 40) / lh;
  } else {
    g.th = rows * lh + 6;
    g.ty = rows * lh + 40 < height ? (height - rows * lh - 32) / 2 + 24 : 28;
    height = std::max(height, rows * lh + 40);
  }
  g.width = width;
  g.height = height;
  // At least one each, because cell numbers are divided by the columns and history lines by the
  // rows.
  g.columns = std::max(1, columns);
  g.rows = std::max(1, rows);
  return g;
}

}  // namespace

// Tells the size before a window exists. The margins and minimum widths must stay the same as in
// geometry(), or callers would lay out their windows wrongly.
void qmv_io_window_size(int columns, int rows, int font_size, int history_pages, int& width, int& height) {
  int w, lh, asc, desc;
  qmv_font_size(std::max(1, font_size), 0, w, lh, asc, desc);
  width = std::max(columns * w + 16, history_pages > 0 ? 244 : 110);
  height = rows * lh + 40;
}

int qmv_io_window(int handle, int parent, int x, int y, int table, int columns, int rows, int width,
                  int height, int font_size, int history_pages) {
  font_size = std::max(1, font_size);
  history_pages = std::max(0, history_pages);
  int w, lh, asc, desc;
  qmv_font_size(font_size, 0, w, lh, asc, desc);
  Geometry g = geometry(columns, rows, width, height, w, lh, history_pages);
  Window outer;
  if (parent <= 0) {
    outer = qmv_top_window("qmv_io_window", "qmv_io", x, y, g.width, g.height);
  } else {
    int pi = qmv_view_index(parent);
    if (pi < 0) return 1;
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, g.width, g.height, table);
  }
  IoData* d = nullptr;
  if (!qmv_allocated([&] { d = new IoData; })) {
    // The window is not registered under the handle yet, so it is destroyed here. Later failures
    // go through qmv_mark_unbuilt instead.
    XDestroyWindow(display().display, outer);
    return 2;
  }
  d->handle = handle;
  d->outer = outer;
  d->font_size = font_size;
  d->cw = w;
  d->lh = lh;
  d->asc = asc;
  d->desc = desc;
  d->columns = g.columns;
  d->rows = g.rows;
  d->pages = history_pages;
  d->max_input = std::min(kMaxInput, d->rows * d->columns);
  d->room = d->rows * d->columns - d->input_col;
  qmv_new_view_object(handle, outer, parent, d, QMV_IO_WINDOW, io_activate, io_destroy);
  // The screen lines hold columns + 2 characters each, the reply and its
  // scratch copy 300 and the selection copy a whole page with a newline after
  // every line, all taken here so that printing and typing never allocate.
  if (!qmv_allocated([&] {
        d->screen.assign(static_cast<size_t>(d->rows), std::string());
        for (std::string& l : d->screen) l.reserve(static_cast<size_t>(d->columns) + 2);
      })) {
    std::vector<std::string>().swap(d->screen);
    return qmv_mark_unbuilt(handle, 2);
  }
  if (!qmv_allocated([&] {
        d->selection.reserve(static_cast<size_t>(d->rows) * (static_cast<size_t>(d->columns) + 1) +
                             1);
        d->input.reserve(kMaxInput + 1);
        d->scratch.reserve(kMaxInput + 1);
        d->message_text.reserve(60);
      })) {
    std::vector<std::string>().swap(d->screen);
    return qmv_mark_unbuilt(handle, 2);
  }
  // With history pages the message box leaves room for the panel on its right.
  d->message = qmv_message_box(outer, handle, g.width - 10 - (history_pages > 0 ? 134 : 0), message_expose);
  if (history_pages > 0) {
    d->history_panel = qmv_inner_window(outer, g.width - 136, 4, 0, 130, 20, table);
    qmv_add_window(handle, d->history_panel, [](Window win, XEvent*, int, void*, long) {
      XClearWindow(display().display, win);
    }, nullptr);
    // The 1 here and the 2 of the next button are the values page_cb tells them apart by.
    d->up = qmv_panel_button(handle, d->history_panel, 2, 2, "Up", 2, 2, 1, 0, 0, 0, 1, 1, page_cb);
    d->dn = qmv_panel_button(handle, d->history_panel, 102, 2, "Dn", 2, 2, 1, 0, 0, 0, 1, 2, page_cb);
    d->slider = qmv_panel_slider(handle, d->history_panel, 26, 2, "", 1, kSliderMax, kSliderMax, 0, 0, 0, slider_cb);
  }
  d->text = qmv_inner_window(outer, g.tx, g.ty, 1, g.tw + 2, g.th + 2, table);
  qmv_add_window(handle, d->text, redraw_expose, io_event);
  XSelectInput(display().display, d->text,
               KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask |
                   StructureNotifyMask | FocusChangeMask);
  auto& dp = display();
  // The handlers registered above draw with this GC, so no event for the window may be handled
  // before this point.
  d->gc = XCreateGC(dp.display, d->text, 0, nullptr);
  XSetForeground(dp.display, d->gc, dp.std_pixels[QMV_BLACK]);
  XSetBackground(dp.display, d->gc, dp.std_pixels[QMV_WHITE]);
  XSetFont(dp.display, d->gc, qmv_font(font_size, 0)->fid);
  return 0;
}

namespace {
int io_lookup(const char* routine, int handle, IoData*& d) {
  ViewObject* o;
  if (int s = qmv_lookup(routine, handle, QMV_IO_WINDOW, "qmv_io_window", o)) return s;
  d = static_cast<IoData*>(o->data);
  return 0;
}
}  // namespace

int qmv_io_window_print(int handle, const char* text, int length) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_print", handle, d)) return s;
  // Output during an input is dropped and still returns 0; it would overwrite the reply on the
  // grid.
  if (d->active) return 0;
  page_to_screen(*d);
  // Length 0 means the text ends at its NUL, and a negative length prints nothing.
  std::string_view t = length == 0
                           ? std::string_view(text)
                           : std::string_view(text, static_cast<size_t>(std::max(0, length)));
  for (char c : t) {
    if (c == '\b') continue;
    // These act as full line feeds, so a carriage return followed by a line feed advances two
    // lines. A tab becomes one blank, and other characters outside 32 to 126 are skipped.
    if (c == '\f' || c == '\r' || c == '\v') c = '\n';
    if (c == '\t') c = ' ';
    if (c == '\n') {
      d->screen[static_cast<size_t>(d->cursor_line - 1)].push_back('\n');
      line_feed(*d);
    } else if (c >= 32 && c <= 126) {
      put_char(*d, d->cursor_col, d->cursor_line, c);
      draw_cell(*d, d->cursor_line - 1, d->cursor_col - 1, false);
      advance(*d);
    }
  }
  // The next reply begins right after the printed text.
  d->input_col = d->cursor_col;
  d->input_line = d->cursor_line;
  d->room = d->rows * d->columns - d->input_col;
  XFlush(display().display);
  return 0;
}

int qmv_io_window_getstring(int handle, char* buffer, int length) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_getstring", handle, d)) return s;
  qmv_copy_string(d->input.c_str(), buffer, length);
  return 0;
}

int qmv_io_window_forget_replies(int handle) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_forget_replies", handle, d)) return s;
  d->replies.clear();
  // Zero equals the number of replies now, so browsing is back on the line being typed.
  d->browse = 0;
  d->scratch.clear();
  return 0;
}

int qmv_io_window_input_message(int handle, const char* text, int length) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_input_message", handle, d)) return s;
  d->message_text.assign(qmv_text_view(text, length, 60));  // room taken at creation
  if (d->active) qmv_draw_message(d->message, d->message_text.c_str(), 0);
  XFlush(display().display);
  return 0;
}

// Waits for the window to become viewable, with one check more than `tries`: 3 tries at 100 ms
// make 4 checks and at most 300 ms of waiting. It returns 0 even if the window never appears.
int qmv_io_window_set_focus(int handle, int interval_ms, int tries) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_set_focus", handle, d)) return s;
  ::Display* dpy = display().display;
  for (int i = 0; i <= tries; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, d->text, &a) && a.map_state == IsViewable) {
      XSetInputFocus(dpy, d->text, RevertToParent, CurrentTime);
      d->focus = 1;
      return 0;
    }
    if (i == tries) return 0;
    qmv_delay(interval_ms);
  }
  return 0;
}

int qmv_io_window_rootxy(int handle, int& root_x, int& root_y) {
  IoData* d;
  if (int s = io_lookup("qmv_io_window_rootxy", handle, d)) return s;
  qmv_root_xy(d->text, d->columns * d->cw + 4, std::max(d->cursor_line - 2, 0) * d->lh + d->lh / 2 + 2, root_x, root_y);
  return 0;
}

}  // namespace qmv
