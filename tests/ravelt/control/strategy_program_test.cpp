// The strategy as a user meets it: ravelt at a terminal (a pseudo-terminal
// the test opens) answers a STRATEGY request, prompts "STRATEGY => ", takes
// a range, analyses it and leaves; the prediction MTZ file it wrote is read
// back by python3-gemmi. A batch TESTGEN request runs the oscillation test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A tetragonal crystal on a MAR plate, c along the spindle.
constexpr const char* kCrystal =
    "SCANNER MAR\nSYMMETRY 96\nCELL 78 78 37\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 150 150\n"
    "DISTANCE 200\nWAVELENGTH 1.0\nRESOLUTION 3.0\n";

// The number that stands at the start of the line holding `key`.
long number_before(const std::string& l, const std::string& key) {
  const auto at = l.rfind(key);
  if (at == std::string::npos) return -1;
  const auto line = l.rfind('\n', at);
  return std::stol(l.substr(line == std::string::npos ? 0 : line + 1));
}

// The number after the last `key`.
long number_after(const std::string& l, const std::string& key) {
  const auto at = l.rfind(key);
  return at == std::string::npos ? -1 : std::stol(l.substr(at + key.size()));
}

}  // namespace

TEST(StrategyProgram, CommandLoopAtATerminal) {
  suite_test::TempDir dir("strategy_tty");
  const std::string input = std::string(kCrystal) +
                            "STRATEGY START 0 END 90\nRUN\n"
                            "STATS\nSTART 0 END 100\nSTART 0 END 30\nGO\nSTATS\nEXIT\nEND\n";
  std::string screen;
  const int st = suite_test::run_on_terminal(
      {suite_test::bin_path("ravelt"), "HKLOUT", (dir / "pred.mtz").string()}, dir.path(), {},
      input, screen);
  if (st < 0) GTEST_SKIP() << "no pseudo-terminal could be made";
  ASSERT_EQ(st, 0) << suite_test::tail_of(screen);
  // the terminal shows the prompt and the answers
  EXPECT_TRUE(has(screen, "STRATEGY => ")) << suite_test::tail_of(screen);
  EXPECT_TRUE(has(screen, "No reflections have been predicted !!"));
  EXPECT_TRUE(has(screen, "Cannot match this rotation range with any of the generated segments"));
  EXPECT_TRUE(has(screen, "% of the unique data."));
  // the log holds the same, with the full statistics of the 0-30 range
  ASSERT_TRUE(fs::exists(dir / "ravelt.lp"));
  const std::string lp = suite_test::read_file(dir / "ravelt.lp");
  EXPECT_TRUE(
      has(lp, " ===> START 0 END 30\n ===> GO\n Run number  1\n From phi=    0.0 to   30.0"))
      << suite_test::tail_of(lp);
  EXPECT_TRUE(has(lp, " UNIQUE DATA AS A FUNCTION OF ROTATION RANGE"));
  EXPECT_TRUE(has(lp,
                  " **** Restoring original cell parameters for TESTGEN option:\n"
                  "     78.000    78.000    37.000"));
  EXPECT_FALSE(has(lp, "NO \"RUN\" CARD GIVEN"));
  // the prediction file: every generated and unique record once
  const long generated = number_after(lp, "Total number of reflections");
  const long unique = number_before(lp, " reflections found within resolution limits");
  ASSERT_GT(generated, 0);
  ASSERT_GT(unique, 0);
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the MTZ read-back is not run";
  suite_test::write_file(dir / "read.py", R"(import sys, gemmi
m = gemmi.read_mtz_file(sys.argv[1])
a = m.array
kinds = sorted(set(int(b) for b in a[:, 3]))
gen = a[a[:, 3] == 9999]
print(' '.join(c.label + ':' + c.type for c in m.columns))
print(m.nreflections, (a[:, 3] == 9999).sum(), (a[:, 3] == -999).sum(), kinds,
      int(gen[:, 4].min()), int(gen[:, 4].max()), sorted(set(int(s) for s in gen[:, 5])),
      m.spacegroup.hm)
)");
  const auto r =
      suite_test::run_program({python, (dir / "read.py").string(), (dir / "pred.mtz").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "H:H K:H L:H BATCH:B PHI:R IC:I\n")) << r.out;
  EXPECT_TRUE(has(r.out, std::to_string(generated + unique) + " " + std::to_string(generated) +
                             " " + std::to_string(unique) + " [-999, 9999] 0 89 [1, 2] P 43 21 2"))
      << r.out;
}

TEST(StrategyProgram, TestgenRequestInBatch) {
  suite_test::TempDir dir("testgen_batch");
  const auto r = suite_test::run_program(
      {suite_test::bin_path("ravelt")},
      std::string(kCrystal) +
          "MOSAIC 0.3\nSEPARATION 0.6 0.6\nTESTGEN START 0 END 10 STEP 5 OVERLAP 5\nRUN\nEND\n",
      dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  EXPECT_TRUE(has(r.out, " TESTGEN OPTION\n")) << suite_test::tail_of(r.out);
  EXPECT_TRUE(
      has(r.out, " Suggested data collection stratgey for a maximum spot overlap of  5.0%"));
  EXPECT_TRUE(has(r.out, " Current values: Mosaic spread  0.30  Spot separation  0.60  0.60mm"));
}
