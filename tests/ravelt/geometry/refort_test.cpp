// Post-refinement least squares: fractions computed from a known crystal
// (missetting angles, cell) at known image ends must give that crystal back
// from a start that is off in both; the model's edge cases; the fatal stop
// on too few data.
#include "ravelt/geometry/refort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/rotmat.hpp"

using namespace rav::geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr float kWave = 1.0f;

Crystal make_crystal(const Cell& cell, rav::core::Units& u) {
  Crystal x;
  x.CELL = cell;
  x.LCON = {-1, -1, -1, 0, 0, 0};
  ROTMAT3(12.0f, -31.0f, 47.0f, x.UMAT);
  RECCELL(x.RCELL, x.CELL, kWave);
  MatDerivs d{};
  MATSET(u, x, {}, 0, 0, d);
  return x;
}

// Fractions recorded by the end of images 1..nimg (1 degree each) for every
// point in the width there, from the model of the refinement itself with the
// truth's parameters: the residual of each is 0 at the truth.
std::vector<PostrefObs> observe(const Crystal& x, const std::array<float, 3>& miss, const RefortBeam& beam,
                                int nimg, int first = 1) {
  std::vector<PostrefObs> obs;
  for (int h = -25; h <= 25; ++h)
    for (int k = -25; k <= 25; ++k)
      for (int l = -25; l <= 25; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        for (int img = first; img <= nimg; ++img) {
          // search the fraction whose residual is 0 by bisection on the model
          PostrefObs ob{static_cast<std::int16_t>(h), static_cast<std::int16_t>(k), static_cast<std::int16_t>(l),
                        0.5f, static_cast<float>(img), 1.0f};
          bool used = false;
          ob.frac = 0.001f;
          const double r0 = refort_residual(x.AMAT, miss, beam, ob, used);
          if (!used) continue;
          ob.frac = 0.999f;
          const double r1 = refort_residual(x.AMAT, miss, beam, ob, used);
          if ((r0 > 0) == (r1 > 0)) continue;  // not within its width at this image end
          double lo = 0.001, hi = 0.999;
          for (int it = 0; it < 50; ++it) {
            const double mid = 0.5 * (lo + hi);
            ob.frac = static_cast<float>(mid);
            const double rm = refort_residual(x.AMAT, miss, beam, ob, used);
            if ((rm > 0) == (r0 > 0))
              lo = mid;
            else
              hi = mid;
          }
          ob.frac = static_cast<float>(0.5 * (lo + hi));
          if (ob.frac >= 0.05f && ob.frac <= 0.95f) obs.push_back(ob);
        }
      }
  return obs;
}

struct Fixture : ::testing::Test {
  std::ostringstream log;
  rav::core::Units u;
  Fixture() { u.log = &log; }
};

TEST_F(Fixture, RecoversMissetsAndCellFromOffStart) {
  const Cell truth_cell{61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f};
  const Crystal truth = make_crystal(truth_cell, u);
  const std::array<float, 3> truth_miss{0.10f, -0.05f, 0.08f};
  RefortBeam beam;
  beam.eta = 0.4 * kDeg;  // full width
  beam.rlp2 = 6e-4 * 6e-4;  // the lattice point's own extent (rms 6e-4)
  beam.mode = 1;
  const auto obs = observe(truth, truth_miss, beam, 4);
  ASSERT_GT(obs.size(), 500u);

  Cell start = truth_cell;
  for (int k = 0; k < 3; ++k) start[static_cast<size_t>(k)] *= 1.003f;  // 0.3 % long
  Crystal x = make_crystal(start, u);
  std::array<float, 3> miss{0.0f, 0.0f, 0.0f};
  RefortBeam b = beam;
  b.eta = 0.3 * kDeg;  // mosaic spread off too: pass 2 refines it
  b.rlp2 = 0.0;         // and the lattice point's extent, from none
  float rejlimit = static_cast<float>(3.0 * 0.8);
  RefortResult r1, r2;
  refort_pass(u, x, kWave, miss, b, obs, 1, rejlimit, true, r1);
  ASSERT_EQ(r1.status, RefortStatus::ok);
  EXPECT_EQ(r1.ncell, 0);
  EXPECT_EQ(x.RCELL[0], make_crystal(start, u).RCELL[0]) << "pass 1 changes no cell parameter";
  EXPECT_EQ(b.eta, 0.3 * kDeg) << "pass 1 changes no beam parameter";
  refort_pass(u, x, kWave, miss, b, obs, 2, rejlimit, true, r2);
  ASSERT_EQ(r2.status, RefortStatus::ok);
  EXPECT_EQ(r2.ncell, 3);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(miss[k], truth_miss[k], 0.002) << k;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(x.CELL[k] / truth_cell[k], 1.0, 2e-4) << k;
  EXPECT_NEAR(b.eta / kDeg, 0.4, 0.01);
  EXPECT_NEAR(std::sqrt(b.rlp2), 6e-4, 3e-5);
  EXPECT_LT(r2.rms_deg, 0.005);
  EXPECT_NE(log.str().find("PARAMETER REFINEMENT PASS  2"), std::string::npos);
}

// The mosaic spread moves at most to half or twice its value a cycle; from
// a start four times too small or too large the pass still ends at the
// truth, and its printed shift is the whole way there.
TEST_F(Fixture, MosaicSpreadFarOffComesBackThroughLimitedSteps) {
  const Cell cell{61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f};
  const Crystal truth = make_crystal(cell, u);
  const std::array<float, 3> truth_miss{0.0f, 0.0f, 0.0f};
  RefortBeam beam;
  beam.eta = 0.4 * kDeg;
  beam.mode = 1;
  const auto obs = observe(truth, truth_miss, beam, 4);
  ASSERT_GT(obs.size(), 500u);
  for (const double start : {0.1, 1.6}) {
    SCOPED_TRACE(start);
    Crystal x = truth;
    std::array<float, 3> miss = truth_miss;
    RefortBeam b = beam;
    b.eta = start * kDeg;
    float rejlimit = 1e6f;  // no observation rejected for the far start
    RefortResult r;
    refort_pass(u, x, kWave, miss, b, obs, 2, rejlimit, false, r);
    ASSERT_EQ(r.status, RefortStatus::ok);
    EXPECT_NEAR(b.eta / kDeg, 0.4, 0.01);
  }
}

