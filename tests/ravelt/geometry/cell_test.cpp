// Cell routines: B matrices against the reciprocal metric, MATSET's
// derivatives against finite differences for every crystal system, the
// lattice constraints and the rotation test.
#include "ravelt/geometry/cell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/rotmat.hpp"

using namespace rav::geometry;

namespace {

// Multiplying by kD turns degrees into radians and dividing turns them back; cells hold degrees
// throughout.
constexpr double kD = M_PI / 180;
using M3d = std::array<std::array<double, 3>, 3>;  // [row][col]

// Reciprocal cell (lengths times wavelength, degrees) of a real cell.
std::array<double, 6> reciprocal(const Cell& c, double lambda) {
  const double ca = std::cos(c[3] * kD), cb = std::cos(c[4] * kD), cg = std::cos(c[5] * kD);
  const double sa = std::sin(c[3] * kD), sb = std::sin(c[4] * kD), sg = std::sin(c[5] * kD);
  // The real cell's volume. With all angles at 90 the root is 1, so a cubic edge of 120.5 at
  // wavelength 1.2 gives a reciprocal length of 1.2 / 120.5 = 0.00996.
  const double v =
      c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {lambda * c[1] * c[2] * sa / v,
          lambda * c[0] * c[2] * sb / v,
          lambda * c[0] * c[1] * sg / v,
          std::acos((cb * cg - ca) / (sb * sg)) / kD,
          std::acos((ca * cg - cb) / (sa * sg)) / kD,
          std::acos((ca * cb - cg) / (sa * sb)) / kD};
}

// The upper-triangular B with B^T B = G* (the reciprocal metric): the
// Cholesky factor, computed without any of the routines' formulas.
M3d b_from_metric(const std::array<double, 6>& r) {
  const double ca = std::cos(r[3] * kD), cb = std::cos(r[4] * kD), cg = std::cos(r[5] * kD);
  const double g[3][3] = {{r[0] * r[0], r[0] * r[1] * cg, r[0] * r[2] * cb},
                          {r[0] * r[1] * cg, r[1] * r[1], r[1] * r[2] * ca},
                          {r[0] * r[2] * cb, r[1] * r[2] * ca, r[2] * r[2]}};
  // Starts as zeros because the loops below fill only the diagonal and what lies above it; the
  // tests compare the lower elements too.
  M3d b{};
  // Columns go left to right, since each off-diagonal element divides by a diagonal one of an
  // earlier column. For column 1 this gives b[0][1] = b* cos(gamma*) and b[1][1] = b* sin(gamma*).
  // A metric that is not positive definite would put NaN on the diagonal.
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < j; ++i) {
      double s = g[i][j];
      for (int k = 0; k < i; ++k) s -= b[k][i] * b[k][j];
      b[i][j] = s / b[i][i];
    }
    double s = g[j][j];
    for (int k = 0; k < j; ++k) s -= b[k][j] * b[k][j];
    b[j][j] = std::sqrt(s);
  }
  return b;
}

// isys also indexes kLatticeConstraints and want_free, so a new system needs an entry in both.
struct SystemCase {
  int isys;
  Cell cell;  // obeys the system's constraints
};

const SystemCase kSystems[] = {
    {TRICLINIC, {51.2f, 62.3f, 70.4f, 81.0f, 97.5f, 103.2f}},
    {MONOCLINIC, {60.1f, 38.7f, 42.2f, 90, 112.4f, 90}},
    {ORTHORHOMBIC, {55.5f, 66.6f, 77.7f, 90, 90, 90}},
    {TETRAGONAL, {78.1f, 78.1f, 37.2f, 90, 90, 90}},
    {TRIGONAL, {81.0f, 81.0f, 95.3f, 90, 90, 120}},
    {HEXAGONAL, {100.2f, 100.2f, 54.1f, 90, 90, 120}},
    {CUBIC, {120.5f, 120.5f, 120.5f, 90, 90, 90}},
    {RHOMBOHEDRAL, {60.0f, 60.0f, 60.0f, 75.0f, 75.0f, 75.0f}},
};

