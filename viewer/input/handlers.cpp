/*
 * Turns X events on the image, line-window and colour-bar areas into viewer actions, with exposure
 * and keys of the magnifier too. register_handlers hands the one XState to Xt as client data, and
 * the handlers work on it. A drag runs through three of them: the press stores an anchor, motion
 * redraws from it, and the release clears the drag flag and acts on the result. The line window
 * has two modes, chosen by linewindowstatus: up to 1 its pointer and key handlers edit the
 * histogram limits and cursor, above that they return at once and exposure redraws the profile.
 */
#include "input/handlers.hpp"

#include <X11/keysym.h>
#include <Xm/Label.h>
#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>

#include "display/colors.hpp"
#include "display/draw.hpp"
#include "display/mapping.hpp"
#include "display/readout.hpp"
#include "formats/numeric.hpp"
#include "input/mesh_drag.hpp"
#include "input/resize.hpp"

namespace viewer {

namespace {

// The client pointer is the &x given in register_handlers, so the XState must stay at that address
// while the handlers are installed.
XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Pops the shell up once and afterwards raises it. XtWindow gives a usable window only for a
// realized widget, hence the test before the raise.
void show_magnifier(XState& x) {
  if (!x.magnifier_shown) {
    XtPopup(x.magnifyShell, XtGrabNone);
    x.magnifier_shown = true;
  } else if (XtIsRealized(x.magnifyShell)) {
    XRaiseWindow(x.display, XtWindow(x.magnifyShell));
  }
}

// Takes window coordinates and maps them to an image pixel. Outside the image it returns early,
// which leaves the last readout as it was.
void readout_at(XState& x, int wx, int wy) {
  ViewerContext& c = *x.ctx;
  if (!c.disp.image_up) return;
  int px, py;
  xy_to_xy(c, wx, wy, &px, &py);
  if (px < 0 || py < 0 || px >= c.img.image_width || py >= c.img.image_height) return;
  show_readout(x, px, py);
}

// The cut line's width on the image window.
int image_band(const XState& x) {
  // The absolute value keeps the sign of scale_factor out of the width: a factor of -2 with
  // linewidth 3 gives 6.
  return irint(std::abs(x.ctx->disp.scale_factor) * x.ctx->opt.linewidth);
}

void i_button_press_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  x.i_button_down = true;
  const bool shift = (e->xbutton.state & ShiftMask) != 0;
  int px, py;
  xy_to_xy(*x.ctx, e->xbutton.x, e->xbutton.y, &px, &py);
  switch (e->xbutton.button) {
    case Button1:
      if (shift) {
        // a point of the three-point measurement; its release does nothing
        if (x.hooks.measure_point) x.hooks.measure_point(x, px, py);
        // With the flag cleared the release handler returns at its first test, so an old
        // line_start is not taken for a click, and motion draws no band.
        x.i_button_down = false;
        break;
      }
      readout_at(x, e->xbutton.x, e->xbutton.y);
      // Erases the band of the previous line; i_motion_func makes the same call before it draws a
      // new one.
      drawline_image(x, -1000, -1000, -1000, -1000, image_band(x), 0);
      // The start is kept in window pixels, because the band and the click test work in them; the
      // release handler converts it to an image pixel.
      x.line_start_x = e->xbutton.x;
      x.line_start_y = e->xbutton.y;
      write_widget_dump(x);
      break;
    case Button2:
      remove_image_readout(x);
      break;
    case Button3:
      if (shift) {
        raise_shell(x, x.controlShell);
        break;
      }
      show_magnifier(x);
      // The two calls take different coordinates: draw_magnify the window position, show_stats the
      // image pixel worked out above.
      draw_magnify(x, e->xbutton.x, e->xbutton.y);
      show_stats(x, px, py);
      write_widget_dump(x);
      break;
    default:
      std::fprintf(stderr, "Pressed Unknown button.\n");
      break;
  }
}

// Button 1 released: a click (under 6 window pixels from the press) picks
// a spot, a longer line shows its profile in the line window.
void i_button_release_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // One flag serves all buttons, so a release counts just when a press came before it and no other
  // release has cleared the flag since.
  if (!x.i_button_down) return;
  x.i_button_down = false;
  ViewerContext& c = *x.ctx;
  if (e->xbutton.button == Button1) {
    if (!c.disp.image_up) return;
    const float ddx = static_cast<float>(e->xbutton.x - x.line_start_x);
    const float ddy = static_cast<float>(e->xbutton.y - x.line_start_y);
    int x1, y1, x2, y2;
    xy_to_xy(c, x.line_start_x, x.line_start_y, &x1, &y1);
    // The length is in window pixels, so the zoom does not change what counts as a click. A move
    // of (3, 4) has length 5 and picks the spot at the press point; (6, 0) has length 6 and draws
    // a line.
    if (irint(std::sqrt(ddx * ddx + ddy * ddy)) < 6) {
      if (x.hooks.pick_spot) x.hooks.pick_spot(x, x1, y1);
      return;
    }
    xy_to_xy(c, e->xbutton.x, e->xbutton.y, &x2, &y2);
    // Leaves histogram mode, so that later clicks in the line window move no limits and its
    // exposure redraws this line.
    c.hist.linewindowstatus = 2;
    draw_line(x, x1, y1, x2, y2);
  } else if (e->xbutton.button == Button3) {
    // Only status 1 makes the histogram again here; a profile in the line window is left alone.
    if (c.hist.linewindowstatus == 1) magnification_histogram(x);
  } else if (e->xbutton.button != Button2) {
    std::fprintf(stderr, "Release Unknown button\n");
  }
}

