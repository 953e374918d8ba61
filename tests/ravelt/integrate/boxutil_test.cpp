// The box utilities on small boxes with known answers: the raster check and
// its BGFRAC steps, the profile correlation against a direct computation, the
// background-feature test, the central nine pixels, the profile slope and the
// quadrilateral areas.
#include "ravelt/integrate/boxutil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_env.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/integrate/profutil.hpp"
#include "ravelt/integrate/setmask.hpp"

namespace rav::integrate {
namespace {

using testing::Env;

std::vector<int> mask_of(Env& e, const geometry::Raster& r) {
  std::vector<int> m(static_cast<std::size_t>(r.npix()));
  SETMASK(e.u, m.data(), r);
  return m;
}

TEST(Rastchk, PictureCountsAndAnUnchangedBgfracForAnOrdinaryBox) {
  Env e;
  const geometry::Raster r{9, 9, 2, 2, 2};
  const auto m = mask_of(e, r);
  std::vector<std::string> grid;
  RASTCHK(e.k, m.data(), r, grid);
  ASSERT_EQ(grid.size(), 9u);
  // the top line is background, the middle line has the peak between two
  // background pixels on each side
  EXPECT_EQ(grid[0], "---------");
  EXPECT_EQ(grid[4], "--     --");
  // peak: |p|, |q| <= 2 and |p| + |q| <= 6: the 5 x 5 square, 25 pixels
  EXPECT_NE(e.log.str().find(" For this BOX there are   25 Points in the PEAK"), std::string::npos);
  EXPECT_NE(e.log.str().find("   56 Points in the BACKGROUND"), std::string::npos);
  EXPECT_FLOAT_EQ(e.set.background.BGFRAC, 0.8f);
  EXPECT_EQ(e.k.warnings, 0);
}

TEST(Rastchk, BgfracRaisedUntilTheBackgroundSpansHalfTheBox) {
  // background only in the top and bottom rows (18 pixels): with BGFRAC 0.3
  // the first 5 background pixels all lie in the top row (span 0); 0.4 and
  // 0.5 still stop there, 0.6 reaches the bottom row
  Env e;
  e.set.background.BGFRAC = 0.3f;
  const geometry::Raster r{9, 9, 1, 0, 1};
  const auto m = mask_of(e, r);
  std::vector<std::string> grid;
  RASTCHK(e.k, m.data(), r, grid);
  EXPECT_NEAR(e.set.background.BGFRAC, 0.6f, 1e-6f);
  const std::string log = e.log.str();
  EXPECT_NE(log.find(" With the current value of BGFRAC (0.3), the gradient in Y may not"), std::string::npos);
  EXPECT_NE(log.find(" be well determined, as the points could span only  0% of the"), std::string::npos);
  EXPECT_NE(log.find(" height of the box. BGFRAC INCREASED TO 0.60"), std::string::npos);
  // BGFRAC 0.95 becomes 1.0 at once
  Env e2;
  e2.set.background.BGFRAC = 0.95f;
  const geometry::Raster flat{9, 1, 1, 2, 0};  // one line: no height to span
  const auto m2 = mask_of(e2, flat);
  EXPECT_THROW(RASTCHK(e2.k, m2.data(), flat, grid), core::ProgramStop);
  EXPECT_FLOAT_EQ(e2.set.background.BGFRAC, 1.0f);
  EXPECT_NE(e2.log.str().find(" Cannot increase BGFRAC above 1.0. Change box parameters"), std::string::npos);
}

TEST(Rastchk, TooSmallAPeakIsFatalAndNoBackgroundAWarning) {
  Env e;
  std::vector<std::string> grid;
  const geometry::Raster tiny{5, 5, 1, 2, 2};  // a peak of one pixel
  const auto m = mask_of(e, tiny);
  EXPECT_THROW(RASTCHK(e.k, m.data(), tiny, grid), core::ProgramStop);
  EXPECT_NE(e.log.str().find("two few pixels in the peak"), std::string::npos);
  Env e2;
  const geometry::Raster all{5, 5, 0, 0, 0};  // every pixel in the peak
  const auto m2 = mask_of(e2, all);
  RASTCHK(e2.k, m2.data(), all, grid);
  EXPECT_NE(e2.log.str().find(" WARNING - There are no Points in the BACKGROUND!!"), std::string::npos);
  EXPECT_EQ(e2.k.warnings, 1);
  EXPECT_FLOAT_EQ(e2.set.background.BGFRAC, 0.8f);
}

// A Gaussian spot of an n x n box centred at (cx, cy) pixels on a flat background.
std::vector<int> spot(int n, double cx, double cy, double peak, double bg) {
  std::vector<int> v(static_cast<std::size_t>(n * n));
  for (int p = -n / 2; p <= n / 2; ++p)
    for (int q = -n / 2; q <= n / 2; ++q)
      v[static_cast<std::size_t>((p + n / 2) * n + q + n / 2)] =
          static_cast<int>(bg + peak * std::exp(-((p - cx) * (p - cx) + (q - cy) * (q - cy)) / 4.0));
  return v;
}

TEST(Profcorr, OneAgainstItselfAndThePearsonCorrelationAgainstAShiftedProfile) {
  Env e;
  const geometry::Raster r{9, 9, 2, 2, 2};
  const auto m = mask_of(e, r);
  const auto box = spot(9, 0, 0, 1000, 50);
  EXPECT_NEAR(PROFCORR(box.data(), 9, 9, box.data(), m.data(), 9, 9), 1.0f, 1e-6f);
  // scale and offset do not matter
  std::vector<int> scaled(box.size());
  for (std::size_t i = 0; i < box.size(); ++i) scaled[i] = 3 * box[i] + 17;
  EXPECT_NEAR(PROFCORR(scaled.data(), 9, 9, box.data(), m.data(), 9, 9), 1.0f, 1e-6f);
  // against a profile shifted by a pixel: the correlation of the two over
  // the profile's positive mask, computed here directly
  const auto shifted = spot(9, 1.0, 0.5, 1000, 50);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int n = 0;
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (m[i] <= 0) continue;
    const double x = box[i], y = shifted[i];
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    ++n;
  }
  const double want = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
  EXPECT_NEAR(PROFCORR(box.data(), 9, 9, shifted.data(), m.data(), 9, 9), want, 1e-5);
  EXPECT_LT(want, 0.99);
  // a flat box correlates with nothing
  const std::vector<int> flat(box.size(), 7);
  EXPECT_EQ(PROFCORR(flat.data(), 9, 9, box.data(), m.data(), 9, 9), 0.0f);
}

TEST(Bgpktest, AStrongerFeatureInTheBackgroundFlagsTheBox) {
  Env e;
  e.k.GAIN = 1.0f;
  const geometry::Raster r{9, 9, 2, 2, 2};
  const auto m = mask_of(e, r);
  Aspot a;
  a[11] = 50.0f;  // flat plane at 50
  auto box = spot(9, 0, 0, 1000, 50);
  int flag = 0;
  BGPKTEST(e.k, box.data(), r, m.data(), a, 1.0f, flag);
  EXPECT_EQ(flag, 0);
  box[0] = 5000;  // a neighbour's peak in the corner of the background
  BGPKTEST(e.k, box.data(), r, m.data(), a, 1.0f, flag);
  EXPECT_EQ(flag, 1);
  // a flag already set stays set
  box[0] = 50;
  BGPKTEST(e.k, box.data(), r, m.data(), a, 1.0f, flag);
  EXPECT_EQ(flag, 1);
}

TEST(Cent9, TheCentralThreeByThreeColumnByColumn) {
  Env e;
  EXPECT_EQ(CENT9(e.k, {9, 9, 2, 2, 2}), (std::array<int, 9>{31, 32, 33, 40, 41, 42, 49, 50, 51}));
  // 13 x 15: the centre is pixel (6 * 15 + 7) + 1 = 98
  const auto c = CENT9(e.k, {13, 15, 3, 2, 2});
  EXPECT_EQ(c[4], 98);
  EXPECT_EQ(c[0], 98 - 15 - 1);
  EXPECT_EQ(c[8], 98 + 15 + 1);
  EXPECT_EQ(e.log.str(), "");
  e.u.DEBUGSW[DEBUG_PIXL] = 1;
  CENT9(e.k, {9, 9, 2, 2, 2});
  EXPECT_NE(e.log.str().find(" List of central peak pixel numbers with NXX=   9 NYY=   9"), std::string::npos);
}

TEST(Profslope, MeanFallFromTheCentreAndTheProfileGradient) {
  // v(i) = 100 - 10 |i|: a fall of 10 per pixel on both sides
  std::vector<float> v;
  for (int i = -4; i <= 4; ++i) v.push_back(100.0f - 10.0f * static_cast<float>(std::abs(i)));
  EXPECT_FLOAT_EQ(PROFSLOPE(v.data(), 4, 1), 10.0f);
  EXPECT_FLOAT_EQ(PROFSLOPE(v.data(), 4, 4), 0.0f);
  // a pyramid falling 10 per pixel along X and 20 along Y: the steeper line
  const geometry::Raster r{9, 9, 2, 1, 1};
  std::vector<int> prof(81);
  for (int p = -4; p <= 4; ++p)
    for (int q = -4; q <= 4; ++q) prof[static_cast<std::size_t>((p + 4) * 9 + q + 4)] = 1000 - 10 * std::abs(p) - 20 * std::abs(q);
  EXPECT_FLOAT_EQ(PROFGRAD(prof.data(), r), 20.0f);
}

TEST(Quadarea, TheUnitSquareInEitherOrientationAndAPointOutside) {
  EXPECT_FLOAT_EQ(QUADAREA({0, 0, 1, 1}, {0, 1, 1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(QUADAREA({0, 1, 1, 0}, {0, 0, 1, 1}), 1.0f);
  EXPECT_FLOAT_EQ(FANAREA(0.25f, 0.5f, {0, 0, 1, 1}, {0, 1, 1, 0}), 1.0f);  // inside: the area
  // outside: the four triangles from the point, 1 + 0.25 + 0.5 + 0.25
  EXPECT_FLOAT_EQ(FANAREA(2.0f, 0.5f, {0, 0, 1, 1}, {0, 1, 1, 0}), 2.0f);
}

}  // namespace
}  // namespace rav::integrate
