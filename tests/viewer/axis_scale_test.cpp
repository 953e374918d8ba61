// Axis scales and plot styles of the line window and the colour bar, with
// label places worked out by hand from the scale rules (fonts of fixed
// width: every character the same number of pixels).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/axis_scale.hpp"

namespace {

using namespace viewer;

TextWidth fixed(int per_char) {
  return [per_char](const std::string& t) { return per_char * static_cast<int>(t.size()); };
}

std::vector<std::string> texts(const AxisScale& a) {
  std::vector<std::string> t;
  for (const auto& l : a.labels) t.push_back(l.text);
  return t;
}

TEST(ViewerAxisScale, HorizontalLabelsCentredOverTheirTicks) {
  // 0..1000 over a 400-pixel window right of a 30-pixel margin: every 200
  // at 31 + irint(v * 367 / 1000)
  const AxisScale a = hscale(400, 150, 30, 1000, 10, fixed(6));
  ASSERT_EQ(texts(a), (std::vector<std::string>{"0", "200", "400", "600", "800", "1000"}));
  const int xs[] = {31, 104, 178, 251, 325, 398};
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    SCOPED_TRACE(a.labels[i].text);
    EXPECT_EQ(a.ticks[i].x1, xs[i]);
    EXPECT_EQ(a.ticks[i].x2, xs[i]);
    EXPECT_EQ(a.ticks[i].y1, 1);
    EXPECT_EQ(a.ticks[i].y2, 11);
    EXPECT_EQ(a.labels[i].x, xs[i] - 3 * static_cast<int>(a.labels[i].text.size()));
    EXPECT_EQ(a.labels[i].y, 148);
  }
  // 360 is labelled in quarters; too small a range, or none, has no labels
  EXPECT_EQ(texts(hscale(400, 150, 30, 360, 10, fixed(6))),
            (std::vector<std::string>{"0", "90", "180", "270", "360"}));
  EXPECT_EQ(hscale(400, 150, 30, 7, 10, fixed(6)).labels.size(), 8u);
  EXPECT_TRUE(hscale(400, 150, 30, 4, 10, fixed(6)).labels.empty());
  EXPECT_TRUE(hscale(400, 150, 30, 0, 10, fixed(6)).labels.empty());
  EXPECT_TRUE(hscale(400, 150, 30, -50, 10, fixed(6)).labels.empty());
}

TEST(ViewerAxisScale, VerticalLabelsUpTheLeftTicksOnTheRight) {
  // 0..1234: step round(246) = 300; y = irint(p * 137 / 1234) above the
  // base 140 - 2, the label half an ascent below its tick
  const AxisScale a = vscale(400, 150, 0, 1234, false, 10, fixed(6));
  ASSERT_EQ(texts(a), (std::vector<std::string>{"0", "300", "600", "900", "1200"}));
  const int ys[] = {0, 33, 67, 100, 133};
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    const int yy = 140 - ys[i] - 2;
    EXPECT_EQ(a.labels[i].x, 1);
    EXPECT_EQ(a.labels[i].y, yy + 4) << a.labels[i].text;
    EXPECT_EQ(a.ticks[i].x1, 398);
    EXPECT_EQ(a.ticks[i].x2, 388);
    EXPECT_EQ(a.ticks[i].y1, yy - 1);
  }
  EXPECT_EQ(a.last_width, 24);  // the margin: "1200"
  // a profile between 1234 and 5000 starts at the round 1000
  EXPECT_EQ(vscale(400, 150, 1234, 5000, false, 10, fixed(6)).labels.front().text, "1000");
  // a flat profile still gets a scale (one unit high), no division by zero
  const AxisScale flat = vscale(400, 150, 5, 5, false, 10, fixed(6));
  ASSERT_FALSE(flat.labels.empty());
  EXPECT_EQ(flat.labels.front().text, "5");
  // logarithmic: one label per power of ten, ticks on both sides
  const AxisScale l = vscale(400, 150, 0, 3, true, 10, fixed(6));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"1", "10", "100", "1000"}));
  EXPECT_EQ(l.ticks.size(), 8u);
}

