// Turning the mesh on the arcball.
#include "display/arcball.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace viewer;

MeshState start() {
  MeshState m;
  init_arcball(m, false);
  return m;
}

void drag(MeshState& m, int x0, int y0, int x1, int y1) {
  m.v_now = ball_point(x0, y0, 325, 325, false);
  Ball_BeginDrag(m);
  m.v_now = ball_point(x1, y1, 325, 325, false);
  Ball_Update(m, false);
  Ball_EndDrag(m);
}

double distance(const MeshState& a, const MeshState& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::abs(a.viewmat[i] - b.viewmat[i]));
  return d;
}

TEST(ViewerArcball, BallPointsAndSphere) {
  const BallPoint c = ball_point(0, 0, 200, 100, false);
  EXPECT_DOUBLE_EQ(c.x, -0.5);
  EXPECT_DOUBLE_EQ(c.y, 0.5);
  const BallPoint g = ball_point(0, 0, 200, 100, true);
  EXPECT_DOUBLE_EQ(g.x, 0.5);
  EXPECT_DOUBLE_EQ(g.y, -0.5);
  // inside the sphere z = sqrt(0.5 - m); outside scaled onto its rim
  const BallPoint in = MouseOnSphere({0.3, 0.4, 0, 0}, {}, 1.0);
  EXPECT_NEAR(in.z, std::sqrt(0.25), 1e-6);
  const BallPoint out = MouseOnSphere({0.6, 0.8, 0, 0}, {}, 1.0);
  EXPECT_NEAR(out.x, 0.6, 1e-6);
  EXPECT_NEAR(out.y, 0.8, 1e-6);
  EXPECT_EQ(out.z, 0);
}

TEST(ViewerArcball, DragsTurnAndDragsBackUndo) {
  const MeshState s = start();
  MeshState m = s;
  drag(m, 162, 162, 162, 162);
  EXPECT_LT(distance(m, s), 1e-9) << "a click does not turn";
  drag(m, 162, 162, 240, 162);
  EXPECT_GT(distance(m, s), 0.1) << "a drag to the right turns";
  const MeshState turned = m;
  drag(m, 240, 162, 162, 162);
  EXPECT_LT(distance(m, s), 1e-6) << "the drag back turns it back";
  // the next drag starts from the orientation the last one left
  drag(m, 162, 162, 240, 162);
  EXPECT_LT(distance(m, turned), 1e-6);
  // without a begun drag an update keeps the orientation
  MeshState idle = s;
  idle.v_now = ball_point(10, 10, 325, 325, false);
  Ball_Update(idle, false);
  EXPECT_LT(distance(idle, s), 1e-9);
}

}  // namespace
