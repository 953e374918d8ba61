// Bravais-lattice search and lattice-character penalties against known
// answers: exact cells of the 14 Bravais lattices turned into primitive,
// reduced, re-oriented orientation matrices.
#include "bravais.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bravais_goof.hpp"
#include "lattice_error.hpp"
#include "test_support.hpp"

namespace {

using V = std::array<double, 3>;
using B3 = std::array<V, 3>;
constexpr double kDeg = M_PI / 180.0;

V add(const V& a, const V& b, double s = 1.0) {
  return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}
V scale(const V& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Direct axes of a cell (degrees): a along x, b in the x-y plane.
B3 direct_axes(const std::array<double, 6>& c) {
  const double ca = std::cos(c[3] * kDeg), cb = std::cos(c[4] * kDeg), cg = std::cos(c[5] * kDeg),
               sg = std::sin(c[5] * kDeg);
  const double cx = cb, cy = (ca - cb * cg) / sg;
  return {V{c[0], 0, 0}, V{c[1] * cg, c[1] * sg, 0},
          V{c[2] * cx, c[2] * cy, c[2] * std::sqrt(1 - cx * cx - cy * cy)}};
}

// Cell (degrees) of three direct axes.
std::array<double, 6> cell_of(const B3& v) {
  auto ang = [](const V& a, const V& b) {
    return std::acos(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b))) / kDeg;
  };
  return {std::sqrt(dot(v[0], v[0])),
          std::sqrt(dot(v[1], v[1])),
          std::sqrt(dot(v[2], v[2])),
          ang(v[1], v[2]),
          ang(v[0], v[2]),
          ang(v[0], v[1])};
}

// Primitive axes of a centred cell.
B3 primitive(const B3& c, char centring) {
  const V &a = c[0], &b = c[1], &z = c[2];
  switch (centring) {
    case 'C':
      return {scale(add(a, b, -1), 0.5), scale(add(a, b), 0.5), z};
    case 'I':
      return {scale(add(add(b, z), a, -1), 0.5), scale(add(add(a, z), b, -1), 0.5),
              scale(add(add(a, b), z, -1), 0.5)};
    case 'F':
      return {scale(add(b, z), 0.5), scale(add(a, z), 0.5), scale(add(a, b), 0.5)};
    case 'R':
      return {scale(add(add(scale(a, 2), b), z), 1.0 / 3), scale(add(add(b, z), a, -1), 1.0 / 3),
              scale(add(add(z, a, -1), b, -2), 1.0 / 3)};
    default:
      return c;
  }
}

// Shortens the basis until no vector gets shorter by adding or subtracting
// one or two of the others (a Minkowski-like reduced basis).
B3 reduce(B3 v) {
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3, k = (i + 2) % 3;
      for (int sj = -1; sj <= 1; ++sj)
        for (int sk = -1; sk <= 1; ++sk) {
          if (sj == 0 && sk == 0) continue;
          const V w = add(add(v[i], v[j], sj), v[k], sk);
          if (dot(w, w) < dot(v[i], v[i]) * (1 - 1e-9)) {
            v[i] = w;
            changed = true;
          }
        }
    }
  }
  return v;
}

// Orientation matrix (a*, b*, c* one after the other) of direct axes turned by a rotation.
void orientation_matrix(const B3& d, float* om) {
  const double rx = 0.4, ry = -1.1, rz = 2.3;
  auto turn = [&](V p) {
    p = {p[0], std::cos(rx) * p[1] - std::sin(rx) * p[2],
         std::sin(rx) * p[1] + std::cos(rx) * p[2]};
    p = {std::cos(ry) * p[0] + std::sin(ry) * p[2], p[1],
         -std::sin(ry) * p[0] + std::cos(ry) * p[2]};
    return V{std::cos(rz) * p[0] - std::sin(rz) * p[1], std::sin(rz) * p[0] + std::cos(rz) * p[1],
             p[2]};
  };
  const B3 t = {turn(d[0]), turn(d[1]), turn(d[2])};
  const double vol = dot(t[0], cross(t[1], t[2]));
  const B3 r = {scale(cross(t[1], t[2]), 1 / vol), scale(cross(t[2], t[0]), 1 / vol),
                scale(cross(t[0], t[1]), 1 / vol)};
  for (int i = 0; i < 9; ++i) om[i] = static_cast<float>(r[i / 3][i % 3]);
}

// Direct cell of a result matrix (a*, b*, c* one after the other).
std::array<double, 6> cell_of_om(const float* om) {
  B3 r;
  for (int i = 0; i < 9; ++i) r[i / 3][i % 3] = om[i];
  const double vol = dot(r[0], cross(r[1], r[2]));
  return cell_of({scale(cross(r[1], r[2]), 1 / vol), scale(cross(r[2], r[0]), 1 / vol),
                  scale(cross(r[0], r[1]), 1 / vol)});
}

// Holohedry rank of a Bravais symbol: higher ranks have more symmetry.
int rank_of(const std::string& s) {
  if (s[0] == 'a') return 0;
  if (s[0] == 'm') return 1;
  if (s[0] == 'o') return 2;
  if (s == "hR") return 3;
  if (s[0] == 't') return 4;
  if (s == "hP") return 5;
  return 6;
}