// A weight scales an observation's residual as it scales its derivatives:
// an observation of weight sqrt(2) counts as the same observation twice.
TEST_F(Fixture, AWeightCountsAsRepeatedObservations) {
  const Cell cell{61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f};
  const Crystal truth = make_crystal(cell, u);
  RefortBeam beam;
  beam.eta = 0.4 * kDeg;
  beam.mode = 1;
  auto obs = observe(truth, {0.10f, -0.05f, 0.08f}, beam, 3);
  ASSERT_GT(obs.size(), 300u);
  // fractions off the model by a fixed pseudo-random pattern, so that the
  // weighting decides the answer
  for (std::size_t i = 0; i < obs.size(); ++i)
    obs[i].frac = std::clamp(obs[i].frac + 0.03f * static_cast<float>(std::sin(1.7 * double(i))), 0.06f, 0.94f);
  std::vector<PostrefObs> twice, weighted = obs;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    twice.push_back(obs[i]);
    if (i % 3 == 0) {
      twice.push_back(obs[i]);
      weighted[i].weight = std::sqrt(2.0f);
    }
  }
  auto refine = [&](const std::vector<PostrefObs>& o) {
    Crystal x = make_crystal(cell, u);
    std::array<float, 3> miss{0.0f, 0.0f, 0.0f};
    RefortBeam b = beam;
    float rejlimit = 100.0f;  // nothing rejected: both sets keep every observation
    RefortResult r;
    refort_pass(u, x, kWave, miss, b, o, 1, rejlimit, false, r);
    EXPECT_EQ(r.status, RefortStatus::ok);
    return miss;
  };
  const auto a = refine(twice), b = refine(weighted), c = refine(obs);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 2e-5) << k;
  // and the weighting does change the answer
  double d = 0.0;
  for (std::size_t k = 0; k < 3; ++k) d = std::max(d, double(std::fabs(a[k] - c[k])));
  EXPECT_GT(d, 1e-4);
}

// Fractions with counting errors of known size (a few of them poorly
// measured): weighted by their standard errors the cell comes back closer
// to the truth than with unit weights, and with a smaller SD.
TEST_F(Fixture, FractionErrorsWeightTheObservations) {
  const Cell cell{61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f};
  const Crystal truth = make_crystal(cell, u);
  RefortBeam beam;
  beam.eta = 0.4 * kDeg;
  auto obs = observe(truth, {0.0f, 0.0f, 0.0f}, beam, 3);
  ASSERT_GT(obs.size(), 300u);
  // a fixed pseudo-random normal deviate per observation (Box-Muller on an LCG)
  std::uint32_t state = 12345u;
  auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
  };
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform());
    const float sd = i % 4 == 0 ? 0.05f : 0.005f;
    obs[i].frac = std::clamp(obs[i].frac + static_cast<float>(g) * sd, 0.01f, 0.99f);
    obs[i].sdfrac = sd;
  }
  auto cell_error = [&](const std::vector<PostrefObs>& o, double& sd_a) {
    Crystal x = make_crystal(cell, u);
    std::array<float, 3> miss{0.0f, 0.0f, 0.0f};
    RefortBeam b = beam;
    float rejlimit = 100.0f;
    RefortResult r;
    refort_pass(u, x, kWave, miss, b, o, 2, rejlimit, false, r);
    EXPECT_EQ(r.status, RefortStatus::ok);
    sd_a = r.sd.size() > 3 ? r.sd[3] / x.RCELL[0] : 0.0;
    double e = 0.0;
    for (std::size_t k = 0; k < 3; ++k) e = std::max(e, std::fabs(double(x.CELL[k]) / cell[k] - 1.0));
    return e;
  };
  std::vector<PostrefObs> unit = obs;
  for (auto& o : unit) o.sdfrac = 0.0f;
  double sd_w = 0.0, sd_u = 0.0;
  const double ew = cell_error(obs, sd_w), eu = cell_error(unit, sd_u);
  EXPECT_LT(ew, 0.6 * eu) << "weighted " << ew << " unit " << eu;
  EXPECT_LT(sd_w, sd_u);
}

TEST(FractionSd, FromThePartsSds) {
  // f = 100 / 400; var = ((1 - f) sd1)^2 + (f sd2)^2 over the total squared
  EXPECT_NEAR(fraction_sd(100.0, 10.0, 300.0, 20.0), std::sqrt(56.25 + 25.0) / 400.0, 1e-7);
  EXPECT_EQ(fraction_sd(0.0, 1.0, 0.0, 1.0), 0.0f);
}

TEST_F(Fixture, EachPooledImageGetsItsOwnAnglesAboutYAndZ) {
  const Crystal x0 = make_crystal({61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f}, u);
  RefortBeam beam;
  beam.eta = 0.4 * kDeg;
  const std::array<float, 3> truth_a{0.0f, 0.05f, -0.03f}, truth_b{0.0f, -0.04f, 0.06f};
  auto obs = observe(x0, truth_a, beam, 1);  // image ends at 1 degree: the current image
  auto more = observe(x0, truth_b, beam, 2);  // an earlier image of the pool, its own angles
  size_t n0 = obs.size();
  for (const auto& o : more)
    if (o.phi == 2.0f) {
      obs.push_back(o);
      obs.back().img = 1;
    }
  ASSERT_GT(n0, 100u);
  ASSERT_GT(obs.size(), n0 + 100);
  Crystal x = x0;
  std::array<float, 3> miss{0, 0, 0};
  std::array<std::array<float, 3>, 1> others{{{0, 0, 0}}};
  float lim = 2.4f;
  RefortResult r;
  refort_pass(u, x, kWave, miss, beam, obs, 1, lim, true, r, true, others);
  ASSERT_EQ(r.status, RefortStatus::ok);
  EXPECT_EQ(r.npar, 5);
  // the report names the angles as held, in the first image's frame
  EXPECT_NE(log.str().find("     PSIX      PSIY      PSIZ    Refined ,reciprocal cell parameters"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find(" Rms Resid = "), std::string::npos);
  EXPECT_EQ(log.str().find("PHIX      PHIY"), std::string::npos);
  // the rotation about the beam at each image's phi (1 and 2 degrees) stays
  // at its start, 0: only those about the laboratory Y and Z are refined
  // (to first order; the terms left out are of the angles' squares, 1e-4 deg)
  auto about_beam = [](const std::array<float, 3>& m, double phi) {
    return std::cos(phi * kDeg) * m[0] - std::sin(phi * kDeg) * m[1];
  };
  EXPECT_NEAR(about_beam(miss, 1.0), 0.0, 1e-4);
  EXPECT_NEAR(about_beam(others[0], 2.0), 0.0, 1e-4);
  EXPECT_NEAR(miss[1], truth_a[1], 0.002);
  EXPECT_NEAR(miss[2], truth_a[2], 0.002);
  EXPECT_NEAR(others[0][1], truth_b[1], 0.002);
  EXPECT_NEAR(others[0][2], truth_b[2], 0.002);
}

TEST_F(Fixture, ModelEdges) {
  const Crystal x = make_crystal({50, 50, 50, 90, 90, 90}, u);
  RefortBeam beam;
  beam.eta = 0.5 * kDeg;
  const std::array<float, 3> miss{0, 0, 0};
  bool used = true;
  PostrefObs ob{3, 4, 5, 0.0005f, 10.0f, 1.0f};
  refort_residual(x.AMAT, miss, beam, ob, used);
  EXPECT_FALSE(used) << "p below 0.001 is skipped";
  ob.frac = 0.001f;
  refort_residual(x.AMAT, miss, beam, ob, used);
  EXPECT_TRUE(used);
  // a half-recorded reflection sits on the sphere: residual (1 - R)/D*
  ob.frac = 0.5f;
  const double r = refort_residual(x.AMAT, miss, beam, ob, used);
  double X[3] = {0, 0, 0};
  const double c = std::cos(10.0 * kDeg), s = std::sin(10.0 * kDeg);
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    const int hkl[3] = {3, 4, 5};
    for (int j = 0; j < 3; ++j) v += x.AMAT[static_cast<size_t>(i + 3 * j)] * hkl[j];
    X[i] = v;
  }
  const double X0 = c * X[0] - s * X[1], X1 = s * X[0] + c * X[1];
  const double d2 = X0 * X0 + X1 * X1 + X[2] * X[2];
  const double R = std::sqrt(1 + 2 * X0 + d2);
  EXPECT_NEAR(r, (1 - R) / std::sqrt(d2), 1e-7);
}

