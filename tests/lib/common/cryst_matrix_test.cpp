// Cells and orientation matrices against independent answers: reciprocal
// cells and volumes of one cell per crystal system (values computed once
// with gemmi.UnitCell), metric tensors, rotations that must be recovered,
// and the orientation-matrix text file.
#include "cryst_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mat_inversion.hpp"
#include "test_support.hpp"

namespace {

using kyp::cell6;
using kyp::matrix3;
using kyp::vector3;

// Builds orientation matrices from tabulated cells and rotations made here in double, then asks
// the library for the cell, rotation and angles back. The table holds degrees, so cell_rad
// converts each cell before a call and expect_cell_near converts results back. rot and zyx make
// the rotation, and product applies it to a B matrix from B_from_reccell. Tolerances follow the
// precision of the path: about 1e-9 where only cell6 values are involved, and 1e-6 or looser once
// a float matrix lies between.
constexpr double kDeg = M_PI / 180.0;

// One cell in both forms, direct and reciprocal, with angles in degrees; neither array may go to
// the library without cell_rad.
struct CellCase {
  const char* system;
  double dir[6];  // a, b, c (Angstrom), alpha, beta, gamma (degrees)
  double rec[6];  // gemmi: a*, b*, c* (1/Angstrom) and the angles (degrees)
  double volume;  // gemmi: Angstrom^3
};

// Later tests pick entries 0, 1 and 2 by position and rely on their being triclinic, monoclinic
// and orthorhombic, so further cells belong at the end.
const std::vector<CellCase> kCells = {
    {"triclinic",
     {41.3, 52.7, 63.1, 81.5, 72.4, 65.3},
     {0.02766164241, 0.02089266898, 0.01663122498, 91.41993262, 105.5320152, 113.3188628},
     118895.459361},
    {"monoclinic",
     {50, 60, 70, 90, 105, 90},
     {0.02070552361, 0.01666666667, 0.01478965972, 90, 75, 90},
     202844.423521},
    {"orthorhombic",
     {50, 60, 70, 90, 90, 90},
     {0.02, 0.01666666667, 0.01428571429, 90, 90, 90},
     210000.0},
    {"tetragonal",
     {78.9, 78.9, 37.1, 90, 90, 90},
     {0.01267427123, 0.01267427123, 0.0269541779, 90, 90, 90},
     230955.291},
    {"trigonal (hexagonal axes)",
     {55.2, 55.2, 140.7, 90, 90, 120},
     {0.02091848801, 0.02091848801, 0.00710732054, 90, 90, 60},
     371281.136321},
    {"hexagonal",
     {98.1, 98.1, 70.4, 90, 90, 120},
     {0.01177064769, 0.01177064769, 0.01420454545, 90, 90, 60},
     586734.067822},
    {"cubic",
     {103.2, 103.2, 103.2, 90, 90, 90},
     {0.009689922481, 0.009689922481, 0.009689922481, 90, 90, 90},
     1099104.768},
    {"rhombohedral",
     {60, 60, 60, 75, 75, 75},
     {0.01763129319, 0.01763129319, 0.01763129319, 101.8648968, 101.8648968, 101.8648968},
     197225.066661},
};

cell6 cell_rad(const double* c) {
  return {c[0], c[1], c[2], c[3] * kDeg, c[4] * kDeg, c[5] * kDeg};
}

// Lengths are compared relative to their size, because direct and reciprocal values differ by
// orders of magnitude; angles are compared by an absolute difference in degrees.
void expect_cell_near(const cell6& got, const double* want_deg, double rel_len, double ang_deg) {
  const double g[6] = {got.a, got.b, got.c, got.alpha / kDeg, got.beta / kDeg, got.gamma / kDeg};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], want_deg[i], rel_len * want_deg[i]) << i;
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(g[i], want_deg[i], ang_deg) << i;
}

// Right-handed rotations, rows (i) by columns (j), in double.
void rot(int axis, double t, double r[3][3]) {
  const double c = std::cos(t), s = std::sin(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = (i == j) ? 1.0 : 0.0;
  // The two other axes are taken in cyclic order, which keeps the turn right-handed for each axis.
  // For axis 1, p = 2 and q = 0, so +sin lands in row 0, column 2.
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  r[p][p] = c;
  r[q][q] = c;
  r[q][p] = s;
  r[p][q] = -s;
}

// Each element is summed in double and rounded to float once, so the product adds little error to
// that already in b.
matrix3 product(const double a[3][3], const matrix3& b) {
  matrix3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * kyp::at(b, k, j);
      kyp::at(out, i, j) = static_cast<float>(s);
    }
  return out;
}

