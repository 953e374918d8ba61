// The REFIX stages that need no refinement: difference-vector clusters,
// lattice basis and tree indexing on a synthetic lattice with a known cell;
// DIFVEC's and DIFBAS's edge cases; space-group codes; the spot input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "ravelt/autoindex/difbas.hpp"
#include "ravelt/autoindex/difvec.hpp"
#include "ravelt/autoindex/refix_spots.hpp"
#include "ravelt/autoindex/sgcodes.hpp"

using namespace rav::autoindex;

namespace {

float el(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

double det3(const M3& m) {
  M3 i{};
  float d = 0;
  INVDET3(m, i, d);
  return d;
}

// Reciprocal basis (columns) of a cell, turned by a fixed rotation.
M3 reciprocal_basis(double a, double b, double c, double al, double be, double ga) {
  const double r = M_PI / 180;
  const double ca = std::cos(al * r), cb = std::cos(be * r), cg = std::cos(ga * r),
               sg = std::sin(ga * r);
  // direct axes as rows: a along x, b in the xy plane
  double d[3][3] = {{a, 0, 0}, {b * cg, b * sg, 0}, {0, 0, 0}};
  d[2][0] = c * cb;
  d[2][1] = c * (ca - cb * cg) / sg;
  d[2][2] = std::sqrt(c * c - d[2][0] * d[2][0] - d[2][1] * d[2][1]);
  // a rotation about (1, 2, 3) by 37 degrees
  double u[3] = {1, 2, 3}, n = std::sqrt(14.0);
  for (double& x : u) x /= n;
  const double t = 37 * r, ct = std::cos(t), st = std::sin(t);
  double R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[i][j] = (i == j ? ct : 0) + (1 - ct) * u[i] * u[j];
  R[0][1] -= st * u[2]; R[0][2] += st * u[1]; R[1][0] += st * u[2];
  R[1][2] -= st * u[0]; R[2][0] -= st * u[1]; R[2][1] += st * u[0];
  M3 D{};  // rotated direct axes as rows
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      for (int q = 0; q < 3; ++q) s += R[k][q] * d[i][q];
      D[static_cast<size_t>(i + 3 * k)] = static_cast<float>(s);
    }
  M3 B{};
  float det = 0;
  INVDET3(D, B, det);  // columns: reciprocal axes
  return B;
}

// Sorted row lengths and the volume of a direct cell (rows).
std::array<double, 4> cell_metrics(const M3& red) {
  std::array<double, 4> m{};
  for (int i = 0; i < 3; ++i)
    m[static_cast<size_t>(i)] = std::sqrt(double(el(red, i, 0)) * el(red, i, 0) +
                                          double(el(red, i, 1)) * el(red, i, 1) +
                                          double(el(red, i, 2)) * el(red, i, 2));
  std::sort(m.begin(), m.begin() + 3);
  m[3] = det3(red);
  return m;
}

}  // namespace

