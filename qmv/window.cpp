// Plain window, blank object and progress bar.
#include <algorithm>
#include <cstring>
#include <new>

#include "qmv.hpp"

namespace qmv {

// The view object gets parent 0, no data and no destroy callback, so nothing but the window itself
// hangs on the handle. If either name can't be copied, both are emptied, so a half-named window
// never appears.
void qmv_window(int handle, int width, int height, const char* title, int title_length,
                const char* icon, int icon_length, int x, int y) {
  // Names that find no memory for their copies are left empty.
  std::string t, i;
  if (!qmv_allocated([&] {
        t = qmv_text(title, title_length);
        i = qmv_text(icon, icon_length);
      }))
    t.clear(), i.clear();
  Window w = qmv_top_window(t.c_str(), i.c_str(), x, y, width, height);
  qmv_new_view_object(handle, w, 0, nullptr, QMV_WINDOW, nullptr, nullptr);
}

namespace {
struct BlankData {
  Window outer = 0, inner = 0;
  GC gc = nullptr;
  int width = 0, height = 0;
};

void blank_expose(Window, XEvent*, int, void* client, long) {
  auto* b = static_cast<BlankData*>(client);
  ::Display* dpy = display().display;
  XClearWindow(dpy, b->inner);
  // X draws an outline one pixel wider than the width given: for a width of 100 it runs from x = 4
  // to x = 93. The clamp matters because a negative size cast to unsigned would become huge.
  XDrawRectangle(dpy, b->inner, b->gc, 4, 4, static_cast<unsigned>(std::max(0, b->width - 11)),
                 static_cast<unsigned>(std::max(0, b->height - 11)));
}

void blank_destroy(void* data) {
  auto* b = static_cast<BlankData*>(data);
  // The GC is made after the object is registered, so it may still be null here. It must be freed
  // before the struct that holds it.
  if (b->gc) XFreeGC(display().display, b->gc);
  delete b;
}
}  // namespace

int qmv_blank_object(int handle, int parent, int x, int y, int table, int width, int height) {
  Window outer;
  // A parent of 0 or less gives a top-level window, otherwise a child of the parent's window. An
  // unknown parent returns 1 before anything has been created.
  if (parent <= 0) {
    outer = qmv_top_window("qmv_blabk_object", "qmv_blank", x, y, width, height);
  } else {
    int pi = qmv_view_index(parent);
    if (pi < 0) return 1;
    outer = qmv_child_window(qmv_object_at(pi)->window, x, y, width, height, table);
  }
  BlankData* b = nullptr;
  if (!qmv_allocated([&] { b = new BlankData; })) {
    // The window isn't registered with a view object yet, so it has to be destroyed by hand on
    // this path.
    XDestroyWindow(display().display, outer);
    return 4;
  }
  b->outer = outer;
  b->width = width;
  b->height = height;
  // From here b belongs to the view object and blank_destroy deletes it. The inner window and GC
  // are filled in afterwards through the same pointer.
  qmv_new_view_object(handle, outer, parent, b, QMV_BLANK, nullptr, blank_destroy);
  b->inner = qmv_inner_window(outer, 0, 0, 0, width, height, table);
  qmv_add_window(handle, b->inner, blank_expose, nullptr);
  auto& d = display();
  b->gc = XCreateGC(d.display, b->inner, 0, nullptr);
  XSetForeground(d.display, b->gc, d.std_pixels[QMV_BLACK]);
  return 0;
}

// --- progress bar ----------------------------------------------------------

namespace {
struct ProgressData {
  Window outer = 0, inner = 0;
  // Kept at 1 or more, because it divides the value in qmv_progress_bar_value.
  int full = 1;
  GC gc = nullptr;
  std::string message;
  int text_x = 4, text_y = 0;
  int cw = 0, lh = 0;
  int bar_x = 0, bar_y = 4, bar_length = 0;
  // Length of the filled part in pixels, not the caller's value.
  int filled = 0;
  unsigned long bar_pixel = 0;
  int drawn = 0;
};

void progress_draw(Window, XEvent*, int, void* client, long) {
  auto* p = static_cast<ProgressData*>(client);
  auto& d = display();
  ::Display* dpy = d.display;
  XClearWindow(dpy, p->inner);
  XSetForeground(dpy, p->gc, d.std_pixels[QMV_BLACK]);
  // Characters are drawn one by one on a fixed pitch of cw, so the text takes exactly the n * cw
  // pixels reserved for it.
  for (size_t i = 0; i < p->message.size(); ++i)
    XDrawString(dpy, p->inner, p->gc, p->text_x + static_cast<int>(i) * p->cw, p->text_y,
                &p->message[i], 1);
  // The outline lies just outside the bar, leaving bar_length by lh pixels inside, starting at
  // (bar_x + 1, 5).
  XDrawRectangle(dpy, p->inner, p->gc, p->bar_x, 4, static_cast<unsigned>(p->bar_length + 1),
                 static_cast<unsigned>(p->lh + 1));
  if (d.colour_mode == 2) XSetForeground(dpy, p->gc, p->bar_pixel);
  if (p->filled > 0)
    XFillRectangle(dpy, p->inner, p->gc, p->bar_x + 1, 5, static_cast<unsigned>(p->filled),
                   static_cast<unsigned>(p->lh));
  p->drawn = 1;
}

void progress_destroy(void* data) {
  auto* p = static_cast<ProgressData*>(data);
  if (p->gc) XFreeGC(display().display, p->gc);
  delete p;
}
}  // namespace

void qmv_progress_bar(int handle, int x, int y, const char* message, int message_length,
                      int bar_length, int full_value, int font_size, int colour) {
  auto& d = display();
  ::Display* dpy = d.display;
  ProgressData* p = nullptr;
  if (!qmv_allocated([&] {
        // The unique_ptr frees the struct if copying the message throws; p is set only once both
        // have succeeded.
        std::unique_ptr<ProgressData> made(new ProgressData);
        made->message = qmv_text(message, message_length);
        p = made.release();
      })) {
    qmv_error("qmv_progress_bar", "Unable to allocate memory for global data");
    return;
  }
  font_size = std::clamp(font_size, 1, 5);
  XFontStruct* f = qmv_font(font_size, 1);
  p->cw = f->max_bounds.width;
  p->lh = f->ascent + f->descent;
  int n = static_cast<int>(p->message.size());
  // With 10 characters of 8 pixels and a bar of 200, width is 298 and the inner window 294. Text
  // starts at 4, the frame spans 88 to 289, and 4 pixels remain on the right.
  int width = bar_length + n * p->cw + 18;
  int height = p->lh + 12;
  if (x + width >= d.screen_width()) x = d.screen_width() - width;
  if (y + height >= d.screen_height()) y = d.screen_height() - height;
  Window outer = qmv_popup_window(x, y, width, height, 2);
  XMapWindow(dpy, outer);
  qmv_new_view_object(handle, outer, 0, p, QMV_PROGRESS_BAR, nullptr, progress_destroy);
  p->outer = outer;
  p->inner = qmv_inner_window(outer, 0, 0, 0, width - 4, height - 4, 0);
  qmv_add_window(handle, p->inner, progress_draw, nullptr);
  p->gc = XCreateGC(dpy, p->inner, 0, nullptr);
  XSetBackground(dpy, p->gc, d.std_pixels[QMV_WHITE]);
  XSetForeground(dpy, p->gc, d.std_pixels[QMV_BLACK]);
  XSetFont(dpy, p->gc, f->fid);
  // A full value of 0 or less counts as 1.
  p->full = full_value > 0 ? full_value : 1;
  p->text_x = 4;
  p->text_y = f->ascent + 4;
  p->bar_x = n * p->cw + 8;
  p->bar_length = bar_length;
  static const int kColours[7] = {QMV_BLACK, QMV_RED, QMV_YELLOW, QMV_GREEN, QMV_CYAN, QMV_BLUE, QMV_MAGENTA};
  p->bar_pixel = d.std_pixels[static_cast<size_t>(kColours[(colour >= 1 && colour <= 6) ? colour : 0])];
  // Wait for the first exposure of the inner window and draw at once.
  XEvent e;
  // This blocks until the exposure arrives and takes it off the queue, so the drawing is done by
  // hand below. All fields and the GC must be set by now.
  XWindowEvent(dpy, p->inner, ExposureMask, &e);
  progress_draw(p->inner, &e, 0, p, 0);
  XFlush(dpy);
}

int qmv_progress_bar_value(int handle, int value) {
  ViewObject* o;
  if (int s = qmv_lookup("qmv_progress_bar_value", handle, QMV_PROGRESS_BAR, "qmv_progress_bar", o))
    return s;
  auto* p = static_cast<ProgressData*>(o->data);
  auto& d = display();
  value = std::clamp(value, 0, p->full);
  // Widening before the multiplication avoids int overflow, and the division truncates: value 50
  // of 300 on a 200-pixel bar gives 33.
  int len = static_cast<int>(static_cast<long long>(value) * p->bar_length / p->full);
  // Before the first drawing only the length is stored, and progress_draw paints it later. A
  // change smaller than a pixel draws nothing.
  if (len == p->filled || !p->drawn) {
    p->filled = len;
    return 0;
  }
  ::Display* dpy = d.display;
  if (d.colour_mode == 2) XSetForeground(dpy, p->gc, p->bar_pixel);
  if (len > p->filled) {
    XFillRectangle(dpy, p->inner, p->gc, p->bar_x + 1, 5, static_cast<unsigned>(len),
                   static_cast<unsigned>(p->lh));
  } else {
    // Going from 120 to 80 clears 40 pixels from bar_x + 81. The width can't be 0 here, which
    // matters because XClearArea would then clear to the window's edge.
    XClearArea(dpy, p->inner, p->bar_x + len + 1, 5, static_cast<unsigned>(p->filled - len),
               static_cast<unsigned>(p->lh), False);
  }
  p->filled = len;
  XFlush(dpy);
  return 0;
}

}  // namespace qmv
