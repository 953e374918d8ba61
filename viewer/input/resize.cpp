#include "input/resize.hpp"

#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>

#include "display/draw.hpp"
#include "display/magnifier.hpp"
#include "display/mapping.hpp"

namespace viewer {

namespace {

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// The shell's size from a structure event; false for events without one.
bool shell_size(const XEvent* e, int& w, int& h) {
  if (e->type != ConfigureNotify) return false;
  w = e->xconfigure.width;
  h = e->xconfigure.height;
  return w > 0 && h > 0;
}

// The image is fitted (Fit) or centred again in the new size.
void imageWindow_resizeCallback(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  DisplayState& d = x.ctx->disp;
  int w = 0, h = 0;
  if (!shell_size(e, w, h) || (w == d.window_width && h == d.window_height)) return;
  d.window_width = w;
  d.window_height = h;
  // The area fills the window inside its border.
  XtVaSetValues(x.image_drawingArea, XmNwidth, d.area_width(), XmNheight, d.area_height(),
                nullptr);
  std::fflush(stderr);
  display_image(*x.ctx, false);
  write_widget_dump(x);
}

// The picture buffer follows the window; when a larger one cannot be had
// the magnifier keeps the size the old buffer holds.
void magnifyWindow_resizeCallback(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  MagnifierState& m = x.ctx->mag;
  int w = 0, h = 0;
  if (!shell_size(e, w, h) || (w == m.window_width && h == m.window_height)) return;
  if (!resize_magnifier(m, w, h)) {
    text(*x.ctx, "lorp: magnify: not enough memory...");
    return;
  }
  XtVaSetValues(x.magnify_drawingArea, XmNwidth, w, XmNheight, h, nullptr);
  make_magnifier_pixmap(x);
  draw_magnify(x, -1000, -1000);
  write_widget_dump(x);
}

// The profile or the histogram drawn again to the new size.
void lineWindow_resizeCallback(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  int w = 0, h = 0;
  if (!shell_size(e, w, h) || (w == x.line_shell_w && h == x.line_shell_h)) return;
  // The area keeps the margin the builder gave it inside the window.
  Dimension aw = 0, ah = 0;
  XtVaGetValues(x.line_drawingArea, XmNwidth, &aw, XmNheight, &ah, nullptr);
  aw = static_cast<Dimension>(std::max(aw + w - x.line_shell_w, 1));
  ah = static_cast<Dimension>(std::max(ah + h - x.line_shell_h, 1));
  x.line_shell_w = w;
  x.line_shell_h = h;
  XtVaSetValues(x.line_drawingArea, XmNwidth, aw, XmNheight, ah, nullptr);
  if (!x.ctx->disp.image_up || !x.line_shown) return;
  if (x.ctx->hist.linewindowstatus >= 2 && x.line.n > 0)
    draw_line(x, x.line.x1, x.line.y1, x.line.x2, x.line.y2);
  else if (x.ctx->hist.linewindowstatus < 2)
    show_image_histogram(x);
  write_widget_dump(x);
}

}  // namespace

void register_resize_handlers(XState& x) {
  XtAddEventHandler(x.topLevelShell, StructureNotifyMask, False, imageWindow_resizeCallback, &x);
  XtAddEventHandler(x.magnifyShell, StructureNotifyMask, False, magnifyWindow_resizeCallback, &x);
  Dimension w = 0, h = 0;
  XtVaGetValues(x.lineShell, XmNwidth, &w, XmNheight, &h, nullptr);
  x.line_shell_w = w;
  x.line_shell_h = h;
  XtAddEventHandler(x.lineShell, StructureNotifyMask, False, lineWindow_resizeCallback, &x);
}

}  // namespace viewer
