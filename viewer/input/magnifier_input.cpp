// Magnifier input in the pixels and values displays: button 1 draws a
// profile line (a click picks a spot; Shift: a measurement point), button
// 2 drags the magnified region with the pointer, button 3 fills the
// statistics (Shift: raises the control window); the pointer's pixel is
// read out. The mesh display has its own handlers (mesh_drag.cpp).
#include <X11/Intrinsic.h>

#include <cmath>
#include <cstdio>

#include "display/mapping.hpp"
#include "display/readout.hpp"
#include "display/statistics.hpp"
#include "formats/numeric.hpp"
#include "input/handlers.hpp"

namespace viewer {

namespace {

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

bool flat_display(const XState& x) {
  const int d = x.ctx->mag.magnify_display;
  return d == 2 || d == 3;
}
bool values_display(const XState& x) { return x.ctx->mag.magnify_display == 2; }

// The rubber band's width in window pixels.
int band_width(const XState& x) {
  const int lw = x.ctx->opt.linewidth;
  return lw == 1 ? 1 : lw * x.ctx->mag.magnification;
}

void erase_band(XState& x) { drawline_magnify(x, -1000, -1000, -1000, -1000, band_width(x), 0); }

// The image pixel under magnifier point (wx, wy), truncated toward zero.
void m_pixel(const XState& x, int wx, int wy, int* px, int* py) {
  double u, v;
  m_xy_to_xy(*x.ctx, wx, wy, &u, &v);
  *px = static_cast<int>(u);
  *py = static_cast<int>(v);
}

void m_button_press_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!flat_display(x)) return;
  x.m_button_down = true;
  const bool shift = (e->xbutton.state & ShiftMask) != 0;
  const int wx = e->xbutton.x, wy = e->xbutton.y;
  switch (e->xbutton.button) {
    case Button1:
      if (values_display(x)) break;
      if (shift) {
        double u, v;
        m_xy_to_xy(*x.ctx, wx, wy, &u, &v);
        if (x.hooks.measure_point) x.hooks.measure_point(x, u, v);
        break;
      }
      erase_band(x);
      x.m_line_start_x = x.m_line_end_x = wx;
      x.m_line_start_y = x.m_line_end_y = wy;
      break;
    case Button2:
      x.m_drag_anchor_x = wx;
      x.m_drag_anchor_y = wy;
      break;
    case Button3:
      if (shift) {
        raise_shell(x, x.controlShell);
        break;
      }
      {
        int px, py;
        m_pixel(x, wx, wy, &px, &py);
        show_stats(x, px, py);
        write_widget_dump(x);
      }
      break;
    default:
      std::fprintf(stderr, "Pressed Unknown button...\n");
      break;
  }
}

// The readout of the pixel under the pointer: -1 for a coordinate left of
// or above the image, value and sigma 0 outside it.
void m_readout(XState& x, int wx, int wy) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up || c.mag.magnify_display != 3) return;
  double u, v;
  m_xy_to_xy(c, wx, wy, &u, &v);
  const int px = u < 0 ? -1 : static_cast<int>(u), py = v < 0 ? -1 : static_cast<int>(v);
  const int W = c.img.image_width, H = c.img.image_height;
  const bool inside = px >= 0 && py >= 0 && px < W && py < H;
  const float sigma = inside ? isigma3(c.mar.data.data(), W, H, px, py, 1) : 0.0f;
  show_readout(x, px, py, &sigma);
}

void m_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!flat_display(x)) return;
  const unsigned s = e->xmotion.state;
  const int wx = e->xmotion.x, wy = e->xmotion.y;
  if (s & Button2Mask) {
    const int k = values_display(x) ? x.ctx->mag.values_magnification : x.ctx->mag.magnification;
    if (k < 1) return;
    const int dx = irint(static_cast<double>(x.m_drag_anchor_x - wx) / k);
    const int dy = irint(static_cast<double>(x.m_drag_anchor_y - wy) / k);
    stop_magnify_timer(x);
    start_magnify_timer(x);
    draw_magnify(x, -3000, -3000, 0, dx, dy);
    return;  // no readout while the region is dragged
  }
  if ((s & Button1Mask) && !values_display(x) && !(s & ShiftMask) && x.m_button_down) {
    erase_band(x);
    x.m_line_end_x = wx;
    x.m_line_end_y = wy;
    drawline_magnify(x, x.m_line_start_x, x.m_line_start_y, wx, wy, band_width(x), 1);
  }
  m_readout(x, wx, wy);
  write_widget_dump(x);
}

// Button 1 released: the line ends where the last drag step left it; a
// line shorter than 6 window pixels is a click and picks a spot.
void m_button_release_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!flat_display(x) || !x.m_button_down) return;
  x.m_button_down = false;
  switch (e->xbutton.button) {
    case Button1: {
      if (values_display(x) || (e->xbutton.state & ShiftMask)) break;
      const float ddx = static_cast<float>(x.m_line_end_x - x.m_line_start_x);
      const float ddy = static_cast<float>(x.m_line_end_y - x.m_line_start_y);
      int x1, y1;
      m_pixel(x, x.m_line_start_x, x.m_line_start_y, &x1, &y1);
      if (irint(std::sqrt(ddx * ddx + ddy * ddy)) < 6) {
        if (x.hooks.pick_spot) x.hooks.pick_spot(x, x1, y1);
        break;
      }
      int x2, y2;
      m_pixel(x, x.m_line_end_x, x.m_line_end_y, &x2, &y2);
      x.ctx->hist.linewindowstatus = 3;
      draw_line(x, x1, y1, x2, y2);
      break;
    }
    case Button2:
      draw_magnify(x, -4000, -4000, 1);
      break;
    case Button3:
      break;
    default:
      std::fprintf(stderr, "Released Unknown button\n");
      break;
  }
  write_widget_dump(x);
}

void m_leave_win_func(Widget, XtPointer client, XEvent*, Boolean*) {
  XState& x = state(client);
  if (x.ctx->mag.magnify_display == 4) return;
  remove_image_readout(x);
  write_widget_dump(x);
}

}  // namespace

void register_magnifier_handlers(XState& x) {
  Widget a = x.magnify_drawingArea;
  XtAddEventHandler(a, ButtonPressMask, False, m_button_press_func, &x);
  XtAddEventHandler(a, ButtonReleaseMask, False, m_button_release_func, &x);
  XtAddEventHandler(a, PointerMotionMask, False, m_motion_func, &x);
  XtAddEventHandler(a, LeaveWindowMask, False, m_leave_win_func, &x);
}

}  // namespace viewer
