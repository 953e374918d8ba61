// REFINE and CELREF from perturbed truth back to the simulated experiment's
// parameters; reproducible standard deviations; CELREF's rejection from the
// third cycle; the input checks.
#include "ravelt/autoindex/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "truth_setup.hpp"

using namespace rav::autoindex;

namespace {

const std::array<double, 6> kTetragonal{52, 52, 81, 90, 90, 90};

struct Params {
  float orgx = 1000, orgy = 1000, dist = 150;
  V3 s0, axis;
  M3 ed, u;
  C6 rcell;
  float qual = 0, rmsphi = 0, rmspos = 0;
  C6 cellsd{};
};

// The truth with the distance 0.6 mm off, the cell 0.3 % large, the crystal
// turned by 0.15 degrees and the origin half a pixel off.
Params perturbed(const truth::Setup& st) {
  Params p;
  p.s0 = st.s0;
  p.axis = st.axis;
  p.ed = st.ED;
  p.dist = 150.6f;
  p.orgx = 1000.5f;
  p.orgy = 999.6f;
  p.rcell = st.rcell;
  for (int k = 0; k < 3; ++k) p.rcell[size_t(k)] /= 1.003f;
  const truth::M t = truth::rot({0.6, 0.0, 0.8}, 0.15 * M_PI / 180);
  truth::M u{};
  for (size_t k = 0; k < 9; ++k) u[k] = st.U[k];
  const truth::M tu = truth::mm(t, u);
  for (size_t k = 0; k < 9; ++k) p.u[k] = static_cast<float>(tu[k]);
  return p;
}

void expect_truth(const truth::Setup& st, const Params& p, double cell_rel, double deg, double mm) {
  EXPECT_NEAR(p.dist, 150.0, mm);
  EXPECT_NEAR(p.orgx, 1000.0, mm / 0.1);
  EXPECT_NEAR(p.orgy, 1000.0, mm / 0.1);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(p.rcell[k], st.rcell[k], cell_rel * st.rcell[k]) << k;
  for (size_t k = 3; k < 6; ++k) EXPECT_NEAR(p.rcell[k], 90.0, 1e-3) << k;
  EXPECT_LT(truth::angle_between(p.u, st.U), deg);
}

}  // namespace