// U0 = Rz(z) Ry(y) Rx(x).
void zyx(double x, double y, double z, double u[3][3]) {
  double rx[3][3], ry[3][3], rz[3][3], t[3][3];
  rot(0, x, rx);
  rot(1, y, ry);
  rot(2, z, rz);
  // t = Ry Rx is formed first and then multiplied by Rz from the left, so a vector is turned about
  // x first and about z last.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      t[i][j] = 0;
      for (int k = 0; k < 3; ++k) t[i][j] += ry[i][k] * rx[k][j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      u[i][j] = 0;
      for (int k = 0; k < 3; ++k) u[i][j] += rz[i][k] * t[k][j];
    }
}

TEST(Cells, ReciprocalCellsAndVolumesMatchIndependentValues) {
  for (const auto& c : kCells) {
    SCOPED_TRACE(c.system);
    cell6 rec;
    kyp::dircell_from_reccell(cell_rad(c.dir), &rec);
    expect_cell_near(rec, c.rec, 1e-9, 1e-7);
    cell6 back;
    // The conversion is its own inverse: the same call turned the direct cell into the reciprocal
    // one above, and applied to that result it must return the start.
    kyp::dircell_from_reccell(rec, &back);
    expect_cell_near(back, c.dir, 1e-9, 1e-7);

    // B: upper triangular, B^T B is the reciprocal metric tensor, and
    // det B is 1/V.
    matrix3 b;
    kyp::B_from_reccell(cell_rad(c.rec), &b);
    EXPECT_EQ(kyp::at(b, 1, 0), 0.0f);
    EXPECT_EQ(kyp::at(b, 2, 0), 0.0f);
    EXPECT_EQ(kyp::at(b, 2, 1), 0.0f);
    const double len[3] = {c.rec[0], c.rec[1], c.rec[2]};
    const double cosang[3] = {std::cos(c.rec[3] * kDeg), std::cos(c.rec[4] * kDeg),
                              std::cos(c.rec[5] * kDeg)};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double g = 0;
        for (int k = 0; k < 3; ++k) g += double(kyp::at(b, k, i)) * kyp::at(b, k, j);
        // The index 3 - i - j picks the angle between axes i and j: for a* and b* it is 2, gamma*,
        // and for b* and c* it is 0, alpha*.
        const double want = i == j ? len[i] * len[i] : len[i] * len[j] * cosang[3 - i - j];
        EXPECT_NEAR(g, want, 1e-6 * len[i] * len[j]) << i << j;
      }
    // B is upper triangular, so the diagonal product is the whole determinant. For the
    // orthorhombic cell it is 0.02 x 0.016667 x 0.0142857 = 4.76e-6, and its inverse is 210000.
    const double det = double(kyp::at(b, 0, 0)) * kyp::at(b, 1, 1) * kyp::at(b, 2, 2);
    EXPECT_NEAR(1.0 / det, c.volume, 1e-5 * c.volume);
  }
}

TEST(Cells, RotatedMatricesGiveBackCellURotationAndAngles) {
  // Three different, non-zero angles let a swapped axis, a wrong order or a wrong sign show up.
  // The y angle stays within 90 degrees of zero, so the three angles are unique.
  const double x = 12.5 * kDeg, y = -31.0 * kDeg, z = 57.0 * kDeg;
  double u0[3][3];
  zyx(x, y, z, u0);
  for (const auto& c : kCells) {
    SCOPED_TRACE(c.system);
    const cell6 rec = cell_rad(c.rec);
    matrix3 b;
    kyp::B_from_reccell(rec, &b);
    // The rotation stands on the left, om = U B, so it cancels in om^T om and the cell can be read
    // from om whatever the orientation.
    const matrix3 om = product(u0, b);

    cell6 got;
    kyp::reccell_from_om(om, &got);
    expect_cell_near(got, c.rec, 2e-6, 2e-4);
    kyp::dircell_from_om(om, &got);
    expect_cell_near(got, c.dir, 2e-6, 2e-4);

    matrix3 b2, u;
    kyp::B_and_U_from_om(om, &b2, &u);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(kyp::at(u, i, j), u0[i][j], 2e-6) << i << j;

    // The setting angles come back with the x and z signs reversed.
    double ang[3];
    kyp::setangles_from_reccell(rec, om, ang);
    EXPECT_NEAR(ang[0], -x, 1e-5);
    EXPECT_NEAR(ang[1], y, 1e-5);
    EXPECT_NEAR(ang[2], -z, 1e-5);

    // Building the matrix from the angles reproduces it.
    matrix3 om1, om2;
    // These take the angles x, y, z that built U, not the values in ang: ang[0] is -12.5 degrees
    // where x is 12.5. Passing ang on unchanged would give another orientation.
    kyp::om_from_reccell_angles(rec, x, y, z, &om1);
    kyp::om_from_reccell_angles2(rec, x, y, z, &om2);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(kyp::at(om1, i, j), kyp::at(om, i, j), 1e-7);
        EXPECT_NEAR(kyp::at(om2, i, j), kyp::at(om, i, j), 1e-7);
      }
  }
}

