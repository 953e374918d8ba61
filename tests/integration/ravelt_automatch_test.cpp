// The automatic matching of ravelt (AUTOMATCH) on a simulated run of a
// 120 x 120 x 80 A crystal (three 1-degree images of 2048 x 2048 pixels):
//  - started with missetting angles 0.3 degrees off about Y and Z and the
//    beam 0.2 mm off, the matching at 6 A and again at 3 A prints its step
//    tables and comes back to the true angles; the run then integrates as
//    well as one started from the truth;
//  - with MOSAIC and NOREFINE it steps the beam divergence instead, prints
//    its tables and integrates nothing (the block ends there);
//  - a final residual of the central refinement over its limit abandons
//    the block in batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "large_cell.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

using suite_test::bin_path;
using suite_test::run_program;
using suite_test::TempDir;

const std::string kPython = SUITE_PYTHON;

// Three images of the large cell.
kyp::sim::SimulationParams large_cell() {
  kyp::sim::SimulationParams p = large_cell::params();
  p.n_images = 3;
  return p;
}

class RaveltAutomatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("ravelt_automatch");
    const kyp::sim::Truth t =
        kyp::sim::simulate_run(large_cell(), dir_->path() / "run", "sim_###.img");
    made_ = suite_test::write_truth_matrix((dir_->path() / "truth.mat").string(), t);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override { ASSERT_TRUE(made_); }

  // ravelt's input: `extra` lines before PROCESS, the beam `dbeam` mm off
  // along both axes (BEAM X slow, Y fast; ravelt's origin half a pixel
  // outside the first pixel, X on the reversed slow axis).
  static std::string input(const std::string& extra, double dbeam) {
    const kyp::sim::SimulationParams p = large_cell();
    char beam[64];
    std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", p.beam_y_mm - p.pixel_size / 2 + dbeam,
                  p.beam_x_mm + p.pixel_size / 2 + dbeam);
    return std::string(
               "TITLE large cell\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
               "MATRIX truth.mat\nSYMMETRY 89\nMOSAIC 0.1\nDIVERGENCE 0.05 0.05\nWAVELENGTH 1.0\n"
               "DISTANCE 150\n") +
           beam +
           "RASTER 11 11 2 2 2\nSEPARATION 1.0 1.0\nPOLARISATION PINHOLE\nHKLOUT large.mtz\n" +
           "GENFILE large.gen\n" + extra + "PROCESS 1 TO 3 ADD 100\nRUN\nEND\n";
  }

  // "key value" lines of the comparison of the MTZ file with the truth.
  static std::map<std::string, std::string> compare() {
    const auto r =
        run_program({kPython, std::string(SUITE_SOURCE_DIR) + "/tests/integration/mtz_vs_truth.py",
                     "large.mtz", "run/truth.txt"},
                    "", dir_->path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> v;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (const auto sp = line.find(' '); sp != std::string::npos)
        v[line.substr(0, sp)] = line.substr(sp + 1);
    return v;
  }

  static std::unique_ptr<TempDir> dir_;
  static bool made_;
};

std::unique_ptr<TempDir> RaveltAutomatch::dir_;
bool RaveltAutomatch::made_ = false;

// The three numbers after `label` following the last `heading`.
std::vector<double> angles_after(const std::string& log, const std::string& heading,
                                 const std::string& label) {
  std::vector<double> v;
  const auto h = log.rfind(heading);
  if (h == std::string::npos) return v;
  const auto at = log.find(label, h);
  if (at == std::string::npos) return v;
  std::istringstream in(log.substr(at + label.size(), 80));
  for (double x = 0; v.size() < 3 && in >> x;) v.push_back(x);
  return v;
}

TEST_F(RaveltAutomatch, FindsTheOrientationAndIntegratesAsFromTheTruth) {
  const auto r =
      run_program({bin_path("ravelt")}, input("MISSET 0 0.3 0.3\nAUTOMATCH RESOLUTION 6 3\n", 0.2),
                  dir_->path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string& log = r.out;
  for (const char* text :
       {" Refining PSIZ with stepsize  0.2500 Degrees",
        " Refining PSIY with stepsize  0.0625 Degrees",
        " Step number        -4    -3    -2    -1     0     1     2     3     4",
        " No gained/lost ", " Total intensity", " SD of intensity", " Optimum step number is",
        " Repeat orientation refinement with resolution extended to  3.00 Angstroms"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  // the first matching moves both angles by more than allowed: once more from there
  EXPECT_NE(log.find(" Repeat refinement using new orientation"), std::string::npos);
  const auto phi = angles_after(log, " FINAL Refined Missetting angles", " in PHI");
  ASSERT_EQ(phi.size(), 3u) << suite_test::tail_of(log);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(phi[static_cast<std::size_t>(k)], 0.0, 0.03) << "angle " << k;
  // the central refinement found the beam: the camera constants are the offset
  EXPECT_NE(log.find("  CCX:    -0.20   CCY:    -0.20"), std::string::npos);
  if (kPython.empty()) return;
  auto matched = compare();
  const auto truth = run_program({bin_path("ravelt")}, input("", 0.0), dir_->path());
  ASSERT_EQ(truth.status, 0) << suite_test::tail_of(truth.out);
  auto from_truth = compare();
  EXPECT_GE(std::atof(matched["cc_i"].c_str()), 0.999);
  EXPECT_GE(std::atof(matched["cc_i"].c_str()), std::atof(from_truth["cc_i"].c_str()) - 2e-4);
  EXPECT_NEAR(std::atof(matched["fulls"].c_str()), std::atof(from_truth["fulls"].c_str()),
              0.02 * std::atof(from_truth["fulls"].c_str()));
}

TEST_F(RaveltAutomatch, TheDivergenceScanOnlyReports) {
  const auto r = run_program({bin_path("ravelt")}, input("AUTOMATCH NOREFINE MOSAIC 0.4\n", 0.0),
                             dir_->path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find(" Beam divergence refinement"), std::string::npos);
  EXPECT_NE(r.out.find(" Divergence      0.000 0.050 0.100 0.150 0.200 0.250 0.300 0.350 0.400"),
            std::string::npos)
      << suite_test::tail_of(r.out);
  EXPECT_EQ(r.out.find(" Optimum step number is"), std::string::npos);
  EXPECT_EQ(r.out.find(" FINAL Refined Missetting angles"), std::string::npos);
  // the block ends with the matching: no image is integrated
  EXPECT_EQ(r.out.find(" Integrating Image"), std::string::npos);
  EXPECT_EQ(r.out.find("Reflections written to scratch file for integration"), std::string::npos);
  // a scan that only reports is not a run that failed to write
  EXPECT_EQ(r.out.find("No reflection has been written by this run"), std::string::npos);
}

TEST_F(RaveltAutomatch, AFinalResidualOverItsLimitAbandonsTheBlock) {
  // in batch there is no question: the matching gives up, nothing is
  // integrated, and a run that wrote no reflection is a failure
  const auto r = run_program({bin_path("ravelt")}, input("AUTOMATCH RESIDUAL 0.001\n", 0.0), dir_->path());
  ASSERT_EQ(r.status, 1) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find("No reflection has been written by this run"), std::string::npos);
  EXPECT_NE(r.out.find(" Residual following refinement is greater than   0.00 (subkeyword RESID on AUTO)\n"
                       " Processing abandoned"),
            std::string::npos)
      << suite_test::tail_of(r.out);
  EXPECT_EQ(r.out.find(" Refining PSIZ"), std::string::npos);
  EXPECT_EQ(r.out.find(" Integrating Image"), std::string::npos);
}

}  // namespace