// Both the MATSET test and the CHKUMAT test use this matrix, and the latter requires it to be
// accepted, so it has to stay a proper rotation.
Mat3 some_rotation() {
  Mat3 u{};
  ROTMAT3(12.5f, -33.0f, 71.0f, u);
  return u;
}

}  // namespace

TEST(Cell, BmatcellMatchesReciprocalMetricForEverySystem) {
  // A wavelength other than 1, so that a lost or doubled factor of lambda shows up in the
  // elements.
  const float lambda = 1.2f;
  for (const SystemCase& s : kSystems) {
    SCOPED_TRACE(s.isys);
    const auto r = reciprocal(s.cell, lambda);
    const Cell rc{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                  static_cast<float>(r[3]), static_cast<float>(r[4]), static_cast<float>(r[5])};
    Mat3 b{};
    BMATCELL(b, rc, s.cell, lambda);
    const M3d want = b_from_metric(r);
    // el counts from 1 and the reference from 0. The reciprocal lengths here run from about 0.01
    // to 0.03, so 2e-7 leaves room for single-precision rounding and little else.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(el(b, i, j), want[i - 1][j - 1], 2e-7) << i << j;
  }
}

TEST(Cell, MatsetDerivativesAgainstFiniteDifferencesForEverySystem) {
  const float lambda = 1.0f;
  // Number of independent cell parameters, indexed by isys: 6 when nothing is constrained, 2 for a
  // rhombohedral cell (one length, one angle).
  const int want_free[9] = {0, 6, 4, 3, 2, 2, 2, 1, 2};
  for (const SystemCase& s : kSystems) {
    SCOPED_TRACE(s.isys);
    std::ostringstream sink;
    rav::core::Units u;
    u.log = u.term = u.stdout_ = &sink;
    Crystal x;
    x.UMAT = some_rotation();
    x.LCON = kLatticeConstraints[static_cast<size_t>(s.isys)];
    const auto r = reciprocal(s.cell, lambda);
    for (size_t k = 0; k < 6; ++k) x.RCELL[k] = static_cast<float>(r[k]);
    // Collects the parameters coded -1 in RCELL order. The same order numbers the matrices in dA,
    // so free[n] belongs to dA[n].
    std::vector<float> free;
    for (size_t k = 0; k < 6; ++k)
      if (x.LCON[k] == -1) free.push_back(x.RCELL[k]);
    MatDerivs dA{};
    const int n = MATSET(u, x, free, 1, 0, dA);
    ASSERT_EQ(n, want_free[s.isys]);
    ASSERT_EQ(n, static_cast<int>(free.size()));

    // A(p) = U B(rcell(p)) in double, the constraints applied by hand
    auto a_of = [&](const std::vector<double>& p) {
      std::array<double, 6> rc{};
      size_t next = 0;
      for (size_t k = 0; k < 6; ++k) {
        const int code = x.LCON[k];
        // A code of -1 takes the next free parameter, a positive code copies the parameter of that
        // number counted from 1, and anything else keeps the starting value. A copy works only
        // from an earlier entry, as rc is filled in order: code 1 at k = 1 copies rc[0].
        rc[k] = code == -1 ? p[next++] : code > 0 ? rc[static_cast<size_t>(code - 1)] : r[k];
      }
      const M3d b = b_from_metric(rc);
      M3d a{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) a[i][j] += el(x.UMAT, i + 1, k + 1) * b[k][j];
      return a;
    };
    // The single-precision values give the right size, then each is replaced by its double
    // original. The count of -1 codes before k is the position in p0: with -1 at entries 0, 1, 2
    // and 4, entry 4 goes to p0[3].
    std::vector<double> p0(free.begin(), free.end());
    for (size_t k = 0; k < 6; ++k)
      if (x.LCON[k] == -1)
        p0[static_cast<size_t>(std::count(x.LCON.begin(), x.LCON.begin() + k, -1))] = r[k];
    const M3d a0 = a_of(p0);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(el(x.AMAT, i, j), a0[i - 1][j - 1], 2e-6);

    // k runs over all six cell parameters while fk counts only the free ones, so it advances at
    // the end of a free parameter's pass and not on the continue.
    size_t fk = 0;
    for (size_t k = 0; k < 6; ++k) {
      if (x.LCON[k] != -1) continue;
      const bool angle = k >= 3;
      // Angles step by 0.001 degree, while lengths, which are only hundredths here, need a far
      // smaller step.
      const double h = angle ? 1e-3 : 1e-6;
      std::vector<double> pp = p0, pm = p0;
      pp[fk] += h;
      pm[fk] -= h;
      const M3d ap = a_of(pp), am = a_of(pm);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          // MATSET's angle derivatives are per radian although the cell is in degrees, so the
          // angle step is converted: 2 * 0.001 degree is 3.49e-5 radian.
          const double fd = (ap[i - 1][j - 1] - am[i - 1][j - 1]) / (2 * h * (angle ? kD : 1.0));
          // The absolute part of the tolerance serves elements whose derivative is zero or nearly
          // so.
          EXPECT_NEAR(el(dA[fk], i, j), fd, 1e-5 + 1e-4 * std::fabs(fd))
              << "parameter " << k + 1 << " element " << i << j;
        }
      ++fk;
    }
  }
}

