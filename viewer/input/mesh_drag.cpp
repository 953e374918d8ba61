// Magnifier input in the mesh display: button 1 turns the mesh on the
// arcball, button 2 moves it, button 3 stretches its height (with Control:
// its size).
#include "input/mesh_drag.hpp"

#include "display/arcball.hpp"
#include "display/mesh.hpp"

namespace viewer {

namespace {

XState& state(XtPointer client) { return *static_cast<XState*>(client); }

// Gate for the handlers below. The product is 0 when either side of the magnified region is 0, and
// then there is no mesh to move.
bool mesh_shown(const XState& x) {
  const MagnifierState& m = x.ctx->mag;
  return m.magnify_display == 4 && m.magnification_width * m.magnification_height >= 1;
}

// Stores the pointer's place on the ball in v_now without drawing. It must run before the Ball_
// calls, so that they work with the current point.
void set_point(XState& x, int px, int py) {
  const MagnifierState& m = x.ctx->mag;
  mesh_state(*x.ctx).v_now =
      ball_point(px, py, m.window_width, m.window_height, x.ctx->opt.use_gl != 0);
}

void m_button_press_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!mesh_shown(x)) return;
  switch (e->xbutton.button) {
    case Button1:
      set_point(x, e->xbutton.x, e->xbutton.y);
      Ball_BeginDrag(mesh_state(*x.ctx));
      break;
    case Button2:
      x.m_drag_anchor_x = e->xbutton.x;
      x.m_drag_anchor_y = e->xbutton.y;
      break;
    case Button3:
      x.m_zoom_anchor_y = e->xbutton.y;
      break;
    default:
      break;
  }
}

void m_button_release_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!mesh_shown(x)) return;
  // The drag is ended on the release of any button, after v_now has taken the final position.
  set_point(x, e->xbutton.x, e->xbutton.y);
  Ball_EndDrag(mesh_state(*x.ctx));
  write_widget_dump(x);
}

void m_motion_func(Widget, XtPointer client, XEvent* e, Boolean*) {
  XState& x = state(client);
  if (!mesh_shown(x)) return;
  MeshState& mesh = mesh_state(*x.ctx);
  const unsigned s = e->xmotion.state;
  const int px = e->xmotion.x, py = e->xmotion.y;
  bool redraw = true;
  if (s & Button1Mask) {
    if (s & ShiftMask) return;
    set_point(x, px, py);
    Ball_Update(mesh, x.ctx->opt.use_gl != 0);
  } else if (s & Button2Mask) {
    // The anchor moves along with the pointer, so each step adds just its own part: a press at x
    // 100 followed by motion to 90 and 85 adds 10, then 5.
    mesh.mesh_delta_x += x.m_drag_anchor_x - px;
    mesh.mesh_delta_y += x.m_drag_anchor_y - py;
    x.m_drag_anchor_x = px;
    x.m_drag_anchor_y = py;
    // With Shift the shift is still summed up, but it shows at the next redraw.
    redraw = !(s & ShiftMask);
  } else if (s & Button3Mask) {
    (s & ControlMask ? mesh.mesh_delta_scale : mesh.mesh_delta_zscale) += x.m_zoom_anchor_y - py;
    // Both heights of stretch share this anchor, so pressing Control in mid-drag goes on from the
    // current place without a jump.
    x.m_zoom_anchor_y = py;
  } else {
    return;
  }
  if (redraw) draw_magnify(x, -1000, -1000);
}

}  // namespace

void register_mesh_handlers(XState& x) {
  XtAddEventHandler(x.magnify_drawingArea, ButtonPressMask, False, m_button_press_func, &x);
  XtAddEventHandler(x.magnify_drawingArea, ButtonReleaseMask, False, m_button_release_func, &x);
  // One registration with the joined masks calls the handler once per motion event, even with two
  // buttons held; button 1 then goes before 2, and 2 before 3.
  XtAddEventHandler(x.magnify_drawingArea,
                    Button1MotionMask | Button2MotionMask | Button3MotionMask, False, m_motion_func,
                    &x);
}

}  // namespace viewer
