/*
 * Converts pointer positions into a rotation of the mesh. ball_point scales a window position,
 * MouseOnSphere lifts it to three dimensions, and Qt_FromBallPoints makes a quaternion from two
 * such points. Ball_BeginDrag, Ball_Update and Ball_EndDrag share their state through MeshState,
 * whose v_now must be set before the first two are called.
 */
#include "display/arcball.hpp"

#include <cmath>

namespace viewer {

BallPoint ball_point(int x, int y, int W, int H, bool use_gl) {
  BallPoint p;
  const double fx = static_cast<double>(x) / W, fy = static_cast<double>(y) / H;
  // Both axes change sign for GL: x = 50 in a window 200 wide gives 0.25 there and -0.25
  // otherwise.
  if (use_gl) {
    p.x = 0.5 - fx;
    p.y = fy - 0.5;
  } else {
    p.x = fx - 0.5;
    p.y = 0.5 - fy;
  }
  return p;
}

BallPoint MouseOnSphere(const BallPoint& p, const BallPoint& centre, double radius) {
  BallPoint b;
  b.x = (p.x - centre.x) / radius;
  b.y = (p.y - centre.y) / radius;
  const double m = b.x * b.x + b.y * b.y;
  if (m >= 0.5) {
    const double s = 1.0 / std::sqrt(static_cast<float>(m));
    b.x *= s;
    b.y *= s;
    b.z = 0;
  } else {
    b.z = std::sqrt(static_cast<float>(0.5 - m));
  }
  return b;
}

Quat Qt_FromBallPoints(const BallPoint& f, const BallPoint& t) {
  return {f.y * t.z - f.z * t.y, f.z * t.x - f.x * t.z, f.x * t.y - f.y * t.x,
          f.x * t.x + f.y * t.y + f.z * t.z};
}

void Ball_BeginDrag(MeshState& mesh) {
  mesh.v_down = mesh.v_now;
  mesh.dragging = true;
}

void Ball_Update(MeshState& mesh, bool use_gl) {
  const BallPoint centre;
  const BallPoint from = MouseOnSphere(mesh.v_down, centre, 1.0);
  const BallPoint to = MouseOnSphere(mesh.v_now, centre, 1.0);
  // Built from q_down, not the previous q_now, so repeated updates do not add up the same motion.
  if (mesh.dragging) mesh.q_now = Qt_Mul(Qt_FromBallPoints(from, to), mesh.q_down);
  double m[16];
  Qt_ToMatrix(Qt_Conj(mesh.q_now), use_gl, m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) mesh.viewmat[3 * r + c] = m[4 * r + c];
}

void Ball_EndDrag(MeshState& mesh) {
  mesh.q_down = mesh.q_now;
  mesh.dragging = false;
}

}  // namespace viewer
