// The server-free core of the image object: coordinate mappings for all 64
// scan x view pairs, and the renderer against a level formula computed here
// from an asymmetric ramp, for every orientation, at binning 1, binning 2
// (averaged and centre pixel) and zoom 2.
#include <gtest/gtest.h>

#include <set>

#include "image.hpp"
#include "qmv_ramp.hpp"

namespace {

using namespace qmv;
using namespace qmv_test;

// Two routes from a screen position to a stored value are compared: the direct one through the
// composed orientation, and the one that first goes to caller coordinates by the view and then to
// storage by the scan. They have to meet at the same column and row for each of the 64 pairs. The
// unequal extents make an exchange of rows and columns show up.
TEST(QmvMapping, ScreenToStorageAgreesWithCallerToStorageForAll64Pairs) {
  const int E1 = 7, E2 = 5;  // rows, values per row: not square
  for (int scan = 1; scan <= 8; ++scan)
    for (int view = 1; view <= 8; ++view) {
      int o = qmv_compose_orientation(scan, view);
      // Composed orientations 1 to 4 keep the stored axes, so the screen is 5 wide and 7 high; 5
      // to 8 exchange them, giving 7 by 5.
      int W = o <= 4 ? E2 : E1, H = o <= 4 ? E1 : E2;
      for (int X = 1; X <= W; ++X)
        for (int Y = 1; Y <= H; ++Y) {
          int p, q, a, b, col, row, X2, Y2;
          qmv_screen_to_store(o, 1, W, H, X, Y, p, q);
          qmv_screen_to_user(view, 1, W, H, X, Y, a, b);
          caller_to_store(scan, E1, E2, a, b, col, row);
          ASSERT_EQ(p, col) << "scan " << scan << " view " << view << " X " << X << " Y " << Y;
          ASSERT_EQ(q, row) << "scan " << scan << " view " << view << " X " << X << " Y " << Y;
          // The way back is checked too: caller to screen has to undo the view, and storage to
          // caller, below, has to undo the scan.
          qmv_user_to_screen(view, 1, W, H, a, b, X2, Y2);
          ASSERT_EQ(X2, X) << "scan " << scan << " view " << view;
          ASSERT_EQ(Y2, Y) << "scan " << scan << " view " << view;
          int a2, b2;
          qmv_store_to_user(scan, 1, E1, E2, p, q, a2, b2);
          ASSERT_EQ(a2, a);
          ASSERT_EQ(b2, b);
        }
    }
}

TEST(QmvMapping, CompositionTableCorners) {
  EXPECT_EQ(qmv_compose_orientation(5, 3), 3);  // scan 5 is the identity
  EXPECT_EQ(qmv_compose_orientation(1, 1), 5);
  EXPECT_EQ(qmv_compose_orientation(1, 2), 6);  // the display's scan 1, view 2
  EXPECT_EQ(qmv_compose_orientation(8, 8), 5);
  EXPECT_EQ(qmv_compose_orientation(0, 9), 5);  // out of range taken as 1
}

// A negative binning asks for the centre pixel of each block, a positive one for the block's
// average.
struct Case {
  int scan, view, binning, zoom;
};

class RenderTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderTest, ImageAreaEqualsLevelFormula) {
  const Case c = GetParam();
  auto px = ramp();
  ImageRecord r;
  ImageArgs a;
  a.pixels = px.data();
  a.pixel_type = 2;
  a.extent1 = kE1;
  a.extent2 = kE2;
  a.row_pitch = kE2;
  a.section_x = 11;
  a.section_y = 23;
  a.section_width = 300;
  a.section_height = 200;
  a.binning = c.binning;
  a.scan_orientation = c.scan;
  a.view_orientation = c.view;
  a.value_min = 0;
  a.value_max = 63;
  a.disp_min = 0;
  a.disp_max = 63;
  qmv_image_setup(r, a);
  // With each level mapped to its own number, the bytes of the rendered image are the levels
  // themselves and can be compared with the formula directly.
  for (int i = 0; i < 64; ++i) r.level_pixels[static_cast<size_t>(i)] = static_cast<unsigned long>(i);
  ++r.level_generation;
  qmv_image_buffers(r, 8, 0);
  r.zoom = c.zoom;
  qmv_image_render(r);
  const int t = std::abs(c.binning), z = c.zoom;
  // Views 5 to 8 exchange the section's sides, so binning 2 gives 150 x 100 or 100 x 150. Zoom
  // does not change the size of the area, so at zoom 2 only part of the section fits.
  ASSERT_EQ(r.disp_width, (c.view <= 4 ? 300 : 200) / t);
  ASSERT_EQ(r.disp_height, (c.view <= 4 ? 200 : 300) / t);
  std::set<std::pair<int, int>> shown;
  for (int sy = 0; sy < r.disp_height; ++sy)
    for (int sx = 0; sx < r.disp_width; ++sx) {
      // Caller coordinates are collected only where one screen pixel stands for one stored pixel;
      // binned or zoomed, the one-to-one count below would not hold.
      if (t == 1 && z == 1) {
        int a1, b1;
        qmv_screen_to_user(c.view, 1, r.oriented_width, r.oriented_height, sx + r.origin_x, sy + r.origin_y, a1, b1);
        shown.insert({a1, b1});
      }
      // Rows are stepped by bytes_per_line, not disp_width, since an image row may be padded.
      ASSERT_EQ(r.ximage_data[static_cast<size_t>(sy) * r.bytes_per_line + sx], expected_level(r, px, sx, sy))
          << "scan " << c.scan << " view " << c.view << " at " << sx << "," << sy;
    }
  if (t == 1 && z == 1) {
    // Exactly the caller's section is shown.
    ASSERT_EQ(shown.size(), 300u * 200u);
    // The set is ordered by first and then second coordinate, so its ends are opposite corners of
    // the section: 11 + 300 - 1 = 310 and 23 + 200 - 1 = 222.
    EXPECT_EQ(shown.begin()->first, 11);
    EXPECT_EQ(shown.begin()->second, 23);
    EXPECT_EQ(shown.rbegin()->first, 310);
    EXPECT_EQ(shown.rbegin()->second, 222);
  }
}

