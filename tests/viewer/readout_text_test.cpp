// The readout's three lines and their places over the image window.
#include "display/readout_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using viewer::readout_lines;
using viewer::readout_positions;

TEST(ViewerReadoutText, SigmaDecimalsFollowIntensityAndSigma) {
  struct Case {
    int intensity;
    double sigma;
    const char* line1;
  } cases[] = {{99999, 25, "I: 99999 [25.0], 3.25 A"},
               {100000, 25, "I: 100000 [25], 3.25 A"},
               {100000, 9.5, "I: 100000 [9.5], 3.25 A"},
               {123, 0.04, "I: 123 [0.0], 3.25 A"}};
  for (const Case& c : cases) {
    const auto l = readout_lines(c.intensity, c.sigma, 3.25, 0, 0, 1, 2);
    EXPECT_EQ(l[0], c.line1) << c.intensity << " " << c.sigma;
  }
  // outlined text writes the Angstrom sign after half a cell
  EXPECT_EQ(readout_lines(100000, 25, 3.25, 0, 0, 1, 2, true)[0], "I: 100000 [25], 3.25^A");
  EXPECT_EQ(readout_lines(123, 0.04, 3.25, 0, 0, 1, 2, true)[0], "I: 123 [0.0], 3.25^A");
  const auto l = readout_lines(7, 1, 0, 12.34, -5.06, 1024, 3);
  EXPECT_EQ(l[0], "I: 7 [1.0], --- A") << "on the beam centre";
  EXPECT_EQ(readout_lines(7, 1, 0, 0, 0, 1, 2, true)[0], "I: 7 [1.0], ---^A");
  EXPECT_EQ(l[1], "   Mm: 12.3,-5.1");
  EXPECT_EQ(l[2], "Pixel: 1024,3");
}

TEST(ViewerReadoutText, PlacesInsideTheVisibleArea) {
  const std::array<int, 3> w = {150, 110, 100};
  struct Case {
    int window_h, xpos, ypos, width, height;
    std::array<int, 3> x, y;
  } cases[] = {
      // area = window (600 x 600), ascent 10: top line at 20 (ascent + 10),
      // line 2 at 600 - 35, line 3 at 600 - 20
      {600, 0, 0, 600, 600, {5, 5, 5}, {20, 565, 580}},
      // area scrolled by (100, 50) in a smaller window: 5 px from the visible edge
      {400, -100, -50, 1000, 1000, {105, 105, 105}, {60, 415, 430}},
      // an area shorter than the window: lines 2 and 3 at its own bottom
      {600, 0, 0, 300, 200, {5, 5, 5}, {20, 165, 180}},
      // a narrow area: the left edge comes in to width - w - 10, but never below 5
      {600, -200, 0, 240, 600, {80, 120, 130}, {20, 565, 580}},
  };
  for (const Case& c : cases) {
    const auto p = readout_positions(10, w, c.window_h, c.xpos, c.ypos, c.width, c.height);
    EXPECT_EQ(p.x, c.x) << c.window_h << " " << c.xpos << " " << c.width;
    EXPECT_EQ(p.y, c.y) << c.window_h << " " << c.ypos << " " << c.height;
  }
}

}  // namespace