TEST(Cell, MatsetImposesConstraintsOnTheReciprocalCell) {
  rav::core::Units u;
  Crystal x;
  x.LCON = kLatticeConstraints[RHOMBOHEDRAL];
  // Deliberately breaks the rhombohedral constraints. The two free values must replace the first
  // length and first angle and spread to the others; they are copied, not computed, so the
  // comparison is exact.
  x.RCELL = {0.02f, 0.5f, 0.7f, 80.0f, 1, 2};
  MatDerivs dA{};
  const std::vector<float> free = {0.025f, 85.0f};
  ASSERT_EQ(MATSET(u, x, free, 1, 0, dA), 2);
  EXPECT_EQ(x.RCELL, (Cell{0.025f, 0.025f, 0.025f, 85.0f, 85.0f, 85.0f}));
}

TEST(Cell, LatconAndChkcellTables) {
  struct Latcon {
    int isys;
    Cell in, out;
  } lat[] = {
      {HEXAGONAL, {50, 51, 60, 89, 91, 62}, {50, 50, 60, 90, 90, 60}},
      {HEXAGONAL, {50, 51, 60, 89, 91, 100}, {50, 50, 60, 90, 90, 120}},
      {MONOCLINIC, {50, 51, 60, 89, 101, 92}, {50, 51, 60, 90, 101, 90}},
      {TETRAGONAL, {50, 51, 60, 89, 91, 92}, {50, 50, 60, 90, 90, 90}},
      {CUBIC, {50, 51, 60, 89, 91, 92}, {50, 50, 50, 90, 90, 90}},
      {RHOMBOHEDRAL, {50, 51, 60, 70, 71, 72}, {50, 50, 50, 70, 70, 70}},
      {TRICLINIC, {50, 51, 60, 70, 71, 72}, {50, 51, 60, 70, 71, 72}},
  };
  // LATCON edits the cell in place, and its result goes straight to CHKCELL. For a hexagonal cell
  // gamma goes to 60 or 120: 62 becomes 60 and 100 becomes 120.
  for (const Latcon& c : lat) {
    std::ostringstream sink;
    rav::core::Units u;
    u.log = &sink;
    Cell cell = c.in;
    LATCON(u, c.isys, cell);
    EXPECT_EQ(cell, c.out) << "isys " << c.isys;
    int err = 0;
    CHKCELL(c.isys, cell, err);
    // a constrained cell passes, except the 60-degree form of a hexagonal cell
    EXPECT_EQ(err, cell[5] == 60 ? 1 : 0) << "isys " << c.isys;
  }
  {
    std::ostringstream sink;
    rav::core::Units u;
    u.log = &sink;
    // An unknown system number leaves the cell as it was and only writes a message.
    Cell cell{1, 2, 3, 4, 5, 6};
    LATCON(u, 9, cell);
    EXPECT_EQ(cell, (Cell{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(sink.str().find(" Cannot check cell parameters for unknown crystal class    9"),
              std::string::npos);
  }
  // Pairs of rows bracket the tolerances: equal lengths may differ by 0.009 but not 0.02, a fixed
  // 90 may be off by 0.001 but not 0.003, and equal rhombohedral angles by 0.005 but not 0.02.
  // System 0 fails even with a perfect cubic cell.
  struct Chk {
    int isys;
    Cell cell;
    int err;
  } chk[] = {
      {TETRAGONAL, {50.000f, 50.009f, 30, 90, 90, 90}, 0},
      {TETRAGONAL, {50.000f, 50.02f, 30, 90, 90, 90}, 1},
      {ORTHORHOMBIC, {50, 60, 70, 90, 90.001f, 90}, 0},
      {ORTHORHOMBIC, {50, 60, 70, 90, 90.003f, 90}, 1},
      {MONOCLINIC, {50, 60, 70, 90, 110, 90}, 0},
      {HEXAGONAL, {50, 50, 70, 90, 90, 90}, 1},
      {RHOMBOHEDRAL, {50, 50, 50, 80, 80, 80.005f}, 0},
      {RHOMBOHEDRAL, {50, 50, 50, 80, 80, 80.02f}, 1},
      {0, {50, 50, 50, 90, 90, 90}, 1},
  };
  for (const Chk& c : chk) {
    int err = 0;
    CHKCELL(c.isys, c.cell, err);
    EXPECT_EQ(err, c.err) << "isys " << c.isys << " b " << c.cell[1];
  }
}

TEST(Cell, VolumeAndCellFromMetric) {
  EXPECT_NEAR(CELLVOL({10, 10, 10, 90, 90, 90}), 1000, 1e-3);
  // With only beta off 90 the volume reduces to abc sin(beta), here about 5908.8.
  EXPECT_NEAR(CELLVOL({10, 20, 30, 90, 100, 90}), 6000 * std::sin(100 * kD), 1e-2);
  const Cell c{51.2f, 62.3f, 70.4f, 81.0f, 97.5f, 103.2f};
  Mat3 g{};
  const double ang[3] = {c[3] * kD, c[4] * kD, c[5] * kD};
  el(g, 1, 1) = c[0] * c[0];
  el(g, 2, 2) = c[1] * c[1];
  el(g, 3, 3) = c[2] * c[2];
  // The off-diagonal element of two axes takes the angle between them, so 1,2 goes with gamma
  // (ang[2]). Both halves are filled to keep the metric symmetric.
  el(g, 1, 2) = el(g, 2, 1) = static_cast<float>(c[0] * c[1] * std::cos(ang[2]));
  el(g, 1, 3) = el(g, 3, 1) = static_cast<float>(c[0] * c[2] * std::cos(ang[1]));
  el(g, 2, 3) = el(g, 3, 2) = static_cast<float>(c[1] * c[2] * std::cos(ang[0]));
  Cell back{};
  METCELL(back, g);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(back[k], c[k], 2e-3) << k;
}

TEST(Cell, ChkumatAcceptsRotationsOnly) {
  std::ostringstream term;  // a batch run: the messages reach the log
  rav::core::Units u;
  u.log = &term;
  EXPECT_NO_THROW(CHKUMAT(u, some_rotation()));
  EXPECT_EQ(term.str(), "");

  // Orthogonal, so only the sign of its determinant tells it from a rotation.
  const Mat3 mirror{1, 0, 0, 0, -1, 0, 0, 0, 1};
  EXPECT_THROW(CHKUMAT(u, mirror), rav::core::ProgramStop);
  EXPECT_NE(term.str().find(" ** ERROR ** The determinant of U is  -1.00000"), std::string::npos);

  // Emptied so that the searches below cannot match text from the mirror's message.
  term.str("");
  const Mat3 shear{1, 0, 0, 0.5f, 1, 0, 0, 0, 1};  // determinant 1, not orthogonal
  EXPECT_THROW(CHKUMAT(u, shear), rav::core::ProgramStop);
  EXPECT_NE(term.str().find(" ** ERROR ** The matrix Umat is not a simple rotation matrix"),
            std::string::npos);
  // The 0.5 is the fourth value of the initializer but is printed second in the first row: Mat3
  // lists its elements column by column.
  EXPECT_NE(term.str().find("   1.00000  0.50000  0.00000"), std::string::npos);
}