TEST(Refine, FromPerturbedTruthBackToTheExperiment) {
  const auto st = truth::make_setup(kTetragonal, 0, 20, 16);
  const auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  for (int system : {5, 4, 1}) {  // tetragonal, orthorhombic, triclinic (matrix form)
    SCOPED_TRACE(system);
    Params p = perturbed(st);
    int mode = 4, ier = 0;
    REFINE(6, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, system, 0.1f,
           p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
    ASSERT_EQ(ier, n);
    expect_truth(st, p, 1e-4, 1e-3, 0.01);
    EXPECT_LT(p.rmspos, 0.05f);
    EXPECT_LT(p.rmsphi, 0.01f);
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(p.ed[k], st.ED[k], 1e-6);  // MODE 4: not turned
    EXPECT_NEAR(p.s0[0], 1.0f, 1e-5);
    if (system == 5) {
      EXPECT_EQ(p.rcell[0], p.rcell[1]);  // a* and b* move as one
      EXPECT_GT(p.qual, 0.0f);
      EXPECT_GT(p.cellsd[0], 0.0f);
      EXPECT_LT(p.cellsd[0], 0.01f);
    }
    if (system == 1) {
      EXPECT_EQ(p.qual, 0.0f);  // not formed in the matrix form
    }
  }
}

// The lattice-system table ties the reciprocal constants together: cubic
// (8) moves a* = b* = c* as one and keeps the angles; rhombohedral (6)
// also moves the three angles as one. From a cell 0.3 % large.
TEST(Refine, LatticeSystemsTieTheirCellConstants) {
  struct Sys {
    int code;
    std::array<double, 6> cell;
  };
  for (const Sys& sy : {Sys{8, {61, 61, 61, 90, 90, 90}}, Sys{6, {58, 58, 58, 81, 81, 81}}}) {
    SCOPED_TRACE(sy.code);
    const auto st = truth::make_setup(sy.cell, 0, 20, 16);
    const auto rec = truth::records(st.spots);
    const int n = static_cast<int>(st.spots.size());
    Params p = perturbed(st);
    int mode = 4, ier = 0;
    REFINE(6, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, sy.code, 0.1f,
           p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
    ASSERT_EQ(ier, n);
    EXPECT_EQ(p.rcell[0], p.rcell[1]);
    EXPECT_EQ(p.rcell[1], p.rcell[2]);
    EXPECT_EQ(p.rcell[3], p.rcell[4]);
    EXPECT_EQ(p.rcell[4], p.rcell[5]);
    if (sy.code == 8) {
      EXPECT_EQ(p.rcell[3], st.rcell[3]);  // held
    }
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(p.rcell[k], st.rcell[k], 1e-4 * st.rcell[k]) << k;
    EXPECT_LT(truth::angle_between(p.u, st.U), 1e-3);
  }
}

TEST(Refine, InputChecksAndModeClamping) {
  const auto st = truth::make_setup(kTetragonal, 0, 20, 16);
  const auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  struct Case {
    const char* what;
    int ncyc, nspot, mode, system;
    float qx, dist, angle;
    V3 axis;
    Card card;
    int want;
  };
  const Card zero{};
  const Case cases[] = {
      {"npar = nspot", 6, 10, 4, 5, 0.1f, 150, 90, {0, 0, 1}, kIdentityCard, 0},
      {"pixel size", 6, n, 4, 5, 0.0f, 150, 90, {0, 0, 1}, kIdentityCard, -1},
      {"distance", 6, n, 4, 5, 0.1f, 0, 90, {0, 0, 1}, kIdentityCard, -2},
      {"angle 179.01", 6, n, 4, 5, 0.1f, 150, 179.01f, {0, 0, 1}, kIdentityCard, -3},
      {"axis along the beam", 6, n, 4, 5, 0.1f, 150, 90, {1, 0, 0}, kIdentityCard, -4},
      {"cycles", 11, n, 4, 5, 0.1f, 150, 90, {0, 0, 1}, kIdentityCard, -6},
      {"card", 6, n, 4, 5, 0.1f, 150, 90, {0, 0, 1}, zero, -7},
  };
  for (const auto& c : cases) {
    Params p = perturbed(st);
    p.dist = c.dist;
    p.rcell[3] = c.angle;
    int mode = c.mode, ier = 99;
    REFINE(c.ncyc, c.card, c.nspot, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, c.axis, mode, c.system,
           c.qx, p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi,
           p.rmspos, ier);
    EXPECT_EQ(ier, c.want) << c.what;
  }
  // 179 degrees is accepted; modes 0 and 9 become 1 and 7 in the caller's word
  for (auto [in, out] : {std::pair{0, 1}, std::pair{9, 7}}) {
    Params p = perturbed(st);
    int mode = in, ier = 0;
    REFINE(1, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, 4, 0.1f,
           p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
    EXPECT_EQ(mode, out);
    EXPECT_EQ(ier, n);
  }
  // a position that is not a number gives shifts that are not finite
  {
    Params q = perturbed(st);
    q.orgx = std::nanf("");
    int mode = 4, ier = 0;
    const M3 u0 = q.u;
    REFINE(6, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, q.axis, mode, 5, 0.1f,
           q.orgx, q.orgy, q.dist, q.s0, q.ed, q.u, q.rcell, q.qual, q.cellsd, q.rmsphi, q.rmspos, ier);
    EXPECT_EQ(ier, -8);
    EXPECT_NEAR(q.u[0], u0[0], 1e-6);  // the laboratory outputs are written only on success
  }
  Params p = perturbed(st);
  p.rcell[4] = 179;
  int mode = 5, ier = 0;
  REFINE(1, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, 1, 0.1f,
         p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
  EXPECT_NE(ier, -3);
}

namespace {

struct CelrefRun {
  Params p;
  std::vector<std::int16_t> h, k, l;
  int nbad = 0, ierr = 0, ic = 4;
};

CelrefRun run_celref(const truth::Setup& st, const truth::Records& rec, int ncycle,
                     std::vector<std::int32_t> ix, std::vector<std::int32_t> iy) {
  CelrefRun r;
  r.p = perturbed(st);
  r.h = rec.H;
  r.k = rec.K;
  r.l = rec.L;
  std::vector<std::int32_t> iphi(rec.PHI.begin(), rec.PHI.end());
  r.p.rmsphi = 0;  // 0.1 degree and 1 pixel by default
  r.p.rmspos = 0;
  CELREF(ncycle, kIdentityCard, static_cast<int>(rec.X.size()), r.h, r.k, r.l, ix, iy, iphi,
         r.p.axis, r.ic, 5, 0.1f, r.p.orgx, r.p.orgy, r.p.dist, r.p.s0, r.p.ed, r.p.u, r.p.rcell,
         r.p.qual, r.p.cellsd, r.p.rmsphi, r.p.rmspos, 2.5f, r.nbad, r.ierr);
  return r;
}

}  // namespace

TEST(Celref, FromPerturbedTruthWithReproducibleSDsAndLateRejection) {
  const auto st = truth::make_setup(kTetragonal, 0, 20, 16);
  const auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  std::vector<std::int32_t> ix(rec.X.begin(), rec.X.end()), iy(rec.Y.begin(), rec.Y.end());
  ix[3] += 200;  // one spot 20 pixels off
  const CelrefRun a = run_celref(st, rec, 8, ix, iy);
  ASSERT_GT(a.ierr, n - 10);
  expect_truth(st, a.p, 1e-4, 1e-3, 0.01);
  EXPECT_EQ(a.nbad, 1);
  EXPECT_EQ(a.h[3] | a.k[3] | a.l[3], 0);
  const CelrefRun b = run_celref(st, rec, 8, ix, iy);
  EXPECT_EQ(a.p.cellsd, b.p.cellsd);  // the same perturbations every run
  EXPECT_EQ(a.p.qual, b.p.qual);
  EXPECT_GT(a.p.cellsd[0], 0.0f);
  // two cycles reject nothing, whatever the residual
  const CelrefRun c = run_celref(st, rec, 2, ix, iy);
  EXPECT_EQ(c.nbad, 0);
  EXPECT_EQ(c.ierr, n);
  // all flagged bad: status 0
  CelrefRun d;
  d.p = perturbed(st);
  d.h.assign(size_t(n), 0);
  d.k = d.h;
  d.l = d.h;
  d.nbad = n;
  std::vector<std::int32_t> iphi(rec.PHI.begin(), rec.PHI.end());
  CELREF(8, kIdentityCard, n, d.h, d.k, d.l, ix, iy, iphi, d.p.axis, d.ic, 5, 0.1f, d.p.orgx,
         d.p.orgy, d.p.dist, d.p.s0, d.p.ed, d.p.u, d.p.rcell, d.p.qual, d.p.cellsd, d.p.rmsphi,
         d.p.rmspos, 2.5f, d.nbad, d.ierr);
  EXPECT_EQ(d.ierr, 0);
}

TEST(Refine, DetectorTurnedAboutTheSpindleKeepsItsAzimuth) {
  // MODE 1 refines the detector's rotations too; a start with the detector
  // turned by 0.2 degrees about the spindle fits as well as the truth, and
  // the frame is turned so that the detector keeps the given azimuth while
  // the beam (and crystal) take up the turn.
  const auto st = truth::make_setup(kTetragonal, 0, 20, 16);
  const auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  const double th = 0.2 * M_PI / 180;
  const truth::M R = truth::rot({0, 0, 1}, th);
  Params p = perturbed(st);
  p.rcell = st.rcell;
  p.u = st.U;
  p.dist = 150;
  p.orgx = p.orgy = 1000;
  for (int j = 0; j < 3; ++j) {
    const truth::V v{st.ED[size_t(3 * j)], st.ED[size_t(3 * j + 1)], st.ED[size_t(3 * j + 2)]};
    const truth::V w = truth::mv(R, v);
    for (int i = 0; i < 3; ++i) p.ed[size_t(3 * j + i)] = static_cast<float>(w[size_t(i)]);
  }
  const M3 ed0 = p.ed;
  int mode = 1, ier = 0;
  REFINE(6, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, 5, 0.1f,
         p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
  ASSERT_EQ(ier, n);
  EXPECT_LT(p.rmspos, 0.05f);
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(p.ed[k], ed0[k], 5e-5);
  EXPECT_NEAR(p.s0[1], std::sin(th), 2e-5);
}

TEST(Refine, CardReindexesTheSpots) {
  // the spots carry their indices in another setting, (k, l, h); the card
  // takes them back to the cell's (h, k, l)
  const auto st = truth::make_setup(kTetragonal, 0, 40, 9);
  auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  std::vector<std::int16_t> s1 = rec.K, s2 = rec.L, s3 = rec.H;
  const Card card{0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  Params p = perturbed(st);
  int mode = 4, ier = 0;
  REFINE(6, card, n, s1, s2, s3, rec.X, rec.Y, rec.PHI, p.axis, mode, 5, 0.1f, p.orgx, p.orgy,
         p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
  ASSERT_EQ(ier, n);
  expect_truth(st, p, 2e-4, 2e-3, 0.02);
}

TEST(Refine, PerfectDataStopAfterTheFirstCycleWithoutSolving) {
  // at the truth the residuals are those of the stored records (below 0.01
  // degree and 0.05 pixel): nothing is solved, only the origin follows the
  // mean position residual
  const auto st = truth::make_setup(kTetragonal, 0, 40, 9);
  const auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  Params p;
  p.s0 = st.s0;
  p.axis = st.axis;
  p.ed = st.ED;
  p.u = st.U;
  p.rcell = st.rcell;
  int mode = 4, ier = 0;
  REFINE(6, kIdentityCard, n, rec.H, rec.K, rec.L, rec.X, rec.Y, rec.PHI, p.axis, mode, 5, 0.1f,
         p.orgx, p.orgy, p.dist, p.s0, p.ed, p.u, p.rcell, p.qual, p.cellsd, p.rmsphi, p.rmspos, ier);
  ASSERT_EQ(ier, n);
  EXPECT_LT(p.rmsphi, 0.01f);
  EXPECT_LE(p.rmspos, 0.05f);
  EXPECT_EQ(p.dist, 150.0f);
  EXPECT_EQ(p.rcell, st.rcell);
  EXPECT_EQ(p.qual, 0.0f);  // no solution, no standard deviation
  EXPECT_NE(p.orgx, 1000.0f);
  EXPECT_NEAR(p.orgx, 1000.0f, 0.01f);
}
