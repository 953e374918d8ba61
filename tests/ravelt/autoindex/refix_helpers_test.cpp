// The autoindexing's crystallographic helpers: cell conversions, frames,
// the packed solvers (against Eigen), axis and angle of rotations, the Laue
// operators and the setting check.
#include "ravelt/autoindex/refix_helpers.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <sstream>

#include "ravelt/autoindex/preref.hpp"

using namespace rav::autoindex;

namespace {

// Turns u to unit length in double before AXROT, so callers may pass an axis of any length but
// zero. The sign of deg reaches AXROT through the sine alone.
M3 rotation(V3 u, double deg) {
  const double n = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
  M3 r{};
  int ier = 0;
  AXROT({float(u[0] / n), float(u[1] / n), float(u[2] / n)}, float(std::cos(deg * M_PI / 180)),
        float(std::sin(deg * M_PI / 180)), r, ier);
  return r;
}

}  // namespace

TEST(CellConversions, ReciprocalAxesAndRounding) {
  C6 r{};
  float vol = 0;
  RECIPCEL({10, 10, 10, 90, 90, 90}, r, vol);
  EXPECT_FLOAT_EQ(vol, 1000.0f);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(r[size_t(k)], 0.1f);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(r[size_t(k)], 90.0f);  // exactly
  // twice gives the cell back
  const C6 tric{41.3f, 52.7f, 63.1f, 77.2f, 84.9f, 101.5f};
  // The triclinic cell has no right angle and no equal edges, so a mix-up of axes or angles in
  // either pass would show in the comparison.
  C6 rr{}, back{};
  RECIPCEL(tric, rr, vol);
  RECIPCEL(rr, back, vol);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(back[k], tric[k], 2e-4 * tric[k]);
  // a zero edge leaves the output alone
  C6 keep{1, 2, 3, 4, 5, 6};
  RECIPCEL({0, 10, 10, 90, 90, 90}, keep, vol);
  // The volume is written even when the cell is refused, so 0 is the sign of failure; the 1 to 6
  // put into keep beforehand would show an overwrite.
  EXPECT_EQ(vol, 0.0f);
  EXPECT_EQ(keep[0], 1.0f);
  // axes and back (rows of the transpose)
  M3 m{}, t{};
  CELLAXES(tric, m);
  // CELLAXES leaves one axis per column while AXESCELL reads one per row: component j of axis i
  // moves from m[j + 3 i] to t[i + 3 j].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[size_t(i + 3 * j)] = m[size_t(j + 3 * i)];
  C6 c{};
  int ier = 1;
  AXESCELL(t, c, ier);
  EXPECT_EQ(ier, 0);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(c[k], tric[k], 1e-4 * tric[k]);
  // a zero row fails with the lengths written
  AXESCELL({3, 0, 0, 0, 0, 0, 0, 0, 4}, c, ier);
  EXPECT_EQ(ier, -1);
  // Stored by columns, the input has 3 at (1, 1) and 4 at (3, 3), so the rows have lengths 3, 0
  // and 4.
  EXPECT_FLOAT_EQ(c[0], 3.0f);
  EXPECT_FLOAT_EQ(c[2], 4.0f);
}

