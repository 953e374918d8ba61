// LATFIT on the reduced cells of the 14 Bravais lattices: the true type is
// the highest-symmetry character that fits exactly, and its card gives the
// conventional cell back; the primitive cubic cell's table; bad input.
#include "ravelt/autoindex/latfit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "diffraction_truth.hpp"
#include "ravelt/autoindex/refix_small.hpp"

using namespace rav::autoindex;

namespace {

int family_rank(char f) {
  switch (f) {
    case 'a': return 1;
    case 'm': return 2;
    case 'o': return 3;
    case 't': return 4;
    case 'h': return 5;
    case 'c': return 6;
    default: return 0;
  }
}

// The reduced cell (rows) of a conventional cell with a centring.
M3 reduced_cell(const std::array<double, 6>& cell, char centring) {
  const truth::M R = truth::reciprocal_axes(cell);
  // direct axes (rows) from the reciprocal ones: inverse transpose
  M3 rf{}, dir{};
  for (size_t k = 0; k < 9; ++k) rf[k] = static_cast<float>(R[k]);
  float det = 0;
  INVDET3(rf, dir, det);  // rows of dir are a, b, c
  double P[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double h = 0.5, t = 1.0 / 3;
  if (centring == 'C') {
    const double c[3][3] = {{h, h, 0}, {-h, h, 0}, {0, 0, 1}};
    std::copy(&c[0][0], &c[0][0] + 9, &P[0][0]);
  } else if (centring == 'I') {
    const double c[3][3] = {{-h, h, h}, {h, -h, h}, {h, h, -h}};
    std::copy(&c[0][0], &c[0][0] + 9, &P[0][0]);
  } else if (centring == 'F') {
    const double c[3][3] = {{0, h, h}, {h, 0, h}, {h, h, 0}};
    std::copy(&c[0][0], &c[0][0] + 9, &P[0][0]);
  } else if (centring == 'R') {
    const double c[3][3] = {{2 * t, t, t}, {-t, t, t}, {-t, -2 * t, t}};
    std::copy(&c[0][0], &c[0][0] + 9, &P[0][0]);
  }
  // primitive direct rows, then their reciprocal basis (columns) for REDZEL
  M3 prim{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int m = 0; m < 3; ++m) s += P[r][m] * dir[size_t(m + 3 * c)];
      prim[size_t(r + 3 * c)] = static_cast<float>(s);
    }
  M3 basis{};
  INVDET3(prim, basis, det);
  if (det < 0)
    for (auto& v : basis) v = -v;
  M3 red{};
  int ier = 1;
  REDZEL(0, basis, red, ier);
  EXPECT_EQ(ier, 0);
  return red;
}

double volume(const C6& c) {
  const double d = M_PI / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d);
  return double(c[0]) * c[1] * c[2] * std::sqrt(1 + 2 * ca * cb * cg - ca * ca - cb * cb - cg * cg);
}

}  // namespace

