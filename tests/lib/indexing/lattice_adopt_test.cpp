// lattice_adopt end to end on lattice logs of real searches: the matrix
// file checked for consistency by an independent reading (A = lambda U B of
// the written cell, the turn to the rotation start), the parameter-file
// updates, and every failure leaving its message and the old files intact.
#include "lattice_adopt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

using M = std::array<std::array<double, 3>, 3>;
// Factor from degrees to radians; the cosine and sine calls in this file take radians.
constexpr double kDeg = M_PI / 180.0;

// Matrix file of a reciprocal basis given as direct axes (rows).
std::string om_file(const M& direct) {
  // The three axes must be linearly independent, because the reciprocal axes are found by dividing
  // by the cell volume.
  const auto& a = direct[0];
  const auto& b = direct[1];
  const auto& c = direct[2];
  auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
  };
  // Cross products in cyclic order: b x c is along a*, c x a along b* and a x b along c*.
  const auto bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  // The triple product a . (b x c) keeps its sign, so a* . a is 1 for either handedness. For
  // orthogonal axes of 40, 50 and 60 it is 120000, and a* becomes 3000 / 120000 = 0.025.
  const double vol = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
  std::string s;
  char buf[128];
  for (int i = 0; i < 3; ++i) {
    // Line i holds component i of a*, b* and c*, so the reciprocal axes are the columns of the
    // file while the direct axes came in as rows.
    std::snprintf(buf, sizeof buf, "%.10f %.10f %.10f\n", bc[i] / vol, ca[i] / vol, ab[i] / vol);
    s += buf;
  }
  return s;
}

// Runs the search on the direct axes and keeps its log as bravais.log.
void make_log(const TempDir& dir, const M& direct) {
  // The search gets its control input on standard input and reads om.txt by a relative name, so it
  // must run in the same directory the matrix was written to. A failed ASSERT here leaves only
  // this helper; the calling test carries on without a bravais.log.
  write_file(dir / "om.txt", om_file(direct));
  const auto r = run_program({bin_path("kyp_bravais")}, "OMFILE om.txt\n", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "bravais.log", r.out);
}

// The starting values differ from those the tests expect to be written, so an update that did not
// happen shows up. Cell_A is left out on purpose of the list, to show that a tag the file lacks is
// not added, and Cell_B carries extra spaces and a trailing remark that must survive the rewrite.
const char* const PARAMS =
    "# processing parameters\n"
    "Cell_B      1.0  # b axis\n"
    "Cell_C 1.0\nCell_Alpha 1\nCell_Beta 1\nCell_Gamma 1\n"
    "Rot_X 5.5\nRot_Y -3\nRot_Z 7\nPhi_Y 2.0\n"
    "Mw_omega0 9\nMw_astar_along X\nReduction_type 4\n"
    "Distance 150.0\n";

// Value of a tag in a parameter file, or "" when absent.
std::string param(const std::string& text, const std::string& tag) {
  // Compares the first word of each line and returns the second, from the first line that matches.
  // A tag that stands without a value is passed over, so it also yields "". The value comes back
  // as text, which lets the tests check its number of decimals.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string t, v;
    if (l >> t >> v && t == tag) return v;
  }
  return "";
}

// A nearly orthorhombic lattice 40 x 50 x 60, slightly turned.
M ortho_axes() {
  // The turn of 0.3 radians about z keeps a and b at right angles; the small extra components tilt
  // c, leaving beta about 0.03 and alpha about 0.02 degrees from 90. That is more than the
  // rounding tolerance tested at the end of this file, so exact right angles in the result show
  // that the orthorhombic constraint was applied.
  const double t = 0.3;
  return M{{{40 * std::cos(t), 40 * std::sin(t), 0.01},
            {-50 * std::sin(t), 50 * std::cos(t), -0.02},
            {0.015, 0.01, 60}}};
}