// Line window, histogram shown: B1 sets the lower limit, B3 the upper one
// at the bin under the pointer; the image is remapped on release.
bool histogram_shown(const XState& x) { return x.ctx->hist.linewindowstatus <= 1; }

// Stores the limit and redraws the histogram, but does not touch the image; that waits for
// apply_limits in the release handler, so a drag stays cheap.
void set_limit_at(XState& x, unsigned button, int px) {
  ColorState& col = x.ctx->col;
  const int bin = histogram_bin(x.hist_plot, px);
  if (button == Button1)
    col.hist_begin = bin;
  else if (button == Button3)
    col.hist_end = bin;
  draw_histogram(x);
}

void l_button_press_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!histogram_shown(x)) return;
  // l_motion_func also gets the motion events of a drag. Switching tracking off leaves the cursor
  // to drag_limit until the release switches it on again.
  x.hist_cursor.tracking = false;
  if (e->xbutton.button == Button1 || e->xbutton.button == Button3)
    set_limit_at(x, e->xbutton.button, e->xbutton.x);
  else if (e->xbutton.button != Button2)
    std::fprintf(stderr, "Unknown button.\n");
}

// A drag moves the limit and the cursor with the pointer.
void drag_limit(XState& x, unsigned button, int px) {
  if (!histogram_shown(x)) return;
  // The histogram is redrawn first, so that the cursor drawn below lies on top of it.
  set_limit_at(x, button, px);
  x.hist_cursor.set = true;
  x.hist_cursor.bin = histogram_bin(x.hist_plot, px);
  draw_hist_cursor(x);
}

void l_button1_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  drag_limit(state(client), Button1, e->xmotion.x);
}

void l_button3_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  drag_limit(state(client), Button3, e->xmotion.x);
}

void l_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!histogram_shown(x) || !x.hist_cursor.tracking) return;
  x.hist_cursor.set = true;
  x.hist_cursor.bin = histogram_bin(x.hist_plot, e->xmotion.x);
  draw_hist_cursor(x);
}

void l_keypress_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // Index 0 asks for the key's unshifted symbol, so Shift does not change which key
  // hist_cursor_key sees.
  if (histogram_shown(x)) hist_cursor_key(x, XLookupKeysym(&e->xkey, 0), e->xkey.x);
}