// Lattice points of a monoclinic cell (40, 50, 60, 90, 100, 90) with a little
// noise: the clusters span the lattice, DIFBAS gives its reduced cell and
// GRIDIDX indexes nearly every spot consistently with that basis.
TEST(RefixLattice, ClustersBasisAndTreeIndexingRecoverTheCell) {
  const M3 B = reciprocal_basis(40, 50, 60, 90, 100, 90);
  const float step = 0.1f / (150.0f * 1.0f);  // one 0.1 mm pixel at 150 mm, 1 A
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f * step);
  std::vector<float> xyz;
  for (int h = -8; h <= 8; ++h)
    for (int k = -10; k <= 10; ++k)
      for (int l = -12; l <= 12; ++l) {
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = el(B, c, 0) * h + el(B, c, 1) * k + el(B, c, 2) * l;
        const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (r < 0.12f || r > 0.14f) continue;  // a shell, like spots on the sphere
        for (float x : v) xyz.push_back(x + noise(rng));
      }
  const int n = static_cast<int>(xyz.size() / 3);
  ASSERT_GT(n, 300);
  ASSERT_LT(n, MAXSPOT);
  std::vector<std::int16_t> grid(NGRIDXY * NGRIDXY * NGRIDZ);
  std::vector<float> vec(3 * MAXCL), freq(MAXCL);
  int ncl = 0;
  DIFVEC(n, xyz.data(), step, 6.0f, MAXCL, 3, NGRIDXY, NGRIDZ, grid.data(), vec.data(), freq.data(),
         ncl);
  ASSERT_GE(ncl, 3);
  for (int k = 1; k < ncl; ++k) EXPECT_GE(freq[k - 1], freq[k]);
  M3 basis{};
  int ndim = 0;
  const float vmin = 0.5f * std::pow(6 * step, 3.0f);
  DIFBAS(vmin, 0.1f, 5, ncl, vec.data(), freq.data(), basis, ndim);
  ASSERT_EQ(ndim, 3);
  M3 red{};
  float d = 0;
  INVDET3(basis, red, d);
  const auto m = cell_metrics(red);
  EXPECT_NEAR(m[0], 40.0, 0.04);
  EXPECT_NEAR(m[1], 50.0, 0.05);
  EXPECT_NEAR(m[2], 60.0, 0.06);
  EXPECT_NEAR(m[3], 40.0 * 50 * 60 * std::sin(100 * M_PI / 180), 0.003 * m[3]);

  std::vector<std::int16_t> w1(n), w2(n), w3(n), ih(n), ik(n), il(n);
  int nacc = 0;
  GRIDIDX(n, xyz.data(), basis, 0.1f, 5, w1.data(), w2.data(), w3.data(), ih.data(), ik.data(),
          il.data(), nacc);
  EXPECT_GE(nacc, n * 98 / 100);
  int good = 0;
  for (int i = 0; i < n; ++i) {
    if (ih[i] == 0 && ik[i] == 0 && il[i] == 0) continue;
    double e2 = 0;
    for (int c = 0; c < 3; ++c) {
      const double p = el(basis, c, 0) * ih[i] + el(basis, c, 1) * ik[i] + el(basis, c, 2) * il[i];
      e2 += (p - xyz[3 * i + c]) * (p - xyz[3 * i + c]);
    }
    if (std::sqrt(e2) < 0.5 * step) ++good;
  }
  EXPECT_EQ(good, nacc);  // absolute indices: the origin was settled
}

// A thin shell of a large cell: indices up to 35, far beyond one link's
// reach, so the tree is built over many cells of the index space. Every spot
// must get its own absolute index back.
TEST(RefixLattice, TreeIndexingOverAWideIndexRange) {
  const M3 B = reciprocal_basis(100, 110, 120, 90, 95, 90);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.0002f);  // ~0.02 of an index
  std::vector<float> xyz;
  std::vector<int> truth;
  for (int h = -36; h <= 36; ++h)
    for (int k = -40; k <= 40; ++k)
      for (int l = -44; l <= 44; ++l) {
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = el(B, c, 0) * h + el(B, c, 1) * k + el(B, c, 2) * l;
        const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (r < 0.3f || r > 0.3018f) continue;
        for (float x : v) xyz.push_back(x + noise(rng));
        truth.insert(truth.end(), {h, k, l});
      }
  const int n = static_cast<int>(xyz.size() / 3);
  ASSERT_GT(n, 1000);
  ASSERT_LT(n, MAXSPOT);
  std::vector<std::int16_t> w1(n), w2(n), w3(n), ih(n), ik(n), il(n);
  int nacc = 0;
  GRIDIDX(n, xyz.data(), B, 0.1f, 5, w1.data(), w2.data(), w3.data(), ih.data(), ik.data(), il.data(),
          nacc);
  EXPECT_EQ(nacc, n);
  int wrong = 0;
  for (int i = 0; i < n; ++i)
    wrong += ih[i] != truth[3 * i] || ik[i] != truth[3 * i + 1] || il[i] != truth[3 * i + 2];
  EXPECT_EQ(wrong, 0);
}

