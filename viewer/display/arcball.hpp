// Turning the mesh by dragging on the arcball: the pointer's path on a
// sphere over the magnifier gives the rotation from the orientation the
// drag began with.
#pragma once

#include "display/mesh.hpp"

namespace viewer {

// The ball point of magnifier-window point (x, y) in a W x H window.
BallPoint ball_point(int x, int y, int W, int H, bool use_gl);
// The point on the sphere (radius sqrt 0.5 in ball units) under p.
BallPoint MouseOnSphere(const BallPoint& p, const BallPoint& centre, double radius);
// The rotation from `from` to `to`: (from x to, from . to).
Quat Qt_FromBallPoints(const BallPoint& from, const BallPoint& to);

// The drag cycle: begin at v_now, update (the orientation and viewmat
// follow v_now), end (the orientation is kept for the next drag).
void Ball_BeginDrag(MeshState& mesh);
void Ball_Update(MeshState& mesh, bool use_gl);
void Ball_EndDrag(MeshState& mesh);

}  // namespace viewer
