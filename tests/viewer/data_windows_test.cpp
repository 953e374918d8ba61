// The data-side windows without a server: where the spot list is drawn on
// the image and the magnifier, the prediction window's arrows and unit
// conversions, and the save window's text files, path and file name.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "display/mapping.hpp"
#include "display/viewer_state.hpp"
#include "formats/data_state.hpp"
#include "formats/save_text.hpp"
#include "spots/overlay.hpp"
#include "spots/pred_controls.hpp"

namespace {

using namespace viewer;

SpotState lrp_list() {
  SpotState s;
  read_lrp("10 20\n30 40\n50 60\n", s.reflection);
  s.prediction_format = 1;
  s.predictions_loaded = s.show_predictions = 1;
  return s;
}

TEST(ViewerOverlay, ImageBoxesFollowScaleAndOffset) {
  ViewerContext ctx;
  ctx.img.pixelsize = 0.1f;
  ctx.disp.image_xpos = 5;
  ctx.disp.image_ypos = 7;
  const SpotState s = lrp_list();
  Overlay o;
  ctx.disp.scale_factor = 1;
  image_overlay(ctx, s, -1, o);
  ASSERT_EQ(o.boxes.size(), 3u);
  // 7 x 7 boxes from x - 3, y - 3 (integer half side), no circle (no ellipse)
  EXPECT_EQ(o.boxes[1].x, 30 - 3 + 5);
  EXPECT_EQ(o.boxes[1].y, 40 - 3 + 7);
  EXPECT_EQ(o.boxes[1].w, 7);
  EXPECT_TRUE(o.circles.empty());
  // the automatic scale is stored negative; the size follows |scale|
  ctx.disp.scale_factor = -0.5f;
  image_overlay(ctx, s, 2, o);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].x, 24 + 5);  // irint(0.5 * 47) = 24 (half away from zero)
  EXPECT_EQ(o.boxes[0].w, 4);       // irint(3.5)
}

TEST(ViewerOverlay, GenerateListDrawnInThreePassesAndEllipseCircles) {
  ViewerContext ctx;
  ctx.disp.scale_factor = 1;
  ctx.img.pixelsize = 0.1f;
  SpotState s;
  s.prediction_format = 5;
  s.reflection.reset(7);
  auto add = [&](float x, int partial, int overlap) {
    SpotEntry e;
    e.x = x;
    e.y = 50;
    e.partial_flag = partial;
    e.overlap_flag = overlap;
    s.reflection.entries.push_back(e);
  };
  add(10, 0, 1);  // overlapped (and partial)
  add(20, 1, 0);  // partial
  add(30, 0, 0);  // full
  add(40, 1, 1);
  // a ".x" spot ellipse of 0.5 + 0.5 mm at 0.1 mm: radius irint(5 - 1) = 4
  s.reflection.spot_ellipse = {0.5f, 0.5f, 0};
  Overlay o;
  image_overlay(ctx, s, -1, o);
  ASSERT_EQ(o.boxes.size(), 4u);
  const int want_x[] = {30, 20, 10, 40}, want_c[] = {0, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.boxes[i].x, want_x[i] - 3) << i;
    EXPECT_EQ(o.boxes[i].colour, want_c[i]) << i;
  }
  ASSERT_EQ(o.circles.size(), 4u);
  EXPECT_EQ(o.circles[0].x, 30 - 4);
  EXPECT_EQ(o.circles[0].w, 8);
  // an empty raster side falls back to 28 x 28
  s.reflection.raster_nx = 0;
  image_overlay(ctx, s, 0, o);
  EXPECT_EQ(o.boxes[0].w, 28);
}

