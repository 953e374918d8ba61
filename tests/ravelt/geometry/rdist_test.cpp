// RDIST on spots made with MMTOSCAN from known detector parameters: the
// parameters are recovered from a wrong start, an outlier is rejected, a
// short list refines only three slots, a singular normal matrix changes
// nothing; and the SEEKRS threshold tables.
#include "ravelt/geometry/rdist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/integrate/refspots.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

// The true detector and the spot list it gives: reflections on a grid of
// whole 10-micrometre positions, observed exactly where MMTOSCAN puts them.
struct Fixture {
  DetPar truth;
  ScanCentre centre;
  RefList list;
  RefinementSpots spots;
  explicit Fixture(int n) {
    truth.XCEN = 7691.0f;
    truth.YCEN = 7723.0f;
    const float om = 0.5f * 3.14159265f + 0.002f;
    truth.COSOM = std::cos(om);
    truth.SINOM = std::sin(om);
    truth.XTOFRA = 0.9901f;
    truth.YSCALE = 1.0012f;
    truth.TILT = 2e-7f;
    truth.TWIST = -1e-7f;
    centre.cx = centre.cy = 7680.0f;
    list.NREF = n;
    spots.NRS = n;
    for (int i = 1; i <= n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      // a spiral of positions out to about 60 mm
      const double r = 600.0 + 5400.0 * i / n, a = 2.4 * i;
      list.X[u] = static_cast<float>(std::trunc(r * std::cos(a)));
      list.Y[u] = static_cast<float>(std::trunc(r * std::sin(a)));
      MMTOSCAN(truth, centre, spots.XG[u], spots.YG[u], list.X[u], list.Y[u]);
      spots.IREF[u] = i;
      spots.SDX[u] = spots.SDY[u] = 2.0f;
    }
  }
  DetPar start() const {
    DetPar d = truth;
    d.XCEN += 30.0f;
    d.YCEN -= 20.0f;
    d.COSOM = 0.0f;
    d.SINOM = 1.0f;
    d.XTOFRA = 1.0f;
    d.YSCALE = 1.0f;
    d.TILT = d.TWIST = 0.0f;
    return d;
  }
};

void expect_near_truth(const DetPar& d, const DetPar& t) {
  EXPECT_NEAR(d.XCEN, t.XCEN, 0.05);
  EXPECT_NEAR(d.YCEN, t.YCEN, 0.05);
  EXPECT_NEAR(std::atan2(d.SINOM, d.COSOM), std::atan2(t.SINOM, t.COSOM), 1e-5);
  EXPECT_NEAR(d.XTOFRA, t.XTOFRA, 1e-5);
  EXPECT_NEAR(d.YSCALE, t.YSCALE, 1e-5);
  EXPECT_NEAR(d.TILT, t.TILT, 2e-9);
  EXPECT_NEAR(d.TWIST, t.TWIST, 2e-9);
}

TEST(Rdist, RecoversTheDetectorFromNoiseFreeSpots) {
  for (bool weight : {true, false}) {
    Fixture f(40);
    DetPar d = f.start();
    RdistArgs a;
    a.WEIGHT = weight;
    rdist_fit(d, f.centre, f.spots, f.list, a);
    expect_near_truth(d, f.truth);
    EXPECT_LT(f.spots.RMS, 0.05f);
    EXPECT_GT(f.spots.RMS0, 20.0f);  // the starting residual, before any change
    EXPECT_EQ(f.spots.NREJ, 0);
    if (!weight) {
      EXPECT_EQ(f.spots.SDX[7], 1.0f);  // unweighted: every sd set to 1
    }
  }
}

TEST(Rdist, RejectsAnOutlierAndStillRecovers) {
  Fixture f(30);
  f.spots.XG[11] += 80.0f;  // 0.8 mm off
  DetPar d = f.start();
  RdistArgs a;
  a.WEIGHT = false;
  rdist_fit(d, f.centre, f.spots, f.list, a);
  EXPECT_EQ(f.spots.NREJ, 1);
  expect_near_truth(d, f.truth);
}

TEST(Rdist, DebugListingShowsEveryPassAndChangesNothing) {
  Fixture f(30);
  f.spots.XG[11] += 80.0f;
  DetPar plain = f.start(), listed = f.start();
  RefinementSpots s1 = f.spots, s2 = f.spots;
  RdistArgs a;
  a.WEIGHT = false;
  rdist_fit(plain, f.centre, s1, f.list, a);
  rav::core::Units u;
  std::ostringstream log;
  u.log = &log;
  a.debug = &u;
  rdist_fit(listed, f.centre, s2, f.list, a);
  EXPECT_EQ(listed.XCEN, plain.XCEN);
  EXPECT_EQ(listed.COSOM, plain.COSOM);
  EXPECT_EQ(listed.XTOFRA, plain.XTOFRA);
  EXPECT_EQ(s2.RMS, s1.RMS);
  const std::string text = log.str();
  EXPECT_NE(text.find(" Subroutine RDIST\n Number of parameters to be refined  7\n (CENTRE is F)"), std::string::npos);
  EXPECT_NE(text.find(" FIXPAR flags:   F  F  F  F  F  F  F"), std::string::npos);
  EXPECT_NE(text.find(" Rejecting reflection  11 in list"), std::string::npos);
  // the two cycles of each pass print their normal matrix (7 x 7: 49 values, 14 to a line)
  std::size_t n = 0;
  for (auto at = text.find(" Normal matrix RF"); at != std::string::npos; at = text.find(" Normal matrix RF", at + 1)) ++n;
  EXPECT_EQ(n % 2, 0u);
  EXPECT_GE(n, 4u);
}

