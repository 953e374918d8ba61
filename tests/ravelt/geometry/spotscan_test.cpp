// SPOTSCAN and OVERLAPSP on small hand-made fixtures: a one-pixel spot, the
// edge rule, the capacity limits and the pair rules of the overlap check.
#include <gtest/gtest.h>

#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/spotsrch.hpp"

using namespace rav::geometry;

namespace {

struct Fixture {
  rav::images::PEL pel;
  std::vector<float> thresh = std::vector<float>(NTHRESH + 1, 10.0f);
  rav::core::Units units;
  std::ostringstream log;
  SpotScanWork work;
  SpotCandidates cand;
  Fixture(int n) {
    pel.NREC = n;
    pel.IYLEN = n;
    pel.reserve_slots(1);
    std::fill(pel.IJBA.begin(), pel.IJBA.end(), std::int16_t{5});
    units.log = &log;
    set(n / 2, n / 2, 0);  // the beam pixel is compared with threshold 0
  }
  void set(int rec, int px, int v) {
    pel.IJBA[static_cast<size_t>((rec - 1) * pel.IYLEN + px - 1)] = static_cast<std::int16_t>(v);
  }
  int scan(float rmax, int minpix, int& ierr) {
    SpotScanInput in;
    in.pel = &pel;
    in.thresh = thresh.data();
    in.pixel = 0.1f;
    in.nrec = pel.NREC;
    in.iylen = pel.IYLEN;
    in.units = &units;
    int n = 0;
    const float c = 0.1f * (pel.NREC / 2);
    SPOTSCAN(in, c, c, 0.0f, rmax, 0.3f, 0.3f, minpix, n, 0, ierr, work, cand);
    return n;
  }
};

TEST(SpotScan, OnePixelSpotAndMinimumPixels) {
  Fixture f(64);
  f.set(20, 40, 110);
  int ierr = 0;
  ASSERT_EQ(f.scan(3.0f, 1, ierr), 1);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(f.cand.WX[1], 1);
  EXPECT_EQ(f.cand.WY[1], 1);
  EXPECT_EQ(f.cand.I[1], 100);
  EXPECT_FLOAT_EQ(f.cand.X[1], 2.0f);
  EXPECT_FLOAT_EQ(f.cand.Y[1], 4.0f);
  EXPECT_EQ(f.scan(3.0f, 2, ierr), 0);
}

TEST(SpotScan, CapacityAndTableLimits) {
  // 501 separate spots open at once along one stripe (5 pixels apart)
  Fixture f(2600);
  for (int k = 0; k < 501; ++k) f.set(1400, 20 + 5 * k, 100);
  int ierr = 0;
  f.scan(129.0f, 1, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(
      f.log.str().find("Too many active spots, Maximum is:   500 Increase threshold and rerun"),
      std::string::npos);
  // a circle beyond the threshold table is refused, naming the limit
  Fixture g(16);
  g.scan(900.0f, 1, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(g.log.str().find("NTHRESH = 8000"), std::string::npos);
}

TEST(OverlapSp, PairRules) {
  struct Case {
    float dx, dy;
    int i1, i2;
    bool m1, m2;
  } cases[] = {
      {1.0f, 0.0f, 600, 100, false, true},  // weaker of an unequal pair
      {1.0f, 0.0f, 100, 600, true, false},
      {1.0f, 0.0f, 500, 100, true, true},    // both of a like pair
      {2.0f, 0.0f, 500, 100, false, false},  // exactly MINDTX apart along X
      {0.0f, 2.0f, 500, 100, false, false},  // exactly MINDTY apart along Y
  };
  for (const Case& c : cases) {
    SpotCandidates s;
    s.X[1] = 10.0f;
    s.Y[1] = 10.0f;
    s.X[2] = 10.0f + c.dx;
    s.Y[2] = 10.0f + c.dy;
    s.I[1] = c.i1;
    s.I[2] = c.i2;
    std::vector<float> x(2), y(2);
    std::vector<std::int32_t> idx(2);
    int nclose = 0;
    // the debug listing (DEBUG GENE) names each close pair and the count
    rav::core::Units u;
    std::ostringstream log;
    u.log = &log;
    OVERLAPSP(s, 2, 200, 200, x, y, idx, nclose, &u);
    EXPECT_EQ(s.I[1] < 0, c.m1) << c.dx << " " << c.i1;
    EXPECT_EQ(s.I[2] < 0, c.m2) << c.dx << " " << c.i1;
    EXPECT_EQ(nclose, int(c.m1) + int(c.m2));
    EXPECT_EQ(log.str().find(" Overlap of records     1     2") != std::string::npos, nclose > 0) << log.str();
    EXPECT_NE(log.str().find(rav::core::strf("at start of oscillation%6d", nclose)), std::string::npos);
  }
}

}  // namespace