TEST(Latfit, BravaisLatticesFitExactlyAtTheirOwnType) {
  struct Case {
    const char* type;
    std::array<double, 6> cell;
    char centring;
  };
  const Case cases[] = {
      {"aP", {41, 52, 63, 77, 84, 101}, 'P'},  {"mP", {45, 58, 72, 90, 104, 90}, 'P'},
      {"mC", {100, 70, 60, 90, 108, 90}, 'C'}, {"oP", {40, 55, 70, 90, 90, 90}, 'P'},
      {"oC", {60, 100, 45, 90, 90, 90}, 'C'},  {"oF", {50, 70, 90, 90, 90, 90}, 'F'},
      {"oI", {50, 70, 90, 90, 90, 90}, 'I'},   {"tP", {50, 50, 80, 90, 90, 90}, 'P'},
      {"tI", {50, 50, 80, 90, 90, 90}, 'I'},   {"hP", {60, 60, 90, 90, 90, 120}, 'P'},
      {"hR", {80, 80, 150, 90, 90, 120}, 'R'}, {"cP", {50, 50, 50, 90, 90, 90}, 'P'},
      {"cI", {50, 50, 50, 90, 90, 90}, 'I'},   {"cF", {50, 50, 50, 90, 90, 90}, 'F'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const M3 red = reduced_cell(c.cell, c.centring);
    LatticeFit fit;
    int ier = 1;
    LATFIT(red, fit, ier);
    ASSERT_EQ(ier, 0);
    // the highest-symmetry character of quality < 20 is the true type
    int best = -1;
    for (int p = 0; p < NLATCHAR; ++p) {
      if (!(fit.QUAL[size_t(p)] < 20)) continue;
      if (best < 0 || family_rank(fit.LETTERS[size_t(p)][0]) > family_rank(fit.LETTERS[size_t(best)][0]))
        best = p;
    }
    ASSERT_GE(best, 0);
    const std::string got(fit.LETTERS[size_t(best)].data());
    EXPECT_EQ(got[0], c.type[0]);
    // the true type itself fits exactly, and its card gives the conventional cell
    int exact = -1;
    for (int p = 0; p < NLATCHAR; ++p)
      if (std::string(fit.LETTERS[size_t(p)].data()) == c.type && fit.QUAL[size_t(p)] < 0.01f &&
          (exact < 0 || fit.QUAL[size_t(p)] < fit.QUAL[size_t(exact)]))
        exact = p;
    ASSERT_GE(exact, 0);
    const C6& cc = fit.CELL[size_t(exact)];
    C6 truth_cell{};
    for (size_t k = 0; k < 6; ++k) truth_cell[k] = static_cast<float>(c.cell[k]);
    EXPECT_NEAR(volume(cc), volume(truth_cell), 2e-4 * volume(truth_cell));
    if (c.type[0] != 'a' && c.type[0] != 'm') {
      std::array<float, 3> g{cc[0], cc[1], cc[2]}, w{truth_cell[0], truth_cell[1], truth_cell[2]};
      std::sort(g.begin(), g.end());
      std::sort(w.begin(), w.end());
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(g[k], w[k], 1e-4 * w[k]);
    }
    // every position receives a card that gives a non-degenerate cell
    for (int p = 0; p < NLATCHAR; ++p) EXPECT_GT(fit.CELL[size_t(p)][0], 0.0f);
  }
}

TEST(Latfit, PrimitiveCubicTableAndBadInput) {
  const M3 red{30, 0, 0, 0, 30, 0, 0, 0, 30};
  LatticeFit fit;
  int ier = 1;
  LATFIT(red, fit, ier);
  ASSERT_EQ(ier, 0);
  // positions (1-based) that a primitive cube satisfies exactly
  for (int p : {3, 11, 21, 32, 31, 44, 34, 36, 38}) EXPECT_NEAR(fit.QUAL[size_t(p - 1)], 0.0f, 1e-4) << p;
  EXPECT_NEAR(fit.QUAL[0], 250.0f, 1e-3);           // cF: |D - A/2| over 0.2 A
  EXPECT_NEAR(fit.QUAL[3], 100.0f / 0.6f, 1e-3);   // cI: |D + A/3|
  EXPECT_EQ(fit.ICHAR[3], 5);
  EXPECT_STREQ(fit.LETTERS[2].data(), "cP");
  for (float q : fit.QUAL) EXPECT_LE(q, 999.0f);
  EXPECT_FLOAT_EQ(fit.CELL[2][0], 30.0f);
  // left-handed: rejected, outputs untouched
  LatticeFit left;
  left.QUAL.fill(-7);
  LATFIT({30, 0, 0, 0, 30, 0, 0, 0, -30}, left, ier);
  EXPECT_EQ(ier, -1);
  EXPECT_EQ(left.QUAL[0], -7.0f);
}
