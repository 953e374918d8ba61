// The scorer (tools/score_run.py) on a run whose answers are known: a truth
// file, an MTZ file of ravelt's columns and kyp_merge's outputs written by
// score_case.py with gemmi from the truth plus noise of known sigma (sigmas
// written off by known factors, planted scale and B per image, partial sets
// made defective in known ways, merged intensities with known errors,
// refined factors and cell with known errors). Every figure the scorer
// prints as a key must come out as score_case.py computes it from its
// definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

const std::string kSource = SUITE_SOURCE_DIR;

std::map<std::string, double> read_keys(const std::string& text) {
  std::map<std::string, double> v;
  std::istringstream in(text);
  std::string key, value;
  while (in >> key >> value) v[key] = std::strtod(value.c_str(), nullptr);
  return v;
}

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
  const std::map<std::string, double> got = read_keys(suite_test::read_file(dir / "got.keys"));
  std::istringstream want(suite_test::read_file(dir / "expected.keys"));
  int checked = 0;
  for (std::string key; want >> key;) {
    double value = 0, tol = 0;
    want >> value >> tol;
    const auto it = got.find(key);
    ASSERT_NE(it, got.end()) << key;
    EXPECT_NEAR(it->second, value, tol) << key;
    ++checked;
  }
  EXPECT_GT(checked, 30);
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