TEST(Cells, ReciprocalByVolumeHasNoObtuseAngles) {
  for (const auto& c : kCells) {
    SCOPED_TRACE(c.system);
    cell6 rec;
    kyp::cell_from_cell(cell_rad(c.dir), &rec);
    double want[6];
    for (int i = 0; i < 3; ++i) want[i] = c.rec[i];
    // An arcsine cannot tell an angle from its supplement, so obtuse values are expected folded:
    // the triclinic alpha* of 91.42 degrees comes out as 88.58.
    for (int i = 3; i < 6; ++i) want[i] = c.rec[i] > 90 ? 180 - c.rec[i] : c.rec[i];
    // The volume is rounded to float before the arcsine, whose slope is
    // infinite at 90 degrees: right angles come out within 0.02 degrees.
    expect_cell_near(rec, want, 1e-6, 0.02);
  }
  // beta = 100 gives beta* = 80, and applied again beta = 80, not 100.
  cell6 m = {40, 50, 60, M_PI / 2, 100 * kDeg, M_PI / 2}, r, rr;
  kyp::cell_from_cell(m, &r);
  EXPECT_NEAR(r.beta / kDeg, 80.0, 1e-4);
  kyp::cell_from_cell(r, &rr);
  EXPECT_NEAR(rr.beta / kDeg, 80.0, 1e-4);
  // The lengths survive the round trip although beta does not, because sin 80 and sin 100 are
  // equal.
  EXPECT_NEAR(rr.b, 50.0, 1e-4);
}

TEST(Cells, ReductionFindsTheShortBasis) {
  vector3 c{2.3f, -1.7f, 5};
  // Whole multiples of the two given vectors are taken off: 2.3 - 2 = 0.3 and -1.7 + 2 = 0.3. The
  // result 1 reports a change, and the second call below returns 0 because nothing shorter is left
  // to find. The z part cannot change, as both vectors lie in the xy plane.
  EXPECT_EQ(kyp::reduce_one_vector({1, 0, 0}, {0, 1, 0}, &c), 1);
  EXPECT_NEAR(c.x, 0.3f, 1e-6);
  EXPECT_NEAR(c.y, 0.3f, 1e-6);
  EXPECT_FLOAT_EQ(c.z, 5.0f);
  EXPECT_EQ(kyp::reduce_one_vector({1, 0, 0}, {0, 1, 0}, &c), 0);

  // A skewed basis of the lattice 10 x 12 x 15 reduces to its axes.
  vector3 v[3] = {{10, 0, 0}, {30, 12, 0}, {-20, 12, 15}};
  // The volume, 10 x 12 x 15 = 1800, is taken before the call because reduce_cell works in place.
  // Equal volume afterwards shows that the short vectors still span the whole lattice.
  const float vol = kyp::vec_volumef(v[0], v[1], v[2]);
  kyp::reduce_cell(v);
  // The reduced vectors come back longest first, not in the order of the input.
  EXPECT_NEAR(kyp::vec_lenf(v[0]), 15.0f, 1e-4);
  EXPECT_NEAR(kyp::vec_lenf(v[1]), 12.0f, 1e-4);
  EXPECT_NEAR(kyp::vec_lenf(v[2]), 10.0f, 1e-4);
  EXPECT_NEAR(kyp::vec_volumef(v[0], v[1], v[2]), vol, 1e-3);

  vector3 s[3] = {{3, 0, 0}, {0, 5, 0}, {0, 0, 4}};
  kyp::sort_cell_vectors(s);
  EXPECT_EQ(s[0].y, 5.0f);
  EXPECT_EQ(s[1].z, 4.0f);
  EXPECT_EQ(s[2].x, 3.0f);
  const double keys[3] = {2.0, -1.0, 0.5};
  // Here the keys decide, smallest first. Belonging to the lengths 5, 4 and 3 in turn, the keys 2,
  // -1 and 0.5 give the order 4, 3, 5.
  kyp::resort_cell_vectors(s, keys);
  EXPECT_EQ(s[0].z, 4.0f);
  EXPECT_EQ(s[1].x, 3.0f);
  EXPECT_EQ(s[2].y, 5.0f);
}

