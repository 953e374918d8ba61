// Panel items: choice, button, label, slider, value field and prompt/reply.
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

#include "panel.hpp"

namespace qmv {

namespace {

// Builds the small controls of a panel, each in its own X window. For each kind a size function
// computes the outer size from text lengths and font metrics, and the creator uses that result,
// derives the layout, opens the window and registers it with qmv_add_libwin along with its
// handlers and release_item. The handlers receive the item's struct as the client pointer, change
// it, redraw from it and report user actions through the caller's callback. The set, start and
// stop functions change the same struct from the program's side, accept a null item and do not
// call the callback.
struct Fm {
  int cw, lh, asc, desc;
};
// A creator and its size function must ask for the same size and kind, or the text will not fit
// the window worked out for it.
Fm fm(int size, int kind) {
  Fm f{};
  qmv_font_size(size, kind, f.cw, f.lh, f.asc, f.desc);
  return f;
}

// The font must exist, since its fid is read without a test. The GC belongs to the item and is
// freed by release_item.
GC item_gc(Window w, int font_size, int bold) {
  auto& d = display();
  GC gc = XCreateGC(d.display, w, 0, nullptr);
  XSetBackground(d.display, gc, d.std_pixels[QMV_WHITE]);
  XSetForeground(d.display, gc, d.std_pixels[QMV_BLACK]);
  XSetFont(d.display, gc, qmv_font(font_size, bold)->fid);
  return gc;
}

// y is the baseline here. The font is set on each call and left in the GC, so callers need not
// restore it, but the foreground is whatever the caller has set. The fixed step cw keeps bold and
// normal text in the same cells.
void chars(Window w, GC gc, int size, int bold, int x, int y, int cw, const std::string& s, size_t n) {
  ::Display* dpy = display().display;
  XSetFont(dpy, gc, qmv_font(size, bold)->fid);
  for (size_t i = 0; i < n && i < s.size(); ++i)
    XDrawString(dpy, w, gc, x + static_cast<int>(i) * cw, y, &s[i], 1);
}

// Cuts or fills to exactly width characters: "abc" at 5 becomes "abc" plus two blanks, "abcdef"
// becomes "abcde", and a negative width gives an empty string.
std::string pad(const std::string& s, int width) {
  std::string r = s.substr(0, static_cast<size_t>(std::max(0, width)));
  r.resize(static_cast<size_t>(std::max(0, width)), ' ');
  return r;
}

// Callers use the result without a null test, so they depend on qmv_allocate_or_stop not returning
// after a failure.
template <typename T>
T* new_item(const char* routine) {
  T* p = nullptr;
  qmv_allocate_or_stop(routine, "Unable to allocate memory for global data", [&] { p = new T; });
  return p;
}

// Registered once per item type as the release callback. T must be the type that was registered as
// the owner, because the pointer arrives as void*.
template <typename T>
void release_item(void* owner) {
  auto* p = static_cast<T*>(owner);
  if (p->gc) XFreeGC(display().display, p->gc);
  delete p;
}

// Draws the text cursor as an open bracket in the lowest three pixel rows of a cell whose upper
// edge is top. value_type erases exactly those three rows, so the two must change together.
void cursor_bracket(Window w, GC gc, int x, int top, int cw, int lh) {
  ::Display* dpy = display().display;
  XDrawLine(dpy, w, gc, x + 1, top + lh - 3, x + 1, top + lh - 1);
  XDrawLine(dpy, w, gc, x + 1, top + lh - 1, x + cw - 2, top + lh - 1);
  XDrawLine(dpy, w, gc, x + cw - 2, top + lh - 3, x + cw - 2, top + lh - 1);
}

}  // namespace

// --- choice --------------------------------------------------------------------------

namespace {
// Side of the choice's box for font sizes 1 to 5, indexed by size - 1.
const int kBox[5] = {10, 12, 14, 18, 24};
// Corners of the triangle inside that box, relative to its top left corner, one row per font size.
// Each row has to fit the side given in kBox.
const XPoint kTri[5][3] = {{{3, 3}, {7, 3}, {5, 8}},
                           {{3, 3}, {9, 3}, {6, 9}},
                           {{4, 4}, {10, 4}, {7, 11}},
                           {{5, 5}, {13, 5}, {9, 14}},
                           {{5, 5}, {18, 5}, {12, 18}}};

// Clears room for the longest choice, so a shorter text leaves nothing of the previous one behind.
// The width is at least 1 because XClearArea takes 0 as "to the window edge". With an empty list
// current is 1 but nothing is drawn.
void choice_value(PanelChoice* c) {
  ::Display* dpy = display().display;
  XClearArea(dpy, c->window, c->value_x, 0, static_cast<unsigned>(std::max(1, c->longest * c->cw)),
             static_cast<unsigned>(std::max(1, c->inner_h)), False);
  if (c->current >= 1 && c->current <= static_cast<int>(c->choices.size())) {
    const std::string& s = c->choices[static_cast<size_t>(c->current - 1)];
    chars(c->window, c->gc, c->font_size, 0, c->value_x, c->value_y, c->cw, s, s.size());
  }
}

void choice_expose(Window w, XEvent*, int, void* client, long) {
  auto* c = static_cast<PanelChoice*>(client);
  ::Display* dpy = display().display;
  XClearWindow(dpy, w);
  chars(w, c->gc, c->font_size, 1, c->label_x, c->label_y, c->cw, c->label, c->label.size());
  XDrawRectangle(dpy, w, c->gc, c->box_x, c->box_y, static_cast<unsigned>(c->s), static_cast<unsigned>(c->s));
  XPoint p[4];
  for (int i = 0; i < 3; ++i) p[i] = {static_cast<short>(c->box_x + c->tri[i].x), static_cast<short>(c->box_y + c->tri[i].y)};
  // XDrawLines does not close a figure, so the first corner is repeated as the fourth point.
  p[3] = p[0];
  XDrawLines(dpy, w, c->gc, p, 4, CoordModeOrigin);
  choice_value(c);
}

// The choice's pop-up list (its own event loop with the pointer grabbed).
int choice_menu(PanelChoice* c, XButtonEvent& press) {
  auto& d = display();
  ::Display* dpy = d.display;
  int n = static_cast<int>(c->choices.size());
  // x_root - x is the window's left edge on the screen, and the anchor is added to it. A press at
  // root 500 and window 30 with anchor_x 60 opens the list at 530.
  int x = press.x_root + (c->anchor_x - press.x);
  int y = press.y_root + (c->anchor_y - press.y);
  // Each row is a text line plus 5 pixels, the last of them a separator; the final row needs none,
  // hence the -1.
  int iw = c->longest * c->cw + 8, ih = (c->lh + 5) * n - 1;
  // Moves the list left or up when it would cross the screen edge. The 12 and 3 are the inner
  // size's own constants plus the 2 pixel border on both sides.
  if (x + c->longest * c->cw + 12 >= d.screen_width()) x = d.screen_width() - (c->longest * c->cw + 12);
  if (y + (c->lh + 5) * n + 3 >= d.screen_height()) y = d.screen_height() - ((c->lh + 5) * n + 3);
  Window m = qmv_popup_window(x, y, iw, ih, 2);
  XSelectInput(dpy, m, ExposureMask | StructureNotifyMask | LeaveWindowMask);
  XMapRaised(dpy, m);
  // X refuses a pointer grab until the window is viewable, and mapping may take a moment, so the
  // grab is tried up to 50 times.
  for (int i = 0; i < 50; ++i) {
    if (XGrabPointer(dpy, m, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      break;
    qmv_delay(10);
  }
  // Turns a point in the list into a row from 1 to n, or 0 outside. With a line height of 15 the
  // rows are 20 pixels high, so y 19 is row 1 and y 20 is row 2.
  auto row_at = [&](int px, int py) {
    if (px < 0 || px > c->longest * c->cw + 7 || py < 0) return 0;
    int r = py / (c->lh + 5) + 1;
    return r <= n ? r : 0;
  };
  // Clears one pixel less than the row height, so the separator below survives. r must be between
  // 1 and n.
  auto draw_row = [&](int r, int bold) {
    XClearArea(dpy, m, 2, (r - 1) * (c->lh + 5), static_cast<unsigned>(c->longest * c->cw),
               static_cast<unsigned>(c->lh + 4), False);
    const std::string& s = c->choices[static_cast<size_t>(r - 1)];
    chars(m, c->gc, c->font_size, bold, 2, c->asc + 1 + (r - 1) * (c->lh + 5), c->cw, s, s.size());
  };
  int lit = 0, result = 0;
  // Set when button 3 opened the list, so that the release of that same press need not end it.
  // This allows both ways of working: press, drag and release on a row, or click once and pick
  // with a second click.
  bool first_release3 = press.button == 3;
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    // While the list is up, other windows still get Expose and ConfigureNotify, so they can
    // repaint. Their remaining events are taken from the queue and dropped, which keeps other
    // items from reacting.
    if (e.xany.window != m) {
      if (e.type == Expose || e.type == ConfigureNotify) qmv_dispatch(e);
      continue;
    }
    if (e.type == Expose || e.type == ConfigureNotify) {
      XClearWindow(dpy, m);
      for (int i = 1; i < n; ++i) {
        int yy = (c->lh + 5) * i - 1;
        XDrawLine(dpy, m, c->gc, 0, yy, c->longest * c->cw + 7, yy);
      }
      for (int i = 1; i <= n; ++i) draw_row(i, i == lit);
    } else if (e.type == MotionNotify) {
      qmv_last_queued(m, MotionNotify, e);
      int r = row_at(e.xmotion.x, e.xmotion.y);
      // Rows are redrawn only when the pointer changes row; lit 0 means that none is bold.
      if (r != lit) {
        if (lit) draw_row(lit, 0);
        if (r) draw_row(r, 1);
        lit = r;
      }
    } else if (e.type == LeaveNotify) {
      if (lit) draw_row(lit, 0);
      lit = 0;
    } else if (e.type == ButtonRelease && (e.xbutton.button == 1 || e.xbutton.button == 3)) {
      int r = row_at(e.xbutton.x, e.xbutton.y);
      // The first release of button 3 outside the rows leaves the list open; a later one closes it
      // with result 0.
      if (!r && first_release3 && e.xbutton.button == 3) {
        first_release3 = false;
        continue;
      }
      // The press is converted to list coordinates by subtracting the anchor, where the list's
      // corner was placed. Releasing on the row that lay under the press is treated as part of the
      // opening click, not as a pick.
      if (r && first_release3 && e.xbutton.button == 3 && r == row_at(press.x - c->anchor_x, press.y - c->anchor_y)) {
        first_release3 = false;
        continue;
      }
      // A row number picks that choice, and 0 cancels.
      result = r;
      break;
    }
  }
  XUngrabPointer(dpy, CurrentTime);
  XDestroyWindow(dpy, m);
  XFlush(dpy);
  return result;
}

// Button 1 goes back to the initial choice and calls the callback even if that choice was already
// current. Button 3 opens the list, and a cancelled list changes nothing and calls nothing.
void choice_event(Window, XEvent* e, int index, void* client, long) {
  auto* c = static_cast<PanelChoice*>(client);
  if (e->type != ButtonPress) return;
  if (e->xbutton.button == 1) {
    c->current = c->initial;
    choice_value(c);
    if (c->callback) c->callback(index, c->current);
  } else if (e->xbutton.button == 3) {
    int r = choice_menu(c, e->xbutton);
    if (r) {
      c->current = r;
      choice_value(c);
      if (c->callback) c->callback(index, r);
    }
  }
}
}  // namespace

// The 17 is made of 8 pixels from label to box, 5 from box to value and 4 at the right. The height
// uses s + 1 because a rectangle drawn with side s covers s + 1 pixels. With cw 10, label 6,
// longest 8, size 3 and a border: 140 + 14 + 17 + 2 = 173 wide.
void qmv_panel_choice_size(int label_length, int longest, int border, int font_size, int& width,
                           int& height) {
  font_size = std::clamp(font_size, 1, 5);
  Fm f = fm(font_size, 2);
  int s = kBox[font_size - 1];
  width = (label_length + longest) * f.cw + s + 17 + (border ? 2 : 0);
  height = std::max(s + 1, f.lh) + (border ? 6 : 0);
}

// choices must hold n readable strings. The texts are copied, so the caller's arrays are not
// needed afterwards. An initial value out of range moves to the nearest valid number.
PanelChoice* qmv_panel_choice(int handle, Window parent, int x, int y, const char* label, int n,
                              const char* const* choices, int initial, int font_size, int border,
                              int min_width, int min_height, ChoiceCallback callback) {
  auto* c = new_item<PanelChoice>("qmv_panel_choice");
  font_size = std::clamp(font_size, 1, 5);
  c->font_size = font_size;
  Fm f = fm(font_size, 2);
  c->cw = f.cw;
  c->lh = f.lh;
  c->asc = f.asc;
  qmv_allocate_or_stop("qmv_panel_choice", "Unable to allocate memory for label", [&] {
    c->label = label ? label : "";
    for (int i = 0; i < n; ++i) c->choices.emplace_back(choices[i]);
  });
  for (const std::string& choice : c->choices)
    c->longest = std::max(c->longest, static_cast<int>(choice.size()));
  // The inner max keeps the clamp bounds in order when n is 0.
  c->initial = c->current = std::clamp(initial, 1, std::max(1, n));
  c->s = kBox[font_size - 1];
  for (int i = 0; i < 3; ++i) c->tri[i] = kTri[font_size - 1][i];
  int b = border ? 1 : 0;
  int W, H;
  qmv_panel_choice_size(static_cast<int>(c->label.size()), c->longest, border, font_size, W, H);
  W = std::max(W, min_width);
  H = std::max(H, min_height);
  c->inner_w = W - 2 * b;
  c->inner_h = H - 2 * b;
  int nl = static_cast<int>(c->label.size());
  c->label_y = f.asc + ((H - f.lh) - 2 * b) / 2;
  // The same 8 and 13 pixel offsets are part of the total in qmv_panel_choice_size, so a change
  // here needs one there.
  c->box_x = nl * f.cw + 8;
  c->box_y = ((H - c->s) - (2 * b + 1)) / 2;
  c->value_x = nl * f.cw + c->s + 13;
  c->value_y = c->label_y;
  c->anchor_x = c->box_x;
  // The list opens just below the box, with a little more distance when there is a border.
  c->anchor_y = c->box_y + c->s + 2 + (b ? 2 : 0);
  c->callback = callback;
  c->window = qmv_inner_window(parent, x, y, b, W, H, 0);
  XSelectInput(display().display, c->window, ButtonPressMask | ExposureMask | StructureNotifyMask);
  c->gc = item_gc(c->window, font_size, 0);
  qmv_add_libwin(handle, c->window, c, choice_expose, choice_event, 0, release_item<PanelChoice>);
  return c;
}

// A number outside the list is ignored without a report, and the initial choice that button 1
// returns to stays as it was.
void qmv_panel_choice_set(PanelChoice* c, int n) {
  if (!c || n < 1 || n > static_cast<int>(c->choices.size())) return;
  c->current = n;
  choice_value(c);
  XFlush(display().display);
}

// --- button -----------------------------------------------------------------------------

namespace {
// A highlighted button is bold in every colour mode, and in colour mode 2 also filled with cyan.
void button_draw(PanelButton* b) {
  auto& d = display();
  ::Display* dpy = d.display;
  XClearWindow(dpy, b->window);
  if (b->highlighted && d.colour_mode == 2) {
    XSetForeground(dpy, b->gc, d.std_pixels[QMV_CYAN]);
    XFillRectangle(dpy, b->window, b->gc, 0, 0, static_cast<unsigned>(b->inner_w), static_cast<unsigned>(b->inner_h));
    // chars draws in the current foreground, so black must be restored or the label would vanish
    // into the fill.
    XSetForeground(dpy, b->gc, d.std_pixels[QMV_BLACK]);
  }
  chars(b->window, b->gc, b->font_size, b->bold || b->highlighted, b->label_x, b->label_y, b->cw,
        b->label, static_cast<size_t>(b->used));
}
void button_expose(Window, XEvent*, int, void* client, long) { button_draw(static_cast<PanelButton*>(client)); }
void button_event(Window, XEvent* e, int index, void* client, long) {
  auto* b = static_cast<PanelButton*>(client);
  // A click removes the highlight while the pointer is still inside, where no new EnterNotify
  // follows. The next motion therefore brings it back.
  if (e->type == EnterNotify || (e->type == MotionNotify && !b->highlighted)) {
    b->highlighted = 1;
    button_draw(b);
  } else if (e->type == LeaveNotify) {
    b->highlighted = 0;
    button_draw(b);
  } else if (e->type == ButtonPress && e->xbutton.button == 1) {
    // The button is shown at rest before the callback runs, and b is not used after the callback
    // returns.
    b->highlighted = 0;
    button_draw(b);
    if (b->callback) b->callback(index, b->value);
  }
}
// The current label's length serves as the button's width in characters, so label must already
// have its full size. used leaves out trailing blanks but is at least 1. For "OK" in a 10
// character button with inner_w 108 and cw 10, centring gives (108 - 20) / 2 = 44.
void button_layout(PanelButton* b, const std::string& label, int centre) {
  b->label = pad(label, static_cast<int>(b->label.size()));
  b->used = std::max(1, qmv_trimmed_length(b->label.c_str(), static_cast<int>(b->label.size())));
  b->label_x = centre == 1 ? (b->inner_w - b->used * b->cw) / 2 : 4;
  b->label_y = b->asc + (b->inner_h - b->lh) / 2;
}
}  // namespace

// border is a thickness in pixels counted on both sides, unlike the yes/no border of the other
// items.
void qmv_panel_button_size(int label_width, int font_size, int border, int& width, int& height) {
  Fm f = fm(std::clamp(font_size, 1, 5), 2);
  border = std::max(border, 0);
  width = 2 * border + 8 + label_width * f.cw;
  height = f.lh + 2 * border;
}

PanelButton* qmv_panel_button(int handle, Window parent, int x, int y, const char* label,
                              int label_width, int font_size, int border, int min_width,
                              int min_height, int bold, int centre, int value,
                              ButtonCallback callback) {
  auto* b = new_item<PanelButton>("qmv_panel_button");
  font_size = std::clamp(font_size, 1, 5);
  border = std::max(border, 0);
  b->font_size = font_size;
  Fm f = fm(font_size, 2);
  b->cw = f.cw;
  b->lh = f.lh;
  b->asc = f.asc;
  int W, H;
  qmv_panel_button_size(label_width, font_size, border, W, H);
  W = std::max(W, min_width);
  H = std::max(H, min_height);
  b->inner_w = W - 2 * border;
  b->inner_h = H - 2 * border;
  qmv_allocate_or_stop("qmv_panel_button", "Unable to allocate memory for label", [&] {
    // These blanks fix the label's length, which button_layout reads back; without them the label
    // would be cut to nothing.
    b->label.assign(static_cast<size_t>(std::max(0, label_width)), ' ');
  });
  b->bold = bold;
  b->value = value;
  b->callback = callback;
  // Must follow the font metrics and the inner size, since the label position is computed from
  // them.
  button_layout(b, label ? label : "", centre);
  b->window = qmv_inner_window(parent, x, y, border, W, H, 0);
  XSelectInput(display().display, b->window,
               ButtonPressMask | EnterWindowMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                   StructureNotifyMask);
  b->gc = item_gc(b->window, font_size, 0);
  qmv_add_libwin(handle, b->window, b, button_expose, button_event, 0, release_item<PanelButton>);
  return b;
}

// Text longer than the width given at creation is cut, and shorter text is filled with blanks. The
// window keeps its size.
void qmv_panel_button_set(PanelButton* b, const char* label, int length, int bold, int centre) {
  if (!b) return;
  b->bold = bold;
  button_layout(b, qmv_text(label, length), centre);
  button_draw(b);
  XFlush(display().display);
}

// --- label ---------------------------------------------------------------------------------

namespace {
void label_draw(PanelLabel* l) {
  ::Display* dpy = display().display;
  XClearWindow(dpy, l->window);
  chars(l->window, l->gc, l->font_size, l->bold, l->text_x, l->text_y, l->cw, l->text, l->text.size());
}
void label_expose(Window, XEvent*, int, void* client, long) { label_draw(static_cast<PanelLabel*>(client)); }
}  // namespace

// width_chars is the room for the text, not the length of the text itself; the 8 is the space
// beside it.
void qmv_panel_label_size(int width_chars, int font_size, int border, int& width, int& height) {
  Fm f = fm(std::clamp(font_size, 1, 5), 2);
  width = width_chars * f.cw + 8 + (border ? 2 : 0);
  height = f.lh + (border ? 2 : 0);
}

// A label is display only: it is registered without an event handler and has no callback.
PanelLabel* qmv_panel_label(int handle, Window parent, int x, int y, const char* text, int width,
                            int font_size, int border, int min_width, int min_height, int bold) {
  auto* l = new_item<PanelLabel>("qmv_panel_label");
  font_size = std::clamp(font_size, 1, 5);
  l->font_size = font_size;
  Fm f = fm(font_size, 2);
  l->cw = f.cw;
  l->lh = f.lh;
  l->asc = f.asc;
  int b = border ? 1 : 0;
  int W, H;
  qmv_panel_label_size(width, font_size, border, W, H);
  W = std::max(W, min_width);
  H = std::max(H, min_height);
  l->inner_w = W - 2 * b;
  l->inner_h = H - 2 * b;
  // The text is stored at its full width, and qmv_panel_label_set takes its limit from that
  // length.
  qmv_allocate_or_stop("qmv_panel_label", "Unable to allocate memory for label",
                       [&] { l->text = pad(text ? text : "", width); });
  l->text_y = f.asc + (l->inner_h - f.lh) / 2;
  l->bold = bold;
  l->window = qmv_inner_window(parent, x, y, b, W, H, 0);
  l->gc = item_gc(l->window, font_size, bold);
  qmv_add_libwin(handle, l->window, l, label_expose, nullptr, 0, release_item<PanelLabel>);
  return l;
}

// Cuts or fills the new text to the length of the old one, so a label keeps its width through any
// number of calls.
void qmv_panel_label_set(PanelLabel* l, const char* text, int length, int bold) {
  if (!l) return;
  l->text = pad(qmv_text(text, length), static_cast<int>(l->text.size()));
  l->bold = bold;
  label_draw(l);
  XFlush(display().display);
}

// --- slider -------------------------------------------------------------------------------------

namespace {
// Knob width, knob height and bar height for font sizes 1 to 5. Knob and bar heights differ by an
// even number in each column, so the bar sits exactly in the middle of the knob.
const int kKnobW[5] = {7, 9, 9, 11, 13};
const int kKnobH[5] = {13, 15, 17, 21, 27};
const int kBarH[5] = {3, 5, 5, 7, 7};

// One pixel stands for one unit of value, and the knob's left edge is at track_x + 2 + value. With
// track_x 60, value 30 and knob_w 9 the knob covers 92 to 100. The bar is filled to the left of
// the knob and open to the right. drawn_value records what is on screen, so slider_move can skip
// needless redraws.
void slider_track(PanelSlider* s) {
  ::Display* dpy = display().display;
  Window w = s->window;
  XClearArea(dpy, w, s->track_x, s->knob_top, static_cast<unsigned>(s->track_right - s->track_x + 1),
             static_cast<unsigned>(s->knob_h), False);
  XDrawRectangle(dpy, w, s->gc, s->track_x, s->bar_top, static_cast<unsigned>(2 + s->value),
                 static_cast<unsigned>(s->bar_h - 1));
  if (s->value + 1 > 0 && s->bar_h > 2)
    XFillRectangle(dpy, w, s->gc, s->track_x + 1, s->bar_top + 1, static_cast<unsigned>(2 + s->value - 1),
                   static_cast<unsigned>(s->bar_h - 2));
  XDrawRectangle(dpy, w, s->gc, s->track_x + 2 + s->value, s->knob_top, static_cast<unsigned>(s->knob_w - 1),
                 static_cast<unsigned>(s->knob_h - 1));
  int kx = s->track_x + s->value + 2 + s->knob_w - 1;
  XDrawRectangle(dpy, w, s->gc, kx, s->bar_top, static_cast<unsigned>(std::max(0, s->track_right - kx + 1)),
                 static_cast<unsigned>(s->bar_h - 1));
  s->drawn_value = s->value;
}

void slider_expose(Window w, XEvent*, int, void* client, long) {
  auto* s = static_cast<PanelSlider*>(client);
  XClearWindow(display().display, w);
  chars(w, s->gc, s->font_size, 1, s->label_x, s->label_y, s->cw, s->label, s->label.size());
  slider_track(s);
}

// Moves the value by the pointer's travel since last_x, then sets last_x to where the grabbed
// point of the knob now is, not to x. After overshooting an end the knob thus waits until the
// pointer is back. With track_x 60, grab 3, maximum 100 and value 95, last_x is 160; x 180 gives
// 100 and last_x 165, x 170 still gives 100, and x 160 gives 95.
void slider_move(PanelSlider* s, int x) {
  s->value = std::clamp(s->value + x - s->last_x, 0, s->maximum);
  s->last_x = s->grab + s->track_x + 2 + s->value;
  if (s->value != s->drawn_value) slider_track(s);
}

// A drag starts only on the knob, and a press elsewhere on the track does nothing. The callback
// runs once, at the release, even if the value ends where it began.
void slider_event(Window w, XEvent* e, int index, void* client, long) {
  auto* s = static_cast<PanelSlider*>(client);
  if (e->type == ButtonPress && e->xbutton.button == 1 && !s->dragging) {
    int kx0 = s->track_x + 2 + s->value;
    int x = e->xbutton.x, y = e->xbutton.y;
    if (y >= s->knob_top && y < s->knob_top + s->knob_h && x >= kx0 && x < kx0 + s->knob_w) {
      s->last_x = x;
      // Distance from the knob's left edge to the pointer, kept for the whole drag so that the
      // knob does not jump under it.
      s->grab = x - kx0;
      s->dragging = 1;
    }
  } else if (e->type == MotionNotify) {
    qmv_last_queued(w, MotionNotify, *e);
    if (s->dragging) slider_move(s, e->xmotion.x);
  } else if (e->type == ButtonRelease && e->xbutton.button == 1 && s->dragging) {
    // The release position is applied first, so the callback reports the final value.
    slider_move(s, e->xbutton.x);
    s->dragging = 0;
    if (s->callback) s->callback(index, s->value, s->maximum);
  }
}
}  // namespace

// Since a unit is a pixel, the range sets the length: maximum 200 needs 200 pixels plus the knob
// and 4. The 12 is 8 pixels before the track and 4 after it.
void qmv_panel_slider_size(int label_length, int font_size, int maximum, int border, int& width,
                           int& height) {
  font_size = std::clamp(font_size, 1, 5);
  Fm f = fm(font_size, 1);
  int track = 2 * 2 + kKnobW[font_size - 1] + maximum;
  width = label_length * f.cw + track + 12 + (border ? 2 : 0);
  height = std::max(kKnobH[font_size - 1], f.lh) + (border ? 6 : 0);
}

PanelSlider* qmv_panel_slider(int handle, Window parent, int x, int y, const char* label,
                              int font_size, int maximum, int value, int border, int min_width,
                              int min_height, SliderCallback callback) {
  auto* s = new_item<PanelSlider>("qmv_panel_slider");
  font_size = std::clamp(font_size, 1, 5);
  s->font_size = font_size;
  Fm f = fm(font_size, 1);
  s->cw = f.cw;
  s->lh = f.lh;
  s->asc = f.asc;
  qmv_allocate_or_stop("qmv_panel_slider", "Unable to allocate memory for label",
                       [&] { s->label = label ? label : ""; });
  // The range is fixed before the value, which is clamped to it; a negative maximum becomes 0 and
  // leaves a knob that cannot move.
  s->maximum = std::max(0, maximum);
  s->value = std::clamp(value, 0, s->maximum);
  s->knob_w = kKnobW[font_size - 1];
  s->knob_h = kKnobH[font_size - 1];
  s->bar_h = kBarH[font_size - 1];
  int b = border ? 1 : 0;
  int W, H;
  qmv_panel_slider_size(static_cast<int>(s->label.size()), font_size, s->maximum, border, W, H);
  W = std::max(W, min_width);
  H = std::max(H, min_height);
  s->inner_w = W - 2 * b;
  s->inner_h = H - 2 * b;
  s->label_y = f.asc + (s->inner_h - f.lh) / 2;
  s->track_x = static_cast<int>(s->label.size()) * f.cw + 8;
  s->track_right = s->track_x + 2 * 2 + s->knob_w + s->maximum - 1;
  s->knob_top = (s->inner_h - s->knob_h) / 2;
  s->bar_top = s->knob_top + (s->knob_h - s->bar_h) / 2;
  s->callback = callback;
  s->window = qmv_inner_window(parent, x, y, b, W, H, 0);
  XSelectInput(display().display, s->window,
               ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | ExposureMask | StructureNotifyMask);
  s->gc = item_gc(s->window, font_size, 1);
  qmv_add_libwin(handle, s->window, s, slider_expose, slider_event, 0, release_item<PanelSlider>);
  return s;
}

// Values out of range are clamped, and an unchanged value causes no redraw.
void qmv_panel_slider_set(PanelSlider* s, int value) {
  if (!s) return;
  value = std::clamp(value, 0, s->maximum);
  if (value == s->value) return;
  s->value = value;
  slider_track(s);
  XFlush(display().display);
}

// --- value field -----------------------------------------------------------------------------------

namespace {
// Repaints everything from value_x to the right edge, which also removes the cursor bracket. The
// line under the field lies in the cleared area and so is drawn again each time.
void value_field(PanelValue* v, bool highlighted) {
  auto& d = display();
  ::Display* dpy = d.display;
  XClearArea(dpy, v->window, v->value_x, 0, static_cast<unsigned>(std::max(1, v->inner_w - v->value_x)),
             static_cast<unsigned>(v->inner_h), False);
  bool hl = highlighted && d.colour_mode == 2;
  if (hl) {
    XSetForeground(dpy, v->gc, d.std_pixels[QMV_CYAN]);
    XFillRectangle(dpy, v->window, v->gc, v->value_x, 0, static_cast<unsigned>(std::max(1, v->inner_w - v->value_x)),
                   static_cast<unsigned>(v->inner_h));
    XSetForeground(dpy, v->gc, d.std_pixels[QMV_BLACK]);
  }
  chars(v->window, v->gc, v->font_size, highlighted ? 1 : 0, v->value_x, v->base, v->cw, v->value, v->value.size());
  XDrawLine(dpy, v->window, v->gc, v->value_x, v->inner_h - 1, v->value_x + v->vw * v->cw - 1, v->inner_h - 1);
}

// During editing the field is shown plain with the cursor, even when the pointer is inside.
void value_expose(Window w, XEvent*, int, void* client, long) {
  auto* v = static_cast<PanelValue*>(client);
  XClearWindow(display().display, w);
  chars(w, v->gc, v->font_size, 1, 4, v->base, v->cw, v->label, v->label.size());
  value_field(v, v->inside && !v->editing);
  if (v->editing) cursor_bracket(w, v->gc, v->value_x + v->cursor * v->cw, 1, v->cw, v->lh);
}

// last is the index of the last typed character, -1 for none, and cursor is the cell with the
// bracket. cursor is last + 1 until the field is full, then it stays in the last cell. With vw 3,
// typing three characters takes last through 0, 1, 2 and cursor through 1, 2, 2; a fourth is
// ignored.
void value_type(PanelValue* v, char ch) {
  if (v->last >= v->vw - 1) return;
  ++v->last;
  v->value[static_cast<size_t>(v->last)] = ch;
  ::Display* dpy = display().display;
  int x = v->value_x + v->last * v->cw;
  XClearArea(dpy, v->window, x, 1, static_cast<unsigned>(v->cw), static_cast<unsigned>(v->lh), False);
  chars(v->window, v->gc, v->font_size, 0, x, v->base, v->cw, std::string(1, ch), 1);
  if (v->cursor < v->vw - 1) {
    XClearArea(dpy, v->window, v->value_x + v->cursor * v->cw, 1 + v->lh - 3, static_cast<unsigned>(v->cw), 3, False);
    ++v->cursor;
  }
  cursor_bracket(v->window, v->gc, v->value_x + v->cursor * v->cw, 1, v->cw, v->lh);
}

// Runs the edit: button 1 starts it, Return ends it with a callback, and Escape or loss of focus
// ends it by restoring the old text.
void value_event(Window w, XEvent* e, int index, void* client, long) {
  auto* v = static_cast<PanelValue*>(client);
  ::Display* dpy = display().display;
  switch (e->type) {
    case ButtonPress:
      if (e->xbutton.button == 1) {
        Window focus;
        int revert;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus != w) {
          XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
          // Marks a focus change made by the click itself, so that a FocusOut arriving before the
          // matching FocusIn does not cancel the edit.
          v->focus_by_click = 1;
        }
        if (!v->editing) {
          // Editing starts from an empty field, so the old text is saved for Escape and FocusOut
          // to bring back.
          v->backup = v->value;
          v->value.assign(static_cast<size_t>(v->vw), ' ');
          v->last = -1;
          v->cursor = 0;
          v->editing = 1;
          value_field(v, false);
          cursor_bracket(w, v->gc, v->value_x, 1, v->cw, v->lh);
        }
      } else if (e->xbutton.button == 2 && v->editing) {
        qmv_request_paste_buffer(e, w);
      }
      break;
    case EnterNotify:
    case LeaveNotify:
      v->inside = e->type == EnterNotify;
      if (!v->editing) value_field(v, v->inside);
      break;
    case FocusIn:
      v->focus_by_click = 0;
      break;
    case FocusOut:
      if (v->editing && !v->focus_by_click) {
        v->value = v->backup;
        v->editing = 0;
        v->last = v->cursor = -1;
        value_field(v, v->inside);
      }
      break;
    case KeyPress: {
      if (!v->editing) break;
      char buf[3] = {0, 0, 0};
      KeySym ks;
      XLookupString(&e->xkey, buf, 2, &ks, nullptr);
      // Keeps cursor at last + 1 after the deletion. With vw 5 and three characters, last 2 and
      // cursor 3 become 1 and 2. In a full field of 3 the cursor is already in the last cell, so
      // it stays at 2 while last drops to 1.
      if (ks == XK_BackSpace || ks == XK_Delete) {
        if (v->last >= 0) {
          v->value[static_cast<size_t>(v->last)] = ' ';
          XClearArea(dpy, w, v->value_x + v->cursor * v->cw, 1, static_cast<unsigned>(v->cw), static_cast<unsigned>(v->lh), False);
          XClearArea(dpy, w, v->value_x + v->last * v->cw, 1, static_cast<unsigned>(v->cw), static_cast<unsigned>(v->lh), False);
          if (v->cursor > 0 && v->last < v->vw - 1) --v->cursor;
          cursor_bracket(w, v->gc, v->value_x + v->cursor * v->cw, 1, v->cw, v->lh);
          --v->last;
        }
      } else if (ks == XK_Escape) {
        // A cancelled edit calls no callback.
        v->value = v->backup;
        v->editing = 0;
        v->last = v->cursor = -1;
        value_field(v, v->inside);
      } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_Linefeed) {
        value_field(v, v->inside);
        // Must be taken before last is reset, or the callback would be told of 0 characters.
        int typed = v->last + 1;
        v->last = v->cursor = -1;
        v->editing = 0;
        // The text passed on is filled with blanks to vw characters, and typed tells how many were
        // entered. editing is already 0, so the edit is over when the callback runs.
        if (v->callback) v->callback(index, v->value.c_str(), typed, v->vw);
      } else if (ks >= 0x20 && ks <= 0x7e) {
        // Takes the character from XLookupString when there is one, and otherwise the keysym,
        // which equals the ASCII code in this range.
        value_type(v, buf[0] ? buf[0] : static_cast<char>(ks));
      }
      break;
    }
    case SelectionNotify: {
      std::string text;
      // The pasted text arrives as a later event, so editing is tested again. It goes in as if
      // typed, up to the first newline or until the field is full.
      if (qmv_read_paste_buffer(e, w, text, v->vw + 1) && v->editing)
        for (char ch : text) {
          if (ch == '\n') break;
          value_type(v, ch);
        }
      break;
    }
    default:
      break;
  }
}
}  // namespace

