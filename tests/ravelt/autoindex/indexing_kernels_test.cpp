// PREDPOS, SPOTIDX, PREREF, BESTROT and BASIDX against a simulated rotation
// experiment with a known crystal: indices, orientation matrix, beam and
// rotations must come back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ravelt/autoindex/basidx.hpp"
#include "ravelt/autoindex/preref.hpp"
#include "ravelt/autoindex/spotidx.hpp"
#include "truth_setup.hpp"

using namespace rav::autoindex;

namespace {

const std::array<double, 6> kTetragonal{52, 52, 81, 90, 90, 90};

}  // namespace

TEST(Predpos, UnreachablePointsFail) {
  const M3 f{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const V3 s0{0, 0, 1};
  V3 rf{}, rl{}, rr{}, d{};
  float c = 0, s = 0, r2 = 0, rho2 = 0;
  int ier = 0;
  PREDPOS(f, 1, 0, s0, s0, {0, 0.2f, 0}, rf, rl, rr, d, c, s, r2, rho2, ier);  // on the axis
  EXPECT_EQ(ier, -1);
  PREDPOS(f, 1, 0, s0, s0, {2.5f, 0, 0}, rf, rl, rr, d, c, s, r2, rho2, ier);  // beyond 2/lambda
  EXPECT_EQ(ier, -1);
  PREDPOS(f, 1, 0, s0, {0, 0, 0}, {0.1f, 0, 0}, rf, rl, rr, d, c, s, r2, rho2, ier);
  EXPECT_EQ(ier, -1);
  PREDPOS(f, 1, 0, s0, s0, {0.3f, 0, 0}, rf, rl, rr, d, c, s, r2, rho2, ier);
  ASSERT_EQ(ier, 0);
  const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  EXPECT_NEAR(len2, 1.0f, 1e-6);  // the diffracted beam lies on the sphere
  EXPECT_NEAR(c * c + s * s, 1.0f, 1e-6);
}

TEST(Spotidx, IndexesSimulatedSpotsAndReportsBadInput) {
  const auto st = truth::make_setup(kTetragonal, 0, 40, 9);
  auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  ASSERT_GT(n, 200);
  std::vector<std::int16_t> ih(size_t(n), 9), ik(size_t(n), 9), il(size_t(n), 9);
  int nacc = 0, nambig = -1, nnone = -1;
  float rmsphi = 0, rmspos = 0;
  SPOTIDX(0, 0.1f, 1000, 1000, 150, st.ED, st.axis, st.s0, st.rcell, st.U, n, 0, n, rec.X, rec.Y,
          rec.PHI, ih, ik, il, nacc, nambig, nnone, rmsphi, rmspos);
  EXPECT_EQ(nacc, n);
  EXPECT_EQ(nambig, 0);
  EXPECT_EQ(nnone, 0);
  int wrong = 0;
  for (int i = 0; i < n; ++i)
    wrong += ih[size_t(i)] != rec.H[size_t(i)] || ik[size_t(i)] != rec.K[size_t(i)] || il[size_t(i)] != rec.L[size_t(i)];
  EXPECT_EQ(wrong, 0);
  EXPECT_LT(rmspos, 0.1f);   // the tenth-of-a-pixel rounding
  EXPECT_LT(rmsphi, 0.01f);  // the hundredth-of-a-degree rounding
  // a window of the ring: start 5, 10 spots
  std::fill(ih.begin(), ih.end(), 0);
  SPOTIDX(0, 0.1f, 1000, 1000, 150, st.ED, st.axis, st.s0, st.rcell, st.U, n, n - 5, 10, rec.X,
          rec.Y, rec.PHI, ih, ik, il, nacc, nambig, nnone, rmsphi, rmspos);
  EXPECT_EQ(nacc, 10);
  EXPECT_EQ(ih[size_t(n - 1)], rec.H[size_t(n - 1)]);
  EXPECT_EQ(ih[4], rec.H[4]);
  EXPECT_EQ(ih[5], 0);
  // bad input, in the order of the checks
  struct Bad {
    float qx, dist;
    V3 axis;
    int want;
  };
  for (const Bad& b : {Bad{0, 150, st.axis, -1}, Bad{0.1f, 0, st.axis, -2}, Bad{0.1f, 150, {1, 0, 0}, -4}}) {
    SPOTIDX(0, b.qx, 1000, 1000, b.dist, st.ED, b.axis, st.s0, st.rcell, st.U, n, 0, n, rec.X,
            rec.Y, rec.PHI, ih, ik, il, nacc, nambig, nnone, rmsphi, rmspos);
    EXPECT_EQ(nacc, b.want);
  }
  M3 left = st.U;
  for (int k = 0; k < 3; ++k) left[size_t(3 * k)] = -left[size_t(3 * k)];
  SPOTIDX(0, 0.1f, 1000, 1000, 150, st.ED, st.axis, st.s0, st.rcell, left, n, 0, n, rec.X, rec.Y,
          rec.PHI, ih, ik, il, nacc, nambig, nnone, rmsphi, rmspos);
  EXPECT_EQ(nacc, -3);
}

TEST(Preref, RecoversMatrixBeamAndTheIndexOrigin) {
  const auto st = truth::make_setup(kTetragonal, 0, 40, 9);
  auto rec = truth::records(st.spots);
  const int n = static_cast<int>(st.spots.size());
  // the spanning tree's indices are off by a small shift; two spots are wrong
  const size_t un = static_cast<size_t>(n);
  std::vector<std::int16_t> ih(un), ik(un), il(un);
  for (int i = 0; i < n; ++i) {
    ih[size_t(i)] = static_cast<std::int16_t>(rec.H[size_t(i)] + 1);
    ik[size_t(i)] = static_cast<std::int16_t>(rec.K[size_t(i)] - 2);
    il[size_t(i)] = rec.L[size_t(i)];
  }
  ih[7] = static_cast<std::int16_t>(ih[7] + 3);
  il[11] = static_cast<std::int16_t>(il[11] - 2);
  std::vector<float> res(size_t(3 * n));
  V3 rmean{}, rsig{}, s0{1.0f, 0.001f, 0};  // the nominal beam, slightly off
  M3 a{};
  int nacc = 0;
  PREREF(0.1f, 1000, 1000, 150, st.ED, 1.0f, st.axis, n, rec.X, rec.Y, rec.PHI, ih, ik, il, res,
         rmean, rsig, s0, a, nacc);
  ASSERT_GT(nacc, n * 9 / 10);
  int restored = 0;
  for (int i = 0; i < n; ++i)
    restored += ih[size_t(i)] == rec.H[size_t(i)] && ik[size_t(i)] == rec.K[size_t(i)] && il[size_t(i)] == rec.L[size_t(i)];
  EXPECT_EQ(restored, nacc);
  EXPECT_EQ(ih[7] | ik[7] | il[7], 0);  // the wrong ones are rejected
  EXPECT_EQ(ih[11] | ik[11] | il[11], 0);
  // A and S0 to the precision the stored records allow
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(a[k], st.ex.A[k], 2e-6) << k;
  EXPECT_NEAR(s0[0], 1.0f, 1e-5);
  EXPECT_NEAR(s0[1], 0.0f, 1e-5);
  for (float s : rsig) EXPECT_LT(s, 0.01f);
  // errors
  PREREF(0, 1000, 1000, 150, st.ED, 1.0f, st.axis, n, rec.X, rec.Y, rec.PHI, ih, ik, il, res, rmean,
         rsig, s0, a, nacc);
  EXPECT_EQ(nacc, -1);
  PREREF(0.1f, 1000, 1000, 150, st.ED, 1.0f, {0, 0, 0}, n, rec.X, rec.Y, rec.PHI, ih, ik, il, res,
         rmean, rsig, s0, a, nacc);
  EXPECT_EQ(nacc, -1);
  PREREF(0.1f, 1000, 1000, 150, st.ED, 1.0f, st.axis, 24, rec.X, rec.Y, rec.PHI, ih, ik, il, res,
         rmean, rsig, s0, a, nacc);
  EXPECT_EQ(nacc, 0);
}

TEST(Bestrot, RecoversRotationAndTranslation) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> d(-10, 10);
  const int n = 7;
  std::vector<float> w(n, 1), x(3 * n), y(3 * n);
  const truth::M R = truth::rot({0.48, 0.6, 0.64}, 1.1);
  const truth::V T{1.5, -2, 0.25};
  for (int i = 0; i < n; ++i) {
    const truth::V v{d(gen), d(gen), d(gen)};
    const truth::V rv = truth::mv(R, v);
    for (int c = 0; c < 3; ++c) {
      x[size_t(3 * i + c)] = static_cast<float>(v[size_t(c)]);
      y[size_t(3 * i + c)] = static_cast<float>(rv[size_t(c)] + T[size_t(c)]);
    }
    w[size_t(i)] = 0.5f + i;
  }
  float e = -1;
  M3 u{};
  V3 t{};
  int ier = 1;
  BESTROT(w, x, y, n, 1, e, u, t, ier);
  ASSERT_EQ(ier, 0);
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(u[k], R[k], 1e-6);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(t[k], T[k], 1e-5);
  EXPECT_LT(e, 1e-3f);
  // mode 0: the residual only; mode 2: no translation (the fit is then poor)
  float e2 = -1;
  BESTROT(w, x, y, n, 2, e2, u, t, ier);
  EXPECT_EQ(t, (V3{0, 0, 0}));
  EXPECT_GT(e2, 1.0f);
  w[2] = -1;
  BESTROT(w, x, y, n, 1, e, u, t, ier);
  EXPECT_EQ(ier, -2);
  BESTROT(w, x, y, 0, 1, e, u, t, ier);
  EXPECT_EQ(ier, -1);
  // collinear vectors: the rotation is not unique
  std::vector<float> xl{1, 0, 0, 2, 0, 0, 3, 0, 0};
  BESTROT({w.data(), 3}, xl, xl, 3, 2, e, u, t, ier);
  EXPECT_EQ(ier, -1);
}