TEST(Frames, OrthfrmAndAxframe) {
  // Columns 2 and 3 are the input and column 1 is built from them. (0, 1, 0) is kept, (1, 1, 1)
  // loses its part along it and becomes (1, 0, 1) / sqrt(2), and their cross product gives (1, 0,
  // -1) / sqrt(2).
  M3 f{0, 0, 0, 0, 1, 0, 1, 1, 1};
  int ier = 1;
  ORTHFRM(f, ier);
  ASSERT_EQ(ier, 0);
  const float h = float(1 / std::sqrt(2.0));
  const M3 want{h, 0, -h, 0, 1, 0, h, 0, h};
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(f[k], want[k], 1e-6);
  // Column 3 is twice column 2, so nothing is left of it once the part along column 2 is removed.
  M3 p{0, 0, 0, 1, 2, 3, 2, 4, 6};
  ORTHFRM(p, ier);
  EXPECT_EQ(ier, -1);
  V3 bf{};
  // The axis need not be a unit vector: (0, 0, 2) gives e2 = (0, 0, 1). The beam then has 0.5
  // along e2 and the remaining (1, 0, 0), of length 1, along e3.
  AXFRAME({0, 0, 2}, {1, 0, 0.5f}, bf, f, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_NEAR(bf[0], 0, 1e-6);  // the beam has no e1 component
  EXPECT_NEAR(bf[1], 0.5, 1e-6);
  EXPECT_NEAR(bf[2], 1.0, 1e-6);
}

TEST(PackedSolvers, AgreeWithEigenAndDropOrFlagSmallPivots) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> d(-1, 1);
  const int m = 8, nrhs = 3;
  Eigen::MatrixXd J(20, m);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < m; ++j) J(i, j) = d(gen);
  // A product of this form from 20 random rows in 8 unknowns is symmetric and positive definite,
  // so neither solver should meet a small pivot here.
  const Eigen::MatrixXd N = J.transpose() * J;
  Eigen::MatrixXd Rm(m, nrhs);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < nrhs; ++j) Rm(i, j) = d(gen);
  const Eigen::MatrixXd want = N.ldlt().solve(Rm);
  for (int which = 0; which < 2; ++which) {
    // Upper triangle packed by columns: 36 values for order 8, with element (i, j), i <= j and
    // both from 0, at i + j (j + 1) / 2, so (1, 2) is at 4. The solution replaces r, hence the
    // refill for each solver.
    std::vector<double> a(size_t(m * (m + 1) / 2)), r(size_t(m * nrhs)), aux(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j)
      for (int i = 0; i <= j; ++i) a[size_t(i + j * (j + 1) / 2)] = N(i, j);
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < m; ++i) r[size_t(i + m * j)] = Rm(i, j);
    int ier = -5;
    // The two status words differ: SYMSOLVD returns the number of unknowns solved, SOLVSYM returns
    // 0 for a clean solution.
    if (which == 0) {
      SYMSOLVD(r, a, m, nrhs, 1e-10, ier, aux);
      EXPECT_EQ(ier, m);
    } else {
      SOLVSYM(r, a, m, nrhs, 1e-10, ier, aux);
      EXPECT_EQ(ier, 0);
    }
    for (int j = 0; j < nrhs; ++j)
      for (int i = 0; i < m; ++i) EXPECT_NEAR(r[size_t(i + m * j)], want(i, j), 1e-9 * (1 + std::abs(want(i, j))));
  }
  // identity of order 2 with one zero diagonal: that unknown drops out
  std::vector<double> a{1, 0, 0}, r{3, 4}, aux(2);
  int ier = 0;
  SYMSOLVD(r, a, 2, 1, 1e-6, ier, aux);
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(r[0], 3.0);
  EXPECT_EQ(r[1], 0.0);
  // eps 0 solves nothing
  a = {2, 0, 2};
  r = {3, 4};
  SYMSOLVD(r, a, 2, 1, 0.0, ier, aux);
  EXPECT_EQ(ier, 0);
  // Had the first unknown been solved, this would be 3 / 2 = 1.5.
  EXPECT_EQ(r[0], 3.0);
  // SOLVSYM: a tiny second pivot still solves and says so; a zero pivot fails
  a = {1, 0, 1e-9};
  r = {1, 1e-9};
  SOLVSYM(r, a, 2, 1, 1e-6, ier, aux);
  // The second pivot, 1e-9, is below eps = 1e-6 but not zero, so 1e-9 / 1e-9 = 1 is still formed.
  EXPECT_EQ(ier, 1);
  EXPECT_NEAR(r[0], 1.0, 1e-12);
  EXPECT_NEAR(r[1], 1.0, 1e-6);
  a = {1, 0, 0};
  r = {1, 1};
  SOLVSYM(r, a, 2, 1, 1e-6, ier, aux);
  // The second equation reads 0 x = 1, which has no solution.
  EXPECT_EQ(ier, -1);
}

TEST(RotationAxisAngle, KnownCasesAndRandomRotations) {
  V3 axis{};
  float ang = -1;
  ROTAXANG({1, 0, 0, 0, 1, 0, 0, 0, 1}, axis, ang);
  // Without a turn no axis is defined; the z axis is the agreed answer.
  EXPECT_EQ(ang, 0.0f);
  EXPECT_EQ(axis, (V3{0, 0, 1}));
  // At 180 degrees the matrix is symmetric, so the differences of its off-diagonal elements, which
  // normally give the axis, all vanish.
  ROTAXANG({1, 0, 0, 0, -1, 0, 0, 0, -1}, axis, ang);
  EXPECT_FLOAT_EQ(ang, 180.0f);
  EXPECT_EQ(axis, (V3{1, 0, 0}));
  ROTAXANG(rotation({0, 0, 1}, -30), axis, ang);
  // The angle comes back positive and the axis carries the sense: -30 about +z is 30 about -z.
  EXPECT_NEAR(ang, 30, 1e-4);
  EXPECT_NEAR(axis[2], -1, 1e-6);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int t = 0; t < 20; ++t) {
    V3 u{d(gen), d(gen), d(gen)};
    const float n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (auto& c : u) c /= n;
    // Maps the draw from -1..1 to 5..175 degrees, away from 0, where the axis is undefined, and
    // 180, where its sign is. In between, the axis can be compared with its sign.
    const double deg = 5 + 170 * (d(gen) + 1) / 2;
    ROTAXANG(rotation(u, deg), axis, ang);
    EXPECT_NEAR(ang, deg, 2e-3);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(axis[k], u[k], 1e-4);
  }
}