// Scan 5 is the identity, so those cases test the view alone; the scan 1 cases add a real
// composition.
std::vector<Case> cases() {
  std::vector<Case> v;
  for (int view = 1; view <= 8; ++view) {
    v.push_back({5, view, 1, 1});
    v.push_back({5, view, 2, 1});
    v.push_back({5, view, -2, 1});
    v.push_back({5, view, 1, 2});
    v.push_back({1, view, 1, 1});
  }
  v.push_back({1, 2, 2, 1});
  v.push_back({1, 2, -2, 1});
  v.push_back({1, 2, 1, 2});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Orientations, RenderTest, ::testing::ValuesIn(cases()));

TEST(QmvRender, LevelFormulaAndOverflowGuard) {
  EXPECT_EQ(qmv_level(0, 0, 64), 0);
  EXPECT_EQ(qmv_level(64, 0, 64), 63);
  // 32 * 63 / 64 is 31.5, which is cut to 31.
  EXPECT_EQ(qmv_level(32, 0, 64), 31);
  // t = 3 with value_max 300000000: the centre pixel is shown, not the mean.
  std::vector<std::int32_t> px(9 * 9, 0);
  // Nine values of 300000000 add up to 2700000000, beyond a signed 32-bit integer. The other eight
  // pixels of the block are 0, so a mean would come out near level 7, while the centre pixel gives
  // 63.
  px[4 * 9 + 4] = 300000000;  // centre of the middle block
  ImageRecord r;
  ImageArgs a;
  a.pixels = px.data();
  a.pixel_type = 3;
  a.extent1 = a.extent2 = a.row_pitch = 9;
  a.section_width = a.section_height = 9;
  a.binning = 3;
  a.scan_orientation = 5;
  a.value_max = 300000000;
  a.disp_max = 300000000;
  qmv_image_setup(r, a);
  for (int i = 0; i < 64; ++i) r.level_pixels[static_cast<size_t>(i)] = static_cast<unsigned long>(i);
  ++r.level_generation;
  qmv_image_buffers(r, 8, 0);
  qmv_image_render(r);
  EXPECT_EQ(r.ximage_data[static_cast<size_t>(1) * r.bytes_per_line + 1], 63);
}

TEST(QmvRender, CreationNormalisation) {
  struct {
    int type, stored, decoder;
  } types[] = {{0, 1, 0}, {9, 1, 0}, {2, 2, 0}, {5, 4, 5}, {7, 4, 7}};
  // Types 0 and 9 fall back to 1. Types 5 and 7 are both stored as 4, and decoder_kind keeps which
  // of them was asked for.
  for (auto t : types) {
    ImageRecord r;
    ImageArgs a;
    a.pixel_type = t.type;
    a.extent1 = a.extent2 = 100;
    a.section_width = a.section_height = 100;
    qmv_image_setup(r, a);
    EXPECT_EQ(r.pixel_type, t.stored) << t.type;
    EXPECT_EQ(r.decoder_kind, t.decoder) << t.type;
  }
  ImageRecord r;
  ImageArgs a;
  a.extent1 = 1000;
  a.extent2 = 1000;
  a.section_width = 1000;
  a.section_height = 700;
  a.binning = 2;
  a.view_orientation = 5;
  a.value_min = 10;
  a.value_max = 10;
  a.disp_min = 5;
  a.disp_max = 5;
  a.grey_step = 5000;
  a.overlay_sets = 3;
  qmv_image_setup(r, a);
  // View 5 exchanges the sides before binning: 700 / 2 = 350 wide and 1000 / 2 = 500 high.
  EXPECT_EQ(r.disp_width, 350);
  EXPECT_EQ(r.disp_height, 500);
  // An empty range is widened by one, so 10..10 becomes 10..11, and the display range 5..5 ends up
  // inside it. Minimum and maximum therefore differ when levels are scaled.
  EXPECT_EQ(r.value_max, 11);
  EXPECT_EQ(r.disp_min, 10);
  EXPECT_EQ(r.disp_max, 11);
  EXPECT_EQ(r.grey_step, 1024);
  EXPECT_EQ(r.overlay_sets, 1);
  ImageRecord r2;
  a.binning = -3;
  qmv_image_setup(r2, a);
  EXPECT_EQ(r2.binning, 3);
  EXPECT_EQ(r2.average_flag, 0);
  ImageRecord r3;
  a.binning = 0;  // counts as 1
  qmv_image_setup(r3, a);
  EXPECT_EQ(r3.binning, 1);
}

