// Lattice log digest: exact summary and choice-table formats from a
// synthetic log, the derived primitive rhombohedral cell, and the log of a
// real search read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bravais_goof.hpp"
#include "lattice_control.hpp"
#include "lattice_log.hpp"
#include "test_support.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

// What a test can set for one lattice character: the penalty and the cell as a, b, c, alpha, beta,
// gamma.
struct Block {
  float crit;
  std::array<float, 6> cell;
};

// A log in the search's print format: every character present, with the
// given blocks overriding a default of penalty 500 + n.
std::string synthetic_log(const std::map<int, Block>& special, int blocks = 44) {
  // a line longer than any the reader takes in one piece comes first
  std::string log = std::string(300, '=') + "\n" +
                    "Original Orientation Matrix:\n   0.01 0 0\n 0 0.01 0\n 0 0 0.01\n"
                    "unit cell   50.00    50.00    50.00  90.00  90.00  90.00\n"
                    " number of om generated: 48\nFinal Results:\n";
  char buf[256];
  for (int i = 0; i < blocks; ++i) {
    // Characters run from 1 to 44 and then start again, so a count of 45 gives a log with one
    // block too many whose last block is character 1 once more.
    const int n = i % 44 + 1;
    // The defaults differ by character, which shows where a table row came from: character 31 has
    // penalty 531 and a = 71. They are also far above the penalties the tests set, so an
    // overriding block wins its lattice type unless it is marked as having no solution.
    Block b{500.0f + static_cast<float>(n), {40.0f + static_cast<float>(n), 50, 60, 90, 95, 90}};
    if (auto it = special.find(n); it != special.end()) b = it->second;
    std::snprintf(buf, sizeof buf, "Lattice: %2d System: %s crit: %10.3f \n", n,
                  kyp::BRAVAIS_SYMBOLS[static_cast<size_t>(n)], static_cast<double>(b.crit));
    log += buf;
    // The matrix is the same in each block and does not follow the cell. The expected tables rest
    // on the penalty, cell and angle lines alone.
    log +=
        "   0.020000   0.000000   0.000000\n   0.000000   0.020000   0.000000\n"
        "   0.000000   0.000000   0.020000\n";
    std::snprintf(buf, sizeof buf, "unit cell %7.2f  %7.2f  %7.2f %6.2f %6.2f %6.2f\n",
                  static_cast<double>(b.cell[0]), static_cast<double>(b.cell[1]),
                  static_cast<double>(b.cell[2]), static_cast<double>(b.cell[3]),
                  static_cast<double>(b.cell[4]), static_cast<double>(b.cell[5]));
    log += buf;
    // Sixth and last line of a block, after the header, three matrix rows and the cell. These
    // angles return at the end of each summary line.
    log += "crystal rotx 1.500000 roty -2.250000 rotz 3.000000\n";
  }
  return log;
}

