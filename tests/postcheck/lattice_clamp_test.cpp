// lattice_clamp against an independent constraint: for each crystal system
// the expected matrix is R B, with B built from the observed cell with the
// system's constraints imposed and R the closest rotation in the
// least-squares sense (orthogonal Procrustes through the polar decomposition),
// a different method from the program's angle refinement.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mxcn_files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

using M3 = std::array<std::array<double, 3>, 3>;  // m[row][col]
// Multiplying by this turns degrees into radians and dividing turns them back. Direct cells here
// hold degrees and reciprocal cells radians, so each crossing between the two needs it.
constexpr double kDeg = M_PI / 180.0;

// c must start at zero because the inner loop adds into it.
M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
M3 transpose(const M3& a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
// The sign gives the handedness of an orientation matrix: negative means that its three columns
// form a left-handed set.
double det(const M3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}
M3 inverse(const M3& m) {
  M3 r{};
  const double d = det(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The row indices come from j and the column indices from i, which transposes the cofactors.
      // Taking them cyclically also supplies the alternating signs: r[0][1] becomes (m[2][1] *
      // m[0][2] - m[2][2] * m[0][1]) / d. A singular m is not caught and divides by zero.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / d;
    }
  return r;
}

// Reciprocal cell (lengths, angles in radians) of a direct cell (degrees).
std::array<double, 6> reciprocal(const std::array<double, 6>& c) {
  const double ca = std::cos(c[3] * kDeg), cb = std::cos(c[4] * kDeg), cg = std::cos(c[5] * kDeg);
  const double sa = std::sin(c[3] * kDeg), sb = std::sin(c[4] * kDeg), sg = std::sin(c[5] * kDeg);
  // Volume of the direct cell. Lengths carry no factor of 2 pi, so a 50, 60, 70 cell with right
  // angles gives a* = 60 * 70 / 210000 = 0.02. For a hexagonal cell the last angle is acos(0.5),
  // that is 60 degrees from 120.
  const double v =
      c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {c[1] * c[2] * sa / v,
          c[0] * c[2] * sb / v,
          c[0] * c[1] * sg / v,
          std::acos((cb * cg - ca) / (sb * sg)),
          std::acos((ca * cg - cb) / (sa * sg)),
          std::acos((ca * cb - cg) / (sa * sb))};
}

// B matrix (columns a*, b*, c*) of a reciprocal cell: a* along x, b* in x-y.
M3 b_matrix(const std::array<double, 6>& r) {
  const double ca = std::cos(r[3]), cb = std::cos(r[4]), cg = std::cos(r[5]), sg = std::sin(r[5]);
  const double f = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  // The zeros below the diagonal fix the orientation, and the positive diagonal makes the matrix
  // right-handed. Any other setting of the same cell is an orthogonal matrix times this one.
  return M3{{{r[0], r[1] * cg, r[2] * cb},
             {0, r[1] * sg, r[2] * (ca - cb * cg) / sg},
             {0, 0, r[2] * f / sg}}};
}

// Direct cell (degrees) and reciprocal cell (radians) of a matrix.
void cells_of(const M3& om, std::array<double, 6>& direct, std::array<double, 6>& recip) {
  // Only dot products of the columns are used, so neither the rotation of the crystal nor a mirror
  // changes the cell found.
  auto col = [&](int j) { return std::array<double, 3>{om[0][j], om[1][j], om[2][j]}; };
  auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  };
  const auto a = col(0), b = col(1), c = col(2);
  const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
  recip = {la,
           lb,
           lc,
           std::acos(dot(b, c) / (lb * lc)),
           std::acos(dot(a, c) / (la * lc)),
           std::acos(dot(a, b) / (la * lb))};
  // reciprocal() takes its angles in degrees and returns radians, so the angles are converted
  // before the call and again after it. The lengths pass through unchanged.
  std::array<double, 6> rdeg = recip;
  for (int i = 3; i < 6; ++i) rdeg[i] /= kDeg;
  const auto d = reciprocal(rdeg);  // the relation is symmetric
  direct = {d[0], d[1], d[2], d[3] / kDeg, d[4] / kDeg, d[5] / kDeg};
}

// Closest proper rotation to m (polar factor, Newton iteration).
M3 polar(M3 x) {
  // Each step replaces every singular value s by (s + 1/s) / 2, which tends to 1 and keeps the
  // sign of the determinant, so the result is a proper rotation only if m has a positive one.
  // Products of reciprocal matrices are small: 0.0004 first jumps to about 1250, then roughly
  // halves per step until it nears 1, well within 100 steps.
  for (int it = 0; it < 100; ++it) {
    const M3 inv_t = transpose(inverse(x));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) x[i][j] = 0.5 * (x[i][j] + inv_t[i][j]);
  }
  return x;
}