TEST(QmvRender, DecodersAndRandom) {
  EXPECT_EQ(qmv_decode_over8(-1), 8);
  // The offset decoders add 32768 before scaling, so -32768 gives 0 and -1 gives 32767 steps.
  EXPECT_EQ(qmv_decode_offset8(-1), 32767 * 8);
  EXPECT_EQ(qmv_decode_offset32(-1), 32767 * 32);
  // Negative values count on from 32768 in steps of 256: -1 gives 32768 itself and -32768 lies
  // 32767 steps higher. Values such as 100 pass unchanged.
  EXPECT_EQ(qmv_decode_shift256(-1), 32768);
  EXPECT_EQ(qmv_decode_over8(-32768), 32768 * 8);
  EXPECT_EQ(qmv_decode_offset8(-32768), 0);
  EXPECT_EQ(qmv_decode_shift256(-32768), 32768 + 32767 * 256);
  EXPECT_EQ(qmv_decode_shift256(100), 100);
  // The generator keeps its state between calls, so the three values below depend on this seed and
  // on their order.
  qmv_random_seed(1);
  EXPECT_EQ(qmv_random(), 16838);
  EXPECT_EQ(qmv_random(), 5758);
  EXPECT_EQ(qmv_random(), 10113);
  std::array<std::array<unsigned short, 3>, 64> c{};
  qmv_colour_ramp(1000, c);
  EXPECT_EQ(c[0][0], 57333);
  EXPECT_EQ(c[0][2], 33333);
  EXPECT_EQ(c[16][0], 53600);
  EXPECT_EQ(c[16][1], 37600);
  EXPECT_EQ(c[63][2], 40133);
}

// Zoom to a dragged band: the binning and zoom reached for a wanted gain.
TEST(QmvZoom, StepsToTheBandsGain) {
  // The gain s is the old binning over the new one, times the new zoom over the old one. In these
  // rows binning goes down to 1 before zoom grows.
  struct Row {
    float s;
    bool dithered;
    int binning, zoom, want_binning, want_zoom;
  };
  const Row rows[] = {
      {5.0f, false, 3, 1, 1, 1},   // 100 x 50 band of a 500 x 500 area: 3 -> 2 -> 1, zoom 2 would give 6
      {5.0f, false, 1, 1, 1, 5},   // the same band at binning 1: zoom 2, 3, 4, 5
      {1.2f, false, 4, 1, 3, 1},   // one binning step at least (gain 4/3 > 1.2)
      {0.5f, false, 1, 1, 1, 2},   // one zoom step at least
      {10.0f, true, 1, 1, 1, 12},  // one-bit screen: zoom 10 becomes 12
      {8.0f, true, 1, 1, 1, 8},    // 8 stays
      {3.0f, false, 1, 2, 1, 6},   // a second zoom from 2: gains 1.5, 2, 2.5, 3 (zoom 3, 4, 5, 6)
  };
  for (const Row& r : rows) {
    // The steps change b and z in place; working on copies keeps the starting values for the
    // failure messages.
    int b = r.binning, z = r.zoom;
    qmv_zoom_steps(r.s, r.dithered, b, z);
    EXPECT_EQ(b, r.want_binning) << r.s << " from " << r.binning << "/" << r.zoom;
    EXPECT_EQ(z, r.want_zoom) << r.s << " from " << r.binning << "/" << r.zoom;
  }
}

TEST(QmvOverlayPlacement, ScreenOffsetAndBands) {
  // Negative offsets round down, not towards zero: -1 at binning 2 gives -1, where plain integer
  // division would give 0 and move a point outside the area onto its first pixel.
  EXPECT_EQ(qmv_image_screen_offset(-1, 2, 1), -1);
  EXPECT_EQ(qmv_image_screen_offset(-2, 2, 1), -1);
  EXPECT_EQ(qmv_image_screen_offset(-3, 2, 1), -2);
  EXPECT_EQ(qmv_image_screen_offset(5, 2, 1), 2);
  EXPECT_EQ(qmv_image_screen_offset(5, 1, 4), 20);
  ImageRecord r;
  r.disp_height = 640;
  Symbol a, b;
  a.sy = 0;
  b.sy = 639;
  r.symbols = {a, b};
  qmv_image_rebuild_bands(r);
  // Entries k and k + 1 bound the symbols of band k: band 0 holds index 0, and band 62 holds index
  // 1, the symbol on the last row. Entry 63 is the end mark, equal to the symbol count.
  EXPECT_EQ(r.symbol_band_start[0], 0);
  EXPECT_EQ(r.symbol_band_start[1], 1);
  EXPECT_EQ(r.symbol_band_start[62], 1);
  EXPECT_EQ(r.symbol_band_start[63], 2);
}

}  // namespace
