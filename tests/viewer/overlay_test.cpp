// The shapes of the marks over the image and the magnifier: the digital
// line, the profile band's outline, and the outline and mask of a glyph.
#include "display/overlay.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using viewer::Point16;
using viewer::Segment;

TEST(ViewerOverlay, DigitalLinesIncludeBothEnds) {
  struct Case {
    int x1, y1, x2, y2;
    std::vector<Point16> want;
  };
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {5, 5, 5, 5, {{5, 5}}},
      {2, 0, 0, 3, {{2, 0}, {1, 1}, {1, 2}, {0, 3}}},
      {3, 2, 0, 2, {{3, 2}, {2, 2}, {1, 2}, {0, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<Point16> pts{{9, 9}};  // points are appended
    EXPECT_EQ(viewer::digline(c.x1, c.y1, c.x2, c.y2, pts), static_cast<int>(c.want.size()));
    std::vector<Point16> want{{9, 9}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(pts, want) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
  }
}

TEST(ViewerOverlay, WideLinesAreTheOutlineOfTheirBand) {
  // up to 2 pixels one line
  EXPECT_EQ(viewer::xline_segments(1, 2, 30, 40, 2), (std::vector<Segment>{{1, 2, 30, 40}}));
  // a horizontal band of width 5: sides 4 apart (half width 2), two caps
  EXPECT_EQ(viewer::xline_segments(10, 20, 50, 20, 5),
            (std::vector<Segment>{
                {10, 18, 50, 18}, {10, 22, 50, 22}, {10, 18, 10, 22}, {50, 18, 50, 22}}));
  // a vertical one of width 3
  EXPECT_EQ(viewer::xline_segments(7, 0, 7, 9, 3),
            (std::vector<Segment>{{6, 0, 6, 9}, {8, 0, 8, 9}, {6, 0, 8, 0}, {6, 9, 8, 9}}));
  // a diagonal band: both sides run with the line, about 4 apart
  const auto d = viewer::xline_segments(100, 100, 130, 130, 5);
  ASSERT_EQ(d.size(), 4u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(d[k].x2 - d[k].x1, 30, 1);
    EXPECT_NEAR(d[k].y2 - d[k].y1, 30, 1);
  }
  const int gx = d[1].x1 - d[0].x1, gy = d[1].y1 - d[0].y1;
  EXPECT_EQ(gx, -gy);
  EXPECT_GE(gx * gx + gy * gy, 8);
  EXPECT_LE(gx * gx + gy * gy, 18);
}

// The outlined readout redraws a line from its first changed character,
// which starts where the cells before it end ("^" is half a cell).
TEST(ViewerOverlay, ChangedTailOfAnOutlinedLine) {
  struct Case {
    const char *was, *now;
    std::size_t from;
    int x;  // where the tail starts, cells of 8
  } cases[] = {
      {"I: 123 [1.0], 3.25^A", "I: 1234 [1.0], 3.25^A", 6, 48},
      {"I: 1234 [1.0], 3.25^A", "I: 1235 [1.0], 3.25^A", 6, 48},
      {"3.25^A", "3.25^A", 6, 44},
      {"", "Pixel: 1,2", 0, 0},
      {"Pixel: 10,2", "Pixel: 1,2", 8, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewer::first_difference(c.was, c.now), c.from) << c.was << " -> " << c.now;
    EXPECT_EQ(viewer::outline_offset(c.now, c.from, 8), c.x) << c.now;
  }
}

TEST(ViewerOverlay, GlyphOutlineUsesDiagonalsOnlyInWideCells) {
  // one lit pixel in the middle of a 5 x 5 and of a 21 x 5 cell
  for (const int w : {5, 21}) {
    std::vector<std::uint8_t> glyph(static_cast<std::size_t>(w) * 5, 0), outline, mask;
    const int cx = w / 2;
    glyph[2 * w + cx] = 1;
    viewer::outline_glyph(glyph, w, 5, outline, mask);
    int n = 0;
    for (auto v : outline) n += v;
    EXPECT_EQ(n, w >= 20 ? 8 : 4) << w;
    EXPECT_EQ(outline[1 * w + cx], 1);
    EXPECT_EQ(outline[1 * w + cx + 1], w >= 20 ? 1 : 0);
    EXPECT_EQ(outline[2 * w + cx], 0);
    EXPECT_EQ(mask[2 * w + cx], 1);
    int m = 0;
    for (auto v : mask) m += v;
    EXPECT_EQ(m, n + 1);
  }
  // edge pixels count their clamped neighbour: a lit left column makes the
  // next column outline, and nothing is read outside the cell
  std::vector<std::uint8_t> glyph(3 * 3, 0), outline, mask;
  for (int y = 0; y < 3; ++y) glyph[y * 3] = 1;
  viewer::outline_glyph(glyph, 3, 3, outline, mask);
  EXPECT_EQ(outline, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 0, 0, 1, 0}));
}

}  // namespace
