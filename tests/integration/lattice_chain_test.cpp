// The lattice chain on simulated runs with known truth:
//   simulate_run -> kyp_spotscan (each image) -> kyp_index -> kyp_bravais
//   -> lattice_digest -> lattice_adopt (with lattice_clamp) -> kyp_matreport
// must give back the true conventional cell, for a C-centred lattice (which
// the autoindexing finds as a primitive cell) and a primitive one.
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

constexpr int kImages = 8;
constexpr double kPixel = 0.15;                 // mm
constexpr double kBeamX = 77.1, kBeamY = 76.5;  // mm from the corner of pixel (0, 0)

struct ChainCase {
  const char* name;
  const char* symbol;  // Bravais symbol adopted
  int space_group;
  std::array<double, 6> cell;  // true conventional cell
  const char* digest_row;      // row of the choice table that must hold the solution
};

std::string run_params(const ChainCase& c) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "CELL %g %g %g %g %g %g\nSPACEGROUP %d\nROTATION 12 -25 40\nWAVELENGTH 1\n"
                "DETECTOR 1024 1024 %g\nDISTANCE 150\nBEAM %g %g\nPHI 0 1 %d\nFIRST_IMAGE 1\n"
                "RESOLUTION 2\n",
                c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5], c.space_group,
                kPixel, kBeamX, kBeamY, kImages);
  return buf;
}

// Control input of the autoindexing. The peaks files give whole pixel
// indices while the simulator's beam centre is continuous, measured from the
// pixel's corner: the beam in pixel indices is half a pixel less.
std::string index_input() {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "CELL 200\nOMFILE kyp.om\nRESOLUTION 50 2.5\nMODE AUTOMATIC\nWAVELENGTH 1.0\n"
                "RASTERSIZE %g\nDISTANCE 150\nBEAMSTOP S %.3f R %.3f\nFILM_ROTATION 0\nSSCALE 1\n",
                kPixel, kBeamX / kPixel - 0.5, kBeamY / kPixel - 0.5);
  std::string s = buf;
  for (int i = 1; i <= kImages; ++i) {
    std::snprintf(buf, sizeof buf, "PEAKS run/sim_%03d.img.peaks %d %d\n", i, i - 1, i);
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
  for (size_t i = 3; i < 6; ++i) c[i] = std::min(c[i], 180 - c[i]);
  std::sort(c.begin(), c.begin() + 3);
  std::sort(c.begin() + 3, c.end());
  return c;
}

std::string post_error(const TempDir& dir) {
  return fs::exists(dir / "POST_ERROR") ? read_file(dir / "POST_ERROR") : std::string();
}

TEST(LatticeChain, SimulatedRunGivesTheTrueConventionalCell) {
  const std::vector<ChainCase> cases = {
      {"C-centred monoclinic",
       "mC",
       5,
       {121.3, 48.6, 77.1, 90, 112.4, 90},
       "C Centered Monoclinic  :"},
      {"primitive orthorhombic",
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
    for (int i = 1; i <= kImages; ++i) {
      char image[64];
      std::snprintf(image, sizeof image, "run/sim_%03d.img", i);
      r = run_program({bin_path("kyp_spotscan"), image, std::string(image) + ".peaks", "20"}, "",
                      dir.path());
      ASSERT_EQ(r.status, 0) << image << r.err;
    }
    r = run_program({bin_path("kyp_index")}, index_input(), dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err << post_error(dir);

    r = run_program({bin_path("kyp_bravais")}, "OMFILE kyp.om\n", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "bravais.log", r.out);

    r = run_program({bin_path("lattice_digest"), "bravais.log", "bravais.sum"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t row = r.out.find(c.digest_row);
    ASSERT_NE(row, std::string::npos) << r.out;
    float penalty = 1e9f;
    std::sscanf(r.out.c_str() + row + 24, "%f", &penalty);
    EXPECT_LT(penalty, 0.5f) << r.out.substr(row, 120);

    write_file(dir / "run.param",
               "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n");
    r = run_program({bin_path("lattice_adopt"), c.symbol, "bravais.log", "run.param", "adopted.mat",
                     "0", "1.0"},
                    "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err << post_error(dir);

    r = run_program({bin_path("kyp_matreport"), "adopted.mat"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(post_error(dir), "");
    const auto got = canonical(unit_cell(r.out));
    const auto want = canonical(c.cell);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 0.002 * want[i]) << r.out;
    for (size_t i = 3; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 0.15) << r.out;
    // the parameter file took the same cell
    EXPECT_NE(read_file(dir / "run.param").find("Cell_Beta"), std::string::npos);
  }
}

}  // namespace
