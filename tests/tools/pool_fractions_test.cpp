// tools/pool_fractions.py, which compares the fractions ravelt's
// post-refinement pooled (DEBUG POST) with a rendered run's truth, on a case
// whose answers are known: pool_case.py writes a truth file and the log
// lines of two-image partials whose tail parts it made low by known shares,
// different for the reflections entering and leaving the sphere, with the
// indices in another setting, planted scale and B, a gain and one pair
// pooled twice; every figure must come out as pool_case.py computes it from
// its definition.
#include <gtest/gtest.h>

#include <string>

#include "known_keys.hpp"
#include "test_support.hpp"

namespace {

const std::string kSource = SUITE_SOURCE_DIR;

TEST(PoolFractions, EnteringAndLeavingFractionsAndTailPartsOfAKnownPool) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("pool fractions case");
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/pool_case.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = suite_test::run_program(
      {SUITE_PYTHON, kSource + "/tools/pool_fractions.py", "ravelt.log", "truth.txt", "--keys", "got.keys"}, "",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(suite_test::expect_known_keys(dir / "got.keys", dir / "expected.keys"), 15);
}

TEST(PoolFractions, ALogWithoutPooledFractionsIsNamed) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("pool fractions empty");
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/pool_case.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  suite_test::write_file(dir / "plain.log", " Integrating Image 1\n");
  r = suite_test::run_program({SUITE_PYTHON, kSource + "/tools/pool_fractions.py", "plain.log", "truth.txt"}, "",
                              dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no POSTREFL partial lines in plain.log"), std::string::npos) << r.err;
}

}  // namespace
