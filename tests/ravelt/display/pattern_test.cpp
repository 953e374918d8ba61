// The predicted pattern's routines without a screen: the adjustment of the
// pattern recovers a known scale, rotation and beam shift from two point
// pairs (and refuses points too close), the bad-spot toggle with the
// sigmas given back, the clipping of boxes, and the texts of the notice
// panel and the pixel-value window.
#include <gtest/gtest.h>

#include <cmath>

#include "ravelt/core/program.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/notice.hpp"
#include "ravelt/display/pattern.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/process.hpp"

namespace {

using rav::core::Program;
using namespace rav::display;

constexpr double kPi = 3.14159265358979323846;

void detector(Program& p) {
  auto& s = p.block<rav::geometry::ScanPar>();
  s.NREC = s.IYLEN = 2000;
  s.PIXEL = 0.1f;
  s.FACT = 0.1f;
  auto& d = p.block<rav::geometry::DetPar>();
  d.COSOM = 0.0f;
  d.SINOM = 1.0f;
  d.XCEN = 10000.0f;  // pixel (1000, 1000)
  d.YCEN = 10000.0f;
  auto& dc = p.block<DispCom>();
  dc.NX = dc.NY = 2000;
}

// The pixel at which the detector puts a position (0.01 mm from the beam).
std::array<double, 2> pixel_of(Program& p, double x, double y) {
  float xs = 0, ys = 0;
  rav::geometry::MMTOSCAN(p.block<rav::geometry::DetPar>(), p.block<rav::geometry::ScanPar>(),
                          xs, ys, static_cast<float>(x), static_cast<float>(y));
  return {xs * 0.1, ys * 0.1};
}

TEST(PatternAdjust, RecoversAKnownScaleRotationAndShift) {
  Program p;
  detector(p);
  // two reflections' calculated pixels, and where they are observed: the
  // true detector is 3 % further, turned by 2 degrees, its beam 4 and -6
  // pixels off
  const double s = 1.03, th = 2.0 * kPi / 180, sh[2] = {4, -6};
  const std::array<double, 2> mm[2] = {{-12000, 4000}, {9000, -7000}};
  std::array<int, 4> X{}, Y{};
  for (int i = 0; i < 2; ++i) {
    const auto c = pixel_of(p, mm[i][0], mm[i][1]);
    const double u = c[0] - 1000, v = c[1] - 1000;
    X[static_cast<size_t>(2 * i)] = static_cast<int>(std::lround(c[0]));
    Y[static_cast<size_t>(2 * i)] = static_cast<int>(std::lround(c[1]));
    X[static_cast<size_t>(2 * i + 1)] =
        static_cast<int>(std::lround(1000 + s * (u * std::cos(th) - v * std::sin(th)) + sh[0]));
    Y[static_cast<size_t>(2 * i + 1)] =
        static_cast<int>(std::lround(1000 + s * (u * std::sin(th) + v * std::cos(th)) + sh[1]));
  }
  const std::array<int, 4> obsX = X, obsY = Y;
  p.block<rav::core::Dialogs>().lines = {"", "n"};  // accept; this image only
  EXPECT_EQ(DSPADJ(p, X, Y), 1);
  const auto& d = p.block<rav::geometry::DetPar>();
  EXPECT_NEAR(d.XTOFRA, s, 0.005);
  EXPECT_NEAR(std::atan2(d.SINOM, d.COSOM), kPi / 2 + th, 0.005);
  // the adjusted detector puts both reflections where they were observed
  for (int i = 0; i < 2; ++i) {
    const auto c = pixel_of(p, mm[i][0], mm[i][1]);
    EXPECT_NEAR(c[0], obsX[static_cast<size_t>(2 * i + 1)], 1.5) << i;
    EXPECT_NEAR(c[1], obsY[static_cast<size_t>(2 * i + 1)], 1.5) << i;
  }
  // a rejected adjustment leaves everything as it was
  const auto before = d;
  X = obsX;
  Y = obsY;
  p.block<rav::core::Dialogs>().lines = {"no", "y"};
  EXPECT_EQ(DSPADJ(p, X, Y), 0);
  EXPECT_EQ(d.XTOFRA, before.XTOFRA);
  EXPECT_EQ(d.XCEN, before.XCEN);
  EXPECT_EQ(d.COSOM, before.COSOM);
}

TEST(PatternAdjust, PointsTooCloseAreRefused) {
  struct Case {
    const char* reply;
    int status;
  } cases[] = {{"", 2}, {"y", 2}, {"yes", 0}, {"n", 0}};  // only "Y" itself is yes
  for (const Case& c : cases) {
    Program p;
    detector(p);
    std::array<int, 4> X{500, 510, 500, 510}, Y{600, 600, 600, 600};  // calculated points equal
    p.block<rav::core::Dialogs>().lines = {c.reply};
    EXPECT_EQ(DSPADJ(p, X, Y), c.status) << c.reply;
    EXPECT_EQ(p.block<rav::geometry::DetPar>().XTOFRA, 1.0f);
  }
}

TEST(BadSpots, ToggleKeepsWhatCannotChangeAndGivesSigmasBack) {
  Program p;
  auto& L = p.block<rav::geometry::RefList>();
  L.MEASFLG[1] = -32;
  L.MEASFLG[2] = 64;
  L.MEASFLG[3] = 0;
  // entry 4: a bad spot whose sigmas the strip integration replaced by
  // -9999 after keeping them
  L.SDSUM[4] = 120;
  L.SDPRF[4] = 95;
  L.MEASFLG[4] = -3;
  rav::integrate::keep_bad_sigmas(p, 4);
  L.SDSUM[4] = L.SDPRF[4] = -9999;
  bool accepted = true;
  EXPECT_EQ(DSPBAD(p, 1, accepted), 32);
  EXPECT_EQ(DSPBAD(p, 2, accepted), 64);
  EXPECT_EQ(L.MEASFLG[1], -32);
  EXPECT_EQ(DSPBAD(p, 0, accepted), 0);
  EXPECT_EQ(DSPBAD(p, 3, accepted), 0);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(L.MEASFLG[3], -128);
  DSPBAD(p, 3, accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(L.MEASFLG[3], 1);
  DSPBAD(p, 4, accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(L.MEASFLG[4], 1);
  EXPECT_EQ(L.SDSUM[4], 120);  // written as measured again
  EXPECT_EQ(L.SDPRF[4], 95);
}

TEST(PatternBoxes, SidesClippedToTheImage) {
  Program p;
  detector(p);
  struct Case {
    int x1, y1, x2, y2, out, cx1, cx2;
  } cases[] = {{-2, 5, 3, 5, 0, 1, 3}, {-4, 5, 1, 5, 1, -4, 1}, {1995, 5, 2004, 5, 0, 1995, 2000},
               {2000, 5, 2003, 5, 1, 2000, 2003}, {10, 5, 20, 5, 0, 10, 20}};
  for (const Case& c : cases) {
    int x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2, out = 0;
    DSPCLP(p, x1, y1, x2, y2, out);
    EXPECT_EQ(out, c.out) << c.x1 << ".." << c.x2;
    if (out == 0) {
      EXPECT_EQ(x1, c.cx1);
      EXPECT_EQ(x2, c.cx2);
    }
  }
  // with an empty list the pack's reflections are drawn
  auto& L = p.block<rav::geometry::RefList>();
  L.NREF = 0;
  p.block<rav::geometry::GenPar>().TOSPT = 3;
  for (int k = 1; k <= 3; ++k) L.X[static_cast<size_t>(k)] = 500.0f * k;
  EXPECT_EQ(DSPPRD(p, 0), 3);
}

TEST(NoticePanel, RowsOfAReflectionAndAPick) {
  Program p;
  detector(p);
  auto& s = p.block<rav::geometry::ScanPar>();
  s.INVERTX = true;
  auto& L = p.block<rav::geometry::RefList>();
  L.PHI[7] = 12.5f;
  L.WIDTH[7] = 0.35f;
  Notice n;
  n.px = 1;
  n.py = 40;
  n.reflection = 7;
  n.intensities = true;
  n.record = {1, -2, 3, 0, 201};
  struct Case {
    int I, S, code;
    const char *row5, *row6, *row7;
  } cases[] = {
      {999999, 10, 201, "P Phi  12.50 width 0.35", "Intensity      Overload", "Sigma                  "},
      {-9999, 10, 0, "F Phi  12.50 width 0.35", "Rejected reflection    ", "Sigma                  "},
      {1234, -9999, 6, "Partial on 3 images    ", "Intensity          1234", "flagged as bad spot    "},
      {1234, 56, 4, "                       ", "Intensity          1234", "Sigma                56"},
      {1234, 56, 1000, "                       ", "Intensity          1234", "Sigma                56"},
  };
  for (const Case& c : cases) {
    L.INTSUM[7] = c.I;
    L.SDSUM[7] = static_cast<std::int16_t>(c.S);
    n.record[4] = c.code;
    const auto rows = notice_rows(p, n);
    EXPECT_EQ(rows[4], c.row5);
    EXPECT_EQ(rows[5], c.row6);
    EXPECT_EQ(rows[6], c.row7);
  }
  const auto rows = notice_rows(p, n);
  // the reversed X axis: pixel 1 of 2000 is shown as 2000, its mm mirrored
  EXPECT_EQ(rows[0], "Pixel X,Y     2000   40");
  EXPECT_EQ(rows[1], "XC,YC mm    199.9   4.0");
  EXPECT_EQ(rows[3], "Indices       1  -2   3");
  for (const auto& r : rows) EXPECT_EQ(r.size(), 23u);
}

TEST(PixelWindow, LongRowsAndClippedCorners) {
  Program p;
  auto& pel = p.block<rav::images::ImageState>().pel;
  pel.NREC = pel.IYLEN = 100;
  pel.reserve_slots(1);
  for (int a = 1; a <= 100; ++a)
    for (int d = 1; d <= 100; ++d)
      pel.IJBA[static_cast<size_t>((a - 1) * 100 + (d - 1))] = static_cast<std::int16_t>(100 * a + d);
  int columns = 0, rows = 0;
  // extent 50 across: lines of 307 characters, nothing cut
  auto lines = pixwin_lines(p, pel.IJBA.data(), 100, 100, {50, 50, 3, 50}, columns, rows);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].size(), 307u);
  EXPECT_EQ(lines[2].size(), 1u + 4 + 2 + 300);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), "  7451");  // pixel (74, 51), the top row
  EXPECT_EQ(columns, 6 * 50 + 8);
  // a rectangle centred one pixel from the corner starts at 1 both ways
  lines = pixwin_lines(p, pel.IJBA.data(), 100, 100, {2, 2, 10, 10}, columns, rows);
  EXPECT_EQ(lines[0], " X =        1     2     3     4     5     6");
  EXPECT_EQ(lines[1], " \\/ Y  ");
  EXPECT_EQ(lines[2].substr(0, 7), "    6: ");
  EXPECT_EQ(lines[7].substr(0, 7), "    1: ");
  EXPECT_EQ(lines[7].substr(7, 6), "   101");
  EXPECT_EQ(rows, 6 + 5);
}

}  // namespace
