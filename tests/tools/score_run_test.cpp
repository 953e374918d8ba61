// The scorer (tools/score_run.py) on a run whose answers are known: a truth
// file, an MTZ file of ravelt's columns and kyp_merge's outputs written by
// score_case.py with gemmi from the truth plus noise of known sigma (sigmas
// written off by known factors, planted scale and B per image, partial sets
// made defective in known ways, merged intensities with known errors,
// refined factors and cell with known errors). Every figure the scorer
// prints as a key must come out as score_case.py computes it from its
// definition.
#include <gtest/gtest.h>

#include <string>

#include "known_keys.hpp"
#include "test_support.hpp"

namespace {

const std::string kSource = SUITE_SOURCE_DIR;

TEST(ScoreRun, FiguresOfAKnownRunAsComputedFromTheirDefinitions) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run case");
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/score_case.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = suite_test::run_program({SUITE_PYTHON, kSource + "/tools/score_run.py", "run.mtz", "truth.txt", "--merged",
                               "merged.hkl", "--merge-log", "merge.log", "--unmerged", "non_merged.hkl", "--log",
                               "ravelt.log", "--keys", "got.keys"},
                              "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(suite_test::expect_known_keys(dir / "got.keys", dir / "expected.keys"), 30);
  // the report names each kind of defective partial set with an example, and
  // says the planted factors were divided out
  for (const char* text : {"a part missing", "parts of one set numbered with different n", "a part number twice",
                           "part numbers off the order of the batches", "a fully recorded row among the parts",
                           "the truth has", "planted per-image scale and B"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(ScoreRun, AMissingFileIsNamed) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run missing");
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/score_case.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = suite_test::run_program(
      {SUITE_PYTHON, kSource + "/tools/score_run.py", "run.mtz", "truth.txt", "--merged", "no such.hkl"}, "",
      dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("score_run.py: cannot read no such.hkl"), std::string::npos) << r.err;
}

}  // namespace
