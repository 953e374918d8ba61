// Background subtraction: known answers on flat images with a spot, the
// restoring 0 %, the idempotent application from the kept original, and
// the refused sizes.
#include <gtest/gtest.h>

#include <vector>

#include "display/viewer_state.hpp"
#include "formats/background.hpp"

namespace {

using namespace viewer;

MarImage flat_with_spot(int w, int h, int level, int x, int y, int value) {
  MarImage m;
  m.total_pixels_x = w;
  m.total_pixels_y = h;
  m.data.assign(static_cast<std::size_t>(w) * h, level);
  m.data[static_cast<std::size_t>(y) * w + x] = value;
  return m;
}

TEST(ViewerBackground, HalfOfFiftyOneUnderAHundred) {
  BackgroundWork w;
  std::vector<std::string> msg;
  // Local: trunc(100 - 25.5 + 0.5) = 75; radial: trunc(100 - 25.5) = 74.
  MarImage a = flat_with_spot(200, 200, 51, 150, 100, 100);
  ASSERT_TRUE(apply_background(a, w, 0, 0.5, 1, 100, 100, nullptr, msg));
  EXPECT_EQ(a.data[100 * 200 + 150], 75);
  EXPECT_EQ(a.data[0], 26);  // trunc(51 - 25.5 + 0.5)
  MarImage b = flat_with_spot(200, 200, 51, 150, 100, 100);
  ASSERT_TRUE(apply_background(b, w, 1, 0.5, 1, 100, 100, nullptr, msg));
  EXPECT_EQ(b.data[100 * 200 + 150], 74);
  // Background modes: local writes 0 into masked pixels, radial its level.
  MarImage c = flat_with_spot(200, 200, 51, 10, 10, 0);
  ASSERT_TRUE(apply_background(c, w, 0, 1, 0, 100, 100, nullptr, msg));
  EXPECT_EQ(c.data[10 * 200 + 10], 0);
  EXPECT_EQ(c.data[50 * 200 + 50], 51);
  MarImage d = flat_with_spot(200, 200, 51, 10, 10, 0);
  ASSERT_TRUE(apply_background(d, w, 1, 1, 0, 100, 100, nullptr, msg));
  EXPECT_EQ(d.data[10 * 200 + 10], 51);
}

TEST(ViewerBackground, RadialSumsOfLargeValues) {
  // Rings of up to a few hundred pixels of 10^9 each: their sums pass 2^32
  // by far and the level must still be the value; a masked pixel (0) stays
  // out of its ring and gives 0 when subtracted.
  BackgroundWork w;
  std::vector<std::string> msg;
  MarImage a = flat_with_spot(120, 90, 1000000000, 70, 40, 0);
  ASSERT_TRUE(apply_background(a, w, 1, 1, 0, 60, 45, nullptr, msg));
  EXPECT_EQ(a.data[0], 1000000000);
  EXPECT_EQ(a.data[89 * 120 + 119], 1000000000);
  EXPECT_EQ(a.data[40 * 120 + 70], 1000000000);
  MarImage b = flat_with_spot(120, 90, 1000000000, 70, 40, 0);
  ASSERT_TRUE(apply_background(b, w, 1, 0.5, 1, 60, 45, nullptr, msg));
  EXPECT_EQ(b.data[0], 500000000);
  EXPECT_EQ(b.data[40 * 120 + 70], 0);
}

TEST(ViewerBackground, ZeroRestoresAndTwiceEqualsOnce) {
  BackgroundWork w;
  std::vector<std::string> msg;
  MarImage m = flat_with_spot(97, 61, 40, 30, 20, 900);
  for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] += static_cast<int>(i % 13);
  const auto original = m.data;
  const std::vector<std::int32_t> file_bg(m.data.size(), 7);
  for (int method : {0, 1, 2}) {
    ASSERT_TRUE(apply_background(m, w, method, 0.8, 1, 48, 30, &file_bg, msg)) << method;
    const auto once = m.data;
    EXPECT_NE(once, original);
    ASSERT_TRUE(apply_background(m, w, method, 0.8, 1, 48, 30, &file_bg, msg));
    EXPECT_EQ(m.data, once) << method;
    ASSERT_TRUE(apply_background(m, w, method, 0, 1, 48, 30, &file_bg, msg));
    EXPECT_EQ(m.data, original) << method;
  }
}

