// The scorer (tools/score_run.py) on a run whose answers are known: a truth
// file, an MTZ file of ravelt's columns and kyp_merge's outputs written by
// score_case.py with gemmi from the truth plus noise of known sigma (sigmas
// written off by known factors, planted scale and B per image, partial sets
// made defective in known ways, merged intensities with known errors,
// refined factors and cell with known errors). Every figure the scorer
// prints as a key must come out as score_case.py computes it from its
// definition.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "known_keys.hpp"
#include "test_support.hpp"

namespace {

const std::string kSource = SUITE_SOURCE_DIR;
// the start of a script that rewrites the known case's MTZ file
const std::string kReadRun =
    "import gemmi, numpy\n"
    "m = gemmi.read_mtz_file('run.mtz')\n"
    "d = numpy.array(m, copy=True)\n";

// Writes the known case into dir, then runs `script` (Python, after kReadRun)
// there to write a rewritten MTZ file of it, when one is given.
::testing::AssertionResult write_case(const suite_test::TempDir& dir, const std::string& script = "") {
  auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tests/tools/score_case.py"}, "", dir.path());
  if (r.status != 0) return ::testing::AssertionFailure() << "score_case.py: " << r.err;
  if (script.empty()) return ::testing::AssertionSuccess();
  r = suite_test::run_program({SUITE_PYTHON, "-c", kReadRun + script}, "", dir.path());
  if (r.status != 0) return ::testing::AssertionFailure() << "rewriting run.mtz: " << r.err;
  return ::testing::AssertionSuccess();
}

// The scorer on `mtz` against the case's truth, its keys written to `keys`.
suite_test::RunResult score(const suite_test::TempDir& dir, const std::string& mtz, const std::string& keys) {
  return suite_test::run_program({SUITE_PYTHON, kSource + "/tools/score_run.py", mtz, "truth.txt", "--keys", keys}, "",
                                 dir.path());
}

TEST(ScoreRun, FiguresOfAKnownRunAsComputedFromTheirDefinitions) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run case");
  ASSERT_TRUE(write_case(dir));
  const auto r = suite_test::run_program({SUITE_PYTHON, kSource + "/tools/score_run.py", "run.mtz", "truth.txt", "--merged",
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
  ASSERT_TRUE(write_case(dir));
  auto plain = score(dir, "run.mtz", "plain.keys");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("the file's indices are"), std::string::npos);
  // the file's indices from the truth's (h k l), its cell, and what the
  // scorer must say: a twin operation of the cubic lattice, and a change to
  // a basis of the same lattice that no twin operation gives (b along a + b:
  // the cell 56.57 40 40 90 90 135, as an indexing may choose where the
  // truth's cell is not the reduced one)
  // (the refined cells are then held against the truth's cell in the
  // file's basis, which a twin operation leaves as it is)
  struct Case {
    const char* name, *hkl, *cell, *says, *truth_cell;
  };
  for (const Case c : {Case{"twin", "k, h, -l", "", "under y,x,-z (an indexing ambiguity", nullptr},
                       Case{"basis", "h - k, k, l", "m.cell = gemmi.UnitCell(40 * 2 ** 0.5, 40, 40, 90, 90, 135)\n",
                            "under h+k,k,l (another basis of the lattice",
                            "the truth's cell in the file's basis: 56.5685 40.0000 40.0000 90.0000 90.0000 135.0000"}}) {
    std::string reindex = kReadRun;
    reindex += "h, k, l = d[:, 0].copy(), d[:, 1].copy(), d[:, 2].copy()\nd[:, 0], d[:, 1], d[:, 2] = ";
    reindex += std::string(c.hkl) + "\nm.set_data(d)\n" + c.cell + "m.write_to_file('" + c.name + ".mtz')\n";
    auto r = suite_test::run_program({SUITE_PYTHON, "-c", reindex}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = score(dir, std::string(c.name) + ".mtz", std::string(c.name) + ".keys");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("the file's indices are the truth's ") + c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the truth's cell in the file's basis") != std::string::npos, c.truth_cell != nullptr);
    if (c.truth_cell) {
      EXPECT_NE(r.out.find(c.truth_cell), std::string::npos) << r.out;
    }
    const auto a = "\n" + suite_test::read_file(dir / "plain.keys"),
               b = "\n" + suite_test::read_file(dir / (std::string(c.name) + ".keys"));
    for (const char* key : {"merged ", "observations ", "cc_prf ", "cc_sum ", "unmatched "}) {
      const auto line = [&](const std::string& s) {
        const auto at = s.find(std::string("\n") + key);
        return at == std::string::npos ? std::string() : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
      };
      EXPECT_FALSE(line(a).empty()) << key;
      EXPECT_EQ(line(a), line(b)) << c.name << " " << key;
    }
  }
}

// A run with few reflections that match the truth (here the known case
// cut to its first 20 reflections): the shells shrink so that each keeps
// three or more, and every figure is still written.
TEST(ScoreRun, FewMergedReflectionsTakeFewerShells) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run few");
  ASSERT_TRUE(write_case(dir,
                         "keys = []\n"
                         "for row in d:\n"
                         "    k = tuple(int(x) for x in row[:3])\n"
                         "    if k not in keys and len(keys) < 20: keys.append(k)\n"
                         "m.set_data(d[[tuple(int(x) for x in row[:3]) in keys for row in d]])\n"
                         "m.write_to_file('few.mtz')\n"));
  const auto r = score(dir, "few.mtz", "few.keys");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("resolution shells instead of 10"), std::string::npos) << r.out;
  const auto k = suite_test::read_keys(suite_test::read_file(dir / "few.keys"));
  ASSERT_GT(k.count("merged"), 0u);
  EXPECT_GE(k.at("merged"), 10);
  EXPECT_LT(k.at("merged"), 30);
  EXPECT_GT(k.count("cc_prf_outer"), 0u);
}