// The 2 extra rows hold one pixel above the text and the line below it; the 12 is 8 pixels before
// the field and 4 after it.
void qmv_panel_value_size(int label_length, int vw, int font_size, int border, int& width, int& height) {
  Fm f = fm(std::clamp(font_size, 1, 5), 2);
  width = (label_length + vw) * f.cw + 12 + (border ? 2 : 0);
  height = f.lh + 2 + (border ? 2 : 0);
}

PanelValue* qmv_panel_value(int handle, Window parent, int x, int y, const char* label,
                            const char* initial, int vw, int font_size, int border, int min_width,
                            int min_height, ValueCallback callback) {
  auto* v = new_item<PanelValue>("qmv_panel_value");
  font_size = std::clamp(font_size, 1, 5);
  v->font_size = font_size;
  Fm f = fm(font_size, 2);
  v->cw = f.cw;
  v->lh = f.lh;
  v->asc = f.asc;
  // At least one cell, which the cursor handling needs because it uses vw - 1 as an index.
  v->vw = std::max(1, vw);
  qmv_allocate_or_stop("qmv_panel_value", "Unable to allocate memory for label",
                       [&] { v->label = label ? label : ""; });
  qmv_allocate_or_stop("qmv_panel_value", "Unable to allocate memory for value_string",
                       [&] { v->value = pad(initial ? initial : "", v->vw); });
  // Gives backup the same length as value from the start.
  qmv_allocate_or_stop("qmv_panel_value", "Unable to allocate memory for value string",
                       [&] { v->backup = v->value; });
  int b = border ? 1 : 0;
  int W, H;
  qmv_panel_value_size(static_cast<int>(v->label.size()), v->vw, font_size, border, W, H);
  W = std::max(W, min_width);
  H = std::max(H, min_height);
  v->inner_w = W - 2 * b;
  v->inner_h = H - 2 * b;
  v->value_x = static_cast<int>(v->label.size()) * f.cw + 8;
  v->base = f.asc + 1;
  v->callback = callback;
  v->window = qmv_inner_window(parent, x, y, b, W, H, 0);
  XSelectInput(display().display, v->window,
               KeyPressMask | ButtonPressMask | EnterWindowMask | LeaveWindowMask | ExposureMask |
                   StructureNotifyMask | FocusChangeMask);
  v->gc = item_gc(v->window, font_size, 0);
  qmv_add_libwin(handle, v->window, v, value_expose, value_event, 0, release_item<PanelValue>);
  return v;
}

