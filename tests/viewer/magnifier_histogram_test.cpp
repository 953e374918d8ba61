// The magnified region's histogram: the region's pixels only, those
// outside the image counted as 0.
#include "display/magnifier_histogram.hpp"

#include <gtest/gtest.h>

#include "display/viewer_state.hpp"

namespace {

using viewer::ViewerContext;

TEST(ViewerMagnifierHistogram, CountsTheRegionOnly) {
  ViewerContext ctx;
  ctx.img.image_width = 20;
  ctx.img.image_height = 10;
  ctx.mar.data.assign(200, 7);
  for (int y = 2; y < 5; ++y)
    for (int x = 3; x < 7; ++x) ctx.mar.data[y * 20 + x] = 300;  // a 4 x 3 block
  struct Case {
    int x, y, w, h;
    int at300, at7, at0;
  } cases[] = {
      {3, 2, 4, 3, 12, 0, 0},     // the block itself
      {2, 1, 6, 5, 12, 18, 0},    // the block with a frame of background
      {-2, -1, 6, 4, 1, 11, 12},  // over the corner: 12 cells outside count as 0
  };
  for (const Case& c : cases) {
    ctx.mag.magnification_x = c.x;
    ctx.mag.magnification_y = c.y;
    ctx.mag.magnification_width = c.w;
    ctx.mag.magnification_height = c.h;
    ASSERT_GE(viewer::magnifier_histogram(ctx), 0) << c.x << "," << c.y;
    EXPECT_TRUE(ctx.hist.showing_magnifier);
    const auto& h = ctx.hist.hist_data();
    EXPECT_EQ(h[300], c.at300) << c.x << "," << c.y;
    EXPECT_EQ(h[7], c.at7) << c.x << "," << c.y;
    EXPECT_EQ(h[0], c.at0) << c.x << "," << c.y;
    EXPECT_EQ(ctx.hist.ihist_data[300], 0) << "the image histogram stays as it was";
  }
  ctx.mag.magnification_width = 0;
  EXPECT_EQ(viewer::magnifier_histogram(ctx), -1) << "an empty region";
}

}  // namespace