// A row must lie where its truth record's spot is: a mate the renderer left
// out (near the spindle) crossing within the phi tolerance of a recorded mate
// is not that mate. The known case with detector positions (every truth spot
// at pixel 100, 100), plus 200 empty fully recorded rows of small sigma at
// the phi of a recorded reflection but 300 pixels away: the scorer leaves
// them unmatched and scores the rest as before.
TEST(ScoreRun, ARowAwayFromItsTruthSpotIsNotMatched) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run position");
  ASSERT_TRUE(write_case(dir,
                         "for label in ('XDET', 'YDET'): m.add_column(label, 'R')\n"
                         "d = numpy.hstack([d, numpy.full((len(d), 2), 100.5)])\n"
                         "m.set_data(d)\n"
                         "m.write_to_file('placed.mtz')\n"
                         "lab = [c.label for c in m.columns]\n"
                         "fulls = d[d[:, lab.index('MPART')] == 0][:200].copy()\n"
                         "for c, v in (('I', 0.5), ('SIGI', 1.0), ('IPR', 0.5), ('SIGIPR', 1.0), ('XDET', 400.5)):\n"
                         "    fulls[:, lab.index(c)] = v\n"
                         "m.set_data(numpy.vstack([d, fulls]))\n"
                         "m.write_to_file('mates.mtz')\n"));
  std::map<std::string, double> keys[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "placed" : "mates";
    const auto r = score(dir, name + ".mtz", name + ".keys");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    keys[i] = suite_test::read_keys(suite_test::read_file(dir / (name + ".keys")));
  }
  for (const char* key : {"unmatched", "merged", "cc_prf", "cc_sum"}) ASSERT_GT(keys[1].count(key), 0u) << key;
  EXPECT_EQ(keys[1].at("unmatched"), keys[0].at("unmatched") + 200);
  EXPECT_EQ(keys[1].at("merged"), keys[0].at("merged"));
  EXPECT_DOUBLE_EQ(keys[1].at("cc_prf"), keys[0].at("cc_prf"));
  EXPECT_DOUBLE_EQ(keys[1].at("cc_sum"), keys[0].at("cc_sum"));
}

TEST(ScoreRun, AMissingFileIsNamed) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi";
  suite_test::TempDir dir("score run missing");
  ASSERT_TRUE(write_case(dir));
  const auto r = suite_test::run_program(
      {SUITE_PYTHON, kSource + "/tools/score_run.py", "run.mtz", "truth.txt", "--merged", "no such.hkl"}, "",
      dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("score_run.py: cannot read no such.hkl"), std::string::npos) << r.err;
}

}  // namespace