// Splits without the newlines; a final newline adds no empty entry, so the size is the number of
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(LatticeDigest, SummaryAndChoiceTableFormats) {
  TempDir dir("digest");
  // Each entry aims at one rule of the table. A penalty of 1.0e11 stands for no solution.
  // Characters 12 and 22 tie at 2.0, and the cell of 99s must not appear, so the first of equals
  // is kept. The axes of 1000 and 10000 test how long lengths fit their columns.
  const std::map<int, Block> special = {
      {3, {0.5f, {50.02f, 49.98f, 50.0f, 89.9f, 90.1f, 90.0f}}},   // cP
      {1, {1.0e11f, {10, 10, 10, 60, 60, 60}}},                    // cF: no solution
      {12, {2.0f, {65.0f, 65.2f, 102.9f, 90.0f, 90.0f, 120.0f}}},  // hP, tie with 22
      {22, {2.0f, {99.0f, 99.0f, 99.0f, 90.0f, 90.0f, 120.0f}}},
      {9, {1.25f, {50.0f, 50.0f, 120.0f, 90.0f, 90.0f, 120.0f}}},     // best hR
      {32, {3.0f, {1000.0f, 60.0f, 10000.0f, 90.0f, 90.0f, 90.0f}}},  // oP, long axes
  };
  write_file(dir / "bravais.log", synthetic_log(special));
  const auto res =
      run_program({bin_path("lattice_digest"), "bravais.log", "bravais.sum"}, "", dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  const auto sum = lines_of(read_file(dir / "bravais.sum"));
  ASSERT_EQ(sum.size(), 44u);  // never the derived rP record
  // Index 2 is character 3, as the summary follows the characters in order from 1. Here the
  // penalty has one decimal, while the table on standard output shows two.
  EXPECT_EQ(sum[2],
            "  3:      0.5 :    50.02    49.98    50.00    89.90  90.10  90.00      1.50   -2.25   "
            " 3.00");
  const std::string& t = res.out;
  // Searches the whole table for the text and prints both on failure, since a single wrong space
  // is enough to miss.
  auto has = [&](const std::string& s) {
    EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
  };
  // The second line is the cell after the cubic constraint: the three lengths become their mean,
  // (50.02 + 49.98 + 50.00) / 3 = 50.00, and the angles become 90.
  has("Primitive Cubic        :    0.50 :  50.02  49.98  50.00    89.90  90.10  90.00\n" +
      std::string(31, ' ') + " 50.00  50.00  50.00    90.00  90.00  90.00\n\n");
  has("F Centered Cubic       :         : NO Solution for this system.\n\n\n");
  has("Prim Trigonal/Hexagonal:    2.00 :  65.00  65.20 102.90    90.00  90.00 120.00\n" +
      std::string(31, ' ') + " 65.10  65.10 102.90    90.00  90.00 120.00\n\n");
  // Derived from the hexagonal cell of character 9: the edge is sqrt(50 * 50 / 3 + 120 * 120 / 9)
  // = 49.33, and the angle is 60.90 because two such edges span a side of 50. The penalty is
  // carried over from that block.
  has("Primitive Rhombohedral :    1.25 :  49.33  49.33  49.33    60.90  60.90  60.90\n");
  // Long axes give up decimals to stay within six characters: 1000.0 keeps one and 10000 none.
  has("Primitive Orthorhombic :    3.00 : 1000.0  60.00  10000    90.00  90.00  90.00\n");
  // the triclinic row's constrained line is its cell unchanged
  has("Primitive Triclinic    :  531.00 :  71.00  50.00  60.00    90.00  95.00  90.00\n" +
      std::string(31, ' ') + " 71.00  50.00  60.00    90.00  95.00  90.00\n\n");
}

TEST(LatticeDigest, ShortLogLeavesMissingTypesWithoutSolution) {
  TempDir dir("digestshort");
  write_file(dir / "bravais.log", synthetic_log({}, 1));  // character 1 only
  const auto res =
      run_program({bin_path("lattice_digest"), "bravais.log", "bravais.sum"}, "", dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  // The first newline is also the last character, so the summary holds exactly one line.
  EXPECT_EQ(read_file(dir / "bravais.sum").find('\n'), read_file(dir / "bravais.sum").size() - 1);
  for (const char* row : {"Primitive Rhombohedral :         : NO Solution",
                          "R Centered Hexagonal   :         : NO Solution",
                          "Primitive Triclinic    :         : NO Solution"})
    EXPECT_NE(res.out.find(row), std::string::npos) << row << "\n" << res.out;
  // The rhombohedral row is computed from another row's cell, so a log without that cell must not
  // let an undefined number reach the table.
  EXPECT_EQ(res.out.find("nan"), std::string::npos) << res.out;
}

TEST(LatticeDigest, BadInputFailsWithoutSummary) {
  TempDir dir("digestbad");
  // One block more than the 44 characters, which is enough to pass the limit.
  write_file(dir / "long.log", synthetic_log({}, 45));
  write_file(dir / "empty.log", "no blocks here\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"only_one"}, "usage: lattice_digest bravais.log bravais.sum"},
      {{"missing.log", "bravais.sum"}, "cannot open missing.log as bravais.log file"},
      {{"long.log", "bravais.sum"}, "limit MAX_LATTICE_BLOCKS exceeded"},
      {{"empty.log", "bravais.sum"}, "no \"Lattice:\" blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {bin_path("lattice_digest")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto res = run_program(argv, "", dir.path());
    EXPECT_NE(res.status, 0);
    EXPECT_NE(res.err.find(c.message), std::string::npos) << res.err;
    // The cases share one directory and none may create the summary, so a file left behind by one
    // would make the later ones fail too.
    EXPECT_FALSE(std::filesystem::exists(dir / "bravais.sum"));
  }
}

TEST(LatticeDigest, RhombohedralAnglesUseTheirOwnAxes) {
  // a cell whose three primitive axes differ: each angle needs its own lengths
  float hex[6] = {50, 54, 120, 90, 90, 120}, rh[6];
  kyp::rhombohedral_from_hexagonal(hex, rh);
  for (float angle : {rh[3], rh[4], rh[5]}) {
    EXPECT_GT(angle, 0.0f);
    EXPECT_LT(angle, 180.0f);
  }
  // alpha from the law of cosines on the third side R2 - R3 = H2, of length b
  const double k = 0.017453;
  // The side opposite alpha is the hexagonal b axis, so its square is 54 * 54 = 2916. Taking 50
  // instead would shift the angle by degrees, far beyond the tolerance of 0.01.
  const double side2 = 54.0 * 54.0;
  const double cos_alpha = (rh[1] * rh[1] + rh[2] * rh[2] - side2) / (2.0 * rh[1] * rh[2]);
  EXPECT_NEAR(rh[3], std::acos(cos_alpha) / k, 0.01);
}

TEST(LatticeDigest, ReadsTheLogOfARealSearch) {
  TempDir dir("digestreal");
  // primitive orthorhombic 40 x 50 x 60
  write_file(dir / "om.txt", "0.025 0 0\n0 0.02 0\n0 0 0.0166666667\n");
  const auto search = run_program({bin_path("kyp_bravais")}, "OMFILE om.txt\n", dir.path());
  ASSERT_EQ(search.status, 0) << search.err;
  // Seven lines come before the first block, then 44 blocks of six lines each, 271 in all. The
  // synthetic log above copies this block layout.
  EXPECT_EQ(lines_of(search.out).size(), 7u + 44u * 6u);
  write_file(dir / "bravais.log", search.out);
  const auto res =
      run_program({bin_path("lattice_digest"), "bravais.log", "bravais.sum"}, "", dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(lines_of(read_file(dir / "bravais.sum")).size(), 44u);
  EXPECT_NE(res.out.find(
                "Primitive Orthorhombic :    0.00 :  40.00  50.00  60.00    90.00  90.00  90.00"),
            std::string::npos)
      << res.out;
}

TEST(LatticeControl, KeywordsAndErrors) {
  struct Case {
    const char* input;
    int result;
    int mode;
    const char* omfile;
    const char* message;
  };
  // Keywords are accepted in either case, but the file name keeps its own. Mode is 0 for COMPARE
  // and 1 otherwise, including a bare MODE or none at all. Comment and blank lines are skipped,
  // error messages count lines from 1, and COMPARE without a matrix file is refused.
  const std::vector<Case> cases = {
      {"mode compare\nomfile Mat.OM\n", 1, 0, "Mat.OM", ""},
      {"# comment\n\nMODE\nOMFILE a.om\n", 1, 1, "a.om", ""},
      {"OMFILE a.om\nSPACEGROUP p1\n", 0, 1, "a.om",
       "Error in line 2 in the control input file: Keyword SPACEGROUP unknown\n"},
      {"MODE COMPARE\n", 0, 0, "", "ORIENTATIONMATRIX needed if MODE = COMPARE!!!\n"},
      {"OMFILE\n", 0, 1, "",
       "Error in line 1 in the control input file: No data after ORIENTATIONMATRIX keyword\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir("control");
    write_file(dir / "in", c.input);
    // A new object for each case, so the expected mode and file name cannot be left over from the
    // case before.
    kyp::lattice_control::LatticeControl control;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kyp::lattice_control::read_control((dir / "in").c_str(), control), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(control.mode, c.mode);
    EXPECT_EQ(control.omfile, c.omfile);
  }
  kyp::lattice_control::LatticeControl control;
  testing::internal::CaptureStdout();
  // A file that cannot be opened gives the same result 0 as a bad keyword, so only the printed
  // message tells them apart.
  EXPECT_EQ(kyp::lattice_control::read_control("no/such/file", control), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open no/such/file!! Exit\n");
}

}  // namespace