M3 rotation(double x, double y, double z) {
  const M3 rx{{{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}}};
  const M3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
  const M3 rz{{{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
  // The rotation about x acts first, then y, then z.
  return mul(rz, mul(ry, rx));
}

// The independent constraint of the observed matrix for a lattice code.
M3 expected_constrained(const M3& obs, int code) {
  std::array<double, 6> d, r;
  cells_of(obs, d, r);
  std::array<double, 6> rc;
  switch (code) {
    case 10:
      // Nothing is constrained, so the product at the end gives back the observed matrix up to
      // rounding.
      rc = r;
      break;
    case 20:
      rc = reciprocal({d[0], d[1], d[2], 90, d[4], 90});
      break;
    case 22:
      rc = reciprocal({d[0], d[1], d[2], 90, 90, 90});
      break;
    case 32: {
      // This system averages the reciprocal lengths and angles, whereas the tetragonal, hexagonal
      // and cubic cases take the direct a edge for the edges made equal.
      const double l = (r[0] + r[1] + r[2]) / 3, a = (r[3] + r[4] + r[5]) / 3;
      rc = {l, l, l, a, a, a};
      break;
    }
    case 40:
      rc = reciprocal({d[0], d[0], d[2], 90, 90, 90});
      break;
    case 60:
      rc = reciprocal({d[0], d[0], d[2], 90, 90, 120});
      break;
    case 70:
      // The edge is a itself and not a mean: for 70.02, 69.98, 70.01 it is 70.02, not 70.003. The
      // two differ by about 3e-6 in 1/a, far above the tolerance of the comparison.
      rc = reciprocal({d[0], d[0], d[0], 90, 90, 90});
      break;
    default:
      ADD_FAILURE() << "no reference for code " << code;
      return obs;
  }
  M3 b = b_matrix(rc);
  // With one row negated b has a negative determinant like obs, so their product has a positive
  // one and polar() returns a proper rotation.
  if (det(obs) < 0 && code != 10 && code != 32)
    for (int j = 0; j < 3; ++j) b[0][j] = -b[0][j];  // a mirror keeps the metric
  // The rotation R that minimises the summed squares of obs - R b is the polar factor of obs times
  // b transposed.
  return mul(polar(mul(obs, transpose(b))), b);
}

// Eight decimals leave an element near 0.02 only about six significant digits, so the text differs
// slightly from m.
std::string mxcn_in_text(int code, const M3& m) {
  std::string s;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%5d\n", code);
  s += buf;
  for (const auto& row : m) {
    std::snprintf(buf, sizeof buf, "%12.8f %12.8f %12.8f\n", row[0], row[1], row[2]);
    s += buf;
  }
  return s;
}

// Fields are cut by column because full-width numbers may touch without a blank. The checks do not
// stop the function, so an empty or starred field goes on to std::stod, which throws.
M3 read_rows(const std::string& text) {
  M3 m{};
  std::istringstream in(text);
  std::string line;
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.size(), 36u) << line;  // three F12.8 fields
    for (int c = 0; c < 3; ++c) m[r][c] = std::stod(line.substr(static_cast<size_t>(12 * c), 12));
  }
  EXPECT_FALSE(std::getline(in, line)) << "more than three lines";
  return m;
}

// One observed cell, the lattice code written above its matrix, and whether that matrix is
// mirrored first.
struct ClampCase {
  const char* name;
  int code;
  std::array<double, 6> cell;  // slightly distorted from the system's symmetry
  bool left_handed;
};

TEST(LatticeClamp, MatchesIndependentConstraintForEachSystem) {
  const std::vector<ClampCase> cases = {
      {"triclinic", 10, {40, 50, 60, 80, 95, 105}, false},
      {"monoclinic", 20, {40, 50, 60, 90.02, 105, 89.98}, false},
      {"orthorhombic", 22, {50, 60, 70, 90.02, 89.97, 90.03}, false},
      {"orthorhombic left-handed", 22, {50, 60, 70, 90.02, 89.97, 90.03}, true},
      {"rhombohedral", 32, {60.02, 59.98, 60.0, 75.02, 74.98, 75.01}, false},
      {"tetragonal", 40, {50.03, 49.97, 80, 90.02, 89.98, 90.01}, false},
      {"hexagonal", 60, {60.02, 59.98, 90, 90.01, 89.99, 120.02}, false},
      {"cubic", 70, {70.02, 69.98, 70.01, 90.01, 89.99, 90.02}, false},
      {"cubic left-handed", 70, {70.02, 69.98, 70.01, 90.01, 89.99, 90.02}, true},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("clamp");
    M3 om = mul(rotation(0.3, -0.7, 1.9), b_matrix(reciprocal(c.cell)));
    // Negating the z row flips the determinant but leaves the lengths and angles of the columns
    // alone.
    if (c.left_handed)
      for (int j = 0; j < 3; ++j) om[2][j] = -om[2][j];
    const std::string in = mxcn_in_text(c.code, om);
    write_file(dir / "mxcn.in", in);
    const auto res = run_program({bin_path("lattice_clamp")}, "", dir.path());
    ASSERT_EQ(res.status, 0) << res.err;
    // the reference starts from the matrix as written, with 8 decimals
    M3 written{};
    const auto parsed = kyp::postcheck::parse_mxcn_in(in, "mxcn.in");
    // The nine values are stored row by row: index 5 goes to row 1, column 2.
    for (int i = 0; i < 9; ++i) written[i / 3][i % 3] = parsed.matrix[static_cast<size_t>(i)];
    const M3 expected = expected_constrained(written, c.code);
    const M3 got = read_rows(read_file(dir / "mxcn.out"));
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], expected[r][k], 2e-8) << r << "," << k;
    // The constrained matrix must keep the handedness of the input.
    EXPECT_EQ(det(got) < 0, c.left_handed && c.code != 10);
  }
}