TEST(LatticeAdopt, MatrixFileIsConsistentAndParametersUpdated) {
  TempDir dir("adopt");
  make_log(dir, ortho_axes());
  write_file(dir / "p.param", PARAMS);
  auto r =
      run_program({bin_path("lattice_adopt"), "oP", "bravais.log", "p.param", "x.mat", "0", "0.9"},
                  "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_FALSE(fs::exists(dir / "POST_ERROR"));
  // The constraint code stands alone on the first line, right-aligned in five columns, so the code
  // and its newline take six characters.
  EXPECT_EQ(read_file(dir / "mxcn.in").substr(0, 6), "   22\n");  // orthorhombic constraint
  const std::string mat = read_file(dir / "x.mat");
  const auto rows = suite_test::number_rows(mat);
  // Rows 0 to 2 are the matrix A, row 3 is zeros, rows 4 to 6 are the rotation U, row 7 is the
  // cell and row 8 is zeros again. The indices below depend on this order.
  ASSERT_EQ(rows.size(), 9u);
  // A matrix line is three fields of 12 characters plus a newline, 37 in all. The third newline
  // therefore sits at index 110 and the zero line starts at 111.
  EXPECT_EQ(mat.substr(mat.find('\n', 3 * 37 - 1) + 1, 37),
            "       0.000       0.000       0.000\n");
  EXPECT_EQ(rows[8], (std::vector<double>{0, 0, 0}));
  const auto& cell = rows[7];
  EXPECT_NEAR(cell[0], 40.0, 0.01);
  EXPECT_NEAR(cell[1], 50.0, 0.01);
  EXPECT_NEAR(cell[2], 60.0, 0.02);
  // Compared exactly, unlike the lengths: the constraint must give true right angles, not merely
  // close ones.
  EXPECT_EQ(cell[3], 90.0);
  EXPECT_EQ(cell[4], 90.0);
  EXPECT_EQ(cell[5], 90.0);
  // A = lambda U B with B = diag(1/a, 1/b, 1/c) of the written cell and U a rotation
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Dividing column j by the cell length j is the product with the diagonal B. For the first
      // column the factor is 0.9 / 40 = 0.0225, so a wavelength that was ignored would miss by far
      // more than the tolerance.
      EXPECT_NEAR(rows[static_cast<size_t>(i)][static_cast<size_t>(j)],
                  0.9 * rows[static_cast<size_t>(4 + i)][static_cast<size_t>(j)] /
                      cell[static_cast<size_t>(j)],
                  2e-7);
      // Dot product of columns i and j of U: 1 for a column with itself and 0 for two different
      // ones when the columns are orthonormal.
      double uu = 0;
      for (int k = 0; k < 3; ++k)
        uu += rows[static_cast<size_t>(4 + k)][static_cast<size_t>(i)] *
              rows[static_cast<size_t>(4 + k)][static_cast<size_t>(j)];
      EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-5);
    }
  // parameter file: present tags take the new values, nothing is added
  const std::string p = read_file(dir / "p.param");
  const std::string b = param(p, "Cell_B");
  EXPECT_NEAR(std::stod(b), 50.0, 0.01);
  // From the point to the end there must be five characters, as in "50.0000": length 7 less
  // position 2.
  EXPECT_EQ(b.size() - b.find('.'), 5u);  // "%.4f"
  EXPECT_EQ(param(p, "Cell_Gamma"), "90.0000");
  EXPECT_EQ(param(p, "Rot_X"), "0.0000");
  EXPECT_EQ(param(p, "Phi_Y"), "0.0000");
  EXPECT_EQ(param(p, "Cell_A"), "");
  EXPECT_EQ(param(p, "Mw_omega0"), "9");  // only with -mw
  EXPECT_NE(p.find("# b axis"), std::string::npos);
  EXPECT_NE(p.find("# processing parameters"), std::string::npos);

  // the rotation start turns the matrix about the spindle: A(30) = Rz(30) A(0)
  r = run_program({bin_path("lattice_adopt"), "oP", "bravais.log", "p.param", "y.mat", "30", "0.9",
                   "no_update"},
                  "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto turned = suite_test::number_rows(read_file(dir / "y.mat"));
  // For 30 degrees c is 0.8660 and s is 0.5. The first two rows mix with these weights and the
  // third stays as it was, since the spindle is the z axis.
  const double c = std::cos(30 * kDeg), s = std::sin(30 * kDeg);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(turned[0][static_cast<size_t>(j)],
                c * rows[0][static_cast<size_t>(j)] + s * rows[1][static_cast<size_t>(j)], 2e-7);
    EXPECT_NEAR(turned[1][static_cast<size_t>(j)],
                -s * rows[0][static_cast<size_t>(j)] + c * rows[1][static_cast<size_t>(j)], 2e-7);
    EXPECT_NEAR(turned[2][static_cast<size_t>(j)], rows[2][static_cast<size_t>(j)], 2e-7);
  }
  // Compared with the text after the first run, not with PARAMS, because that run has already
  // updated the file.
  EXPECT_EQ(read_file(dir / "p.param"), p);  // no_update
}