// Normal deviates from a fixed linear congruential sequence (Box-Muller).
struct Gauss {
  unsigned seed;
  double uni() {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) + 0.5) / 16777216.0;
  }
  double operator()() {
    const double a = uni(), b = uni();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(2.0 * kPi * b);
  }
};

// A run's crystal for the run-cell tests: the truth, the beam and a log
// for the crystals made outside the program.
struct RunCell : ::testing::Test {
  const Cell truth{61.0f, 72.0f, 83.0f, 90.0f, 90.0f, 90.0f};
  RefortBeam beam;
  rav::core::Units scratch;
  std::ostringstream sink;
  RunCell() {
    beam.eta = 0.4 * kDeg;
    scratch.log = &sink;
  }
  // A program set for the run: the crystal at `start`, the beam's mosaic
  // spread, NADD images a pool, the log into `log`.
  std::unique_ptr<rav::core::Program> program(std::ostringstream& log, int nadd, const Cell& start) const {
    auto p = std::make_unique<rav::core::Program>();
    p->units.log = &log;
    p->run.NADD = nadd;
    p->block<RotPar>().WAVELENGTH = kWave;
    p->block<Crystal>() = make_crystal(start, p->units);
    p->block<Orient>().ETA = static_cast<float>(beam.eta / 2.0);
    return p;
  }
};

// The cell is constant over a run: at the run's end it is refined from the
// observations of all its images, not only the last pool's. Here the
// fractions of images 1-4 come from the true cell, those of images 5 and 6
// from a cell 0.2 % long (as a lumpy rocking curve may shift a few images):
// the pool of the last two images gives +0.2 %, the run's refinement a cell
// near the truth (a third of the way, 0.07 %). A crystal that stays put is
// refined with one orientation for the run; one that turns 0.1 degrees per
// image (beyond a quarter of the mosaic spread, 0.05) keeps each image's own
// angles. The angles and the beam stay as the last pool left them. With the
// pool holding the whole run nothing is done.
TEST_F(RunCell, TheWholeRunsObservationsGiveTheConstantCell) {
  constexpr int kImages = 6;
  for (const float turn : {0.0f, 0.1f}) {
    SCOPED_TRACE(turn);
    std::vector<std::vector<PostrefObs>> by_image;
    for (int img = 1; img <= kImages; ++img) {
      const float e = img <= 4 ? 0.0f : 0.002f;
      Cell c = truth;
      for (size_t k = 0; k < 3; ++k) c[k] *= 1.0f + e;
      by_image.push_back(observe(make_crystal(c, scratch), {0.0f, turn * img, 0.0f}, beam, img, img));
      ASSERT_GT(by_image.back().size(), 100u) << img;
    }
    auto run = [&](int nadd, std::ostringstream& log) {
      auto p = std::make_unique<rav::core::Program>();
      p->units.log = &log;
      p->run.NADD = nadd;
      p->block<RotPar>().WAVELENGTH = kWave;
      p->block<Crystal>() = make_crystal(truth, p->units);
      p->block<Orient>().ETA = static_cast<float>(beam.eta / 2.0);
      postrefl_start_run(*p);
      for (int img = 1; img <= kImages; ++img) {
        postrefl_start_image(*p);
        for (const PostrefObs& o : by_image[static_cast<size_t>(img - 1)])
          add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi);
        EXPECT_TRUE(postrefl_refine(*p, img).refined) << img;
      }
      return p;
    };
    std::ostringstream log;
    const auto p = run(2, log);
    // the cell kept during the run is that of the images so far, not the
    // last pool's (which followed the last two images' 1.002)
    const Cell pool_cell = p->block<Crystal>().CELL;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(pool_cell[k] / truth[k], 1.0, 1e-3) << "the cell kept " << k;
    const Orient before = p->block<Orient>();
    const auto lcon = p->block<Crystal>().LCON;
    const RunCellOut rc = postrefl_run_cell(*p);
    ASSERT_TRUE(rc.refined) << log.str();
    EXPECT_EQ(rc.one_orientation, turn == 0.0f) << rc.spread;
    EXPECT_NE(log.str().find(turn == 0.0f ? "divergence ( 0.050): one orientation for the run"
                                          : "divergence ( 0.050): each image has its own angles"),
              std::string::npos);
    EXPECT_EQ(rc.nimages, kImages);
    EXPECT_GT(rc.nused, rc.nobs * 9 / 10);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(rc.cell[k] / truth[k], 1.0, 8e-4) << k;
      EXPECT_EQ(p->block<Crystal>().CELL[k], rc.cell[k]);
      EXPECT_GT(rc.relsd[k], 0.0f);
    }
    const Orient& after = p->block<Orient>();
    EXPECT_EQ(after.PHIX, before.PHIX);
    EXPECT_EQ(after.PHIY, before.PHIY);
    EXPECT_EQ(after.PHIZ, before.PHIZ);
    EXPECT_EQ(after.ETA, before.ETA);
    EXPECT_EQ(p->block<Crystal>().LCON, lcon) << "the constraints as they were";
    EXPECT_NE(log.str().find("Cell refinement with the partials of the whole run (6 images"), std::string::npos);

    std::ostringstream log2;
    const auto q = run(kImages, log2);
    const Cell whole = q->block<Crystal>().CELL;
    EXPECT_FALSE(postrefl_run_cell(*q).refined) << "the pool held the whole run";
    EXPECT_EQ(q->block<Crystal>().CELL, whole);
  }
}