void l_button_release_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!histogram_shown(x)) return;
  x.hist_cursor.tracking = true;
  if (e->xbutton.button == Button1 || e->xbutton.button == Button3)
    apply_limits(x);
  else if (e->xbutton.button != Button2)
    std::fprintf(stderr, "Unknown button...\n");
}

void l_expose_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // The count tells how many exposures still follow. Waiting for 0 redraws the window once for the
  // whole run.
  if (e->xexpose.count != 0) return;
  if (histogram_shown(x))
    draw_histogram(x);
  else if (x.line.n > 0)
    draw_line(x, x.line.x1, x.line.y1, x.line.x2, x.line.y2);
}

// Colour bar: button 2 bends the ramp; a click without a drag changes
// nothing.
void c_button_press_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (e->xbutton.button == Button2) {
    x.c_anchor_y = e->xbutton.y;
    x.c_dragged = false;
  } else if (e->xbutton.button != Button1 && e->xbutton.button != Button3) {
    std::fprintf(stderr, "Unknown button.\n");
  }
}

void c_button2_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // Xt writes through this pointer at the resource's own size, so h must be a Dimension.
  Dimension h = 180;
  XtVaGetValues(x.color_drawingArea, XmNheight, &h, nullptr);
  // The anchor stays at the press point during the drag, so each step passes the whole distance
  // from there and not an increment.
  color_bar_drag(x.ctx->col, x.c_anchor_y, e->xmotion.y, h, x.stretch_indices);
  x.c_dragged = true;
  store_colors(x);
}

void c_button_release_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (e->xbutton.button == Button2) {
    // Without the flag, a plain click would commit stretch_indices that no drag of this press had
    // set.
    if (x.c_dragged) color_bar_commit(x.ctx->col, x.stretch_indices);
    x.c_dragged = false;
  } else if (e->xbutton.button != Button1 && e->xbutton.button != Button3) {
    std::fprintf(stderr, "Unknown button...\n");
  }
}

// Drag steps leave the numbers over the blocks to the one-second time-out.
void i_button3_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // Stopping and starting the timer at each step puts the time-out off until the pointer rests.
  stop_magnify_timer(x);
  start_magnify_timer(x);
  draw_magnify(x, e->xmotion.x, e->xmotion.y, 0);
}

void i_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  // button 1 held: the rubber band follows the pointer
  if ((e->xmotion.state & Button1Mask) && !(e->xmotion.state & ShiftMask) && x.i_button_down &&
      x.ctx->disp.image_up) {
    // The old band must go before the new one is drawn, or each step would leave its line on the
    // picture.
    drawline_image(x, -1000, -1000, -1000, -1000, image_band(x), 0);
    drawline_image(x, x.line_start_x, x.line_start_y, e->xmotion.x, e->xmotion.y, image_band(x),
                   1);
  }
  readout_at(x, e->xmotion.x, e->xmotion.y);
  write_widget_dump(x);
}

}  // namespace

void raise_shell(XState& x, Widget shell) {
  if (!shell) return;
  XtPopup(shell, XtGrabNone);
  if (XtIsRealized(shell)) XRaiseWindow(x.display, XtWindow(shell));
}

// XLookupString applies Shift and Lock, unlike the lookup in l_keypress_func, so both cases of
// each letter are listed.
void i_keypress_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  char buf[8];
  KeySym key = 0;
  XLookupString(&e->xkey, buf, sizeof buf, &key, nullptr);
  switch (key) {
    case XK_p:
    case XK_P:
    case XK_s:
    case XK_S:
      if (x.hooks.toggle_predictions_key) x.hooks.toggle_predictions_key(x);
      remove_image_readout(x);
      break;
    case XK_Left:
      // With no destination window the offsets are relative to the pointer's present place. The
      // server reports the move as ordinary motion, so the readout follows.
      XWarpPointer(x.display, None, None, 0, 0, 0, 0, -1, 0);
      break;
    case XK_Right:
      XWarpPointer(x.display, None, None, 0, 0, 0, 0, 1, 0);
      break;
    case XK_Up:
      XWarpPointer(x.display, None, None, 0, 0, 0, 0, 0, -1);
      break;
    case XK_Down:
      XWarpPointer(x.display, None, None, 0, 0, 0, 0, 0, 1);
      break;
    default:
      break;
  }
  XFlush(x.display);
}