TEST(ViewerOverlay, MagnifierMarksOnlyForVisibleSpots) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 200;
  ctx.mag.magnification = 8;
  ctx.mag.mag_xpos = 120;
  ctx.mag.mag_ypos = 130;
  SpotState s = lrp_list();
  s.reflection.entries.clear();
  read_lrp("10 20\n120 130\n", s.reflection);
  // a raster whose only spot cell is the centre one: a four-sided outline
  s.reflection.raster.assign(49, 1);
  s.reflection.raster[24] = 2;
  Overlay o;
  magnifier_overlay(ctx, s, -1, o);
  // the magnifier of 325 pixels at 8x shows about 40 pixels: only the
  // spot at (120, 130) lies in it (the other is far more than a box away)
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].w, 56);
  EXPECT_EQ(o.line_width, 2);
  ASSERT_EQ(o.crosses.size(), 1u);
  EXPECT_EQ(o.cross_size, 16);
  double cx, cy;
  mm_xy_to_xy(ctx, 120.5, 130.5, &cx, &cy);
  EXPECT_NEAR(o.crosses[0][0], cx, 0.5);
  // guard outline (no cell holds 0: none) and the spot cell's 4 sides
  int spot_segments = 0;
  for (const auto& g : o.segments) spot_segments += g.colour == 3;
  EXPECT_EQ(spot_segments, 4);
  EXPECT_EQ(o.segments.size(), 4u);
}

TEST(ViewerPredWindow, ArrowsStepFromTheStoredValues) {
  struct Case {
    int stored, field;
    bool up;
    int want;
  } counts[] = {{300, 300, true, 330}, {330, 330, true, 370}, {300, 300, false, 280},
                {10, 10, false, 10},   {0, 0, true, 10},      {300, 100, true, 310},
                {300, 1000, false, 290}};
  for (const Case& c : counts) {
    PeakSettings st;
    st.max_spots = c.stored;
    EXPECT_EQ(more_peaks(st, c.field, c.up), c.want) << c.stored << " " << c.field;
    EXPECT_EQ(st.max_spots, c.want);
  }
  struct Sigma {
    double stored;
    bool up;
    const char* want;
  } sigmas[] = {{5.0, true, "6.00"},  {1.0, true, "2.00"},  {999, true, "1000.00"},
                {5.0, false, "4.00"}, {6.0, false, "5.00"}, {4.5, false, "3.50"},
                {1.0, false, "1.00"}};
  for (const Sigma& c : sigmas) {
    PeakSettings st;
    st.isigma = c.stored;
    EXPECT_EQ(field_float_text(more_sigma(st, c.stored, c.up)), c.want) << c.stored;
  }
  PeakSettings st;
  EXPECT_EQ(min_spacing(st, 6, true), 7);
  EXPECT_EQ(min_spacing(st, 0, false), 0);
  // an empty field reads 0: down gives 1 for I/sigma
  st.isigma = 5;
  EXPECT_EQ(more_sigma(st, field_double(""), false), 1.0);
  EXPECT_EQ(field_double("-"), 0.0);
}