// A lattice of 64 exact spots (basis 1/2 on each axis, so fractional
// indices are exact) and one spot off its lattice point along h. Its
// links all score exp(-2 ((dev - 0.1) / 0.1)^2): a score of exactly 0.8
// (dev = 0.1 + 0.1 sqrt(ln(1.25) / 2)) rejects it, a little better keeps it.
TEST(RefixLattice, TreeIndexingRejectsAScoreOfExactlyPointEight) {
  const M3 B{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
  struct Case {
    double dev;
    int nacc;
  };
  const double edge = 0.1 + 0.1 * std::sqrt(std::log(1.25) / 2);
  for (const Case c : {Case{edge, 64}, Case{0.1333, 65}, Case{0.1335, 64}}) {
    SCOPED_TRACE(c.dev);
    std::vector<float> xyz = {static_cast<float>(0.5 * (1 + c.dev)), 0.5f, 0.5f};  // near (1, 1, 1) + dev
    for (int h = 0; h < 4; ++h)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) xyz.insert(xyz.end(), {0.5f * h, 0.5f * k, 0.5f * l});
    const int n = 65;
    std::vector<std::int16_t> w1(n), w2(n), w3(n), ih(n), ik(n), il(n);
    int nacc = 0;
    GRIDIDX(n, xyz.data(), B, 0.1f, 5, w1.data(), w2.data(), w3.data(), ih.data(), ik.data(), il.data(),
            nacc);
    EXPECT_EQ(nacc, c.nacc);
    // the lattice spots keep absolute indices; a rejected spot gets 0 0 0
    EXPECT_EQ(ih[n - 1], 3);
    EXPECT_EQ(il[n - 1], 3);
    const int want = c.nacc == 64 ? 0 : 1;
    EXPECT_TRUE(ih[0] == want && ik[0] == want && il[0] == want);
  }
}

TEST(Difvec, PairClustersAndLengthLimit) {
  const float step = 0.0625f;  // exact binary fractions: lengths of exactly 6 cells
  std::vector<std::int16_t> grid(101 * 101 * 101);
  std::vector<float> vec(3 * MAXCL), freq(MAXCL);
  struct Case {
    float dx;  // cells, second spot minus first along x
    int ncl;
  };
  for (const Case c : {Case{7.0f, 1}, Case{6.0f, 0}, Case{6.125f, 1}, Case{-7.0f, 1}}) {
    const float xyz[6] = {0.5f, 0.25f, 0.125f, 0.5f + c.dx * step, 0.25f, 0.125f};
    int ncl = -5;
    DIFVEC(2, xyz, step, 6.0f, MAXCL, 3, 101, 101, grid.data(), vec.data(), freq.data(), ncl);
    ASSERT_EQ(ncl, c.ncl) << c.dx;
    if (ncl == 1) {
      EXPECT_EQ(vec[0], std::fabs(c.dx) * step);  // positive half-space
      EXPECT_EQ(vec[1], 0.0f);
      EXPECT_EQ(vec[2], 0.0f);
      EXPECT_EQ(freq[0], 1.0f);
    }
  }
  // The positive half-space picks the sign of each difference: z > 0, or
  // z = 0 and y > 0, or on the x axis x > 0.
  struct Dir {
    float d[3];   // second spot minus first, cells
    float v[3];   // the cluster expected, cells
  };
  for (const Dir& t : {Dir{{0, -7, 0}, {0, 7, 0}}, Dir{{0, 0, -8}, {0, 0, 8}}, Dir{{3, -7, 0}, {-3, 7, 0}},
                       Dir{{-5, 2, -6}, {5, -2, 6}}, Dir{{9, 0, 0}, {9, 0, 0}}}) {
    SCOPED_TRACE(t.d[1]);
    const float xyz[6] = {0.5f, 0.25f, 0.125f, 0.5f + t.d[0] * step, 0.25f + t.d[1] * step, 0.125f + t.d[2] * step};
    int ncl = -5;
    DIFVEC(2, xyz, step, 6.0f, MAXCL, 3, 101, 101, grid.data(), vec.data(), freq.data(), ncl);
    ASSERT_EQ(ncl, 1);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(vec[static_cast<size_t>(c)], t.v[c] * step) << c;
  }
  // Five spots on a line 7 cells apart: differences of 7, 14, 21, 28 cells
  // seen 4, 3, 2, 1 times. The peak list holds MAXCL peaks (both signs),
  // so at most MAXCL / 2 clusters come out, the most frequent first.
  {
    std::vector<float> line;
    for (int k = 0; k < 5; ++k) line.insert(line.end(), {0.5f + 7 * k * step, 0.25f, 0.125f});
    struct Cap {
      int maxcl, ncl;
    };
    for (const Cap c : {Cap{MAXCL, 4}, Cap{4, 2}, Cap{2, 1}}) {
      SCOPED_TRACE(c.maxcl);
      int ncl = -5;
      DIFVEC(5, line.data(), step, 6.0f, c.maxcl, 3, 101, 101, grid.data(), vec.data(), freq.data(), ncl);
      ASSERT_EQ(ncl, c.ncl);
      for (int k = 0; k < ncl; ++k) {
        EXPECT_FLOAT_EQ(vec[static_cast<size_t>(3 * k)], 7.0f * (k + 1) * step) << k;
        EXPECT_EQ(freq[static_cast<size_t>(k)], 4.0f - k) << k;
      }
    }
  }
  // unusable sizes
  const float two[6] = {0, 0, 0, 7 * step, 0, 0};
  int ncl = 9;
  DIFVEC(2, two, 0.0f, 6.0f, MAXCL, 3, 101, 101, grid.data(), vec.data(), freq.data(), ncl);
  EXPECT_EQ(ncl, 0);
  DIFVEC(2, two, step, 6.0f, MAXCL, 3, 101, 5, grid.data(), vec.data(), freq.data(), ncl);
  EXPECT_EQ(ncl, -1);  // GRIDPEAK refuses a box deeper than the grid
}