TEST(LatticeAdopt, MultiwireItemsAndNoUpdate) {
  TempDir dir("adoptmw");
  make_log(dir, ortho_axes());
  write_file(dir / "p.param", PARAMS);
  // The no_update run has to come first: the second run rewrites p.param, after which it could no
  // longer be compared with PARAMS.
  auto r = run_program({bin_path("lattice_adopt"), "-mw", "oP", "bravais.log", "p.param", "x.mat",
                        "0", "1.0", "no_update"},
                       "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("produce_mw_items: 1"), std::string::npos);
  EXPECT_EQ(read_file(dir / "p.param"), PARAMS);  // no_update holds with -mw too
  r = run_program({bin_path("lattice_adopt"), "-mw", "oP", "bravais.log", "p.param", "x.mat", "0"},
                  "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string p = read_file(dir / "p.param");
  EXPECT_EQ(param(p, "Mw_astar_along"), "-Y__");
  EXPECT_EQ(param(p, "Reduction_type"), "1");
  EXPECT_NEAR(std::stod(param(p, "Cell_C")), 60.0, 0.02);
  // The angle itself is not pinned down here, only that the old 9 was replaced and that four
  // decimals were written.
  const std::string omega = param(p, "Mw_omega0");
  EXPECT_NE(omega, "9");
  EXPECT_EQ(omega.substr(omega.find('.')).size(), 5u);  // "%.4f"
}

TEST(LatticeAdopt, SolutionByNumberAndRhombohedral) {
  TempDir dir("adoptr");
  // a rhombohedral lattice: primitive axes of equal length 60 at 75 degrees
  const double a = 60, ca = std::cos(75 * kDeg);
  // Unit vector of the third axis from its angles to the other two: its product with (1, 0, 0)
  // must be ca, which gives cx, and its product with (ca, sin 75, 0) must be ca too, which gives
  // cy. With ca = 0.2588, cy is 0.1986 and the remaining z part is 0.9453.
  const double cx = ca, cy = (ca - ca * ca) / std::sin(75 * kDeg);
  const M rh = {{{a, 0, 0},
                 {a * ca, a * std::sin(75 * kDeg), 0},
                 {a * cx, a * cy, a * std::sqrt(1 - cx * cx - cy * cy)}}};
  make_log(dir, rh);
  write_file(dir / "p.param", PARAMS);
  auto r = run_program({bin_path("lattice_adopt"), "rR", "bravais.log", "p.param", "r.mat", "0"},
                       "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "mxcn.in").substr(0, 6), "   32\n");
  const auto cell = suite_test::number_rows(read_file(dir / "r.mat"))[7];
  // The first three numbers of the cell row are lengths and the last three are angles, so one loop
  // checks both halves against 60 and 75.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cell[static_cast<size_t>(i)], 60.0, 0.02);
    EXPECT_NEAR(cell[static_cast<size_t>(3 + i)], 75.0, 0.02);
  }
  // by number: the constraint code follows the symbol of the chosen block
  r = run_program(
      {bin_path("lattice_adopt"), "31", "bravais.log", "p.param", "n.mat", "0", "1.0", "no_update"},
      "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "mxcn.in").substr(0, 6), "   10\n");  // aP
}

TEST(LatticeAdopt, FailuresLeaveMessageAndOldFiles) {
  TempDir dir("adoptfail");
  make_log(dir, ortho_axes());
  // a log whose only block is character 3, without a solution
  write_file(
      dir / "nosol.log",
      "Lattice:  3 System: cP crit: 100000000000.000 \n 0.02 0 0\n 0 0.02 0\n 0 0 0.02\n"
      "unit cell   50.00    50.00    50.00  90.00  90.00  90.00\ncrystal rotx 0 roty 0 rotz 0\n");
  // This block stops after the first of its three matrix rows, to reach the error for an
  // incomplete block.
  write_file(dir / "cut.log", "Lattice:  3 System: cP crit:      0.000 \n 0.02 0 0\n");
  // The arguments leave out the program name, and the message is only a part of the text expected
  // in POST_ERROR.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // The cases fail at different stages, from the argument count to the constraint. Numbers 0 and
  // 45 lie just outside the accepted 1 to 44. With an output path that cannot be created, the
  // check that counts is the one on p.param: the parameters must not be updated when the matrix
  // could not be written.
  const std::vector<Case> cases = {
      {"usage", {"oP", "bravais.log", "p.param", "old.mat"}, "Usage: lattice_adopt [-mw]"},
      {"number 0",
       {"0", "bravais.log", "p.param", "old.mat", "0"},
       "solution number (0) needs to be between 1 and 44"},
      {"number 45",
       {"45", "bravais.log", "p.param", "old.mat", "0"},
       "needs to be between 1 and 44 inclusive"},
      {"unknown symbol",
       {"xQ", "bravais.log", "p.param", "old.mat", "0"},
       "lattice type: xQ was not found"},
      {"missing log",
       {"oP", "none.log", "p.param", "old.mat", "0"},
       "cannot open input bravais listing none.log"},
      {"missing parameter file",
       {"oP", "bravais.log", "none.param", "old.mat", "0"},
       "Error reading parameter file none.param"},
      {"bad start angle",
       {"oP", "bravais.log", "p.param", "old.mat", "ten"},
       "osc_start \"ten\" is not a number"},
      {"no solution",
       {"3", "nosol.log", "p.param", "old.mat", "0"},
       "KYP failed to find a solution."},
      {"block missing",
       {"12", "nosol.log", "p.param", "old.mat", "0"},
       "holds no block for lattice 12"},
      {"block cut short", {"3", "cut.log", "p.param", "old.mat", "0"}, "is incomplete"},
      {"matrix file cannot be written",
       {"oP", "bravais.log", "p.param", "no/such/dir/new.mat", "0"},
       "cannot create output matrix file no/such/dir/new.mat"},
      // cubic constraint of an orthorhombic matrix: the refinement cannot converge
      {"constraint fails",
       {"cP", "bravais.log", "p.param", "old.mat", "0"},
       "lattice_clamp program failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files and POST_ERROR are reset for each case, so neither a change nor a message left by
    // an earlier case can decide this one.
    write_file(dir / "p.param", PARAMS);
    write_file(dir / "old.mat", "old matrix\n");
    fs::remove(dir / "POST_ERROR");
    std::vector<std::string> argv = {bin_path("lattice_adopt")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv, "", dir.path());
    EXPECT_NE(r.status, 0);
    ASSERT_TRUE(fs::exists(dir / "POST_ERROR"));
    EXPECT_NE(read_file(dir / "POST_ERROR").find(c.message), std::string::npos)
        << read_file(dir / "POST_ERROR");
    EXPECT_EQ(read_file(dir / "old.mat"), "old matrix\n");
    EXPECT_EQ(read_file(dir / "p.param"), PARAMS);
  }
}

TEST(LatticeAdopt, ConvertedAnglesSnapOnlyWithinATolerance) {
  struct Case {
    double alpha;  // degrees, of an otherwise orthogonal cell 50 x 60 x 70
    float written;
  };
  // The offsets from 90 are 0.0005, 0.01 and 0.0008 degrees. The first and last must snap, one
  // from below and one from above, while the middle one must be kept.
  for (const Case c : {Case{89.9995, 90.0f}, Case{89.99, 89.99f}, Case{90.0008, 90.0f}}) {
    SCOPED_TRACE(c.alpha);
    // direct axes a = (50, 0, 0), b = (0, 60, 0), c in the y-z plane at alpha to b
    const M d = {{{50, 0, 0},
                  {0, 60, 0},
                  {0, 70 * std::cos(c.alpha * kDeg), 70 * std::sin(c.alpha * kDeg)}}};
    // Ten decimals are enough to carry these offsets: at 89.9995 degrees the off-diagonal element
    // of b* is about -0.0000001454, which still keeps four digits.
    std::istringstream om(om_file(d));
    kyp::lattice_adopt::Mat m{};
    for (float& v : m) om >> v;
    // Keeps what the conversion prints out of the test output. Each capture must be ended before
    // the next begins, as googletest allows one at a time.
    testing::internal::CaptureStdout();
    const auto conv = kyp::lattice_adopt::mat_conv(m, 'a', 0.0f, 1.0f);  // no constraint
    testing::internal::GetCapturedStdout();
    // The tolerance is smaller than the 0.0005 offset of the first case, so an angle left
    // unsnapped fails here as well as in the exact comparison.
    EXPECT_NEAR(conv.cell[3], c.written, 2e-4f);
    if (c.written == 90.0f) {
      EXPECT_EQ(conv.cell[3], 90.0f);
    }
    EXPECT_EQ(conv.cell[4], 90.0f);
    EXPECT_NEAR(conv.cell[0], 50.0f, 1e-3f);
  }
}

}  // namespace