// Stores the text at exactly vw characters, cutting or filling it.
void qmv_panel_value_set(PanelValue* v, const char* text, int length) {
  if (!v) return;
  v->value = pad(qmv_text(text, length), v->vw);
  value_field(v, v->inside && !v->editing);
  XFlush(display().display);
}

// --- prompt/reply ------------------------------------------------------------------------------------

namespace {
// Shows the length of the reply in the smallest font at the lower right, and nothing for an empty
// reply. The whole digit area is cleared first, so going from 10 to 9 leaves no stray digit.
void io_count(PanelIo* p) {
  if (!p->count_flag) return;
  ::Display* dpy = display().display;
  XClearArea(dpy, p->window, p->count_x, 0, static_cast<unsigned>(p->digits * p->sw),
             static_cast<unsigned>(p->inner_h), False);
  if (p->reply.empty()) return;
  std::string n = std::to_string(p->reply.size());
  chars(p->window, p->gc, 1, 0, p->count_x, p->inner_h - 2, p->sw, n, n.size());
  XSetFont(dpy, p->gc, qmv_font(p->font_size, 0)->fid);
}

// Shows the part of the reply that starts at scroll, at most visible characters. With 30
// characters, scroll 12 and visible 20, 18 are drawn and a cursor at insert 30 stands in column
// 18. The cursor is a bracket with the focus, an outline without it, and absent while no prompt is
// active.
void io_reply(PanelIo* p) {
  ::Display* dpy = display().display;
  XClearArea(dpy, p->window, p->reply_x, 1, static_cast<unsigned>(std::max(1, p->visible * p->cw)),
             static_cast<unsigned>(p->lh), False);
  int n = std::min(static_cast<int>(p->reply.size()) - p->scroll, p->visible);
  if (n > 0) chars(p->window, p->gc, p->font_size, 0, p->reply_x, p->base, p->cw, p->reply.substr(static_cast<size_t>(p->scroll)), static_cast<size_t>(n));
  if (p->active) {
    int x = p->reply_x + (p->insert - p->scroll) * p->cw;
    if (p->focus)
      cursor_bracket(p->window, p->gc, x, 1, p->cw, p->lh);
    else
      XDrawRectangle(dpy, p->window, p->gc, x, 1, static_cast<unsigned>(p->cw - 1), static_cast<unsigned>(p->lh - 1));
  }
  io_count(p);
}

// The event is not used, so qmv_panel_io_start can call this directly with a null one.
void io_expose(Window w, XEvent*, int, void* client, long) {
  auto* p = static_cast<PanelIo*>(client);
  XClearWindow(display().display, w);
  chars(w, p->gc, p->font_size, 1, 4, p->base, p->cw, p->prompt, p->prompt.size());
  io_reply(p);
}

// Inserts at the cursor, and ignores the character once the reply holds maximum characters. It
// draws nothing, so callers follow it with io_reply.
void io_add(PanelIo* p, char ch) {
  if (static_cast<int>(p->reply.size()) >= p->maximum) return;
  p->reply.insert(p->reply.begin() + p->insert, ch);
  ++p->insert;
  // Typing at the end scrolls one column early, to keep a free cell after the cursor. With visible
  // 10, the ninth character would put the cursor in column 9, so scroll becomes 1 and the cursor
  // stays in column 8. An insertion further left scrolls only when the cursor would leave the
  // visible part.
  if (p->insert - p->scroll >= p->visible - 1 && static_cast<int>(p->reply.size()) == p->insert) {
    if (p->insert - p->scroll > p->visible - 2) ++p->scroll;
  } else if (p->insert - p->scroll >= p->visible) {
    ++p->scroll;
  }
}

// Handles typing, cursor movement, paste and focus. Keys count only while a prompt is active.
// Losing the focus changes the look of the cursor but, unlike in the value field, keeps the reply.
void io_event(Window w, XEvent* e, int index, void* client, long) {
  auto* p = static_cast<PanelIo*>(client);
  ::Display* dpy = display().display;
  switch (e->type) {
    case ButtonPress:
      if (e->xbutton.button == 1) {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        p->focus = 1;
        io_reply(p);
      } else if (e->xbutton.button == 2 && p->active) {
        qmv_request_paste_buffer(e, w);
      }
      break;
    case FocusIn:
    case FocusOut:
      if (p->active) {
        p->focus = e->type == FocusIn;
        io_reply(p);
      }
      break;
    case KeyPress: {
      if (!p->active) break;
      char buf[3] = {0, 0, 0};
      KeySym ks;
      XLookupString(&e->xkey, buf, 2, &ks, nullptr);
      if (ks == XK_Escape) {
        p->reply.clear();
        p->insert = p->scroll = 0;
        p->active = 0;
        io_reply(p);
        // Escape is reported as an empty reply with flag -1, whereas Return passes 0 or 1.
        if (p->callback) p->callback(index, "", 0, p->maximum, p->tag, -1);
      } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_Linefeed) {
        int flag = 0;
        for (size_t i = static_cast<size_t>(p->scroll); i < p->reply.size(); ++i)
          if (p->reply[i] != ' ') flag = 1;
        // Cleared before the callback, so a callback that starts the next prompt on this item
        // finds its active flag left at 1 afterwards.
        p->active = 0;
        io_reply(p);
        // The callback gets a copy, because starting or stopping a prompt from within it clears
        // p->reply.
        std::string reply = p->reply;
        if (p->callback) p->callback(index, reply.c_str(), static_cast<int>(reply.size()), p->maximum, p->tag, flag);
      } else if (ks == XK_BackSpace || ks == XK_Delete) {
        if (!p->reply.empty() && p->insert > 0) {
          p->reply.erase(static_cast<size_t>(p->insert - 1), 1);
          // When the cursor is at the left edge the view moves back with it: insert and scroll
          // both 5 become 4, and the cursor stays visible.
          if (p->insert == p->scroll && p->scroll > 0) --p->scroll;
          --p->insert;
          io_reply(p);
        }
      } else if (ks == XK_Left || ks == XK_Up) {
        if (!p->reply.empty() && p->insert > 0) {
          --p->insert;
          if (p->insert - p->scroll < 0 && p->scroll > 0) --p->scroll;
          io_reply(p);
        }
      } else if (ks == XK_Right || ks == XK_Down) {
        // The cursor may stand just after the last character, so insert can equal the reply's
        // length but not pass it.
        if (p->insert < static_cast<int>(p->reply.size())) {
          ++p->insert;
          if (p->insert - p->scroll >= p->visible) ++p->scroll;
          io_reply(p);
        }
      } else if (ks >= 0x20 && ks <= 0x7e) {
        io_add(p, buf[0] ? buf[0] : static_cast<char>(ks));
        io_reply(p);
      }
      break;
    }
    case SelectionNotify: {
      std::string text;
      // active is tested again because the prompt may have ended before the text arrived.
      // Characters are added up to the first newline, and the display is refreshed once at the
      // end.
      if (qmv_read_paste_buffer(e, w, text, p->maximum + 1) && p->active) {
        for (char ch : text) {
          if (ch == '\n') break;
          io_add(p, ch);
        }
        io_reply(p);
      }
      break;
    }
    default:
      break;
  }
}
}  // namespace