// An empty 12^3 histogram with 1-based cell access.
struct Grid12 {
  static constexpr int n = 12;
  std::vector<std::int16_t> cells = std::vector<std::int16_t>(n * n * n, 0);
  std::int16_t& at(int x, int y, int z) { return cells[static_cast<size_t>((x - 1) + n * (y - 1) + n * n * (z - 1))]; }
};

// Two blobs on a 12^3 grid (positions 1-based): one in the middle, one at
// the far corner of the cells a 7-wide box can centre on (its box ends at
// the grid's last cell). Centroids and weights by hand; a 9-wide box no
// longer reaches the corner blob.
TEST(Gridpeak, CentroidsOfTheBoxesInTheMiddleAndAtTheEdge) {
  const int n = Grid12::n;
  Grid12 g;
  auto& grid = g.cells;
  auto cell = [&](int x, int y, int z) -> std::int16_t& { return g.at(x, y, z); };
  cell(5, 5, 5) = 4;
  cell(6, 5, 5) = 2;
  cell(5, 4, 6) = 1;
  cell(9, 9, 9) = 3;
  cell(8, 9, 9) = 1;
  struct Case {
    int hx, hy, hz, np;
  };
  for (const Case c : {Case{3, 3, 3, 2}, Case{4, 2, 2, 1}}) {
    SCOPED_TRACE(c.hx);
    float pos[3 * 4], w[4];
    int np = 0;
    GRIDPEAK(4, 1.0f, 1, c.hx, c.hy, c.hz, n, n, n, grid.data(), np, pos, w);
    ASSERT_EQ(np, c.np);
    EXPECT_EQ(w[0], 7.0f);
    EXPECT_FLOAT_EQ(pos[0], 5.0f + 2.0f / 7);
    EXPECT_FLOAT_EQ(pos[1], 5.0f - 1.0f / 7);
    EXPECT_FLOAT_EQ(pos[2], 5.0f + 1.0f / 7);
    if (np == 2) {
      EXPECT_EQ(w[1], 4.0f);
      EXPECT_FLOAT_EQ(pos[3], 8.75f);
      EXPECT_FLOAT_EQ(pos[4], 9.0f);
      EXPECT_FLOAT_EQ(pos[5], 9.0f);
    }
  }
}