struct LatticeCase {
  const char* symbol;
  char centring;
  std::array<double, 6> cell;  // conventional cell, degrees
};

TEST(Bravais, FindsEachOfTheFourteenLattices) {
  const std::vector<LatticeCase> cases = {
      {"cP", 'P', {53.1, 53.1, 53.1, 90, 90, 90}},
      {"cI", 'I', {61.7, 61.7, 61.7, 90, 90, 90}},
      {"cF", 'F', {83.3, 83.3, 83.3, 90, 90, 90}},
      {"tP", 'P', {57.2, 57.2, 91.6, 90, 90, 90}},
      {"tI", 'I', {48.9, 48.9, 137.1, 90, 90, 90}},
      {"oP", 'P', {41.3, 57.9, 88.4, 90, 90, 90}},
      {"oC", 'C', {52.6, 71.3, 64.3, 90, 90, 90}},
      {"oI", 'I', {45.5, 67.2, 81.9, 90, 90, 90}},
      {"oF", 'F', {61.2, 83.7, 105.4, 90, 90, 90}},
      {"hP", 'P', {65.4, 65.4, 102.9, 90, 90, 120}},
      {"hR", 'R', {71.2, 71.2, 121.7, 90, 90, 120}},
      {"mP", 'P', {43.1, 61.9, 74.2, 90, 97.3, 90}},
      {"mC", 'C', {121.3, 48.6, 77.1, 90, 112.4, 90}},
      {"aP", 'P', {41.2, 55.7, 63.9, 102.1, 111.4, 97.3}},
  };
  for (const LatticeCase& c : cases) {
    SCOPED_TRACE(c.symbol);
    float om[9];
    const B3 reduced = reduce(primitive(direct_axes(c.cell), c.centring));
    orientation_matrix(reduced, om);
    // the conventional cell of a triclinic lattice is its reduced cell
    const std::array<double, 6> want = std::string(c.symbol) == "aP" ? cell_of(reduced) : c.cell;
    std::vector<float> matrices(45 * 9, 0.0f), penalties(45, -1.0f);
    std::vector<char> symbols(45 * 3, 0);
    kyp::bravais(om, matrices.data(), penalties.data(), symbols.data(), 1);
    int best = 0;
    for (int n = 1; n <= 44; ++n) {
      const std::string sym(&symbols[static_cast<size_t>(3 * n)], 2);
      ASSERT_EQ(sym, kyp::BRAVAIS_SYMBOLS[static_cast<size_t>(n)]);
      if (sym == c.symbol &&
          (best == 0 || penalties[static_cast<size_t>(n)] < penalties[static_cast<size_t>(best)])) {
        best = n;
      }
      if (rank_of(sym) > rank_of(c.symbol)) {
        EXPECT_GT(penalties[static_cast<size_t>(n)], 1.0f) << "character " << n << " " << sym;
      }
    }
    ASSERT_NE(best, 0);
    EXPECT_LT(penalties[static_cast<size_t>(best)], 0.01f) << "character " << best;
    // the transformed matrix is that of the conventional cell
    const auto cell = cell_of_om(&matrices[static_cast<size_t>(9 * best)]);
    std::array<double, 3> got_len = {cell[0], cell[1], cell[2]},
                          want_len = {want[0], want[1], want[2]};
    std::array<double, 3> got_ang, want_ang;
    for (int i = 0; i < 3; ++i) {
      got_ang[static_cast<size_t>(i)] =
          std::min(cell[static_cast<size_t>(3 + i)], 180 - cell[static_cast<size_t>(3 + i)]);
      want_ang[static_cast<size_t>(i)] =
          std::min(want[static_cast<size_t>(3 + i)], 180 - want[static_cast<size_t>(3 + i)]);
    }
    std::sort(got_len.begin(), got_len.end());
    std::sort(want_len.begin(), want_len.end());
    std::sort(got_ang.begin(), got_ang.end());
    std::sort(want_ang.begin(), want_ang.end());
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got_len[static_cast<size_t>(i)], want_len[static_cast<size_t>(i)], 0.01);
      EXPECT_NEAR(got_ang[static_cast<size_t>(i)], want_ang[static_cast<size_t>(i)], 0.01);
    }
    // element 0 is never written
    EXPECT_EQ(penalties[0], -1.0f);
  }
}

// Cell of three direct vectors from lengths and angles (degrees), as nine floats.
std::array<float, 9> cell9(const std::array<double, 6>& c, double scale_by = 1.0) {
  const B3 d = direct_axes(c);
  std::array<float, 9> out{};
  for (int i = 0; i < 9; ++i)
    out[static_cast<size_t>(i)] = static_cast<float>(d[i / 3][i % 3] * scale_by);
  return out;
}