TEST(ViewerBackground, RefusedSizesLeaveTheImage) {
  BackgroundWork w;
  std::vector<std::string> msg;
  for (const auto& [width, height] : {std::pair{2561, 40}, std::pair{19, 100}, std::pair{100, 19}}) {
    MarImage m = flat_with_spot(width, height, 10, 0, 0, 10);
    const auto before = m.data;
    EXPECT_FALSE(apply_background(m, w, 0, 0.5, 1, 0, 0, nullptr, msg)) << width;
    ASSERT_EQ(msg.size(), 1u);
    EXPECT_EQ(m.data, before);
  }
  // 20 pixels (two nodes) is enough.
  MarImage ok = flat_with_spot(20, 20, 10, 0, 0, 10);
  EXPECT_TRUE(apply_background(ok, w, 0, 0.5, 1, 0, 0, nullptr, msg));
  // Radial: a beam at (-1, -1) on 4000 x 4000 is too far from the far corner.
  MarImage big = flat_with_spot(4000, 4000, 10, 0, 0, 10);
  EXPECT_FALSE(apply_background(big, w, 1, 0.5, 1, -1, -1, nullptr, msg));
  ASSERT_EQ(msg.size(), 4u);
  EXPECT_EQ(msg[1], "MAX_RAD = 4096");
  EXPECT_EQ(msg[2], "Image = 4000 x 4000 pixels");
}


// "Displayed" starts from what is shown: twice subtracts twice, while the
// original stays kept for the next "Original".
TEST(ViewerBackground, DisplayedAccumulatesOriginalDoesNot) {
  BackgroundWork w;
  std::vector<std::string> msg;
  MarImage m = flat_with_spot(60, 40, 100, 10, 10, 1000);
  const std::vector<std::int32_t> bg(60 * 40, 40);
  ASSERT_TRUE(apply_background(m, w, 2, 0.5, 1, 0, 0, &bg, msg, true));
  ASSERT_TRUE(apply_background(m, w, 2, 0.5, 1, 0, 0, &bg, msg, true));
  EXPECT_EQ(m.data[5], 60);              // 100 - 20 - 20
  EXPECT_EQ(m.data[10 * 60 + 10], 960);  // 1000 - 20 - 20
  ASSERT_TRUE(apply_background(m, w, 2, 0.5, 1, 0, 0, &bg, msg));
  EXPECT_EQ(m.data[5], 80);
}

// Missing cells of the local grid: a cell of -1 takes the mean of its
// neighbours above 1 with the indices clamped into the grid (so at a corner
// the row and column neighbours count twice); zeros before the first and
// after the last non-zero cell of a row take that cell's value.
TEST(ViewerBackground, FixEdgeFillsMissingCells) {
  std::vector<double> corner = {-1, 10, 1,  //
                                20, 40, 1};
  fix_edge(corner.data(), 3, 2);
  EXPECT_DOUBLE_EQ(corner[0], (10 + 10 + 20 + 20 + 40) / 5.0);
  std::vector<double> row = {0, 0, 5, 0, 7, 0};
  fix_edge(row.data(), 6, 1);
  EXPECT_EQ(row, (std::vector<double>{5, 5, 5, 0, 7, 7}));
  // A block holding one 0 is missing and takes its neighbours' level: the
  // flat background comes back everywhere, also in the last row and column
  // of cells, which no block fills when the size is no multiple of 19.
  BackgroundWork w;
  std::vector<std::string> msg;
  for (int side : {57, 58}) {
    MarImage m = flat_with_spot(side, side, 51, 5, 5, 0);
    m.data[30 * side + 30] = 0;
    ASSERT_TRUE(apply_background(m, w, 0, 1, 0, 0, 0, nullptr, msg)) << side;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const bool masked = (x == 5 && y == 5) || (x == 30 && y == 30);
        ASSERT_EQ(m.data[y * side + x], masked ? 0 : 51) << side << " " << x << "," << y;
      }
  }
  // The radial method takes a 2561-pixel-wide image with the beam near its
  // middle.
  MarImage wide = flat_with_spot(2561, 30, 51, 0, 0, 51);
  EXPECT_TRUE(apply_background(wide, w, 1, 1, 0, 1280, 15, nullptr, msg));
  EXPECT_EQ(wide.data[15 * 2561 + 2000], 51);
}

}  // namespace
