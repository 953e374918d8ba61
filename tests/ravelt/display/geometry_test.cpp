// The display's geometry without a screen: SCANTOMM undoes MMTOSCAN over
// the detector, resolutions and spacings from the diffraction geometry, the
// resolution circles at the radii the Bragg angle gives (and cut into arcs
// where they leave the image), the least-squares circle through clicked
// points, rectangle statistics and the millimetre-to-pixel conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ravelt/core/program.hpp"
#include "ravelt/display/circles.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/dspgeom.hpp"
#include "ravelt/display/notice.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/images/image_state.hpp"

namespace {

using rav::core::Program;
using namespace rav::display;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A 1000 x 1000 detector of 0.15 mm pixels, beam at pixel (480, 520), the
// given rotation, scale and offsets.
void detector(Program& p, double omega_deg, float scale, float roff = 0, float toff = 0) {
  auto& s = p.block<rav::geometry::ScanPar>();
  s.NREC = s.IYLEN = 1000;
  s.PIXEL = 0.15f;
  s.FACT = 0.01f / s.PIXEL;
  auto& d = p.block<rav::geometry::DetPar>();
  d.COSOM = static_cast<float>(std::cos(omega_deg * kDeg));
  d.SINOM = static_cast<float>(std::sin(omega_deg * kDeg));
  d.XTOFRA = scale;
  d.XCEN = 480 * 15.0f;
  d.YCEN = 520 * 15.0f;
  d.ROFF = roff;
  d.TOFF = toff;
  auto& dc = p.block<DispCom>();
  dc.NX = dc.NY = 1000;
}

TEST(DisplayGeometry, ScantommUndoesMmtoscanOverTheDetector) {
  struct Case {
    double omega;
    float scale, roff, toff, tolerance_mm;
  } cases[] = {{0, 1.0f, 0, 0, 1e-3f}, {30, 1.02f, 0, 0, 1e-3f}, {90, 0.98f, 0, 0, 1e-3f},
               {-20, 1.0f, 20, -15, 0.01f}};
  for (const Case& c : cases) {
    Program p;
    detector(p, c.omega, c.scale, c.roff, c.toff);
    const auto& s = p.block<rav::geometry::ScanPar>();
    for (double x = -60; x <= 60; x += 15)
      for (double y = -60; y <= 60; y += 15) {
        float xs = 0, ys = 0;
        rav::geometry::MMTOSCAN(p.block<rav::geometry::DetPar>(), s, xs, ys,
                                static_cast<float>(100 * x), static_cast<float>(100 * y));
        float xm = 0, ym = 0;
        SCANTOMM(p, xs * s.FACT, ys * s.FACT, xm, ym);
        EXPECT_NEAR(xm, x, c.tolerance_mm) << "omega " << c.omega << " at " << x << "," << y;
        EXPECT_NEAR(ym, y, c.tolerance_mm) << "omega " << c.omega << " at " << x << "," << y;
      }
  }
}

TEST(DisplayGeometry, ResolutionAndSpacingFromTheBraggAngle) {
  Program p;
  detector(p, 0, 1.0f);
  const float D = 150, lambda = 1.0f;
  // the direct beam: 1000 lambda
  EXPECT_FLOAT_EQ(RESRAD(p, 480, 520, D, 0, lambda), 1000.0f);
  // 60 mm from the beam along X: d = lambda / (2 sin(atan(60 / 150) / 2))
  const double d60 = lambda / (2 * std::sin(std::atan(60.0 / 150.0) / 2));
  EXPECT_NEAR(RESRAD(p, 480 + 400, 520, D, 0, lambda), d60, 1e-3 * d60);
  // two spots of one row, three orders apart: the row spacing
  const float s = DSPCEL(p, {520, 480 + 40, 520, 480 + 160}, 3, D, 0, lambda);
  auto q = [&](double mm) {  // scattering vector of a point mm from the beam along X
    const double t = std::atan(mm / 150.0);
    return std::array<double, 2>{std::sin(t) / lambda, (1.0 - std::cos(t)) / lambda};
  };
  const auto q1 = q(6.0), q2 = q(24.0);
  EXPECT_NEAR(s, 3.0 / std::hypot(q2[0] - q1[0], q2[1] - q1[1]), 0.01);
  EXPECT_EQ(DSPCEL(p, {520, 600, 520, 600}, 1, D, 0, lambda), 0.0f);
  // a ray parallel to the detector meets it nowhere
  Mat3 M{};
  Vec3 n{}, q0{7, 7, 7};
  DSPROT(D, 0, M, n);
  EXPECT_FALSE(DSPPRJ({1, 0, 0}, D, M, n, q0));
  EXPECT_EQ(q0, (Vec3{7, 7, 7}));
}

TEST(DisplayGeometry, CirclesAtTheRadiiOfTheirResolutions) {
  const auto d = circle_resolutions(4, 2.0f, 1.0f);
  ASSERT_EQ(d.size(), 4u);
  const float want[] = {2.0f, 2.6667f, 4.0f, 8.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(d[static_cast<size_t>(i)], want[i], 1e-3f);
  Program p;
  detector(p, 90, 1.0f);
  const float D = 150;
  for (float di : d) {
    const double radius_px = D * std::tan(2 * std::asin(1.0 / (2 * di))) / 0.15;
    const auto arcs = circle_arcs(p, 1.0f / di, D, 0);
    ASSERT_FALSE(arcs.empty()) << di;
    for (const auto& a : arcs)
      for (const auto& pt : a) {
        const double r = std::hypot(pt[0] - 480.0, pt[1] - 520.0);
        EXPECT_NEAR(r, radius_px, 1.0) << di;
        // no point outside the image, none on its last row or column
        EXPECT_TRUE(pt[0] >= 1 && pt[0] <= 999 && pt[1] >= 1 && pt[1] <= 999);
      }
    // segments of about 4 mm: an arc never jumps across the part outside
    for (const auto& a : arcs)
      for (size_t i = 1; i < a.size(); ++i)
        EXPECT_LE(std::hypot(a[i][0] - a[i - 1][0], a[i][1] - a[i - 1][1]), 4.0 / 0.15 + 2);
    // the 2 A circle (553 pixels) leaves the 1000-pixel image on all four sides
    if (di == 2.0f) {
      EXPECT_EQ(arcs.size(), 4u);
    } else {
      EXPECT_EQ(arcs.size(), 1u) << di;
    }
  }
  // a ring under half a segment in radius is not drawn
  EXPECT_TRUE(circle_arcs(p, 0.001f, D, 0).empty());
}

TEST(DisplayGeometry, FitcirRecoversExactAndNoisyCircles) {
  Program p;
  detector(p, 0, 1.0f);
  p.units.ONLINE = true;
  // points of a circle of radius 25 pixels round (500, 400): exactly on it
  std::vector<std::array<int, 2>> pts;
  const int lattice[][2] = {{25, 0}, {24, 7}, {20, 15}, {15, 20}, {7, 24}, {0, 25}};
  for (const auto& l : lattice)
    for (int sx : {1, -1})
      for (int sy : {1, -1}) pts.push_back({500 + sx * l[0], 400 + sy * l[1]});
  pts.push_back({-1000, 3});  // a deleted point
  CircleFit f;
  ASSERT_TRUE(fit_circle(p, pts, 1.0f, f));
  EXPECT_NEAR(f.x0, 500 * 0.15, 1e-3);
  EXPECT_NEAR(f.y0, 400 * 0.15, 1e-3);
  EXPECT_NEAR(f.R, 25 * 0.15, 1e-3);
  EXPECT_NEAR(f.yfactor, 1.0, 1e-4);
  EXPECT_NEAR(f.rms, 0.0, 1e-3);
  // a noisy ring of radius 300 pixels round (470, 530), accepted: the beam
  // moves to its centre
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-2.0, 2.0), angle(0.0, 2 * 3.14159265358979);
  pts.clear();
  for (int i = 0; i < 40; ++i) {
    const double a = angle(rng);
    pts.push_back({static_cast<int>(std::lround(470 + 300 * std::cos(a) + jitter(rng))),
                   static_cast<int>(std::lround(530 + 300 * std::sin(a) + jitter(rng)))});
  }
  p.block<rav::core::Dialogs>().lines = {"y"};
  std::array<float, 2> centre{};
  float R = 0;
  FITCIR(p, pts, centre, R, 1.0f);
  EXPECT_NEAR(centre[0], 470 * 0.15, 0.1);
  EXPECT_NEAR(centre[1], 530 * 0.15, 0.1);
  EXPECT_NEAR(R, 300 * 0.15, 0.1);
  const auto& d = p.block<rav::geometry::DetPar>();
  EXPECT_FLOAT_EQ(d.XCEN, 100 * centre[0]);
  EXPECT_FLOAT_EQ(d.YCEN, 100 * centre[1]);
  // three points: no fit, R = -1
  pts.resize(3);
  FITCIR(p, pts, centre, R, 1.0f);
  EXPECT_EQ(R, -1.0f);
}

TEST(DisplayGeometry, FitcirPutsTheBeamOnTheRingCentrePixelWhateverTheYScale) {
  // A ring of 300 pixels round pixel (470, 530), its Y pixels stretched by
  // the detector's true Y scale; the fit is given the Y scale the program
  // holds. The accepted beam is the centre pixel in scanner units (pixel
  // times 15 hundredths of a mm), the Y factor the held over the true scale.
  struct Case {
    float held, truth;
  } cases[] = {{1.0f, 1.03f}, {1.02f, 1.02f}, {1.02f, 0.99f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " true " << c.truth);
    Program p;
    detector(p, 0, 1.0f);
    p.units.ONLINE = true;
    auto& d = p.block<rav::geometry::DetPar>();
    d.YSCALE = c.held;
    std::vector<std::array<int, 2>> pts;
    for (int i = 0; i < 90; ++i) {
      const double a = 2 * 3.14159265358979 * i / 90;
      pts.push_back({static_cast<int>(std::lround(470 + 300 * std::cos(a))),
                     static_cast<int>(std::lround(530 + 300 * c.truth * std::sin(a)))});
    }
    CircleFit f;
    ASSERT_TRUE(fit_circle(p, pts, c.held, f));
    EXPECT_NEAR(f.yfactor, c.held / c.truth, 2e-3);
    EXPECT_NEAR(f.R, 300 * 0.15, 0.05);
    EXPECT_LT(f.rms, 0.05);
    p.block<rav::core::Dialogs>().lines = {"y"};
    std::array<float, 2> centre{};
    float R = 0;
    FITCIR(p, pts, centre, R, c.held);
    EXPECT_NEAR(d.XCEN, 470 * 15.0, 2.0);
    EXPECT_NEAR(d.YCEN, 530 * 15.0, 2.0);
    EXPECT_NEAR(centre[1], 530 * 0.15 / c.held, 0.02);  // the panel's "Y" of that beam
  }
}

TEST(DisplayGeometry, RectangleStatisticsAndPixelsOfMillimetres) {
  Program p;
  detector(p, 0, 1.0f);
  auto& pel = p.block<rav::images::ImageState>().pel;
  pel.NREC = pel.IYLEN = 1000;
  pel.reserve_slots(1);
  for (int x = 1; x <= 1000; ++x)
    for (int y = 1; y <= 1000; ++y)
      pel.IJBA[static_cast<size_t>((x - 1) * 1000 + (y - 1))] = static_cast<std::int16_t>(x + 2 * y);
  float mean = 0, rms = 0;
  int n = -1;
  DSPSTA(p, 10, 20, 10, 30, mean, rms, n);  // one column: its first pixel
  EXPECT_EQ(mean, 50.0f);
  EXPECT_EQ(rms, 0.0f);
  EXPECT_EQ(n, 0);
  DSPSTA(p, 12, 22, 10, 20, mean, rms, n);  // 3 x 3 corners given the other way round
  EXPECT_EQ(n, 9);
  EXPECT_FLOAT_EQ(mean, 11 + 2 * 21);
  EXPECT_NEAR(rms, std::sqrt((2.0 / 3) * 1 + (2.0 / 3) * 4), 1e-4);
  // the beam position at 0 mm; the last row and column count as outside
  float x = 0, y = 0, px = 0, py = 0;
  int outside = 1;
  DSPMMP(p, x, y, py, px, outside);
  EXPECT_NEAR(px, 480, 1e-3);
  EXPECT_NEAR(py, 520, 1e-3);
  EXPECT_EQ(outside, 0);
  x = (999.5f - 480) * 0.15f;
  y = 0;
  DSPMMP(p, x, y, py, px, outside);
  EXPECT_EQ(outside, -1);
  // DSPCIR's polygon: nothing under 4 pi R <= 1, at most 3999 segments, closed
  std::vector<int> cx, cy;
  dspcir_points(p, 30, 30, 0.07f, cx, cy);
  EXPECT_TRUE(cx.empty());
  dspcir_points(p, 30, 30, 0.1f, cx, cy);
  EXPECT_TRUE(cx.empty());
  dspcir_points(p, 30, 30, 400, cx, cy);
  EXPECT_EQ(cx.size(), 4000u);
  dspcir_points(p, 30, 30, 5, cx, cy);
  ASSERT_EQ(cx.size(), 63u);  // trunc(4 pi 5) = 62 segments
  EXPECT_LE(std::abs(cx.back() - cx.front()) + std::abs(cy.back() - cy.front()), 1);
}

}  // namespace