TEST(LaueOperators, ClassesAndMetricInvariance) {
  int nop = -1;
  LaueOps ops{};
  LAUEOPS({50, 50, 80, 90, 90, 90}, 75, nop, ops);
  ASSERT_EQ(nop, 4);
  // operator 2 (-1 0 0 / 0 -1 0 / 0 0 1) and 5 (0 -1 0 / 1 0 0 / 0 0 1), column by column
  EXPECT_EQ((std::array<int, 9>{ops[9], ops[10], ops[11], ops[12], ops[13], ops[14], ops[15], ops[16], ops[17]}),
            (std::array<int, 9>{-1, 0, 0, 0, -1, 0, 0, 0, 1}));
  EXPECT_EQ((std::array<int, 9>{ops[18], ops[19], ops[20], ops[21], ops[22], ops[23], ops[24], ops[25], ops[26]}),
            (std::array<int, 9>{0, 1, 0, -1, 0, 0, 0, 0, 1}));
  // The fourfold axis needs a = b, and a difference of 0.002 in 50 is already too much: no
  // operators are returned.
  LAUEOPS({50, 50.002f, 80, 90, 90, 90}, 75, nop, ops);
  EXPECT_EQ(nop, 0);
  // The same group number is tried with a rhombohedral and then a hexagonal cell; the count is 3
  // for both, so the element check below tells that the hexagonal form was chosen.
  LAUEOPS({60, 60, 60, 80, 80, 80}, 146, nop, ops);
  EXPECT_EQ(nop, 3);
  LAUEOPS({60, 60, 90, 90, 90, 120}, 146, nop, ops);
  EXPECT_EQ(nop, 3);
  EXPECT_EQ(ops[9 + 1], -1);  // operator 25 = (0 1 0 / -1 -1 0 / 0 0 1): element (2, 1)
  // every operator of every class keeps the metric of a cell of that class
  struct Case {
    C6 cell;
    int nsg, count;
  };
  // Groups 4 and 3 have their oblique angle at beta and gamma, so both choices of the unique
  // monoclinic axis are covered.
  const Case cases[] = {{{40, 50, 60, 80, 100, 110}, 1, 1},  {{40, 50, 60, 90, 105, 90}, 4, 2},
                        {{40, 50, 60, 90, 90, 90}, 19, 4},   {{50, 50, 50, 90, 90, 90}, 198, 12},
                        {{50, 50, 50, 90, 90, 90}, 209, 24}, {{40, 50, 60, 90, 90, 100}, 3, 2},
                        {{50, 50, 80, 90, 90, 90}, 96, 8},   {{50, 50, 80, 90, 90, 120}, 150, 6},
                        {{60, 60, 60, 75, 75, 75}, 155, 6},  {{50, 50, 80, 90, 90, 120}, 171, 6},
                        {{50, 50, 80, 90, 90, 120}, 178, 12}};
  for (const auto& c : cases) {
    LAUEOPS(c.cell, c.nsg, nop, ops);
    ASSERT_EQ(nop, c.count) << c.nsg;
    M3 B{};
    C6 rc{};
    float vol = 0;
    RECIPCEL(c.cell, rc, vol);
    CELLAXES(rc, B);
    Eigen::Matrix3d Bm;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Bm(i, j) = B[size_t(i + 3 * j)];
    // The columns of B are the reciprocal axes, so h' G h is the squared length of the reciprocal
    // vector with indices h.
    const Eigen::Matrix3d G = Bm.transpose() * Bm;
    for (int n = 0; n < nop; ++n) {
      Eigen::Matrix3d R;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R(i, j) = ops[size_t(9 * n + i + 3 * j)];
      // Determinant +1 admits proper rotations only, no inversion or mirror.
      EXPECT_NEAR(R.determinant(), 1.0, 1e-12) << c.nsg << " op " << n;
      // R' G R = G means that R h is as long as h for all indices. The fourfold (h, k, l) to (-k,
      // h, l) does this only when a* = b* and the angles between the axes allow it.
      EXPECT_LT((R.transpose() * G * R - G).norm(), 1e-6 * G.norm()) << c.nsg << " op " << n;
    }
  }
}

TEST(SettingCheck, ClearsTheAbandonFlagOnlyForLowSymmetryOfTheListing) {
  struct Case {
    int latcode, savcode;
    char cent;
    int flag_after;
    bool lines;
  };
  // In these cases the flag is cleared when the two codes agree and are 1 or 2; the text appears
  // only if it is cleared and the letter is not P.
  const Case cases[] = {{4, 4, 'C', 1, false}, {2, 2, 'C', 0, true}, {2, 2, 'P', 0, false},
                        {2, 3, 'C', 1, false}, {1, 1, 'A', 0, true}};
  for (const auto& c : cases) {
    int flag = 1;
    std::ostringstream out;
    CHKSETT({}, {}, c.latcode, c.cent, 1, c.savcode, flag, out);
    EXPECT_EQ(flag, c.flag_after) << c.latcode << c.cent;
    EXPECT_EQ(out.str().find("cannot be changed easily") != std::string::npos, c.lines);
  }
}