namespace {

void i_leave_func(Widget, XtPointer client, XEvent*, Boolean*) {
  XState& x = state(client);
  remove_image_readout(x);
  write_widget_dump(x);
}

void i_expose_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (e->xexpose.count != 0 || !x.ctx->disp.image_up) return;
  display_image(*x.ctx, true);
}

// The magnifier's picture is its window's background pixmap, which the
// server paints on exposure; only the marks on the window are drawn again.
void m_expose_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (e->xexpose.count != 0) return;
  // Without a drawable there is no picture to put marks on, so the magnifier is drawn in full.
  if (x.magnify_dA_drawable)
    draw_beam_center(x, 0);
  else
    draw_magnify(x, -1000, -1000);
}

void c_expose_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  if (e->xexpose.count == 0) state(client).ctx->ui->draw_colorscale();
}

}  // namespace

void register_handlers(XState& x) {
  XtAddEventHandler(x.image_drawingArea, ButtonPressMask, False, i_button_press_func, &x);
  XtAddEventHandler(x.image_drawingArea, ButtonReleaseMask, False, i_button_release_func, &x);
  XtAddEventHandler(x.image_drawingArea, Button3MotionMask, False, i_button3_motion_func, &x);
  // This mask also matches motion with a button held: a button 3 drag runs both
  // i_button3_motion_func and i_motion_func.
  XtAddEventHandler(x.image_drawingArea, PointerMotionMask, False, i_motion_func, &x);
  XtAddEventHandler(x.image_drawingArea, ExposureMask, False, i_expose_func, &x);
  XtAddEventHandler(x.image_drawingArea, LeaveWindowMask, False, i_leave_func, &x);
  XtAddEventHandler(x.magnify_drawingArea, ExposureMask, False, m_expose_func, &x);
  XtAddEventHandler(x.color_drawingArea, ExposureMask, False, c_expose_func, &x);
  XtAddEventHandler(x.color_drawingArea, ButtonPressMask, False, c_button_press_func, &x);
  XtAddEventHandler(x.color_drawingArea, ButtonReleaseMask, False, c_button_release_func, &x);
  XtAddEventHandler(x.color_drawingArea, Button2MotionMask, False, c_button2_motion_func, &x);
  XtAddEventHandler(x.line_drawingArea, ButtonPressMask, False, l_button_press_func, &x);
  XtAddEventHandler(x.line_drawingArea, ButtonReleaseMask, False, l_button_release_func, &x);
  XtAddEventHandler(x.line_drawingArea, Button1MotionMask, False, l_button1_motion_func, &x);
  XtAddEventHandler(x.line_drawingArea, Button3MotionMask, False, l_button3_motion_func, &x);
  XtAddEventHandler(x.line_drawingArea, ExposureMask, False, l_expose_func, &x);
  XtAddEventHandler(x.line_drawingArea, PointerMotionMask, False, l_motion_func, &x);
  XtAddEventHandler(x.line_drawingArea, KeyPressMask, False, l_keypress_func, &x);
  XtAddEventHandler(x.image_drawingArea, KeyPressMask, False, i_keypress_func, &x);
  XtAddEventHandler(x.magnify_drawingArea, KeyPressMask, False, i_keypress_func, &x);
  // Reads the line shell's present size, so the shells must exist by now.
  register_resize_handlers(x);
  // The mesh and flat-display handlers share the magnifier area. Each set tests magnify_display
  // first, 4 for the mesh and 2 or 3 for the flat displays, so a press is handled by one set at
  // most.
  register_mesh_handlers(x);
  register_magnifier_handlers(x);
}

}  // namespace viewer