TEST(Rdist, ResultBlockCopiedToTheBriefOutputWithAPause) {
  Fixture f(30);
  rav::core::Program p;
  std::ostringstream log, brief;
  std::istringstream in("\nRUN\n");
  p.units.log = &log;
  p.units.brief = &brief;
  p.units.in = &in;
  p.units.BRIEFOUT = true;
  auto& sc = p.block<ScanPar>();
  sc.NREC = sc.IYLEN = 1024;
  sc.FACT = 1024.0f * 0.5f / 7680.0f;
  sc.PIXEL = 0.15f;
  p.block<DetPar>() = f.start();
  p.block<RefinementSpots>() = f.spots;
  p.block<RefList>() = f.list;
  p.block<FilmCon>().XTOFD = 15000.0f;
  RdistArgs a;
  a.LASTCYC = true;
  RDIST(p, a);
  const std::string b = brief.str();
  EXPECT_NE(b.find(" Final rms residual:"), std::string::npos);
  EXPECT_NE(b.find("   XCEN    YCEN  XTOFRA   XTOFD  YSCALE  TILT TWIST   ROFF   TOFF RDROFF RDTOFF"), std::string::npos);
  EXPECT_NE(b.find(" Refined Fiducial constants (mm and degrees)\n  CCX:"), std::string::npos);
  EXPECT_NE(b.find(" Enter carriage return"), std::string::npos);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "RUN");  // the pause read one line
  EXPECT_NE(log.str().find(" Refined Fiducial constants"), std::string::npos);
}

TEST(Rdist, ShortListRefinesOnlyTheFirstThreeFreeSlots) {
  Fixture f(7);
  DetPar d = f.start();
  const DetPar s = d;
  RdistArgs a;
  rdist_fit(d, f.centre, f.spots, f.list, a);
  EXPECT_NE(d.XCEN, s.XCEN);
  EXPECT_NE(d.YCEN, s.YCEN);
  EXPECT_NE(d.SINOM, s.SINOM);
  EXPECT_EQ(d.XTOFRA, s.XTOFRA);
  EXPECT_EQ(d.YSCALE, s.YSCALE);
  EXPECT_EQ(d.TILT, s.TILT);
  EXPECT_EQ(d.TWIST, s.TWIST);
  // with XCEN fixed the three slots are YCEN, omega and YSCALE
  DetPar e = f.start();
  e.FIXPAR[1] = 1;
  rdist_fit(e, f.centre, f.spots, f.list, a);
  EXPECT_EQ(e.XCEN, s.XCEN);
  EXPECT_NE(e.YSCALE, s.YSCALE);
  EXPECT_EQ(e.XTOFRA, s.XTOFRA);
}

TEST(Rdist, SingularNormalMatrixLeavesTheParameters) {
  // every spot at the beam: the distance, tilt and twist columns are zero
  Fixture f(12);
  for (int i = 1; i <= 12; ++i) {
    f.list.X[static_cast<std::size_t>(i)] = f.list.Y[static_cast<std::size_t>(i)] = 0.0f;
    f.spots.XG[static_cast<std::size_t>(i)] = 7700.0f;
    f.spots.YG[static_cast<std::size_t>(i)] = 7700.0f;
  }
  DetPar d = f.start();
  const DetPar s = d;
  RdistArgs a;
  rdist_fit(d, f.centre, f.spots, f.list, a);
  EXPECT_EQ(d.XCEN, s.XCEN);
  EXPECT_EQ(d.XTOFRA, s.XTOFRA);
  EXPECT_TRUE(std::isfinite(f.spots.RMS));
}

TEST(Rdist, ResidualsDivideByTheSpotsInUse) {
  // pass 0 of 10 spots divides the sum of squares by 11: a constant offset
  // of 3 units in X alone gives a starting RMS of 3 sqrt(10/11)
  Fixture f(10);
  DetPar d = f.truth;
  d.XCEN += 3.0f;
  RdistArgs a;
  a.WEIGHT = false;
  rdist_fit(d, f.centre, f.spots, f.list, a);
  EXPECT_NEAR(f.spots.RMS0, 3.0 * std::sqrt(10.0 / 11.0), 1e-3);
  EXPECT_LE(f.spots.NREJ, 1);  // NRS / 10: at most one spot rejected
}

TEST(Seekrs, BinsAndThresholdReductions) {
  struct Bins {
    int n, iadd, sbin;
  } bins[] = {{2000, 2, 125}, {1600, 1, 200}, {40, 1, 5}, {3, 1, 1}};
  for (const auto& b : bins) {
    int iadd = 0, sbin = 0;
    seekrs_bins(b.n, iadd, sbin);
    EXPECT_EQ(iadd, b.iadd) << b.n;
    EXPECT_EQ(sbin, b.sbin) << b.n;
  }
  struct Reduce {
    int nrs, imin, incr;
    bool lowered;
    int imin2, incr2;
  } red[] = {{35, 40, 10, true, 20, 5},  {45, 40, 10, true, 30, 8}, {20, 40, 10, true, 10, 3},
             {50, 40, 10, false, 40, 10}, {10, 2, 1, false, 2, 1},   {10, 6, 10, true, 2, 2}};
  for (const auto& r : red) {
    int imin = r.imin, incr = r.incr;
    EXPECT_EQ(seekrs_reduce(r.nrs, imin, incr), r.lowered) << r.nrs;
    EXPECT_EQ(imin, r.imin2) << r.nrs;
    EXPECT_EQ(incr, r.incr2) << r.nrs;
  }
}

}  // namespace