// Angles refined image by image from few, noisy fractions scatter by their
// errors beyond the slippage limit though the crystal stays put: the run's
// cell is then refined with one orientation (each image's own angles would
// take up the noise, and the cell with it), and the log says why. The same
// fractions from a crystal turning 0.1 degrees per image scatter far beyond
// their errors: each image keeps its own angles. A first image with too few
// fractions to be post-refined (as on fine slices, its partials nearly all
// begun before it) has no angles of its own nor SDs and is left out of the
// scatter, which would otherwise be switched off (each image its own angles).
TEST_F(RunCell, AnglesScatteringWithinTheirErrorsAreOneOrientation) {
  constexpr int kImages = 8;
  struct Case {
    float turn;
    bool lone_first;  // image 1 with three fractions
  };
  for (const Case c : {Case{0.0f, false}, Case{0.1f, false}, Case{0.0f, true}}) {
    SCOPED_TRACE(testing::Message() << c.turn << (c.lone_first ? " lone first image" : ""));
    Gauss gauss{777u};
    std::ostringstream log;
    auto p = program(log, 2, truth);
    postrefl_start_run(*p);
    for (int img = 1; img <= kImages; ++img) {
      postrefl_start_image(*p);
      const auto obs = observe(make_crystal(truth, scratch), {0.0f, c.turn * img, 0.0f}, beam, img, img);
      const bool lone = c.lone_first && img == 1;
      const size_t step = lone ? obs.size() / 3 : 20;
      int n = 0;
      for (size_t i = 0; i < obs.size(); i += step, ++n) {
        const PostrefObs& o = obs[i];
        const float f = std::clamp(static_cast<float>(o.frac + 0.1 * gauss()), 0.05f, 0.95f);
        add_fraction(*p, o.h, o.k, o.l, f, o.phi, 0, 0, 0.0f, 0.1f);
      }
      ASSERT_GT(n, lone ? 2 : 20) << img;
      ASSERT_EQ(postrefl_refine(*p, img).refined, !lone) << img;
    }
    if (c.lone_first) {
      EXPECT_EQ(p->block<PostrefState>().run.front().sd, (std::array<float, 3>{})) << "image 1 never refined";
    }
    const RunCellOut rc = postrefl_run_cell(*p);
    ASSERT_TRUE(rc.refined) << log.str();
    ASSERT_GE(rc.scatter, 0.0f) << "the angles of every refined image have SDs";
    if (c.turn == 0.0f) {
      EXPECT_GT(rc.spread, 0.05f) << "the noise alone spreads the angles beyond the limit";
      EXPECT_LT(rc.scatter, 4.0f);
      EXPECT_TRUE(rc.one_orientation);
      EXPECT_NE(log.str().find("times their variances: within their errors, one orientation for the run"),
                std::string::npos)
          << log.str();
      for (size_t k = 0; k < 3; ++k) EXPECT_LT(std::fabs(rc.cell[k] / truth[k] - 1.0), 3.0 * rc.relsd[k]) << k;
    } else {
      EXPECT_GT(rc.scatter, 4.0f);
      EXPECT_FALSE(rc.one_orientation);
      EXPECT_NE(log.str().find("each image has its own angles"), std::string::npos);
    }
  }
}

// Weak images (few fractions, an error of 0.15 each), two a pool, from a
// crystal that stays put, image 4's fractions lying as a cell 2 % long
// would put them (a lumpy image): the pool's own angles, refined along with
// its cell, take that up, and at image 4 the cell from the images' own
// angles moves far from the one they were measured with, so the cell from
// one orientation is kept. The angles the next image starts
// from must then go with that cell: refined again from the image's own
// fractions with the held cell fixed, they stay within the shift that
// would make the image be measured again (the pool's own angles, which went
// with the pool's cell, do not).
TEST_F(RunCell, TheAnglesAfterAHeldCellGoWithIt) {
  Gauss gauss{2u};
  std::ostringstream log;
  auto p = program(log, 2, truth);
  postrefl_start_run(*p);
  bool fired = false;
  for (int img = 1; img <= 6 && !fired; ++img) {
    postrefl_start_image(*p);
    const Cell lumpy{truth[0] * 1.02f, truth[1] * 1.02f, truth[2] * 1.02f, 90.0f, 90.0f, 90.0f};
    const auto obs = observe(make_crystal(img == 4 ? lumpy : truth, scratch), {0.0f, 0.0f, 0.0f}, beam, img, img);
    std::vector<PostrefObs> own;
    for (size_t i = 0; i < obs.size(); i += 20) {
      PostrefObs o = obs[i];
      o.frac = std::clamp(static_cast<float>(o.frac + 0.15 * gauss()), 0.05f, 0.95f);
      o.sdfrac = 0.15f;
      add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
      own.push_back(o);
    }
    const auto at = log.str().size();
    ASSERT_TRUE(postrefl_refine(*p, img).refined) << img;
    const std::string listed = log.str().substr(at);
    const auto moved = listed.find("The cell from the images' own angles moved");
    if (moved == std::string::npos) continue;
    fired = true;
    EXPECT_NE(listed.find("The pool's angles refined again with that cell"), std::string::npos) << listed;
    // the pool's own angles: the last its second pass refined
    const auto pos = listed.rfind("Refined Orientation Angles", moved);
    ASSERT_NE(pos, std::string::npos);
    std::array<float, 3> pooled{};
    std::istringstream(listed.substr(pos + 26)) >> pooled[0] >> pooled[1] >> pooled[2];
    const Orient& o = p->block<Orient>();
    const std::array<float, 3> kept{o.PHIX, o.PHIY, o.PHIZ};
    auto shift_with_held_cell = [&](std::array<float, 3> m) {
      Crystal x = p->block<Crystal>();
      x.LCON.fill(0);
      RefortBeam b = beam;
      b.mode = 0;
      float lim = static_cast<float>(3.0 * b.eta / kDeg);
      RefortResult r;
      const std::array<float, 3> m0 = m;
      for (int pass = 1; pass <= 2 && r.status == RefortStatus::ok; ++pass)
        refort_pass(scratch, x, kWave, m, b, own, pass, lim, false, r, true);
      EXPECT_EQ(r.status, RefortStatus::ok);
      return std::max(std::fabs(m[1] - m0[1]), std::fabs(m[2] - m0[2]));
    };
    const float maxshift = p->block<PostrefSettings>().MAXSHIFT;
    EXPECT_LT(shift_with_held_cell(kept), maxshift) << "the angles kept";
    EXPECT_GT(shift_with_held_cell(pooled), maxshift) << "the pool's own angles";
  }
  EXPECT_TRUE(fired) << log.str();
}

