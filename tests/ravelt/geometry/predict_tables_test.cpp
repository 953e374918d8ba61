// Known-answer tables of the prediction's small routines: DSTAR's classes,
// SCANLIM's precedence, PUTREF / UNPKREF limits, MMTOSCAN with each term
// alone, OVERLAP's ellipse and list limit, REEKE's full-list codes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "predict_fixture.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/dstar.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/rocking.hpp"
#include "test_support.hpp"

using namespace rav::geometry;

namespace {

constexpr double kD = M_PI / 180.0;

// A point that lies on the sphere at rotation angle `at` (degrees from
// PHIBEG), as (x0, y0) at PHIBEG and (x1, y1) at PHIEND.
struct Pt {
  double x0, y0, x1, y1, z;
};
Pt on_sphere(double dstar, double z, double at, const DstarFrame& f) {
  // on the sphere: x = -d*^2 / 2, y = sqrt(rho^2 - x^2) at angle `at`
  const double d2 = dstar * dstar, x = -d2 / 2, rho2 = d2 - z * z;
  const double y = std::sqrt(rho2 - x * x);
  // rotate back by `at` to PHIBEG, then forward by the oscillation to PHIEND
  auto rot = [](double a, double& px, double& py) {
    const double c = std::cos(a), s = std::sin(a), nx = c * px - s * py, ny = s * px + c * py;
    px = nx, py = ny;
  };
  double x0 = x, y0 = y;
  rot(-at * kD, x0, y0);
  double x1 = x0, y1 = y0;
  rot((f.PHIEND - f.PHIBEG) * kD, x1, y1);
  return {x0, y0, x1, y1, z};
}

TEST(Dstar, ClassesOfTheRotationRange) {
  DstarFrame f;
  f.PHIBEG = 10.0;
  f.PHIEND = 11.0;
  f.DSTPL2 = 0.5;
  f.MAXWIDTH = 5;
  // With d* = 0.5 and z = 0.1 (d* cos(theta) = 0.4841, |y| = 0.4737 at the
  // crossing) the rocking curve's half-width in rotation is kRockSpan
  // standard deviations, 2 MOSAIC d* cos(theta) / (sqrt(8 ln 2) |y|) each.
  const double per_mosaic = kRockSpan * 2.0 * 0.4841 / (std::sqrt(kFwhm2PerVar) * 0.4737);
  struct Row {
    const char* name;
    double at;         // crossing, degrees from PHIBEG
    double halfwidth;  // half-width in rotation, degrees
    int kt, kh;
  };
  const Row rows[] = {
      {"inside the range: full", 0.5, 0.2, 0, 0},
      {"cut by the end, starts here", 0.98, 0.2, 0, 201},
      {"cut by the start, started one image back", 0.02, 0.2, 0, 202},
      {"started two images back, ends here", -0.2, 1.15, 0, 303},  // istart 3, iend 1
      // its width about the crossing starts just inside the image, while at
      // the start it still lies within the curve's reach of the sphere: a
      // tail on the image before, so part 2 of 2 (not a partial over one
      // image, which nothing measures)
      {"in position at the start, its width just inside", 0.20002, 0.2, 0, 202},
      {"never crosses", 3.5, 0.2, -1, 0},
  };
  for (const Row& r : rows) {
    f.MOSAIC = r.halfwidth / per_mosaic * kD;
    DstarResult res;
    const Pt p = on_sphere(0.5, 0.1, r.at, f);
    DSTAR(f, p.x0, p.y0, p.x1, p.y1, p.z, res);
    EXPECT_EQ(res.KT, r.kt) << r.name;
    if (r.kt == 0) {
      EXPECT_EQ(res.KH, r.kh) << r.name;
      EXPECT_NEAR(res.phi, f.PHIBEG + r.at, 1e-6) << r.name;
      EXPECT_NEAR(res.width, 2.0 * r.halfwidth, 2e-3 * r.halfwidth) << r.name;
    }
    if (r.kh == 0 && r.kt == 0) {
      EXPECT_GT(res.ratio, 1.0) << r.name;
    }
  }
  // the lattice point's own extent adds its variance: with no mosaic spread
  // the half-width is kRockSpan of it over |y|
  f.MOSAIC = 0.0;
  f.RLP2 = 0.001 * 0.001;
  {
    DstarResult res;
    const Pt p = on_sphere(0.5, 0.1, 0.5, f);
    DSTAR(f, p.x0, p.y0, p.x1, p.y1, p.z, res);
    EXPECT_NEAR(res.width, 2.0 * kRockSpan * 0.001 / 0.4737 / kD, 1e-3);
  }
  f.RLP2 = 0.0;
  f.MOSAIC = 0.2 * kD;
  // beyond the prediction limit; the blind region near the spindle (-3 stored, -4 not)
  DstarResult res;
  DSTAR(f, -0.5, 0.6, -0.5, 0.6, 0.0, res);
  EXPECT_EQ(res.KT, -2);
  DSTAR(f, -0.125, 0.01323, -0.125, 0.01323, 0.48394, res);
  EXPECT_EQ(res.KT, -3);
  DSTAR(f, -0.05, 0.086, -0.05, 0.086, 0.49, res);
  EXPECT_EQ(res.KT, -4);
  // a partial over more than MAXWIDTH images is "too wide"
  f.MOSAIC = 8.0 * kD;
  const Pt wide = on_sphere(0.5, 0.1, 0.5, f);
  DSTAR(f, wide.x0, wide.y0, wide.x1, wide.y1, wide.z, res);
  EXPECT_EQ(res.KH, 3);
}

// The rocking curve's fraction: the truncated Gaussian's cumulative share,
// and its inverse.
TEST(Rocking, FractionAndPosition) {
  EXPECT_NEAR(rocking_fraction(0.0), 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(rocking_fraction(1.0), 1.0);
  EXPECT_NEAR(rocking_fraction(0.5), 0.5, 1e-12);
  // one standard deviation below the centre: v = (1 - 1 / kRockSpan) / 2
  const double tail = 0.5 * std::erfc(kRockSpan / std::sqrt(2.0));
  const double one_sd = (0.5 * std::erfc(1.0 / std::sqrt(2.0)) - tail) / (1.0 - 2.0 * tail);
  EXPECT_NEAR(rocking_fraction((1.0 - 1.0 / kRockSpan) / 2.0), one_sd, 1e-12);
  for (double v : {0.001, 0.02, 0.1, 0.3, 0.5, 0.77, 0.95, 0.999})
    EXPECT_NEAR(rocking_position(rocking_fraction(v)), v, 1e-7) << v;
  // sigma from full widths: 0.01 rad of mosaic at d* = 0.5 alone
  EXPECT_NEAR(rocking_sigma(0.25, 0.01, 0.0, 0.0, 0.0), 0.01 * std::sqrt(0.25 - 0.25 * 0.25 / 4) /
                                                            std::sqrt(kFwhm2PerVar), 1e-12);
  EXPECT_NEAR(rocking_sigma(0.25, 0.0, 0.0, 0.0, 4e-6), 2e-3, 1e-12);
}

struct Det {
  rav::core::Program p;
  std::ostringstream log;
  Det() { predict_test::configure(p, log, predict_test::PredSetup{}); }
  DetectorFrame frame() {
    return DetectorFrame(p.block<DetPar>(), p.block<ScanPar>(), p.block<FilmCon>(),
                         p.block<Orient>(), p.block<RotPar>());
  }
};

TEST(Scanlim, LimitsAndTheirPrecedence) {
  Det d;
  auto& s = d.p.block<ScanPar>();
  s.RMIN = 500, s.RMIN2 = 500 * 500;
  s.XMIN = 100, s.XMAX = 8000, s.YMIN = 0, s.YMAX = 9000;
  s.RMAX = 9500, s.RMAX2 = 9500.0f * 9500.0f;
  const float dst2 = 0.3f;
  struct Row {
    const char* name;
    float x, y, dst2;
    int kh, ir;
  };
  std::vector<Row> rows = {
      {"accepted", 3000, 2000, dst2, 0, 0},
      {"partial code passes", 3000, 2000, dst2, 201, 201},
      {"too wide", 3000, 2000, dst2, 3, 3},
      {"backstop", 300, 200, dst2, 0, 1},
      {"inside XMIN", 50, 2000, dst2, 0, 1},
      {"beyond XMAX", 8500, 100, dst2, 0, 1},
      {"beyond YMAX", 100, 9200, dst2, 0, 1},
      {"beyond RMAX", 7000, 7000, dst2, 0, 1},
      {"beyond DSTMAX", 3000, 2000, 0.7f, 0, 4},
      {"resolution before the area", 300, 200, 0.7f, 0, 4},
  };
  {
    auto f = d.frame();
    for (const Row& r : rows) EXPECT_EQ(SCANLIM(f, r.x, r.y, r.dst2, r.kh), r.ir) << r.name;
  }
  // an excluded band (Angstrom) and an excluded rectangle (scanner units):
  // the rectangle wins over the band and over the resolution limit
  s.RESEXCL = {{{3.0f, 2.8f}}};
  const float xc = d.p.block<DetPar>().XCEN, yc = d.p.block<DetPar>().YCEN;
  s.EXCLUDE = {{{xc + 2900, yc + 1900, xc + 3100, yc + 2100}}};
  auto f = d.frame();
  const float inband = 1.0f / (2.9f * 2.9f);
  EXPECT_EQ(SCANLIM(f, 4000, 2000, inband, 0), 4);
  EXPECT_EQ(SCANLIM(f, 3000, 2000, inband, 0), 1);
  EXPECT_EQ(SCANLIM(f, 3000, 2000, 0.7f, 0), 1);
  // the rectangle is taken in the file's X when the scanner's X is reversed
  s.INVERTX = true;
  auto fi = d.frame();
  EXPECT_EQ(SCANLIM(fi, 3000, 2000, dst2, 0), 0);
}

TEST(Mmtoscan, EachTermAlone) {
  ScanPar s;
  s.NREC = s.IYLEN = 2000;
  s.FACT = 0.1f;  // 0.1 mm pixels: centre 10000, 10000
  const ScanCentre c(s);
  struct Row {
    const char* name;
    std::function<void(DetPar&)> set;
    float x, y, xs, ys;
  };
  const float r2 = std::sqrt(2.0f);
  const Row rows[] = {
      {"identity", [](DetPar&) {}, 300, -200, 10300, 9800},
      {"rotation 90", [](DetPar& d) { d.COSOM = 0, d.SINOM = 1; }, 300, -200, 10200, 10300},
      {"distance scale", [](DetPar& d) { d.XTOFRA = 1.01f; }, 300, -200, 10303, 9798},
      {"tilt", [](DetPar& d) { d.TILT = 1e-4f; }, 1000, 0, 11100, 10000},
      {"twist", [](DetPar& d) { d.TWIST = 1e-4f; }, 0, 1000, 10000, 11100},
      {"y scale", [](DetPar& d) { d.YSCALE = 1.1f; }, 0, 1000, 10000, 11100},
      {"radial offset", [](DetPar& d) { d.ROFF = 5; }, 1000, 1000, 11000 + 5 / r2, 11000 + 5 / r2},
      {"tangential offset", [](DetPar& d) { d.TOFF = 5; }, 1000, 1000, 11000 - 5 / r2,
       11000 + 5 / r2},
      // at the scanner centre the angle is 0: radial along +X, tangential along +Y
      {"radial at centre", [](DetPar& d) { d.ROFF = 5; }, 0, 0, 10005, 10000},
      {"tangential at centre", [](DetPar& d) { d.TOFF = 5; }, 0, 0, 10000, 10005},
      // sinusoidal offset: one node over RMAX = 2000 with phase pi/2 at rho = 0: sin = 1
      {"sinusoidal radial",
       [](DetPar& d) { d.RDROFF = 3, d.NODES = 1, d.ROFFPHI = static_cast<float>(M_PI / 2); }, 0, 0,
       10003, 10000},
  };
  for (const Row& r : rows) {
    DetPar d;
    d.XCEN = 10000, d.YCEN = 10000;
    r.set(d);
    ScanPar sr = s;
    sr.RMAX2 = 2000.0f * 2000.0f;
    float xs = 0, ys = 0;
    MMTOSCAN(d, ScanCentre(sr), xs, ys, r.x, r.y);
    EXPECT_NEAR(xs, r.xs, 0.01) << r.name;
    EXPECT_NEAR(ys, r.ys, 0.01) << r.name;
  }
  (void)c;
}

TEST(Putref, LimitsAndUnpkref) {
  Det d;
  auto& L = d.p.block<RefList>();
  L.NREF = NREFLS - 1;
  L.MISYM[NREFLS] = 77;
  int full = 0;
  PUTREF(d.p, -1000, 1000, 5, -31, 202, 2.5f, -2.5f, 1.0f, 0.2f, 0.4f, full);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(L.NREF, NREFLS);
  EXPECT_EQ(L.MISYM[NREFLS], 0);
  PUTREF(d.p, 1, 2, 3, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, full);
  EXPECT_EQ(full, -1);
  EXPECT_EQ(L.NREF, NREFLS);
  std::array<int, 7> rec{};
  UNPKREF(L, NREFLS, rec);
  EXPECT_EQ(rec, (std::array<int, 7>{-1000, 1000, 5, -31, 202, 3, -3}));  // IM before IR
  L.X[1] = 0.49f, L.Y[1] = -0.49f;
  UNPKREF(L, 1, rec);
  EXPECT_EQ(rec[5], 0);
  EXPECT_EQ(rec[6], 0);
  L.NREF = 0;
  EXPECT_THROW(PUTREF(d.p, 1001, 0, 0, 0, 0, 0, 0, 0, 0, 1, full), rav::core::ProgramStop);
  EXPECT_NE(d.log.str().find("\n *** FATAL ERROR ***\n Cannot store indices greater than 1000\n"),
            std::string::npos);
}

// A list of entries at given positions for OVERLAP.
void set_list(rav::core::Program& p, const std::vector<std::array<float, 4>>& e) {
  auto& L = p.block<RefList>();
  L.NREF = static_cast<int>(e.size());
  for (size_t k = 0; k < e.size(); ++k) {
    L.X[k + 1] = e[k][0], L.Y[k + 1] = e[k][1];
    L.IM[k + 1] = static_cast<std::int16_t>(e[k][2]);
    L.IR[k + 1] = static_cast<std::int16_t>(e[k][3]);
    L.H[k + 1] = static_cast<std::int16_t>(k % 500 + 1), L.K[k + 1] = 0, L.L[k + 1] = 0;
  }
}

TEST(Overlap, EllipseSweepAndList) {
  Det d;
  auto& s = d.p.block<ScanPar>();
  s.MINDTX = 100, s.MINDTY = 50;
  auto& L = d.p.block<RefList>();
  auto& ov = d.p.block<OverlapList>();
  struct Row {
    const char* name;
    std::vector<std::array<float, 4>> list;  // x, y, IM, IR
    std::vector<int> ir;
    int npovl;
  };
  // the ellipse meets the direction (2, 1) at t = 35.355 (point (2t, t))
  const float diag = 0.99f * 35.355f;
  const std::vector<Row> rows = {
      {"exactly MINDTX apart along X", {{0, 0, 0, 0}, {100, 0, 0, 0}}, {0, 0}, 0},
      {"same position", {{5, 5, 0, 0}, {5, 5, 0, 0}}, {2, 2}, 0},
      {"inside along the diagonal", {{0, 0, 0, 0}, {2 * diag, diag, 0, 0}}, {2, 2}, 0},
      {"outside along the diagonal",
       {{0, 0, 0, 0}, {2 * 1.01f * 35.355f, 1.01f * 35.355f, 0, 0}},
       {0, 0},
       0},
      {"second entry IR 1 still marked", {{0, 0, 0, 0}, {10, 0, 0, 1}}, {2, 2}, 0},
      {"first entry IR 4 leaves both", {{0, 0, 0, 4}, {10, 0, 0, 0}}, {4, 0}, 0},
      {"a start partial with three neighbours",
       {{0, 0, -20, 202}, {10, 0, 0, 0}, {-10, 0, 0, 0}, {0, 10, 0, 0}},
       {2, 2, 2, 2},
       3},
      {"one entry", {{0, 0, -5, 202}}, {202}, 0},
  };
  for (const Row& r : rows) {
    set_list(d.p, r.list);
    OVERLAP(d.p);
    for (size_t k = 0; k < r.ir.size(); ++k)
      EXPECT_EQ(L.IR[k + 1], r.ir[k]) << r.name << " entry " << k + 1;
    EXPECT_EQ(ov.NPOVL, r.npovl) << r.name;
  }
  // the listed partial beyond MAXOVL is fatal
  std::vector<std::array<float, 4>> many;
  for (int k = 0; k < rav::geometry::MAXOVL / 2 + 1; ++k) {
    many.push_back({static_cast<float>(1000 * k), 0, -5, 202});
    many.push_back({static_cast<float>(1000 * k), 1, -5, 202});
  }
  set_list(d.p, many);
  EXPECT_THROW(OVERLAP(d.p), rav::core::ProgramStop);
  EXPECT_NE(d.log.str().find(" More than 25000 spatially overlaps which are partial at start of oscillation"),
            std::string::npos);
  // SECTSEL with a zero half-width marks every entry
  set_list(d.p, {{10, 10, 0, 0}, {0, 10, 0, 0}});
  int m = 0;
  SECTSEL(d.p, 45.0f, 0.0f, 2, m);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(L.IR[1], 5);
}

TEST(Reeke, FullListCodes) {
  Det d;
  auto& L = d.p.block<RefList>();
  auto& g = d.p.block<GenPar>();
  // code 1: return -1 after the message; the list holds NREFLS entries
  L.NREF = NREFLS - 10;
  int err = 1;
  REEKE(d.p, {}, err);
  EXPECT_EQ(err, -1);
  EXPECT_EQ(L.NREF, NREFLS);
  EXPECT_NE(
      d.log.str().find(" **** ERROR - Too many spots generated\n\n The current limit is  30000\n"),
      std::string::npos)
      << d.log.str();
  // strategy-test mode: -2 and no message
  const size_t log0 = d.log.str().size();
  g.STRATTEST = true;
  L.NREF = NREFLS - 10;
  err = 0;
  REEKE(d.p, {}, err);
  EXPECT_EQ(err, -2);
  EXPECT_EQ(d.log.str().size(), log0);
  // code 0: the run stops
  g.STRATTEST = false;
  L.NREF = NREFLS - 10;
  err = 0;
  EXPECT_THROW(REEKE(d.p, {}, err), rav::core::ProgramStop);
}

TEST(Reeke, StrategyModeStoresOnlyAcceptedReflections) {
  Det d;
  auto& L = d.p.block<RefList>();
  int err = 1;
  REEKE(d.p, {}, err);
  const int accepted = [&] {
    int n = 0;
    for (int k = 1; k <= L.NREF; ++k) n += L.IR[k] == 0;
    return n;
  }();
  auto& g = d.p.block<GenPar>();
  g.STRATEGY = true;
  g.NGEN = 0;
  d.p.block<rav::geometry::Crystal>().NSPGRP =
      89;  // P 4 2 2: no absences for a primitive lattice's general reflections
  L.NREF = 0;
  std::vector<std::int16_t> store;
  REEKE(d.p, &store, err);
  EXPECT_EQ(L.NREF, 0);  // the reflection list is not touched
  EXPECT_GT(g.NGEN, 0);
  EXPECT_LE(g.NGEN, accepted);
  for (long k = 0; k < g.NGEN; ++k) {
    const std::int16_t* r = store.data() + 6 * k;
    EXPECT_EQ(r[3], 9999);
    EXPECT_TRUE(r[5] == 1 || r[5] == 2);
    // asymmetric-unit indices of P 4 2 2: h >= k >= 0, l >= 0
    EXPECT_GE(r[0], r[1]);
    EXPECT_GE(r[1], 0);
    EXPECT_GE(r[2], 0);
  }
}

TEST(Newlist, DivergenceModesAndList) {
  Det d;
  auto& o = d.p.block<Orient>();
  o.DIVH0 = 0.001f, o.DIVV0 = 0.002f;
  const float h = static_cast<float>(0.2 / 2 * kD);
  struct Row {
    int mode;
    float dh, dv;
  };
  for (const Row& r :
       {Row{0, 0.001f + h, 0.002f + h}, Row{2, 0.001f, 0.002f + h}, Row{3, 0.001f + h, 0.002f},
        Row{4, h, h}, Row{5, h, 0.002f}, Row{6, 0.001f, h}}) {
    NEWLIST(d.p, 0.2f, {0, 0, 0}, 0.0f, 2.0f, r.mode);
    EXPECT_FLOAT_EQ(o.DIVH, r.dh) << r.mode;
    EXPECT_FLOAT_EQ(o.DIVV, r.dv) << r.mode;
  }
  EXPECT_FLOAT_EQ(o.DSTPL, 0.5f);
  EXPECT_GT(d.p.block<RefList>().NREF, 100);
  o.DIVH = 0.0005f;
  NEWLIST(d.p, 0.2f, {0, 0, 0}, 0.0f, 2.0f, 1);  // mode 1 leaves the divergences
  EXPECT_FLOAT_EQ(o.DIVH, 0.0005f);
}

float corner_resolution(float, float, float, float, float) { return 1.5f; }

TEST(Preddsp, ReachesTheCornersBeyondTheMeasurementLimit) {
  Det d;
  d.p.block<rav::geometry::Crystal>().CELL = {78, 78, 37, 90, 90, 90};
  auto& o = d.p.block<Orient>();
  o.DSTMAX = 1.0f / 2.0f;  // measurement to 2 A, the display's corners at 1.5 A
  int err = 0;
  PREDDSP(d.p, 0, err, 1024, 1024, corner_resolution);
  EXPECT_EQ(err, 0);
  EXPECT_NEAR(o.DSTPL, 1.0f / 1.5f, 1e-6);
  const auto& L = d.p.block<RefList>();
  int beyond = 0;
  for (int n = 1; n <= L.NREF; ++n) beyond += L.IR[n] == 4;
  EXPECT_GT(beyond, 100);
}

TEST(Reeke, SpotListFile) {
  suite_test::TempDir dir("spotlist");
  suite_test::ScopedEnv env("SPOTLIST", (dir / "spots.lis").string());
  Det d;
  d.p.block<GenPar>().SPOTLIST = true;
  int err = 1;
  REEKE(d.p, {}, err);
  std::istringstream in(suite_test::read_file(dir / "spots.lis"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const int n = d.p.block<RefList>().NREF;
  ASSERT_EQ(static_cast<int>(lines.size()), n + 3);
  EXPECT_EQ(lines[0], "       2048      2048     0.100  1.000000      0.00    0    0");
  EXPECT_EQ(lines[1], "    102.400   102.400");
  EXPECT_EQ(lines.back(), "  -999.00 -999.00 -999.00 -999.00 -999.00");
  // a reflection line: scanner x, y in mm, 0.5, the mid-rotation angle, 10000.0
  const auto& L = d.p.block<RefList>();
  EXPECT_EQ(lines[2], rav::core::strf(" %8.3f%8.3f%8.3f%8.3f%10.1f", 102.4 + L.X[1] / 100.0,
                                      102.4 + L.Y[1] / 100.0, 0.5, 0.5, 10000.0));
}

TEST(Reeke, SpotListThatCannotBeOpenedWarnsAndGoesOn) {
  Det d;
  d.p.block<GenPar>().SPOTLIST = true;

  ::setenv("SPOTLIST", "/nonexistent-dir/spots.lis", 1);
  int err = 1;
  REEKE(d.p, {}, err);
  ::unsetenv("SPOTLIST");
  EXPECT_GT(d.p.block<RefList>().NREF, 100);
  EXPECT_NE(
      d.log.str().find("Cannot open the spot list file (SPOTLIST): /nonexistent-dir/spots.lis"),
      std::string::npos);
}

}  // namespace
