// The example job's run for the end-to-end tests (scripts/example): the
// simulated run indexed and its tetragonal lattice adopted, ravelt's input
// as the job gives it, and the comparison of an MTZ file with the truth.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace example_run {

inline const std::string kPython = SUITE_PYTHON;
inline constexpr double kPixel = 0.15;
inline constexpr double kBeamFast = 77.1, kBeamSlow = 76.5;  // mm from the outer corner (examples/run.sim)

// The example run indexed and its tetragonal lattice adopted into adopted.mat.
inline void make_indexed_run(const suite_test::TempDir& dir) {
  using suite_test::bin_path;
  using suite_test::run_program;
  auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "CELL 200\nOMFILE kyp.om\nRESOLUTION 50 2.5\nMODE AUTOMATIC\nWAVELENGTH 1.0\n"
                "RASTERSIZE %g\nDISTANCE 150\nBEAMSTOP S %.3f R %.3f\nFILM_ROTATION 0\nSSCALE 1\n",
                kPixel, kBeamFast / kPixel - 0.5, kBeamSlow / kPixel - 0.5);
  std::string index = buf;
  for (int i = 1; i <= 10; ++i) {
    char image[64];
    std::snprintf(image, sizeof image, "run/sim_%03d.img", i);
    r = run_program({bin_path("kyp_spotscan"), image, std::string(image) + ".peaks", "20"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << image << r.err;
    std::snprintf(buf, sizeof buf, "PEAKS %s.peaks %d %d\n", image, i - 1, i);
    index += buf;
  }
  r = run_program({bin_path("kyp_index")}, index, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_program({bin_path("kyp_bravais")}, "OMFILE kyp.om\n", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  suite_test::write_file(dir / "bravais.log", r.out);
  suite_test::write_file(dir / "run.param",
                         "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n");
  r = run_program({bin_path("lattice_adopt"), "tP", "bravais.log", "run.param", "adopted.mat", "0", "1.0"}, "",
                  dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

// ravelt's input of the example job. BEAM (X slow, Y fast) from the
// header's corner-based values: ravelt's origin lies half a pixel outside
// the first pixel, and X is measured on the reversed slow axis, so X is half
// a pixel less and Y half a pixel more; dx, dy (mm) and the distance put the
// input off the truth. The beam divergence is the one the run was exposed
// with (0.05 degrees both ways).
inline std::string ravelt_input(double dx = 0.0, double dy = 0.0, double distance = 150.0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "DISTANCE %.2f\nBEAM %.3f %.3f\n", distance, kBeamSlow - kPixel / 2 + dx,
                kBeamFast + kPixel / 2 + dy);
  return std::string("TITLE simulated example run\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
                     "MATRIX adopted.mat\nSYMMETRY 96\nMOSAIC 0.3\nDIVERGENCE 0.05 0.05\nWAVELENGTH 1.0\n") +
         buf +
         "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\nHKLOUT example.mtz\n"
         "GENFILE example.gen\nPROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
}

// "key value" lines of the comparison script (tests/integration/mtz_vs_truth.py).
inline std::map<std::string, std::string> compare(const suite_test::TempDir& dir,
                                                  const std::string& mtz = "example.mtz") {
  const auto r = suite_test::run_program(
      {kPython, std::string(SUITE_SOURCE_DIR) + "/tests/integration/mtz_vs_truth.py", mtz, "run/truth.txt"}, "",
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> v;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    if (sp != std::string::npos) v[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return v;
}

}  // namespace example_run