// Weak images (few fractions, an error of 0.15 each), two a pool, from a
// crystal that stays put: the noise spreads the images' own angles beyond
// the limit, so the run's cell during the run is refined with them. One
// image (image 5) has the fraction of one reflection only: in the run's
// refinement it takes the current image's angles (with two angles of its
// own the equations were singular, and the pool's cell from two images was
// kept instead), and the cell of the run so far is refined at every image.
TEST_F(RunCell, DuringTheRunAnImageWithOneFractionTakesTheCurrentImagesAngles) {
  constexpr int kImages = 10;
  Gauss gauss{31u};
  std::ostringstream log;
  auto p = program(log, 2, truth);
  postrefl_start_run(*p);
  int own = 0;
  for (int img = 1; img <= kImages; ++img) {
    SCOPED_TRACE(img);
    postrefl_start_image(*p);
    const auto obs = observe(make_crystal(truth, scratch), {0.0f, 0.0f, 0.0f}, beam, img, img);
    const size_t step = img == 5 ? obs.size() : 25;
    for (size_t i = 0; i < obs.size(); i += step) {
      const PostrefObs& o = obs[i];
      const float f = std::clamp(static_cast<float>(o.frac + 0.15 * gauss()), 0.05f, 0.95f);
      add_fraction(*p, o.h, o.k, o.l, f, o.phi, 0, 0, 0.0f, 0.15f);
    }
    const auto at = log.str().size();
    postrefl_refine(*p, img);
    const std::string listed = log.str().substr(at);
    EXPECT_EQ(listed.find("The cell of the pool is kept"), std::string::npos) << listed;
    if (img < 6) continue;
    EXPECT_NE(listed.find("Cell from the partials of the run so far"), std::string::npos) << listed;
    if (listed.find("observations, each image its own angles)") != std::string::npos) ++own;
  }
  EXPECT_GT(own, 0) << "the images' own angles were refined with image 5 among them";
}

// Weak images (few fractions, an error of 0.15 each) of a crystal whose
// rocking width stays put: each image's refinement of the mosaic spread
// scatters about the truth, and the width the next images are measured with
// is the mean of the refinements so far, each weighed by its error: it
// scatters less than they do (the log says so from the second on).
TEST_F(RunCell, TheImagesAreMeasuredWithTheMeanOfTheRunsRockingWidths) {
  constexpr int kImages = 10;
  Gauss gauss{5u};
  std::ostringstream log;
  auto p = program(log, 1, truth);
  postrefl_start_run(*p);
  double refined2 = 0.0, used2 = 0.0;
  int n = 0;
  for (int img = 1; img <= kImages; ++img) {
    postrefl_start_image(*p);
    const auto obs = observe(make_crystal(truth, scratch), {0.0f, 0.0f, 0.0f}, beam, img, img);
    for (size_t i = 0; i < obs.size(); i += 10) {
      PostrefObs o = obs[i];
      o.frac = std::clamp(static_cast<float>(o.frac + 0.15 * gauss()), 0.05f, 0.95f);
      add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, 0.15f);
    }
    const PostrefOut& r = postrefl_refine(*p, img);
    ASSERT_TRUE(r.refined) << img;
    const double used = 2.0 * p->block<Orient>().ETA;
    refined2 += std::pow(r.eta / beam.eta - 1.0, 2);
    used2 += std::pow(used / beam.eta - 1.0, 2);
    ++n;
  }
  const double refined_rms = std::sqrt(refined2 / n), used_rms = std::sqrt(used2 / n);
  std::printf("mosaic spread about the truth: refined rms %.3f, used rms %.3f\n", refined_rms, used_rms);
  EXPECT_LT(used_rms, 0.7 * refined_rms);
  EXPECT_LT(used_rms, 0.1);
  EXPECT_NE(log.str().find("the mean of the run's   9 refinements so far, each weighed by its error"),
            std::string::npos)
      << log.str().substr(log.str().size() > 4000 ? log.str().size() - 4000 : 0);
}

// The cell the images are predicted with during the run: one image a pool
// (as a tetragonal run's, whose b is tied to a), fractions with a counting
// error of 0.02 from a constant cell, the run started 0.1 % off. The pool's
// own cell, from one image with its own angles, strays by several times
// the bound below from image to image; the cell refined from the images so
// far, which is the one kept, must be within it from the third image on.
// The angles stay the pool's (near the truth, 0).
TEST_F(RunCell, TheCellOfTheRunSoFarPredictsTheNextImage) {
  constexpr int kImages = 8;
  const Crystal xt = make_crystal(truth, scratch);
  std::vector<std::vector<PostrefObs>> by_image;
  Gauss gauss{12345u};
  for (int img = 1; img <= kImages; ++img) {
    auto obs = observe(xt, {0.0f, 0.0f, 0.0f}, beam, img, img);
    for (auto& o : obs) {
      o.frac = std::clamp(static_cast<float>(o.frac + 0.02 * gauss()), 0.01f, 0.99f);
      o.sdfrac = 0.02f;
    }
    by_image.push_back(std::move(obs));
  }
  std::ostringstream log;
  Cell start = truth;
  for (size_t k = 0; k < 3; ++k) start[k] *= 1.001f;
  auto p = program(log, 1, start);
  auto worst = [this](const Cell& c) {
    double w = 0.0;
    for (size_t k = 0; k < 3; ++k) w = std::max(w, std::fabs(c[k] / truth[k] - 1.0));
    return w;
  };
  postrefl_start_run(*p);
  double pool_worst = 0.0, kept_worst = 0.0;
  for (int img = 1; img <= kImages; ++img) {
    SCOPED_TRACE(img);
    postrefl_start_image(*p);
    for (const PostrefObs& o : by_image[static_cast<size_t>(img - 1)])
      add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
    const auto at = log.str().size();
    ASSERT_TRUE(postrefl_refine(*p, img).cell_refined);
    const Orient& o = p->block<Orient>();
    EXPECT_LT(std::max({std::fabs(o.PHIX), std::fabs(o.PHIY), std::fabs(o.PHIZ)}), 0.02f);
    // the pool's own cell: the one its second pass lists
    const std::string listed = log.str().substr(at);
    const auto pos = listed.find("Real cell parameters", listed.find("PARAMETER REFINEMENT PASS  2"));
    ASSERT_NE(pos, std::string::npos);
    Cell pool{};
    std::istringstream(listed.substr(pos + 21)) >> pool[0] >> pool[1] >> pool[2];
    if (img >= 3) pool_worst = std::max(pool_worst, worst(pool));
    const double kept = worst(p->block<Crystal>().CELL);
    if (img == 1) {
      EXPECT_EQ(listed.find("Cell from the partials of the run so far"), std::string::npos) << "one image";
      continue;
    }
    EXPECT_NE(listed.find("Cell from the partials of the run so far (" + std::to_string(img) + " of " +
                          std::to_string(img) + " images"),
              std::string::npos);
    if (img >= 3) {
      EXPECT_LT(kept, 1.5e-4) << "the cell kept";
      kept_worst = std::max(kept_worst, kept);
    }
  }
  EXPECT_GT(pool_worst, 2.5 * kept_worst) << "one image's own cell strays";
}