TEST(ViewerPredWindow, UnitsConvertThePositionBothWays) {
  ViewerContext ctx;
  ctx.img.image_width = ctx.img.image_height = 1000;
  ctx.img.pixelsize = 0.1f;
  ctx.img.data_format = 3;
  std::string x = "123.75", y = "200";
  // to millimetres from the integer pixel (the fraction is dropped)
  units_to_mm(ctx, x, y);
  double mx, my;
  pixel_to_mm(ctx, 123, 200, &mx, &my);
  char b[32];
  std::snprintf(b, sizeof b, "%1.2f", mx);
  EXPECT_EQ(x, b);
  units_to_pixels(ctx, x, y);
  EXPECT_EQ(x, "123");
  EXPECT_EQ(y, "200");
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ViewerSaveWindow, ProfileAndHistogramFiles) {
  LineStruct line;
  line.n = 3;
  line.x1 = 1;
  line.y1 = 2;
  line.x2 = 3;
  line.y2 = 4;
  line.values = {1.5f, 2.25f, 3};
  const auto p = lines_of(profile_text("/d/x.img", line, 1));
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0], "# Line from image: /d/x.img");
  EXPECT_EQ(p[1], "# Start: 1 2");
  EXPECT_EQ(p[4], "# Interpolation: 1");
  EXPECT_EQ(p[5], "# ");
  EXPECT_EQ(p[7], "1 2.250000");
  // no line drawn yet: the six header lines only
  EXPECT_EQ(lines_of(profile_text("x", LineStruct{}, 0)).size(), 6u);

  std::vector<int> hist(HIST_BINS, 0);
  hist[0] = 7;
  hist[3] = 2;
  hist[812] = 1;
  hist[900] = -1;  // end mark
  hist[1000] = 5;  // behind the end: not written
  const auto h = lines_of(histogram_text("x.img", hist));
  ASSERT_EQ(h.size(), 2u + 813u);
  EXPECT_EQ(h.back(), "812 1");
  EXPECT_EQ(h[2 + 5], "5 0");
  std::vector<int> empty(HIST_BINS, 0);
  EXPECT_EQ(lines_of(histogram_text("x.img", empty)).size(), 2u);
}

TEST(ViewerSaveWindow, PathAndFollowingFileName) {
  std::string p;
  // The ends are trimmed; blanks inside belong to the names.
  EXPECT_TRUE(compose_path(" /tmp/a b ", " x .ps\t", p));
  EXPECT_EQ(p, "/tmp/a b/x .ps");
  EXPECT_TRUE(compose_path("/tmp/", "y", p));
  EXPECT_EQ(p, "/tmp/y");
  EXPECT_TRUE(compose_path("", "y", p));
  EXPECT_EQ(p, "y");
  EXPECT_FALSE(compose_path("/tmp", "", p));
  EXPECT_TRUE(compose_path(std::string(250, 'd'), "file", p));  // 255 characters
  EXPECT_FALSE(compose_path(std::string(251, 'd'), "file", p));
  struct Case {
    const char *field, *old_image, *new_image, *want;
  } cases[] = {{"file", "", "/d/run_001.img", "run_001.ps"},
               {"run_001.ps", "/d/run_001.img", "/d/run_002.img", "run_002.ps"},
               {"run_001.tif", "/d/run_001.img", "/e/run_002.img", "run_002.tif"},
               {"run_001", "/d/run_001.img", "/d/run_002.img", "run_002"},
               {"mine.ps", "/d/run_001.img", "/d/run_002.img", "mine.ps"}};
  for (const Case& c : cases)
    EXPECT_EQ(follow_save_name(c.field, c.old_image, c.new_image), c.want) << c.field;
}

TEST(ViewerSaveWindow, ExportColoursLastMatchWins) {
  ColorState col;
  col.blackpixel = 0;
  col.whitepixel = 1;
  col.redpixel = 2;
  col.greenpixel = 3;
  col.ovf_pixel = 4;
  col.spot_pixel = 5;
  col.guard_pixel = 6;
  col.bgnd_pixel_f = 7;
  col.bgnd_pixel_p = 9;
  col.ncolors = 2;
  col.colors[0] = {4, 100, 200, 300};  // a ramp cell sharing the overflow's pixel
  col.colors[1] = {9, 7, 8, 9};        // and one sharing the partial boxes' pixel
  const ColourTable t = export_colours(col);
  EXPECT_EQ(t[1].red, 65535);
  EXPECT_EQ(t[4].green, 200);
  EXPECT_EQ(t[9].blue, 9);
  // the spot cells: the spot and guard colours, the full-spot boxes' blue
  EXPECT_EQ(t[5].red, 65535);
  EXPECT_EQ(t[5].green, 0);
  EXPECT_EQ(t[6].green, 65535);
  EXPECT_EQ(t[7].blue, 65535);
  EXPECT_EQ(t[7].red, 0);
  EXPECT_EQ(t[200].red, 0);  // unused: black
}

}  // namespace
