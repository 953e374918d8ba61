// The centroid routines on synthetic boxes: a Gaussian spot at a known
// sub-pixel position on a sloping background is found to 0.05 pixel; the
// result codes; boxes at the image edges are never read.
#include "ravelt/geometry/centroid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace rav::geometry;

namespace {

constexpr int kN = 13;  // box 13 x 13

// A box with a Gaussian spot of `total` counts at (x0, y0) pixels from the
// centre on the background a x + b y + c.
std::vector<int> spot_box(double x0, double y0, double total, double a, double b, double c,
                          double sigma = 1.1) {
  std::vector<int> box;
  for (int x = -kN / 2; x <= kN / 2; ++x)
    for (int y = -kN / 2; y <= kN / 2; ++y) {
      const double g = total / (2 * M_PI * sigma * sigma) *
                       std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) / (2 * sigma * sigma));
      box.push_back(static_cast<int>(std::lround(a * x + b * y + c + g)));
    }
  return box;
}

CentroidEnv env() {
  CentroidEnv e;
  e.NULLPIX = 0;
  e.CUTOFF = 60000;
  e.GRADIENT = 0.05f;
  return e;
}

const BoxShape kRaster{kN, kN, 3, 2, 2};

TEST(Centroid, MaskcenFindsAGaussianSpotToAFractionOfAPixel) {
  struct Case {
    double x0, y0;
  } cases[] = {{0.0, 0.0}, {0.3, -0.4}, {-0.75, 0.55}, {1.2, 0.9}};
  for (const auto& c : cases) {
    const auto box = spot_box(c.x0, c.y0, 20000.0, 0.4, -0.3, 50.0);
    const Centroid m = MASKCEN(env(), box, kRaster, 0);
    ASSERT_EQ(m.code, 0);
    EXPECT_NEAR(m.XC, c.x0, 0.05) << c.x0 << " " << c.y0;
    EXPECT_NEAR(m.YC, c.y0, 0.05) << c.x0 << " " << c.y0;
    EXPECT_NEAR(m.I, 20000.0, 300.0);
    EXPECT_NEAR(m.B, 50.0, 1.0);
    EXPECT_GT(m.SX, 0.0f);
    EXPECT_LT(m.SX, 1.0f);
    // a partial recorded to 40 % has its errors five times larger
    const Centroid q = MASKCEN(env(), box, kRaster, 40);
    EXPECT_NEAR(q.SX, 5.0f * m.SX, 1e-4f);
  }
  // without the mask: the same centre from the lowest pixels' background
  const auto box = spot_box(0.3, -0.4, 20000.0, 0.0, 0.0, 50.0);
  const Centroid b = BOXCEN(env(), box, kN, kN, 60);
  EXPECT_EQ(b.code, 0);
  EXPECT_NEAR(b.XC, 0.3, 0.05);
  EXPECT_NEAR(b.YC, -0.4, 0.05);
}

TEST(Centroid, ResultCodes) {
  auto box = spot_box(0.0, 0.0, 20000.0, 0.0, 0.0, 50.0);
  // a pixel at or below NULLPIX: outside the scanned area
  auto nul = box;
  nul[3] = 0;
  EXPECT_EQ(MASKCEN(env(), nul, kRaster, 0).code, 3);
  EXPECT_EQ(BOXCEN(env(), nul, kN, kN, 60).code, 3);
  // overloaded pixels beyond the allowance
  auto over = spot_box(0.0, 0.0, 2e6, 0.0, 0.0, 50.0);
  CentroidEnv e = env();
  EXPECT_EQ(MASKCEN(e, over, kRaster, 0).code, 4);
  e.allowance = 100;
  EXPECT_EQ(MASKCEN(e, over, kRaster, 0).code, 0);
  // a background gradient of 0.1 of the level
  const auto steep = spot_box(0.0, 0.0, 20000.0, 5.0, 0.0, 50.0);
  EXPECT_EQ(MASKCEN(env(), steep, kRaster, 0).code, 1);
  // more background outliers than BGREJECT allows
  // (eight hot pixels in the first row, at most five rejections allowed)
  auto hot = box;
  for (std::size_t k = 0; k < 8; ++k) hot[k] += 5000 + 100 * static_cast<int>(k);
  CentroidEnv strict = env();
  EXPECT_EQ(MASKCEN(strict, hot, kRaster, 0).code, 0);
  strict.BGREJECT = 0.05f;
  EXPECT_EQ(MASKCEN(strict, hot, kRaster, 0).code, 2);
}

// On a photon-counting detector's background of half a count a pixel (most
// pixels 0, which NULLPIX -1 takes as counts) the plane's slope is noise of
// several hundredths of the background: the gradient test rejects only a
// slope beyond its own error (it once rejected most spots of such frames).
// A real slope on the same background still goes.
TEST(Centroid, GradientTestOnALowBackgroundRejectsRealSlopesOnly) {
  std::mt19937 rng(11);
  CentroidEnv e = env();
  e.NULLPIX = -1;
  e.GRADIENT = 0.03f;
  auto draw = [&](double a, double c) {
    std::vector<int> box;
    for (int x = -kN / 2; x <= kN / 2; ++x)
      for (int y = -kN / 2; y <= kN / 2; ++y) {
        const double g = 2000.0 / (2 * M_PI * 1.21) * std::exp(-(x * x + y * y) / 2.42);
        box.push_back(std::poisson_distribution<int>(std::max(0.0, a * x + c) + g)(rng));
      }
    return box;
  };
  int flat = 0, sloped = 0;
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    flat += MASKCEN(e, draw(0.0, 0.5), kRaster, 0).code == 1;
    sloped += MASKCEN(e, draw(0.15, 1.0), kRaster, 0).code == 1;
  }
  EXPECT_LT(flat, n / 50) << "flat backgrounds rejected for a gradient";
  EXPECT_GT(sloped, n * 9 / 10) << "sloping backgrounds kept";
}

TEST(Centroid, ReadBoxRefusesBoxesLeavingTheImage) {
  rav::images::PEL pel;
  pel.NREC = 40;
  pel.IYLEN = 30;
  pel.reserve_slots(2);
  for (std::size_t k = 0; k < pel.IJBA.size(); ++k) pel.IJBA[k] = static_cast<std::int16_t>(k % 1000);
  std::vector<int> out;
  struct Case {
    int rec, pix;
    bool ok;
  } cases[] = {{7, 7, true},   {6, 7, false}, {7, 6, false},  {34, 24, true},
               {35, 24, false}, {34, 25, false}, {20, 15, true}, {-3, 15, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_box(pel, c.rec, c.pix, 13, 13, false, out), c.ok) << c.rec << " " << c.pix;
  }
  // the first pixel of box (7, 7) is record 1, pixel 1 of the current slot;
  // summed adds the same pixel of the other slot
  ASSERT_TRUE(read_box(pel, 7, 7, 13, 13, false, out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[14], pel.IJBA[static_cast<std::size_t>(pel.IYLEN + 1)]);
  ASSERT_TRUE(read_box(pel, 7, 7, 13, 13, true, out));
  EXPECT_EQ(out[0], pel.IJBA[static_cast<std::size_t>(pel.NREC * pel.IYLEN)]);
}

}  // namespace