// Each image's exposure (the scale and B of its Bragg intensities) differs
// from the one before, and a partial measured across their boundary takes
// the ratio into its fraction: logit f' = logit f - ln(K2 / K1), with
// ln(K2 / K1) = ln(s2 / s1) - (B2 - B1) d*^2 / 2 (wavelength 1). Planted on
// fractions from the true crystal (scale steps of up to 12 %, B steps of up
// to 1 A^2, a drift and a jitter as on a rendered run), with a counting
// error of 0.01: the run's cell must be the truth's within 0.01 %, and each
// boundary's B step is recovered within 0.25 A^2 (about the run's mean,
// which the model's own departures share). With equal exposures no ratio
// is taken (the fractions stay as measured). With the B steps alone (a
// steady beam on a crystal that radiation damages, here B rising 3 A^2 over
// the run and jittering) the images' angles, refined from the fractions as
// measured, spread beyond the slippage limit; corrected for the B changes
// they stay within it, and the cell is refined with one orientation.
TEST_F(RunCell, TheImagesExposureRatiosLeaveTheCellWhereItIs) {
  constexpr int kImages = 20;
  const double planted_scale[kImages] = {0.873, 0.939, 0.955, 1.068, 1.105, 1.092, 1.090, 1.169, 1.118, 1.102,
                                         1.078, 1.019, 1.022, 0.965, 0.913, 0.935, 0.824, 0.813, 0.877, 0.903};
  const double planted_b[kImages] = {2.0, 1.9, 2.1, 2.9, 2.2, 2.7, 3.0, 2.0, 2.6, 1.4,
                                     2.3, 1.2, 1.5, 1.3, 0.7, 0.7, 1.9, 1.8, 1.9, 2.0};
  const double damage_b[kImages] = {0.0, 0.6, 0.1, 0.9, 0.5, 1.3, 0.8, 1.6, 1.2, 1.9,
                                    1.5, 2.2, 1.7, 2.5, 2.0, 2.8, 2.3, 3.1, 2.6, 3.3};
  const Crystal xt = make_crystal(truth, scratch);
  enum class Exposure { scale_and_b, b_alone, steady };
  for (const Exposure kind : {Exposure::scale_and_b, Exposure::b_alone, Exposure::steady}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const bool planted = kind != Exposure::steady;
    auto scale = [&](int i) { return kind == Exposure::scale_and_b ? planted_scale[i] : 1.0; };
    auto bfac = [&](int i) {
      return kind == Exposure::scale_and_b ? planted_b[i] : kind == Exposure::b_alone ? damage_b[i] : 0.0;
    };
    std::vector<std::vector<PostrefObs>> by_image;
    Gauss gauss{777u};
    for (int img = 1; img <= kImages; ++img) {
      auto obs = observe(xt, {0.0f, 0.0f, 0.0f}, beam, img, img);
      // the boundary at the end of image img lies between img and img + 1
      // (the last image's has the same exposure on both sides)
      const int n = std::min(img, kImages - 1);
      const double la = std::log(scale(n) / scale(img - 1)), db = bfac(n) - bfac(img - 1);
      for (auto& o : obs) {
        const double h[3] = {double(o.h), double(o.k), double(o.l)};
        double d2 = 0.0;
        for (size_t i = 0; i < 3; ++i) {
          const double v = xt.AMAT[i] * h[0] + xt.AMAT[i + 3] * h[1] + xt.AMAT[i + 6] * h[2];
          d2 += v * v;
        }
        const double l = std::log(o.frac / (1.0 - o.frac)) - (la - 0.5 * db * d2);
        o.frac = std::clamp(static_cast<float>(1.0 / (1.0 + std::exp(-l)) + 0.01 * gauss()), 0.01f, 0.99f);
        o.sdfrac = 0.01f;
      }
      by_image.push_back(std::move(obs));
    }
    std::ostringstream log;
    auto p = program(log, 1, truth);
    postrefl_start_run(*p);
    for (int img = 1; img <= kImages; ++img) {
      postrefl_start_image(*p);
      for (const PostrefObs& o : by_image[static_cast<size_t>(img - 1)])
        add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
      ASSERT_TRUE(postrefl_refine(*p, img).refined) << img;
    }
    const RunCellOut rc = postrefl_run_cell(*p);
    ASSERT_TRUE(rc.refined) << log.str();
    // (the B steps alone leave b 0.012 % long, with own angles or one)
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(rc.cell[k] / truth[k], 1.0, kind == Exposure::b_alone ? 2e-4 : 1e-4) << k;
    const auto& ex = p->block<PostrefState>().exposure;
    const bool listed = log.str().find("The fractions corrected for the exposure ratios of  20 image boundaries") !=
                        std::string::npos;
    EXPECT_EQ(listed, planted);
    const bool from_b = log.str().find("the spread came from the changes of B, and the cell from one orientation") !=
                        std::string::npos;
    EXPECT_EQ(from_b, kind == Exposure::b_alone) << log.str();
    if (kind == Exposure::b_alone) {
      EXPECT_TRUE(rc.one_orientation);
    }
    if (!planted) {
      EXPECT_TRUE(ex.empty());
      continue;
    }
    ASSERT_EQ(ex.size(), static_cast<size_t>(kImages));
    double mean_db = 0.0;
    for (int img = 1; img <= kImages; ++img) mean_db += (bfac(std::min(img, kImages - 1)) - bfac(img - 1)) / kImages;
    for (const BoundaryExposure& e : ex) {
      SCOPED_TRACE(e.image);
      const int n = std::min(e.image, kImages - 1);
      EXPECT_NEAR(-2.0 * e.b, bfac(n) - bfac(e.image - 1) - mean_db, 0.25);  // B2 - B1 (wavelength 1)
    }
  }
}