// A flat top of two equal cells: both are candidates (an equal count does
// not disqualify), with the same box and so the same centroid between
// them; the merge keeps one (with PKSEP 0 nothing merges: both are seen).
TEST(Gridpeak, FlatTopGivesOnePeakAfterTheMerge) {
  const int n = Grid12::n;
  Grid12 g;
  auto& grid = g.cells;
  auto cell = [&](int x, int y, int z) -> std::int16_t& { return g.at(x, y, z); };
  cell(5, 6, 6) = 5;
  cell(6, 6, 6) = 5;
  for (const float sep : {2.0f, 0.0f}) {
    SCOPED_TRACE(sep);
    float pos[3 * 4], w[4];
    int np = 0;
    GRIDPEAK(4, sep, 1, 2, 2, 2, n, n, n, grid.data(), np, pos, w);
    ASSERT_EQ(np, sep > 1 ? 1 : 2);
    for (int p = 0; p < np; ++p) {
      EXPECT_EQ(w[p], 10.0f);
      EXPECT_FLOAT_EQ(pos[3 * p], 5.5f);
      EXPECT_FLOAT_EQ(pos[3 * p + 1], 6.0f);
    }
  }
}

TEST(Difbas, HalfIntegralClusterHalvesTheBasisVector) {
  // orthogonal reciprocal axes of 1/40, 1/50, 1/60 and their sums, plus one
  // cluster at (0.49, 0.02, 0.98): a* is halved, the direct cell doubles
  const float a = 1 / 40.0f, b = 1 / 50.0f, c = 1 / 60.0f;
  std::vector<float> vec = {a, 0, 0, 0, b, 0, 0, 0, c, a, b, 0, 0, b, c, a, 0, c,
                            0.49f * a, 0.02f * b, 0.98f * c};
  std::vector<float> freq = {50, 45, 40, 30, 30, 30, 5};
  M3 basis{};
  int ndim = 0;
  DIFBAS(1e-7f, 0.1f, 5, 7, vec.data(), freq.data(), basis, ndim);
  ASSERT_EQ(ndim, 3);
  // (the 0.02 / 0.98 components pull the fitted basis by about 1 %)
  EXPECT_NEAR(std::fabs(det3(basis)), a * b * c / 2, 1e-2 * a * b * c);
  // without that cluster the basis keeps the full volume
  DIFBAS(1e-7f, 0.1f, 5, 6, vec.data(), freq.data(), basis, ndim);
  ASSERT_EQ(ndim, 3);
  EXPECT_NEAR(std::fabs(det3(basis)), a * b * c, 1e-3 * a * b * c);
  // The marks of the half-integral test, by the cluster's indices in the
  // reduced cell: after halving, the ideal half vector must be a lattice
  // vector of the new basis, and the volume halves. (0.4 has a doubled
  // residual of 0.2 > 0.1: the cluster is passed over.)
  struct Half {
    float f[3];
    float ideal[3];  // the lattice point the cluster stands for
    bool halves;
  };
  for (const Half& t : {Half{{0.49f, 0.48f, 0.01f}, {0.5f, 0.5f, 0}, true},
                        Half{{0.51f, 0.49f, 0.01f}, {0.5f, 0.5f, 0}, true},
                        Half{{0.4f, 0.02f, 0.98f}, {0, 0, 0}, false}}) {
    SCOPED_TRACE(t.f[0]);
    std::vector<float> v(vec.begin(), vec.begin() + 18);
    v.insert(v.end(), {t.f[0] * a, t.f[1] * b, t.f[2] * c});
    DIFBAS(1e-7f, 0.1f, 5, 7, v.data(), freq.data(), basis, ndim);
    ASSERT_EQ(ndim, 3);
    const double want = t.halves ? a * b * c / 2 : a * b * c;
    EXPECT_NEAR(std::fabs(det3(basis)), want, 2e-2 * want);
    if (!t.halves) continue;
    M3 inv{};
    float d = 0;
    INVDET3(basis, inv, d);
    const float p[3] = {t.ideal[0] * a, t.ideal[1] * b, t.ideal[2] * c};
    for (int r = 0; r < 3; ++r) {
      const float x = el(inv, r, 0) * p[0] + el(inv, r, 1) * p[1] + el(inv, r, 2) * p[2];
      EXPECT_NEAR(x, std::round(x), 0.05) << r;
    }
  }
  // The least volume: a, b, c and a + b + c (every triple of them has the
  // volume a b c) are taken at VMIN = a b c and refused just above it.
  {
    const float q = 0.5f, r = 0.25f, t = 0.125f;  // exact: a b c = 1/64
    const std::vector<float> four = {q, 0, 0, 0, r, 0, 0, 0, t, q, r, t};
    DIFBAS(q * r * t, 0.1f, 5, 4, four.data(), freq.data(), basis, ndim);
    EXPECT_EQ(ndim, 3);
    DIFBAS(q * r * t * 1.0001f, 0.1f, 5, 4, four.data(), freq.data(), basis, ndim);
    EXPECT_EQ(ndim, 0);
  }
  // dependent clusters only, or too few
  const std::vector<float> flat = {a, 0, 0, 0, b, 0, a, b, 0, a, -b, 0};
  DIFBAS(1e-7f, 0.1f, 5, 4, flat.data(), freq.data(), basis, ndim);
  EXPECT_EQ(ndim, 0);
  DIFBAS(1e-7f, 0.1f, 5, 2, vec.data(), freq.data(), basis, ndim);
  EXPECT_EQ(ndim, 0);
}