TEST(Basidx, FindsTheGivenCellsOrientationOncePerLaueClass) {
  // the observed cell: the truth's direct axes (rows) in its rotated frame
  const auto st = truth::make_setup(kTetragonal, 0, 1, 1);
  M3 A{}, obs{};
  for (size_t k = 0; k < 9; ++k) A[k] = static_cast<float>(st.ex.A[k]);
  float det = 0;
  INVDET3(A, obs, det);
  LaueOps ops{};
  int nop = 0;
  LAUEOPS({52, 52, 81, 90, 90, 90}, 89, nop, ops);
  ASSERT_EQ(nop, 8);
  int nbest = 0;
  std::array<float, 4> qual{};
  std::array<Card, 4> cards{};
  std::array<M3, 4> umat{};
  BASIDX(0, nop, ops, st.rcell, obs, 0.1f, 4, nbest, qual, cards, umat);
  ASSERT_EQ(nbest, 1);  // one class; the others are more than four times worse
  EXPECT_LT(qual[0], 1e-5f);
  // U B C^T (C the card) gives the truth's A back
  M3 B{}, C{}, UB{}, got{};
  CELLAXES(st.rcell, B);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) C[size_t(c + 3 * r)] = cards[0][size_t(4 * r + c)];  // C^T
  MATPROD(umat[0], B, UB);
  MATPROD(UB, C, got);
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(got[k], A[k], 1e-6) << k;
  // singular observed cell; a given cell that matches nothing
  BASIDX(0, nop, ops, st.rcell, M3{}, 0.1f, 4, nbest, qual, cards, umat);
  EXPECT_EQ(nbest, -1);
  C6 far{};
  float vol = 0;
  RECIPCEL({10, 10, 10, 90, 90, 90}, far, vol);  // every vector far too long
  BASIDX(0, nop, ops, far, obs, 0.1f, 4, nbest, qual, cards, umat);
  EXPECT_EQ(nbest, 0);
}