TEST(LatticeCharacterPenalty, KnownValues) {
  // primitive cubic: exact fit for cP, none for cF
  const std::array<float, 9> cubic = {50, 0, 0, 0, 50, 0, 0, 0, 50};
  EXPECT_FLOAT_EQ(kyp::get_goof(3, cubic.data()), 0.0f);
  EXPECT_GT(kyp::get_goof(1, cubic.data()), 1.0f);
  // right angles with a > b <= c: only the order penalty 10 (a/b - 1) remains
  const std::array<float, 9> ortho = {60, 0, 0, 0, 50, 0, 0, 0, 70};
  for (int n : {31, 32})
    EXPECT_NEAR(kyp::get_goof(n, ortho.data()), 10.0f * (60.0f / 50.0f - 1.0f), 1e-5f) << n;
  // all cosines positive: character 44 (all angles non-acute) pays at least 10 times their sum
  const std::array<double, 6> tri = {40, 50, 60, 80, 85, 88};
  const auto acute = cell9(tri);
  const double cos_sum = std::cos(80 * kDeg) + std::cos(85 * kDeg) + std::cos(88 * kDeg);
  EXPECT_NEAR(kyp::get_goof(31, acute.data()), 0.0f, 1e-5f);
  EXPECT_GE(kyp::get_goof(44, acute.data()), 10.0 * cos_sum - 1e-4);
  // the penalty does not depend on the size of the cell
  const auto big = cell9(tri, 3.7);
  for (int n = 1; n <= 44; ++n)
    EXPECT_NEAR(kyp::get_goof(n, big.data()), kyp::get_goof(n, acute.data()), 1e-4f) << n;
}

TEST(LatticeCharacterPenalty, UnknownCharacterEndsWithPostError) {
  suite_test::TempDir dir("goof");
  suite_test::ScopedCwd cwd(dir.path());
  const auto cubic = cell9({50, 50, 50, 90, 90, 90});
  for (int n : {0, 45}) {
    EXPECT_EXIT(kyp::get_goof(n, cubic.data()), testing::ExitedWithCode(2), "");
    EXPECT_EQ(suite_test::read_file(dir / "POST_ERROR"), "Internal error in kyp_bravais.\n");
  }
}

TEST(Bravais, CandidateCountsAndDegenerateInput) {
  const kyp::matrix3 fcc = {{{0, 25, 25}, {25, 0, 25}, {25, 25, 0}}};
  const kyp::matrix3 cubic = {{{50, 0, 0}, {0, 50, 0}, {0, 0, 50}}};
  std::vector<kyp::matrix3> candidates;
  EXPECT_EQ(kyp::gen_permutations(fcc, candidates), 768);
  EXPECT_EQ(kyp::gen_permutations(cubic, candidates), 48);
  // the inverse cell comes first, the loops starting at -1
  EXPECT_FLOAT_EQ(candidates[0].col[0].x, -50.0f);
  float coplanar[9] = {0.02f, 0, 0, 0, 0.02f, 0, 0.02f, 0.02f, 0};
  EXPECT_THROW(kyp::bravais(coplanar, nullptr, nullptr, nullptr, 0), kyp::LatticeInputError);
}

TEST(Bravais, ByReferenceEntryKeepsCallersMatrix) {
  float om[9] = {0.0201f, 0.001f, 0, 0, 0.016f, 0.0005f, 0.0002f, 0, 0.0143f};
  float copy[9];
  std::memcpy(copy, om, sizeof om);
  std::vector<float> matrices(45 * 9, 7.0f), penalties(45, 7.0f);
  std::vector<char> symbols(45 * 3, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(bravais_fortran_(om, matrices.data(), penalties.data(), symbols.data(), 45 * 3), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // table mode prints nothing
  EXPECT_EQ(std::memcmp(om, copy, sizeof om), 0);
  EXPECT_EQ(penalties[0], 7.0f);
  EXPECT_EQ(symbols[0], 'x');
  EXPECT_EQ(std::string(&symbols[3 * 44], 2), "aP");
}
// The program reads its control input from standard input or from the file
// it is given; both give the same lattice log.
TEST(KypBravais, ControlInputFromStandardInputOrAFile) {
  suite_test::TempDir dir("kyp_bravais");
  // A primitive cubic cell of 50 A, axes along x, y, z.
  suite_test::write_file(dir / "cubic.om", "0.02 0 0\n0 0.02 0\n0 0 0.02\n");
  suite_test::write_file(dir / "bravais.in", "OMFILE cubic.om\n");
  const auto piped =
      suite_test::run_program({suite_test::bin_path("kyp_bravais")}, "OMFILE cubic.om\n", dir.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("Lattice:  3 System: cP crit:      0.000 \n"), std::string::npos);
  const auto named =
      suite_test::run_program({suite_test::bin_path("kyp_bravais"), "bravais.in"}, "", dir.path());
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, piped.out);

  const auto missing =
      suite_test::run_program({suite_test::bin_path("kyp_bravais"), "none.in"}, "", dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Can't open none.in!! Exit\n");
  EXPECT_NE(missing.err.find("errors in the control input"), std::string::npos);
  const auto extra = suite_test::run_program(
      {suite_test::bin_path("kyp_bravais"), "bravais.in", "more"}, "", dir.path());
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err.rfind("Usage: kyp_bravais < control_input\n", 0), 0u);
}

}  // namespace