TEST(Cells, IndexingOfPoints) {
  matrix3 om;
  kyp::B_from_reccell(cell_rad(kCells[1].rec), &om);
  const int hkl[6] = {2, -3, 5, 0, 1, -7};
  vector3 pts[4];
  // Two index triples are turned into points with the monoclinic matrix and indexed back, so the
  // off-diagonal element of B takes part.
  kyp::hkl_2_xyz(om, hkl, 2, pts);
  int back[12];
  float frac[12];
  // Zero means success here and in do_inverse, whereas read_om and write_om return 1 for success.
  ASSERT_EQ(kyp::xyz_2_hkl(om, pts, 2, back, frac), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], hkl[i]);
  // Halves go to the even integer.
  matrix3 unit;
  kyp::clear_3x3(&unit);
  kyp::at(unit, 0, 0) = kyp::at(unit, 1, 1) = kyp::at(unit, 2, 2) = 1;
  const vector3 halves[1] = {{2.5f, 3.5f, -0.5f}};
  ASSERT_EQ(kyp::xyz_2_hkl(unit, halves, 1, back, frac), 0);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[1], 4);
  EXPECT_EQ(back[2], 0);
  // A singular matrix indexes nothing.
  kyp::at(unit, 2, 2) = 0;
  EXPECT_NE(kyp::xyz_2_hkl(unit, halves, 1, back, frac), 0);
}

TEST(Cells, ReportAndByReferenceEntry) {
  matrix3 om;
  kyp::clear_3x3(&om);
  kyp::at(om, 0, 0) = 1.0f / 50;
  kyp::at(om, 1, 1) = 1.0f / 60;
  kyp::at(om, 2, 2) = 1.0f / 70;
  testing::internal::CaptureStdout();
  kyp::print_cell_from_om(om);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unit cell   50.00    60.00    70.00  90.00  90.00  90.00\n"
            "crystal rotx 0.000000 roty 0.000000 rotz 0.000000\n");

  // U = Rx(10 degrees): angles (-10, 0, 0) degrees and U itself.
  double rx[3][3];
  rot(0, 10 * kDeg, rx);
  const matrix3 ub = product(rx, om);
  float ub9[9], u9[9], ang[3];
  // The by-reference entry takes its matrices as nine floats column by column, element (i, j) at i
  // + 3j, and returns its angles in radians.
  kyp::matrix3_to_floats(ub, ub9);
  write_ub_matrix_(ub9, u9, ang);
  EXPECT_NEAR(ang[0], -10 * kDeg, 1e-6);
  EXPECT_NEAR(ang[1], 0, 1e-6);
  EXPECT_NEAR(ang[2], 0, 1e-6);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(u9[i + 3 * j], rx[i][j], 1e-6);
}