// Partials over several thin images (0.1 degree, the rocking width 0.4):
// each whole set gives the fraction recorded before each of its image
// boundaries, pooled with the image of its last part, and the pools hold the
// cell (as where such sets serve the post-refinement). From a start cell
// 0.06 % long in a and 0.05 % short in c, the run's cell from the fractions
// of every image, with one orientation, comes back to the truth (each
// fraction with a counting error of 0.01), and the boundaries' changes of
// scale and B scatter within their errors. The same
// run whose images' scales jitter by 6 % rms (a set's parts each taken
// times their image's scale) shows that jitter: its changes of scale scatter
// far beyond their errors, which is what keeps such a run's start cell.
TEST_F(RunCell, MultiImagePartialsGiveBackAPlantedCellError) {
  constexpr int kImages = 40;
  constexpr float kOsc = 0.1f;
  const Crystal xt = make_crystal(truth, scratch);
  std::array<double, kImages + 1> jitter{};
  {
    Gauss g{4242u};
    for (auto& v : jitter) v = std::exp(0.06 * g());
  }
  Cell start = truth;
  start[0] *= 1.0006f;
  start[2] *= 0.9995f;
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted);
    // each set's fractions, by the image of its last part
    std::vector<std::vector<PostrefObs>> by_image(kImages + 1);
    Gauss noise{99u};
    const std::array<float, 3> miss{};
    std::array<double, kImages + 1> c{};
    for (int h = -20; h <= 20; ++h)
      for (int k = -20; k <= 20; ++k)
        for (int l = -20; l <= 20; ++l) {
          if (h == 0 && k == 0 && l == 0) continue;
          PostrefObs ob{static_cast<std::int16_t>(h), static_cast<std::int16_t>(k), static_cast<std::int16_t>(l),
                        0.5f, 0.0f, 1.0f};
          bool used = true;
          double d2 = 0.0;
          for (int j = 0; j <= kImages && used; ++j) {
            ob.phi = kOsc * static_cast<float>(j);
            c[static_cast<size_t>(j)] = refort_fraction(xt.AMAT, miss, beam, ob, d2, used);
          }
          if (!used || c[0] > 1e-4 || c[kImages] < 1.0 - 1e-4) continue;
          // the parts (times the images' scales where planted), and the image of the last
          double total = 0.0;
          int last = 0;
          std::array<double, kImages + 1> part{};
          for (int j = 1; j <= kImages; ++j) {
            const double t = c[static_cast<size_t>(j)] - c[static_cast<size_t>(j - 1)];
            part[static_cast<size_t>(j)] = t * (planted ? jitter[static_cast<size_t>(j)] : 1.0);
            total += part[static_cast<size_t>(j)];
            if (t > 1e-4) last = j;
          }
          double before = 0.0;
          for (int j = 1; j < last; ++j) {
            before += part[static_cast<size_t>(j)];
            const double f = before / total;
            if (f < 0.05 || f > 0.95) continue;
            ob.frac = static_cast<float>(f + 0.01 * noise());
            ob.phi = kOsc * static_cast<float>(j);
            ob.sdfrac = 0.01f;
            by_image[static_cast<size_t>(last)].push_back(ob);
          }
        }
    std::ostringstream log;
    auto p = program(log, 5, start);
    auto& fix = p->block<rav::core::RunDerived>().CELLFIX;
    fix.fill(true);
    postrefl_start_run(*p);
    p->block<PostrefState>().by_boundary = true;
    std::size_t nobs = 0;
    int nrefined = 0;
    for (int img = 1; img <= kImages; ++img) {
      postrefl_start_image(*p);
      p->block<RotPar>().PHIEND = kOsc * static_cast<float>(img);
      for (const PostrefObs& o : by_image[static_cast<size_t>(img)])
        add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
      nobs += by_image[static_cast<size_t>(img)].size();
      nrefined += postrefl_refine(*p, img).refined ? 1 : 0;
    }
    ASSERT_GT(nobs, 3000u);
    ASSERT_GT(nrefined, kImages / 2) << log.str().substr(0, 4000);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(p->block<Crystal>().CELL[k], start[k]) << "the pools hold the cell";
    fix.fill(false);
    const RunCellOut rc = postrefl_run_cell(*p, true);
    ASSERT_TRUE(rc.refined) << log.str();
    const auto& chi2 = p->block<PostrefState>().exposure_chi2;
    if (!planted) {
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(rc.cell[k] / truth[k], 1.0, 3e-5) << k;
      EXPECT_GE(chi2[0], 0.0f);
      EXPECT_LT(std::max(chi2[0], chi2[1]), 4.0f);
    } else {
      EXPECT_GT(chi2[0], 4.0f) << "the scales' jitter";
    }
  }
}

// The cell the user kept at the autoindexing (the cell-fixed switch) is the
// one every image is predicted with: the post-refinement of each pool and
// of the run so far refines the angles and leaves every cell parameter as
// it was, although the fractions come from a cell 0.1 % shorter. With the
// switch cleared the same run takes the cell to the truth.
TEST_F(RunCell, TheCellKeptAtTheAutoindexingStaysThroughThePostRefinement) {
  constexpr int kImages = 3;
  const Crystal xt = make_crystal(truth, scratch);
  Cell start = truth;
  for (size_t k = 0; k < 3; ++k) start[k] *= 1.001f;
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept);
    std::ostringstream log;
    auto p = std::make_unique<rav::core::Program>();
    p->units.log = &log;
    p->run.NADD = 1;
    p->block<RotPar>().WAVELENGTH = kWave;
    p->block<Crystal>() = make_crystal(start, p->units);
    p->block<Crystal>().CELLFIXED = kept;
    p->block<Orient>().ETA = static_cast<float>(beam.eta / 2.0);
    p->block<Orient>().PHIZ = 0.03f;  // a small missetting for the angles to take out
    postrefl_start_run(*p);
    for (int img = 1; img <= kImages; ++img) {
      SCOPED_TRACE(img);
      postrefl_start_image(*p);
      for (const PostrefObs& o : observe(xt, {0.0f, 0.0f, 0.0f}, beam, img, img))
        add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi);
      const PostrefOut& out = postrefl_refine(*p, img);
      EXPECT_TRUE(out.refined);
      EXPECT_EQ(out.cell_refined, !kept);
      EXPECT_LT(std::fabs(p->block<Orient>().PHIZ), 0.01f) << "the angles are refined either way";
      const Cell& c = p->block<Crystal>().CELL;
      for (size_t k = 0; k < 3; ++k) {
        if (kept) {
          EXPECT_NEAR(c[k] / start[k], 1.0, 1e-6) << k;  // (rebuilt from the reciprocal cell)
        } else if (img >= 2) {
          EXPECT_NEAR(c[k] / truth[k], 1.0, 1e-4) << k;
        }
      }
    }
    // the run's own cell refinement at its end keeps it too
    const RunCellOut run = postrefl_run_cell(*p);
    EXPECT_EQ(run.refined, !kept);
    EXPECT_NEAR(p->block<Crystal>().CELL[0] / (kept ? start[0] : truth[0]), 1.0, kept ? 1e-6 : 1e-4);
  }
}