TEST(ViewerAxisScale, ColourBarLabelsTheDisplayLimits) {
  // 0..1000 on a bar 180 high: every 100, r = irint(h * 177 / 1000) from
  // the bottom, each text centred across the 80-pixel bar
  const AxisScale a = vscale_color(80, 180, 0, 1000, false, 14, fixed(8));
  ASSERT_EQ(a.labels.size(), 11u);
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    const int h = 100 * static_cast<int>(i);
    EXPECT_EQ(a.labels[i].text, std::to_string(h));
    const int r = static_cast<int>(h * 177 / 1000.0 + 0.5);
    EXPECT_EQ(a.labels[i].y, 180 + 7 - r - 3) << h;
    const int tw = 8 * static_cast<int>(a.labels[i].text.size());
    EXPECT_EQ(a.labels[i].x, static_cast<int>((79 - tw) / 2.0 + 0.5)) << h;
  }
  struct Case {
    int f, g;
    std::vector<std::string> labels;
  };
  for (const Case& c : std::vector<Case>{
           {4, 300, {"30", "60", "90", "120", "150", "180", "210", "240", "270", "300"}},
           {1, 100, {"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
           {7, 20, {"8", "10", "12", "14", "16", "18", "20"}},
           {0, 0, {}},
           {500, 100, {}}}) {
    SCOPED_TRACE(std::to_string(c.f) + ".." + std::to_string(c.g));
    EXPECT_EQ(texts(vscale_color(80, 180, c.f, c.g, false, 14, fixed(8))), c.labels);
  }
  // logarithmic: values grow by the factor trunc(2 (w/U)^(1/8)) / 2 from
  // U, each shown to one significant digit
  EXPECT_EQ(texts(vscale_color(80, 180, 1, 10000, true, 14, fixed(8))),
            (std::vector<std::string>{"10", "20", "40", "80", "200", "300", "600", "1000", "3000",
                                      "5000"}));
}

TEST(ViewerPlotCurve, LinesCrossesAndSteps) {
  const std::vector<PlotPoint> pts = {{31, 100}, {41, 90}, {51, 90}, {61, 100}};
  const PlotCurve lines = plot_curve(pts, kPlotLines, 30, 10);
  ASSERT_EQ(lines.polylines.size(), 1u);
  EXPECT_EQ(lines.polylines[0].size(), 4u);
  EXPECT_TRUE(lines.points.empty());
  // crosses: a five-point plus on every point
  const PlotCurve crosses = plot_curve(pts, kPlotCrosses, 30, 10);
  EXPECT_TRUE(crosses.polylines.empty());
  ASSERT_EQ(crosses.points.size(), 20u);
  EXPECT_EQ(crosses.points[5].x, 41);
  EXPECT_EQ(crosses.points[6].y, 91);
  // steps: level across each bin (to half a bin right of its point), risers between
  const PlotCurve steps = plot_curve(pts, kPlotSteps, 30, 10);
  ASSERT_EQ(steps.polylines.size(), 1u);
  std::vector<std::pair<int, int>> corners;
  for (const PlotPoint& p : steps.polylines[0])
    if (corners.empty() || corners.back() != std::make_pair(p.x, p.y)) corners.emplace_back(p.x, p.y);
  const std::vector<std::pair<int, int>> want = {{31, 100}, {36, 100}, {36, 90}, {46, 90},
                                                 {56, 90},  {56, 100}, {66, 100}};
  EXPECT_EQ(corners, want);
  for (std::size_t i = 1; i < corners.size(); ++i)
    EXPECT_TRUE(corners[i].first == corners[i - 1].first ||
                corners[i].second == corners[i - 1].second)
        << "a slanted step at " << i;
  // pieces are not joined; repeated points and negative places are dropped or raised
  EXPECT_EQ(plot_curve(pts, kPlotLines, 30, 10, 2).polylines.size(), 2u);
  const std::vector<PlotPoint> dup = {{5, -3}, {5, -3}, {9, 4}};
  const PlotCurve d = plot_curve(dup, kPlotLines, 0, 4);
  ASSERT_EQ(d.polylines[0].size(), 2u);
  EXPECT_EQ(d.polylines[0][0].y, 0);
}

}  // namespace
