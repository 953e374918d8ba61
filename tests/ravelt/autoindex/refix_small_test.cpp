// REFIX's small routines: REDZEL on reduced, left-handed and unimodularly
// transformed bases and on a degenerate one; CENCHK; INTSCORE's cases; the
// two quicksorts.
#include "ravelt/autoindex/refix_small.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace rav::autoindex;

namespace {

float el(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

// Row lengths of a direct cell, sorted.
std::array<double, 3> row_lengths(const M3& m) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i)
    r[static_cast<size_t>(i)] =
        std::sqrt(double(el(m, i, 0)) * el(m, i, 0) + double(el(m, i, 1)) * el(m, i, 1) +
                  double(el(m, i, 2)) * el(m, i, 2));
  std::sort(r.begin(), r.end());
  return r;
}

double det(const M3& m) {
  M3 ai{};
  float d = 0;
  INVDET3(m, ai, d);
  return d;
}

TEST(Redzel, ReducedOrthogonalAndLeftHandedBases) {
  const M3 b{0.1f, 0, 0, 0, 0.05f, 0, 0, 0, 1.0f / 30};
  M3 red{};
  int ier = 1;
  REDZEL(0, b, red, ier);
  ASSERT_EQ(ier, 0);
  const auto L = row_lengths(red);
  EXPECT_NEAR(L[0], 10.0, 1e-4);
  EXPECT_NEAR(L[1], 20.0, 1e-4);
  EXPECT_NEAR(L[2], 30.0, 1e-4);
  EXPECT_NEAR(el(red, 0, 0), 10.0f, 1e-4);  // the shortest axis first
  EXPECT_GT(det(red), 0.0);
  // a left-handed input gives a right-handed cell
  const M3 left{0.1f, 0, 0, 0, -0.05f, 0, 0, 0, 1.0f / 30};
  REDZEL(0, left, red, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_GT(det(red), 0.0);
}

TEST(Redzel, UndoesUnimodularTransforms) {
  // a triclinic reciprocal basis (columns) and unimodular integer mixes of it
  const M3 b{0.021f, 0.0f, 0.0f, 0.004f, 0.017f, 0.0f, -0.003f, 0.005f, 0.028f};
  M3 ref{};
  int ier = 0;
  REDZEL(0, b, ref, ier);
  ASSERT_EQ(ier, 0);
  const auto want = row_lengths(ref);
  const int mixes[][9] = {
      {1, 0, 0, 1, 1, 0, 0, 0, 1},   {1, 2, 0, 0, 1, 0, 0, 1, 1},  {0, 1, 0, 1, 0, 0, 1, 1, 1},
      {1, -1, 2, 0, 1, -1, 0, 0, 1}, {2, 1, 0, 1, 1, 0, 0, 0, -1},
  };
  for (const auto& t : mixes) {
    M3 bm{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0;
        for (int k = 0; k < 3; ++k) v += double(el(b, i, k)) * t[k + 3 * j];
        bm[static_cast<size_t>(i + 3 * j)] = static_cast<float>(v);
      }
    M3 red{};
    REDZEL(0, bm, red, ier);
    ASSERT_EQ(ier, 0);
    const auto got = row_lengths(red);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[static_cast<size_t>(k)], want[static_cast<size_t>(k)], 1e-3);
    EXPECT_NEAR(det(red), det(ref), 1e-2 * std::abs(det(ref)));
  }
  // coplanar columns: the index triples still span, the new basis is
  // singular, reported, not a stop
  const M3 flat{0.1f, 0, 0, 0, 0.1f, 0, 0.1f, 0.1f, 0};
  M3 red{};
  REDZEL(0, flat, red, ier);
  EXPECT_EQ(ier, -1);
}

TEST(RefixSmall, CenchkIntscoreAndSorts) {
  EXPECT_LT(CENCHK(5, 1, 0, 0), 0);  // negative remainders mean absent too
  EXPECT_NE(CENCHK(6, 1, 1, 0), 0);  // h + k even, h + l odd
  EXPECT_EQ(CENCHK(5, 1, 1, 0), 0);
  EXPECT_NE(CENCHK(1, 1, 0, 0), 0);
  EXPECT_EQ(CENCHK(6, 1, 1, 1), 0);
  EXPECT_EQ(CENCHK(0, 1, 0, 0), 0);
  struct Case {
    float x[3];
    int n0;
    float g;
  } cases[] = {{{1.05f, -2.0f, 3.0f}, 1, 1.0f},
               {{1.2f, 0, 0}, 1, std::exp(-2.0f)},
               {{6, 0, 0}, 6, std::exp(-2.0f)},
               {{9, 0, 0}, 9, 0.0f}};
  for (const Case& c : cases) {
    int n[3];
    float g = -1;
    INTSCORE(5, 0.1f, c.x, n, g);
    EXPECT_EQ(n[0], c.n0);
    EXPECT_NEAR(g, c.g, 1e-4) << c.x[0];
  }
  // far beyond any index, or not a number: no score, no overflow
  for (const float far : {1e30f, -1e30f, std::nanf("")}) {
    const float x[3] = {0, far, 0};
    int n[3];
    float g = -1;
    INTSCORE(5, 0.1f, x, n, g);
    EXPECT_EQ(g, 0.0f) << far;
    EXPECT_EQ(std::abs(n[1]), 1000000) << far;
  }
  float k1[3] = {1, 3, 2}, r1[9] = {1, 1, 1, 3, 3, 3, 2, 2, 2};
  qsort2(3, r1, k1);
  EXPECT_EQ((std::array<float, 3>{k1[0], k1[1], k1[2]}), (std::array<float, 3>{3, 2, 1}));
  EXPECT_EQ(r1[0], 3.0f);
  float k2[3] = {1, 3, 2};
  std::int16_t r2[9] = {1, 1, 1, 3, 3, 3, 2, 2, 2};
  qsort2h(3, r2, k2);
  EXPECT_EQ((std::array<float, 3>{k2[0], k2[1], k2[2]}), (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(r2[3], 2);
  float k3[1] = {5};
  qsort2h(1, r2, k3);
  EXPECT_EQ(k3[0], 5.0f);
  // a larger random set comes out ordered
  std::vector<float> k4(1000);
  std::vector<std::int16_t> r4(3000);
  for (size_t i = 0; i < k4.size(); ++i) k4[i] = static_cast<float>((i * 7919) % 1009);
  qsort2h(1000, r4.data(), k4.data());
  EXPECT_TRUE(std::is_sorted(k4.begin(), k4.end()));
}

}  // namespace
