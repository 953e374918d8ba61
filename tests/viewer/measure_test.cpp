// Three-point measurement: the right angle, the rotations of one spot
// against the beam, the rotation between two spots, and the restart.
#include <gtest/gtest.h>

#include "display/measure.hpp"

#include <cmath>
#include <string>

namespace {

using namespace viewer;

TEST(ViewerMeasure, AngleRotationsAndRestart) {
  MeasureGeometry g;
  g.image_height = 100;
  g.pixelsize = 0.1f;
  g.distance = 100;
  g.beam_x_mm = 5;
  g.beam_y_mm = 5;
  MeasureState st;
  EXPECT_EQ(add_point(st, 0, 0, g), "Point #1 (0.00,0.00)\n");
  add_point(st, 10, 0, g);
  const std::string angle = add_point(st, 10, 10, g);
  const auto at = angle.find("Angle = ");
  ASSERT_NE(at, std::string::npos) << angle;
  EXPECT_NEAR(std::stod(angle.substr(at + 8)), 90.0, 1e-4);
  // Three clicks on one spot: its direction against the beam. The spot at
  // row 49 of 100 is 50 rows up: (5, 5) mm, 1 mm left of and above the beam.
  g.beam_x_mm = 6;
  g.beam_y_mm = 4;
  add_point(st, 50, 49, g);
  add_point(st, 51, 49, g);
  const std::string same = add_point(st, 49, 49, g);
  EXPECT_NE(same.find("Horizontal Rotation = 0.573\nVertical Rotation   = -0.573\n"),
            std::string::npos)
      << same;
  // Two clicks on a spot, one 100 pixels to the right: atan(10 / 100).
  add_point(st, 20, 20, g);
  add_point(st, 21, 20, g);
  const std::string rot = add_point(st, 120.5, 20, g);
  EXPECT_NE(rot.find("Horizontal Rotation = 5.711\nVertical Rotation   = 0.000\n"),
            std::string::npos)
      << rot;
  EXPECT_EQ(add_point(st, 1, 1, g), "Point #1 (1.00,1.00)\n");
}

// Three points on one line make a straight angle, whatever the rounding of
// the single-precision distances does to the cosine (near -1 the arc cosine
// turns a rounding of 1e-7 into a tenth of a degree).
TEST(ViewerMeasure, PointsOnALineGiveAStraightAngle) {
  MeasureGeometry g;
  g.image_height = 1000;
  g.pixelsize = 0.1f;
  g.distance = 100;
  MeasureState st;
  int nan = 0;
  for (int a = 3; a < 80; ++a)
    for (int b = 3; b < 80; b += 7) {
      add_point(st, 0, 0, g);
      add_point(st, a, 2 * a, g);
      const std::string out = add_point(st, a + b, 2 * (a + b), g);
      const auto at = out.find("Angle = ");
      ASSERT_NE(at, std::string::npos) << out;
      const double deg = std::stod(out.substr(at + 8));
      if (std::isnan(deg)) ++nan;
      else
        EXPECT_NEAR(deg, 180.0, 0.2) << a << " " << b;
    }
  EXPECT_EQ(nan, 0);
}

}  // namespace