TEST(SpaceGroupCodes, CentringAndSystemTables) {
  using C = std::array<float, 6>;
  struct Cent {
    int nsg;
    C cell;
    int code;
  };
  for (const Cent& t : {Cent{5, {50, 60, 70, 90, 90, 90}, 2}, Cent{5, {50, 60, 70, 90, 90.001f, 90}, 1},
                        Cent{155, {50, 50, 70, 90, 90, 120}, 5}, Cent{155, {50, 50, 50, 80, 80, 80}, 0},
                        Cent{19, {50, 60, 70, 90, 90, 90}, 0}, Cent{197, {80, 80, 80, 90, 90, 90}, 4},
                        Cent{22, {50, 60, 70, 90, 90, 90}, 6}, Cent{20, {50, 60, 70, 90, 90, 90}, 1}})
    EXPECT_EQ(SGCENT(t.nsg, t.cell), t.code) << t.nsg;
  for (const Cent& t : {Cent{4, {50, 60, 70, 90, 90, 90}, 3}, Cent{4, {50, 60, 70, 90, 90, 100}, 2},
                        Cent{4, {50, 60, 70, 100, 90, 90}, 0}, Cent{150, {50, 50, 70, 90, 90, 120}, 7},
                        Cent{146, {50, 50, 50, 80, 80, 80}, 6}, Cent{96, {60, 60.0001f, 70, 90, 90, 90}, 0},
                        Cent{75, {60, 60, 70, 90, 90, 90}, 5}, Cent{75, {60, 61, 70, 90, 90, 90}, 0},
                        Cent{2, {50, 60, 70, 90, 90, 90}, 0}, Cent{10, {50, 60, 70, 90, 90, 90}, 0},
                        Cent{1, {50, 60, 70, 80, 85, 95}, 1}, Cent{1, {50, 0, 70, 80, 85, 95}, 0},
                        Cent{19, {50, 60, 70, 90, 90, 90}, 4}, Cent{212, {80, 80, 80, 90, 90, 90}, 8},
                        Cent{177, {50, 50, 70, 90, 90, 120}, 7}})
    EXPECT_EQ(SGSYST(t.nsg, t.cell), t.code) << t.nsg;
}