TEST(LatticeClamp, FailuresWriteNoResult) {
  const M3 ortho = b_matrix(reciprocal({50, 60, 70, 90, 90, 90}));
  struct FailCase {
    const char* name;
    std::string input;  // empty: no mxcn.in at all
    int status;
    const char* message;
  };
  // Status 1 covers input that is absent, incomplete or of an unsupported system; status 2 is kept
  // for a fit that fails to converge, here edges of 50, 60 and 70 forced to be equal.
  const std::vector<FailCase> cases = {
      {"missing input", "", 1, "Cannot open mxcn.in"},
      {"no code", "abc\n", 1, "no lattice code"},
      {"eight numbers", "22\n0.02 0 0\n0 0.0166 0\n0 0\n", 1, "8 of the nine"},
      {"pentagonal", mxcn_in_text(50, ortho), 1, "STOP pentagonal system statement executed"},
      {"cubic fit of an orthorhombic matrix does not converge", mxcn_in_text(70, ortho), 2,
       "did not converge"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("clampfail");
    if (!c.input.empty()) write_file(dir / "mxcn.in", c.input);
    const auto res = run_program({bin_path("lattice_clamp")}, "", dir.path());
    EXPECT_EQ(res.status, c.status);
    // The message may be on either output stream, so both are searched.
    EXPECT_NE((res.out + res.err).find(c.message), std::string::npos) << res.out << res.err;
    EXPECT_FALSE(fs::exists(dir / "mxcn.out"));
  }
}

TEST(LatticeClamp, UnwritableResultIsReported) {
  TempDir dir("clampout");
  write_file(dir / "mxcn.in", mxcn_in_text(22, b_matrix(reciprocal({50, 60, 70, 90, 90, 90}))));
  fs::create_directory(dir / "mxcn.out");  // a directory cannot be replaced by the result
  const auto res = run_program({bin_path("lattice_clamp")}, "", dir.path());
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.out.find(" lattice_clamp: Cannot create mxcn.out\n"), std::string::npos) << res.out;
  EXPECT_TRUE(fs::is_directory(dir / "mxcn.out"));
  for (const auto& entry : fs::directory_iterator(dir.path()))  // no temporary left behind
    EXPECT_TRUE(entry.path().filename() == "mxcn.in" || entry.path().filename() == "mxcn.out")
        << entry.path();
}

TEST(MxcnFiles, FreeFormatInputAndFixedOutput) {
  // Text after the code is ignored, and the nine numbers may be split over lines in any way, with
  // commas or blanks between them.
  const auto in =
      kyp::postcheck::parse_mxcn_in(" 40 trailing text\n1.5, 2\n3 4 5\n6\n7 8,9\n", "x");
  EXPECT_EQ(in.code, 40);
  for (int i = 0; i < 9; ++i)
    EXPECT_FLOAT_EQ(in.matrix[static_cast<size_t>(i)], i == 0 ? 1.5f : i + 1.0f);
  // The last value needs 14 characters with eight decimals, more than the field of 12, so it is
  // printed as stars, as Fortran does.
  const float row[3] = {0.0123456789f, -1.5f, 12345.0f};
  EXPECT_EQ(kyp::postcheck::format_mxcn_row(row), "  0.01234568 -1.50000000************\n");
}

}  // namespace