TEST(Cells, DenzoAnglesIgnoreTheCell) {
  // U = Rz(30 degrees): D has rows (0,0,1), (c,-s,0), (s,c,0), so
  // y = 0, z = -atan2(-cos 30, sin 30) = 60 degrees and x = +-180 degrees.
  double rz[3][3];
  rot(2, 30 * kDeg, rz);
  matrix3 b;
  kyp::B_from_reccell(cell_rad(kCells[2].rec), &b);
  const matrix3 om = product(rz, b);
  double a1[3], a2[3];
  testing::internal::CaptureStdout();
  kyp::setangles_from_reccell_DENZO(cell_rad(kCells[2].rec), om, a1);
  // A cell that has nothing to do with om must give exactly the same angles, which is why the
  // results are compared with EXPECT_EQ and no tolerance.
  kyp::setangles_from_reccell_DENZO(cell6{1, 2, 3, 1, 1, 1}, om, a2);
  const std::string trace = testing::internal::GetCapturedStdout();
  // Both calls write to the same capture, and the trace must begin with this heading.
  EXPECT_EQ(trace.find("original om\n"), 0u);
  EXPECT_NE(trace.find("denzo umatrix\n"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a1[i], a2[i]);
  // +180 and -180 degrees are the same turn, and rounding may give either, so only the size is
  // checked.
  EXPECT_NEAR(std::fabs(a1[0]), M_PI, 1e-6);
  EXPECT_NEAR(a1[1], 0, 1e-6);
  EXPECT_NEAR(a1[2], 60 * kDeg, 1e-6);
}

TEST(Cells, RowByRowWrappers) {
  const float src[9] = {2, 1, 0, 0, 1, 0, 1, 0, 4};  // row by row
  float inv[9], prod[9];
  ASSERT_EQ(kyp::do_inverse(src, inv), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      prod[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) prod[3 * i + j] += src[3 * i + k] * inv[3 * k + j];
      // src is not symmetric, so an inverse returned with rows and columns exchanged would not
      // give the unit matrix.
      EXPECT_NEAR(prod[3 * i + j], i == j ? 1.0f : 0.0f, 1e-6) << i << j;
    }
  // The second row is twice the first, so there is no inverse. The call reports this with a
  // non-zero result and leaves NaN in the output, so it cannot pass for a usable matrix.
  const float sing[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  EXPECT_NE(kyp::do_inverse(sing, inv), 0);
  EXPECT_TRUE(std::isnan(inv[0]));

  const auto& c = kCells[0];
  // do_invertcell takes and returns floats with angles in radians; the tolerances are therefore
  // wider than for the cell6 conversion.
  const float dir[6] = {float(c.dir[0]),        float(c.dir[1]),        float(c.dir[2]),
                        float(c.dir[3] * kDeg), float(c.dir[4] * kDeg), float(c.dir[5] * kDeg)};
  float rec[6];
  kyp::do_invertcell(dir, rec);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rec[i], c.rec[i], 1e-6 * c.rec[i]);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(rec[i] / kDeg, c.rec[i], 1e-4);
}

TEST(MatrixFile, WriteReadBackAndBadFiles) {
  suite_test::TempDir dir("om");
  matrix3 b;
  kyp::B_from_reccell(cell_rad(kCells[0].rec), &b);
  const auto path = (dir / "x.om").string();
  ASSERT_EQ(kyp::write_om(path.c_str(), b), 1);
  const std::string text = suite_test::read_file(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  // Ten decimals are written, which sets the 1e-10 tolerance of the read-back below.
  EXPECT_EQ(text.substr(0, 16), "   0.0276616421 ");
  float om9[9];
  ASSERT_EQ(kyp::read_om(path.c_str(), om9), 1);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(om9[i + 3 * j], kyp::at(b, i, j), 1e-10);

  struct Bad {
    const char* name;
    std::string text;
  };
  // Each text falls short in its own way: eight numbers, six numbers, or a first line without any.
  // All must be refused with 0.
  for (const Bad& bad : std::vector<Bad>{{"two numbers on line 2", "1 0 0\n0 1\n0 0 1\n"},
                                         {"two lines", "1 0 0\n0 1 0\n"},
                                         {"words", "a b c\n0 1 0\n0 0 1\n"}}) {
    SCOPED_TRACE(bad.name);
    suite_test::write_file(dir / "bad.om", bad.text);
    EXPECT_EQ(kyp::read_om((dir / "bad.om").c_str(), om9), 0);
  }
  testing::internal::CaptureStdout();
  // A file that cannot be opened gives this message and the result 0; despite the word Exit the
  // program goes on.
  EXPECT_EQ(kyp::read_om((dir / "none.om").c_str(), om9), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open " + (dir / "none.om").string() + "!! Exit\n");
  testing::internal::CaptureStdout();
  // The directory "no" does not exist under the temporary one, so the file cannot be created.
  // Whatever is printed is captured and dropped, as only the result 0 matters.
  EXPECT_EQ(kyp::write_om((dir / "no/dir.om").c_str(), b), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
