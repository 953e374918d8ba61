// The main job end to end on the simulated example run:
//   simulate_run -> kyp_spotscan -> kyp_index -> kyp_bravais -> lattice_adopt
//   -> ravelt (MATRIX adopted.mat, PROCESS 1 TO 10 ADD 100) -> MTZ file,
// read back by gemmi and compared with the simulator's truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

const std::string kPython = SUITE_PYTHON;
constexpr double kPixel = 0.15;
constexpr double kBeamFast = 77.1, kBeamSlow = 76.5;  // mm from the outer corner (examples/run.sim)

// The example run indexed and its tetragonal lattice adopted into adopted.mat.
void make_indexed_run(const TempDir& dir) {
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
    r = run_program({bin_path("kyp_spotscan"), image, std::string(image) + ".peaks", "20"}, "",
                    dir.path());
    ASSERT_EQ(r.status, 0) << image << r.err;
    std::snprintf(buf, sizeof buf, "PEAKS %s.peaks %d %d\n", image, i - 1, i);
    index += buf;
  }
  r = run_program({bin_path("kyp_index")}, index, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_program({bin_path("kyp_bravais")}, "OMFILE kyp.om\n", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "bravais.log", r.out);
  write_file(dir / "run.param",
             "Cell_A 1\nCell_B 1\nCell_C 1\nCell_Alpha 90\nCell_Beta 90\nCell_Gamma 90\n");
  r = run_program({bin_path("lattice_adopt"), "tP", "bravais.log", "run.param", "adopted.mat", "0",
                   "1.0"},
                  "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string ravelt_input() {
  char buf[128];
  std::snprintf(buf, sizeof buf, "BEAM %.3f %.3f\n", kBeamSlow, kBeamFast);
  return std::string("TITLE simulated example run\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
                     "MATRIX adopted.mat\nSYMMETRY 96\nMOSAIC 0.3\nWAVELENGTH 1.0\nDISTANCE 150\n") +
         buf +
         "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nPOLARISATION PINHOLE\nHKLOUT example.mtz\n"
         "GENFILE example.gen\nPROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
}

// "key value" lines of the comparison script.
std::map<std::string, std::string> compare(const TempDir& dir) {
  const auto r = run_program({kPython, std::string(SUITE_SOURCE_DIR) + "/tests/integration/mtz_vs_truth.py",
                              "example.mtz", "run/truth.txt"},
                             "", dir.path());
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

bool leftover_part_files(const TempDir& dir) {
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".part") != std::string::npos) return true;
  return false;
}

TEST(RaveltRun, IntegratesTheExampleRunIntoAnMtzFileThatMatchesTheTruth) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_run");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0) << r.err;
  ASSERT_TRUE(fs::exists(dir / "example.mtz"));
  EXPECT_FALSE(leftover_part_files(dir));
  EXPECT_NE(r.out.find("Reflections written to MTZ file with batch number   110"), std::string::npos);
  // the summary file: heading, then one line per image with its distance and counts
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find(" IMAGE   CCX   CCY  CCOM  DIST YSCALE"), std::string::npos) << sum;
  for (int image : {1, 10}) {
    char head[64];
    std::snprintf(head, sizeof head, "\n  %4d  0.00  0.00  0.00 150.0 1.000", image);
    const auto at = sum.find(head);
    ASSERT_NE(at, std::string::npos) << sum;
    int full = 0;
    std::sscanf(sum.c_str() + at + 1 + 72, "%d", &full);
    EXPECT_GT(full, 100) << sum.substr(at, 140);
  }
  auto v = compare(dir);
  EXPECT_EQ(v["types"], "HHHYBJQJQRRRRRRR");
  EXPECT_EQ(v["labels"], "H K L M/ISYM BATCH I SIGI IPR SIGIPR FRACTIONCALC XDET YDET ROT WIDTH LP MPART");
  EXPECT_EQ(v["batches"], "101 102 103 104 105 106 107 108 109 110");
  EXPECT_DOUBLE_EQ(std::atof(v["wavelength"].c_str()), 1.0);
  EXPECT_EQ(v["batch1_phi"], "0.0 1.0");
  EXPECT_DOUBLE_EQ(std::atof(v["batch1_wave"].c_str()), 1.0);
  EXPECT_NEAR(std::atof(v["batch1_dist"].c_str()), 150.0, 1e-3);
  EXPECT_EQ(v["batch1_axis"], "PHI");
  // fully recorded reflections against the truth
  EXPECT_GE(std::atoi(v["fulls"].c_str()), 400);
  EXPECT_GE(std::atof(v["cc_i"].c_str()), 0.99);
  EXPECT_GE(std::atof(v["cc_ipr"].c_str()), 0.99);
  EXPECT_NEAR(std::atof(v["median_lp_product"].c_str()), 1.0, 0.005);
  // the summation sigmas describe the errors against the truth (one count per
  // photon, GAIN 1.0, as the simulator writes them)
  EXPECT_GE(std::atof(v["sd_z"].c_str()), 0.7);
  EXPECT_LE(std::atof(v["sd_z"].c_str()), 1.5);
  // most rows are one reflection of the truth within half a degree of ROT
  // (the rest: indices recurring nearby, parts of wide partials)
  EXPECT_GT(std::atoi(v["matched"].c_str()), 2 * std::atoi(v["unmatched"].c_str()));
}

TEST(RaveltRun, MissingBoxOrImageIsAFatalStopThatStillLeavesAReadableMtzFile) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_missing");
  make_indexed_run(dir);
  if (HasFatalFailure()) return;
  // without RASTER the box cannot be set: the stop names both keywords
  std::string input = ravelt_input();
  input.erase(input.find("RASTER 13 13 3 2 2\n"), 19);
  auto box = run_program({bin_path("ravelt")}, input, dir.path());
  EXPECT_NE(box.status, 0);
  EXPECT_NE(box.out.find("(RASTER)"), std::string::npos) << box.out;
  EXPECT_NE(box.out.find("(SEPARATION)"), std::string::npos);
  fs::remove(dir / "run" / "sim_004.img");
  const auto r = run_program({bin_path("ravelt")}, ravelt_input(), dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(" ***** FATAL ERROR ***"), std::string::npos);
  EXPECT_NE(r.out.find("Image file not found, abandoning processing"), std::string::npos);
  ASSERT_TRUE(fs::exists(dir / "example.mtz"));
  EXPECT_FALSE(leftover_part_files(dir));
  auto v = compare(dir);
  EXPECT_EQ(v["batches"], "101 102 103");
}

}  // namespace