// The count is measured in the small font that io_count draws with, and its width is added only
// when count_flag is set.
void qmv_panel_io_size(int prompt_width, int reply_width, int maximum, int font_size, int border,
                       int count_flag, int& width, int& height) {
  Fm f = fm(std::clamp(font_size, 1, 5), 2);
  Fm s = fm(1, 0);
  width = (prompt_width + reply_width) * f.cw + 12 + (count_flag ? qmv_digit_count(maximum) * s.cw + 2 : 0) +
          (border ? 2 : 0);
  height = f.lh + 2 + (border ? 2 : 0);
}

// Creates the item idle: it takes no keys until qmv_panel_io_start is called.
PanelIo* qmv_panel_io(int handle, Window parent, int x, int y, int prompt_width, int reply_width,
                      int maximum, int font_size, int border, int count_flag, int min_width,
                      int min_height, IoCallback callback) {
  auto* p = new_item<PanelIo>("qmv_panel_io");
  font_size = std::clamp(font_size, 1, 5);
  p->font_size = font_size;
  Fm f = fm(font_size, 2);
  Fm s = fm(1, 0);
  p->cw = f.cw;
  p->lh = f.lh;
  p->asc = f.asc;
  p->sw = s.cw;
  p->prompt_width = prompt_width;
  p->reply_width = reply_width;
  p->maximum = maximum;
  p->count_flag = count_flag;
  p->digits = qmv_digit_count(maximum);
  // The prompt and the reply get their whole room here, so that starting a
  // prompt and typing never allocate.
  qmv_allocate_or_stop("qmv_panel_io", "Unable to allocate memory for prompt",
                       [&] { p->prompt.reserve(static_cast<size_t>(std::max(0, prompt_width))); });
  // The reserve follows maximum, the same limit that io_add keeps to.
  qmv_allocate_or_stop("qmv_panel_io", "Unable to allocate memory for reply string",
                       [&] { p->reply.reserve(static_cast<size_t>(std::max(0, maximum)) + 1); });
  int b = border ? 1 : 0;
  int W, H;
  qmv_panel_io_size(prompt_width, reply_width, maximum, font_size, border, count_flag, W, H);
  H = std::max(H, min_height);
  if (W < min_width) {
    // Extra width is turned into whole reply cells: 45 more pixels at cw 10 give 4 cells, and 5
    // pixels stay unused. H needs no such step, as the reply has a single line.
    p->reply_width += (min_width - W) / f.cw;
    W = min_width;
  }
  p->inner_w = W - 2 * b;
  p->inner_h = H - 2 * b;
  p->visible = p->reply_width;
  p->reply_x = prompt_width * f.cw + 8;
  p->count_x = p->inner_w - p->digits * p->sw - 2;
  p->base = f.asc + 1;
  p->callback = callback;
  p->window = qmv_inner_window(parent, x, y, b, W, H, 0);
  XSelectInput(display().display, p->window,
               KeyPressMask | ButtonPressMask | EnterWindowMask | LeaveWindowMask | ExposureMask |
                   StructureNotifyMask | FocusChangeMask);
  p->gc = item_gc(p->window, font_size, 0);
  qmv_add_libwin(handle, p->window, p, io_expose, io_event, 0, release_item<PanelIo>);
  return p;
}