// A lone image measured with a rocking width far wider than the crystal's
// (MOSAIC given at twice the truth) keeps the cell it was measured with: the
// wide width counts most of its two-image partials as three-image ones, and
// the few left, recorded near half (here one in two of the fractions
// 0.3-0.7, a sixth of them), leave the cell loose. Its angles and the width
// are refined; the next image, measured with that width, refines the cell.
// Given the true width or half of it (all two-image partials measured), the
// lone image's cell is taken as before. A tetragonal cell (b tied to a: one
// image a pool), the run started 0.03 % off (as an indexing matrix's cell),
// fractions with an error of 0.05 (counting and the model's own).
TEST_F(RunCell, ALoneImageMeasuredWithAFarWiderWidthKeepsItsCell) {
  constexpr double kNoise = 0.05;
  const Cell tet{78.5f, 78.5f, 37.2f, 90.0f, 90.0f, 90.0f};  // b tied to a: one image a pool
  auto crystal = [this](const Cell& c) {
    Crystal x = make_crystal(c, scratch);
    x.LCON = {-1, 1, -1, 0, 0, 0};
    return x;
  };
  const Crystal xt = crystal(tet);
  Gauss gauss{4242u};
  // image 1 as the true width or a narrower one measures it, the part of it
  // a wide width leaves, and image 2
  std::vector<PostrefObs> full, wide, second;
  int n = 0;
  for (PostrefObs o : observe(xt, {0.0f, 0.0f, 0.0f}, beam, 1, 1)) {
    o.frac = std::clamp(static_cast<float>(o.frac + kNoise * gauss()), 0.01f, 0.99f);
    o.sdfrac = static_cast<float>(kNoise);
    full.push_back(o);
    if (o.frac >= 0.3f && o.frac <= 0.7f && n++ % 2 == 0) wide.push_back(o);
  }
  for (PostrefObs o : observe(xt, {0.0f, 0.0f, 0.0f}, beam, 2, 2)) {
    o.frac = std::clamp(static_cast<float>(o.frac + kNoise * gauss()), 0.01f, 0.99f);
    o.sdfrac = static_cast<float>(kNoise);
    second.push_back(o);
  }
  ASSERT_LT(wide.size() * 4, full.size());
  Cell start = tet;
  for (size_t k = 0; k < 3; ++k) start[k] *= 1.0003f;
  auto worst = [&tet](const Cell& c) {
    double w = 0.0;
    for (size_t k = 0; k < 3; ++k) w = std::max(w, std::fabs(c[k] / tet[k] - 1.0));
    return w;
  };
  std::vector<double> own_error;  // the image's own cell (listed by its second pass)
  for (const double given : {2.0, 1.0, 0.5}) {
    SCOPED_TRACE(given);
    std::ostringstream log;
    auto p = std::make_unique<rav::core::Program>();
    p->units.log = &log;
    p->run.NADD = 1;
    p->block<RotPar>().WAVELENGTH = kWave;
    p->block<Crystal>() = crystal(start);
    p->block<Orient>().ETA = static_cast<float>(given * beam.eta / 2.0);
    postrefl_start_run(*p);
    postrefl_start_image(*p);
    for (const PostrefObs& o : given > 1.0 ? wide : full)
      add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
    const PostrefOut r1 = postrefl_refine(*p, 1);
    ASSERT_TRUE(r1.cell_refined);
    // the width refined towards the truth whatever was given
    EXPECT_NEAR(2.0 * p->block<Orient>().ETA / beam.eta, 1.0, 0.15);
    const std::string first = log.str();
    const auto pos = first.find("Real cell parameters", first.find("PARAMETER REFINEMENT PASS  2"));
    ASSERT_NE(pos, std::string::npos);
    Cell own{};
    std::istringstream(first.substr(pos + 21)) >> own[0] >> own[1] >> own[2];
    const Cell kept = p->block<Crystal>().CELL;
    EXPECT_EQ(r1.cell_held, given == 2.0);
    own_error.push_back(worst(own));
    if (given == 2.0) {
      EXPECT_EQ(kept, start);
      EXPECT_EQ(r1.cellshift, 0.0f);
      EXPECT_NE(first.find("of its partials fell on two images to fix the cell from this image alone: the cell is "
                           "kept as it was"),
                std::string::npos);
      // the cell listed last is the one kept
      Cell listed{};
      std::istringstream(first.substr(first.rfind("Real cell parameters") + 21)) >> listed[0] >> listed[1] >>
          listed[2];
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(listed[k], start[k], 1e-4) << k;
    } else {
      EXPECT_EQ(first.find("kept as it was"), std::string::npos);
      EXPECT_NE(kept, start);
    }
    EXPECT_EQ(p->block<Crystal>().LCON, xt.LCON) << "the constraints as they were";
    // the next image, measured with the refined width, refines the cell
    postrefl_start_image(*p);
    for (const PostrefObs& o : second) add_fraction(*p, o.h, o.k, o.l, o.frac, o.phi, 0, 0, 0.0f, o.sdfrac);
    const PostrefOut r2 = postrefl_refine(*p, 2);
    EXPECT_FALSE(r2.cell_held);
    EXPECT_LT(worst(p->block<Crystal>().CELL), 1e-4) << "the cell of the run so far";
  }
  // the fault: the wide width's few fractions leave the image's own cell
  // further off than the one it was measured with, and than the cell of all
  // its two-image partials
  EXPECT_GT(own_error[0], worst(start));
  EXPECT_GT(own_error[0], 1.5 * own_error[1]);
}

// REFORT's first pass on `obs` (a 50 A cubic cell), which the data cannot
// determine: its log and the pass's status. The run goes on, the angles and
// the cell as they were.
std::pair<std::string, RefortStatus> refort_undetermined(const std::vector<PostrefObs>& obs) {
  rav::core::Program p;
  std::ostringstream plog;
  p.units.log = &plog;
  p.block<RotPar>().WAVELENGTH = kWave;
  p.block<rav::geometry::Crystal>() = make_crystal({50, 50, 50, 90, 90, 90}, p.units);
  auto& o = p.block<Orient>();
  o.PHIX = 0.1f;
  o.PHIY = -0.2f;
  o.PHIZ = 0.3f;
  const Cell cell = p.block<rav::geometry::Crystal>().CELL;
  RefortBeam beam;
  beam.eta = 0.5 * kDeg;
  float lim = 100.0f;
  RefortResult r;
  EXPECT_NO_THROW(REFORT(p, beam, obs, 1, lim, false, r));
  EXPECT_EQ((std::array<float, 3>{o.PHIX, o.PHIY, o.PHIZ}), (std::array<float, 3>{0.1f, -0.2f, 0.3f}));
  EXPECT_EQ(p.block<rav::geometry::Crystal>().CELL, cell);
  EXPECT_NE(plog.str().find(" This image is not post-refined"), std::string::npos);
  return {plog.str(), r.status};
}

TEST_F(Fixture, TooFewDataLeaveTheParameters) {
  std::vector<PostrefObs> obs{{1, 2, 3, 0.5f, 1.0f, 1.0f}, {2, 1, 3, 0.4f, 1.0f, 1.0f}};
  const auto [log, status] = refort_undetermined(obs);
  EXPECT_EQ(status, RefortStatus::fewer_data);
  EXPECT_NE(log.find("Fewer data than parameters"), std::string::npos);
}

// Observations that all say the same thing (one reflection seen ten times)
// fix one combination of the angles only: the equations are singular, said
// with the text of too few data.
TEST_F(Fixture, SingularEquationsLeaveTheParameters) {
  const auto [log, status] = refort_undetermined(std::vector<PostrefObs>(10, PostrefObs{1, 2, 3, 0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(status, RefortStatus::singular) << log;
  EXPECT_NE(log.find(" Singular equations"), std::string::npos);
  EXPECT_NE(log.find(" There is insufficient data to refine all the parameters."), std::string::npos);
}

}  // namespace