// The printed lattice-character report: line by line where the layout is
// fixed (heading, its repeat form, one row's columns, the advice and the
// list of space groups by Bravais type).
TEST(SpaceGroupCodes, LatticeReportTexts) {
  auto lines = [](const std::string& t) {
    std::vector<std::string> v;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  std::ostringstream first, repeat, advice;
  write_lattice_heading(first, false);
  write_lattice_heading(repeat, true);
  write_lattice_advice(advice);
  const auto h = lines(first.str()), r = lines(repeat.str()), a = lines(advice.str());
  ASSERT_EQ(h.size(), 13u);
  EXPECT_EQ(h[0], "");
  EXPECT_EQ(h[1], " ***** Determination of Lattice character and Bravais Lattice *****");
  EXPECT_EQ(h[5], " Comments:  Low values for the \"Quality of Fit\", Typically ");
  EXPECT_EQ(h[9], "");
  EXPECT_EQ(h[10], "  Lattice-  Bravais-   Quality  Unit Cell constants (Angstroem & Degrees)  Reindexing card "
                   "(Correct & GLOREF)");
  EXPECT_EQ(h[11], " Character  Lattice     of Fit      a      b      c   alpha  beta gamma");
  EXPECT_EQ(h[12], "");
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[2], " This is a repeat of the previous list now based on the Refined cell constants.");
  EXPECT_EQ(r[3], "");
  EXPECT_EQ(r[4].substr(r[4].size() - 18), "(correct & gloref)");
  EXPECT_EQ(r[5], h[11]);

  LatticeRow row;
  row.ichar = 31;
  row.letters = "aP";
  row.qual = 1.23f;
  row.cell = {40.04f, 50, 60, 90, 89.96f, 120};
  row.card = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(lattice_row(row), "    31        aP          1.2      40.0   50.0   60.0  90.0  90.0 120.0"
                              "    1  0  0  0  0 -1  0  0  0  0  1  0");
  // values far beyond their fields widen them; the row stays whole
  row.cell = {3e38f, 3e38f, 3e38f, 3e38f, 3e38f, 3e38f};
  const std::string wide = lattice_row(row);
  EXPECT_GT(wide.size(), 6 * 39u);
  EXPECT_EQ(wide.substr(wide.size() - 36), "  1  0  0  0  0 -1  0  0  0  0  1  0");

  ASSERT_EQ(a.size(), 37u);
  EXPECT_EQ(a[0], "");
  EXPECT_EQ(a[1], "");
  EXPECT_EQ(a[2], "Inspect the above table of Fit-values for each");
  EXPECT_EQ(a[9], " The possible space Group numbers corresponding to each Bravais-type are ");
  EXPECT_EQ(a[13], "");
  EXPECT_EQ(a[14], "Bravais-            Possible Space-groups for protein crystals");
  EXPECT_EQ(a[18], " mC,mI    [5,C2]");
  EXPECT_EQ(a[25], "          [95,P4(3)22] [96,P4(3)2(1)2]");
  EXPECT_EQ(a[33], "          [213,P4(1)32]");
  EXPECT_EQ(a[35], "  cI      [197,I23] [199,I2(1)3] [211,I432] [214,I4(1)32]");
  EXPECT_EQ(a[36], "");
}

namespace {

struct SpotArrays {
  std::vector<std::int16_t> x, y, phi, h, k, l;
  SpotRecords sp;
  explicit SpotArrays(int cap) : x(cap), y(cap), phi(cap), h(cap), k(cap), l(cap) {
    sp = {x.data(), y.data(), phi.data(), h.data(), k.data(), l.data(), cap};
  }
};

SpotReadResult read_text(const std::string& text, RefixPar& rp, SpotArrays& a, SpotFileFrame& fr,
                         int& outside) {
  std::istringstream in(text);
  return read_refix_spots(in, rp, a.sp, fr, outside, nullptr);
}

}  // namespace

