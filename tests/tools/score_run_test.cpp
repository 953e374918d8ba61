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

// The same run with the file's indices in another setting of its lattice
// (an indexing ambiguity: the known case's cell is cubic in P 1): the scorer
// finds the operation, says so, and scores it as the run written in the
// truth's setting.
TEST(ScoreRun, AnotherSettingOfTheLatticeIsFoundAndScoredAlike) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run setting");
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/score_case.py"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reindex =
      "import gemmi, numpy\n"
      "m = gemmi.read_mtz_file('run.mtz')\n"
      "d = numpy.array(m, copy=True)\n"
      "h, k, l = d[:, 0].copy(), d[:, 1].copy(), d[:, 2].copy()\n"
      "d[:, 0], d[:, 1], d[:, 2] = k, h, -l\n"
      "m.set_data(d)\n"
      "m.write_to_file('reindexed.mtz')\n";
  r = suite_test::run_program({SUITE_PYTHON, "-c", reindex}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto plain = suite_test::run_program(
      {SUITE_PYTHON, kSource + "/tools/score_run.py", "run.mtz", "truth.txt", "--keys", "plain.keys"}, "", dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("indexing ambiguity"), std::string::npos);
  r = suite_test::run_program(
      {SUITE_PYTHON, kSource + "/tools/score_run.py", "reindexed.mtz", "truth.txt", "--keys", "other.keys"}, "",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the file's indices are the truth's under y,x,-z"), std::string::npos) << r.out;
  const auto a = "\n" + suite_test::read_file(dir / "plain.keys"), b = "\n" + suite_test::read_file(dir / "other.keys");
  for (const char* key : {"merged ", "observations ", "cc_prf ", "cc_sum ", "unmatched "}) {
    const auto line = [&](const std::string& s) {
      const auto at = s.find(std::string("\n") + key);
      return at == std::string::npos ? std::string() : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
    };
    EXPECT_FALSE(line(a).empty()) << key;
    EXPECT_EQ(line(a), line(b)) << key;
  }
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