// Starts a new prompt, dropping any reply in progress without a callback. tag is handed back with
// the answer, so one callback can tell prompts apart.
void qmv_panel_io_start(PanelIo* p, const char* prompt, int length, int tag) {
  if (!p) return;
  ::Display* dpy = display().display;
  p->prompt.assign(
      qmv_text_view(prompt, length, static_cast<size_t>(std::max(0, p->prompt_width))));
  p->reply.clear();
  p->insert = p->scroll = 0;
  // Cells that a short prompt leaves free go to the reply: room for 20 and 30 with a prompt of 8
  // characters gives 42 visible cells. This has to follow the assignment of the prompt.
  p->visible = p->prompt_width + p->reply_width - static_cast<int>(p->prompt.size());
  p->reply_x = static_cast<int>(p->prompt.size()) * p->cw + 8;
  XWindowAttributes a;
  // X reports an error when the focus is given to a window that is not viewable, so the map state
  // is checked first. Otherwise the prompt starts without the focus and the user can click to get
  // it.
  if (XGetWindowAttributes(dpy, p->window, &a) && a.map_state == IsViewable) {
    XSetInputFocus(dpy, p->window, RevertToParent, CurrentTime);
    p->focus = 1;
  }
  // Set before the redraw, which draws the cursor only for an active prompt.
  p->active = 1;
  p->tag = tag;
  io_expose(p->window, nullptr, 0, p, 0);
  XFlush(dpy);
}

// Ends a prompt from the program's side without a callback and discards the reply. The layout
// returns to the full prompt width, as at creation, and the window is left blank.
void qmv_panel_io_stop(PanelIo* p) {
  if (!p) return;
  ::Display* dpy = display().display;
  XClearWindow(dpy, p->window);
  p->prompt.clear();
  p->reply.clear();
  p->insert = p->scroll = 0;
  p->visible = p->reply_width;
  p->reply_x = p->prompt_width * p->cw + 8;
  p->active = 0;
  XFlush(dpy);
}

}  // namespace qmv