TEST(RefixSpotInput, RecordsRoundingWrapAndBlocks) {
  RefixPar rp;
  rp.SIGTHR = 5;
  SpotArrays a(10);
  SpotFileFrame fr;
  int outside = 0;
  // pixel 1 mm, no turn: stored positions are 10 x mm
  const std::string text =
      "100 100 1.0 1.0 0.0 0 0\n 50.0 40.0\n"
      "12.34 1.0 0.5 190.0 100 10\n"     // -> 123, PHI -17000
      "12.25 -12.25 0.5 -180.0 50 10\n"  // ratio exactly 5 accepted; half away from zero
      "1.0 1.0 0.5 180.0 49 10\n"        // ratio 4.9 skipped
      "2.0 3.0 0.5 10.0 60 0\n"          // SIGI 0: the previous ratio (4.9) -> skipped
      "5000.0 3.0 0.5 10.0 600 10\n"     // 50000 tenths: outside the 16-bit field
      "-99.0 0 0 0 0 0\n"
      "200 100 0.5 1.0 0.0 1 1\n 10.0 20.0\n"  // second block: pixel 0.5, X-reversal word set
      "30.0 5.0 0.5 20.0 100 10\n"
      "-999.0 0 0 0 0 0\n 4096 4096 0.08 1\n";
  ASSERT_EQ(read_text(text, rp, a, fr, outside), SpotReadResult::ok);
  ASSERT_EQ(a.sp.NSPOT, 3);
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(a.x[0], 123);
  EXPECT_EQ(a.phi[0], -17000);
  EXPECT_EQ(a.x[1], 123);
  EXPECT_EQ(a.y[1], -123);
  EXPECT_EQ(a.phi[1], -18000);
  // second block: pixel 0.5; the reversal word is not applied (the writer
  // leaves spots and beam in the stored records' frame)
  EXPECT_EQ(a.x[2], 600);
  EXPECT_EQ(a.y[2], 100);
  EXPECT_FLOAT_EQ(rp.PIXEL, 0.5f);
  EXPECT_FLOAT_EQ(rp.ORGX, 10.0f / 0.5f);  // the last block wins
  EXPECT_FLOAT_EQ(rp.ORGY, 40.0f);
  EXPECT_EQ(fr.NX, 4096);  // the trailer
  EXPECT_FLOAT_EQ(fr.pixel, 0.08f);
}

TEST(RefixSpotInput, ErrorsLimitsAndFirstRatio) {
  RefixPar rp;
  SpotFileFrame fr;
  int outside = 0;
  struct Case {
    const char* text;
    float sigthr;
    int cap;
    SpotReadResult res;
    int nspot;
  };
  const Case cases[] = {
      // no positive SIGI before: ratio 0, accepted at threshold 0 only
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 0 5 0\n-999 0 0 0 0 0\n", 0, 5, SpotReadResult::ok, 1},
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 0 5 0\n-999 0 0 0 0 0\n", 1, 5, SpotReadResult::ok, 0},
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 0 5 x\n", 0, 5, SpotReadResult::read_error, 0},
      {"10 10 1.5x 1 0 0 0\n", 0, 5, SpotReadResult::read_error, 0},
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 inf 5 1\n", 0, 5, SpotReadResult::read_error, 0},
      // a huge angle is brought into range (found by fuzzing: the wrap looped)
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 1e30 5 1\n", 0, 5, SpotReadResult::ok, 1},
      {"10 10 0.0 1 0 0 0\n1 1\n1 1 0 0 5 1\n", 0, 5, SpotReadResult::bad_pixel, 0},
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 0 5 1\n2 2 0 0 5 1\n3 3 0 0 5 1\n", 0, 2, SpotReadResult::ok, 2},
      {"10 10 1.0 1 0 0 0\n1 1\n1 1 0 0 5 1\n", 0, 5, SpotReadResult::ok, 1},  // no end marker
      {"", 0, 5, SpotReadResult::ok, 0},
  };
  for (const Case& c : cases) {
    rp.SIGTHR = c.sigthr;
    SpotArrays a(c.cap);
    EXPECT_EQ(read_text(c.text, rp, a, fr, outside), c.res) << c.text;
    EXPECT_EQ(a.sp.NSPOT, c.nspot) << c.text;
  }
}
