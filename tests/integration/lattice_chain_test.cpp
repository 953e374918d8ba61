// The lattice chain on simulated runs with known truth: the run's
// orientation matrix goes through the Bravais-lattice search, the log
// digest, the lattice adoption (with the matrix constraint) and the matrix
// report, which must give back the true conventional cell, for a centred
// and a primitive lattice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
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

struct ChainCase {
  const char* name;
  bool centred;        // C-centred: the search starts from the primitive cell
  const char* symbol;  // Bravais symbol adopted
  int space_group;
  std::array<double, 6> cell;  // true conventional cell
  const char* digest_row;      // row of the choice table that must hold the solution
};

std::string run_params(const ChainCase& c) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "CELL %g %g %g %g %g %g\nSPACEGROUP %d\nROTATION 12 -25 40\nWAVELENGTH 1\n"
                "DETECTOR 256 256 0.6\nDISTANCE 150\nBEAM 76.8 76.8\nPHI 0 1 1\nFIRST_IMAGE 1\n"
                "RESOLUTION 3\n",
                c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5], c.space_group);
  return buf;
}

using Mat = std::array<std::array<double, 3>, 3>;  // m[row][col]

// The inverse transpose: direct axes (rows) from a reciprocal basis
// (columns) and back.
Mat dual(const Mat& m, bool from_columns) {
  Mat v{};  // the three vectors as rows
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      v[static_cast<size_t>(i)][static_cast<size_t>(j)] =
          from_columns ? m[static_cast<size_t>(j)][static_cast<size_t>(i)]
                       : m[static_cast<size_t>(i)][static_cast<size_t>(j)];
  auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
  };
  const auto bc = cross(v[1], v[2]), ca = cross(v[2], v[0]), ab = cross(v[0], v[1]);
  const double vol = v[0][0] * bc[0] + v[0][1] * bc[1] + v[0][2] * bc[2];
  return {{{bc[0] / vol, bc[1] / vol, bc[2] / vol},
           {ca[0] / vol, ca[1] / vol, ca[2] / vol},
           {ab[0] / vol, ab[1] / vol, ab[2] / vol}}};
}

// The matrix file of the primitive cell of a C-centred lattice, as the
// autoindexing finds it, from the run's matrix of the conventional cell.
std::string primitive_om(const std::string& conventional_om) {
  Mat ub{};
  std::sscanf(conventional_om.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &ub[0][0], &ub[0][1],
              &ub[0][2], &ub[1][0], &ub[1][1], &ub[1][2], &ub[2][0], &ub[2][1], &ub[2][2]);
  const Mat d = dual(ub, true);  // rows a, b, c
  Mat p{};
  for (size_t k = 0; k < 3; ++k) {
    p[0][k] = (d[0][k] - d[1][k]) / 2;
    p[1][k] = (d[0][k] + d[1][k]) / 2;
    p[2][k] = d[2][k];
  }
  const Mat r = dual(p, false);  // rows a*, b*, c* of the primitive cell
  std::string s;
  char buf[128];
  for (size_t i = 0; i < 3; ++i) {
    std::snprintf(buf, sizeof buf, "%.10f %.10f %.10f\n", r[0][i], r[1][i], r[2][i]);
    s += buf;
  }
  return s;
}

// Cell of the "unit cell" line of a report.
std::array<double, 6> unit_cell(const std::string& text) {
  std::array<double, 6> cell{};
  const size_t at = text.find("unit cell ");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return cell;
  std::sscanf(text.c_str() + at + 10, "%lf %lf %lf %lf %lf %lf", &cell[0], &cell[1], &cell[2],
              &cell[3], &cell[4], &cell[5]);
  return cell;
}

// Lengths sorted, angles folded to at most 90 degrees and sorted: the same
// lattice in another choice of axes compares equal.
std::array<double, 6> canonical(std::array<double, 6> c) {
  for (int i = 3; i < 6; ++i)
    c[static_cast<size_t>(i)] =
        std::min(c[static_cast<size_t>(i)], 180 - c[static_cast<size_t>(i)]);
  std::sort(c.begin(), c.begin() + 3);
  std::sort(c.begin() + 3, c.end());
  return c;
}

TEST(LatticeChain, SimulatedRunGivesTheTrueConventionalCell) {
  const std::vector<ChainCase> cases = {
      {"C-centred monoclinic",
       true,
       "mC",
       5,
       {121.3, 48.6, 77.1, 90, 112.4, 90},
       "C Centered Monoclinic  :"},
      {"primitive orthorhombic",
       false,
       "oP",
       19,
       {41.3, 57.9, 88.4, 90, 90, 90},
       "Primitive Orthorhombic :"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("chain");
    write_file(dir / "run.params", run_params(c));
    auto r = run_program({bin_path("simulate_run"), "run.params", "run"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string truth_om = read_file(dir / "run" / "truth.om");
    write_file(dir / "kyp.om", c.centred ? primitive_om(truth_om) : truth_om);

    write_file(dir / "bravais.in", "OMFILE kyp.om\n");
    r = run_program({bin_path("kyp_bravais")}, read_file(dir / "bravais.in"), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "bravais.log", r.out);

    r = run_program({bin_path("lattice_digest"), "bravais.log", "bravais.sum"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t row = r.out.find(c.digest_row);
    ASSERT_NE(row, std::string::npos) << r.out;
    float penalty = 1e9f;
    std::sscanf(r.out.c_str() + row + 24, "%f", &penalty);
    EXPECT_LT(penalty, 0.05f) << r.out.substr(row, 120);

    write_file(dir / "run.param",
               "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\n"
               "Cell_Gamma 90\nRot_X 0\nRot_Y 0\nRot_Z 0\n");
    r = run_program({bin_path("lattice_adopt"), c.symbol, "bravais.log", "run.param", "adopted.mat",
                     "0", "1.0"},
                    "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err
                           << (fs::exists(dir / "POST_ERROR") ? read_file(dir / "POST_ERROR") : "");

    r = run_program({bin_path("kyp_matreport"), "adopted.mat"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "POST_ERROR"));
    const auto got = canonical(unit_cell(r.out));
    const auto want = canonical(c.cell);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], i < 3 ? 0.05 : 0.05) << r.out;
  }
}

}  // namespace
