// ravelt's partial sets on a small physically rendered run, read back by an
// independent reader: tools/check_partsets.py (gemmi) groups the MTZ rows
// by reflection and consecutive batches and checks every set (all parts
// present, MPART = 100 n + i numbered alike on every image, a missing part
// only where ravelt's log names why). The run starts at half the mosaic
// spread, so that the post-refinement widens the rocking curves while the
// images are measured (the codes of each image's prediction then disagree
// on how many images a reflection spans), and its strongest spots overload.
// The checker itself is shown to find each kind of fault on a file written
// here with gemmi.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

const std::string kPython = SUITE_PYTHON;
const std::string kChecker = std::string(SUITE_SOURCE_DIR) + "/tools/check_partsets.py";

TEST(RenderPartialSets, EveryPartialSetOfTheRunIsWholeOrItsMissingPartNamed) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: the checker needs it";
  suite_test::TempDir dir("render partsets");
  suite_test::write_file(dir / "keys.txt", "MOSAIC 0.2\nOVERLOAD CUTOFF 29000\n");
  const auto work = dir / "work dir";
  auto r = suite_test::run_program(
      {"/bin/bash", std::string(SUITE_SOURCE_DIR) + "/scripts/render-score", "--scaling", "none", "--keywords",
       (dir / "keys.txt").string(),
       std::string(SUITE_SOURCE_DIR) + "/tests/integration/render_partsets.rp", work.string()},
      "", dir.path(), {std::string("KYP_BIN=") + SUITE_BIN_DIR});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  ASSERT_NE(r.out.find("ravelt: exit status 0"), std::string::npos) << suite_test::tail_of(r.out);
  r = suite_test::run_program({kPython, kChecker, "ravelt.mtz", "--log", "ravelt.log", "--list", "20", "--keys",
                               "sets.keys"},
                              "", work);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(work / "sets.keys"));
  EXPECT_EQ(k["faulty"], 0) << r.out;
  EXPECT_EQ(k["doubled"], 0) << r.out;
  // most reflections of the run are partials over two images or more
  EXPECT_GT(k["sets"], 3000) << r.out;
  EXPECT_GT(k["whole"], 0.95 * k["sets"]) << r.out;
  // the overloaded parts leave sets incomplete, each named in the log
  EXPECT_GT(k["explained"], 10) << r.out;
  const std::string log = suite_test::read_file(work / "ravelt.log");
  EXPECT_NE(log.find("overloaded on batch"), std::string::npos);
}

TEST(RenderPartialSets, TheCheckerFindsEveryKindOfFault) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: the checker needs it";
  suite_test::TempDir dir("partsets checker");
  // batches 1-6 (no batch headers: the checker takes the batches of the
  // rows); reflections (h 0 0) with their (batch, MPART) rows
  const std::string script = R"(
import gemmi, numpy, sys
m = gemmi.Mtz(with_base=True)
m.spacegroup = gemmi.find_spacegroup_by_name('P 1')
m.set_cell_for_all(gemmi.UnitCell(50, 60, 70, 90, 90, 90))
m.add_dataset('x')
for label, t in (('M/ISYM', 'Y'), ('BATCH', 'B'), ('I', 'J'), ('SIGI', 'Q'), ('MPART', 'R')):
    m.add_column(label, t)
sets = {
    1: [(1, 301), (2, 302), (3, 303)],  # whole
    2: [(1, 202), (2, 0)],              # began before the first batch, then a full
    3: [(2, 301), (4, 303)],            # a middle part missing
    4: [(2, 301), (3, 302), (4, 202)],  # numbered inconsistently
    5: [(3, 401), (4, 402)],            # the last parts missing
    6: [(5, 202), (6, 303)],            # the first part missing, inconsistent
    7: [(5, 201), (6, 202)],            # whole
    8: [(4, 301), (5, 303)],            # out of step
}
rows = []
for h, parts in sets.items():
    for b, mp in parts:
        rows.append([h, 0, 0, 1 + (256 if mp > 10 else 0), b, 100.0, 10.0, mp])
m.set_data(numpy.array(rows, dtype=numpy.float32))
m.write_to_file(sys.argv[1])
)";
  suite_test::write_file(dir / "make.py", script);
  auto r = suite_test::run_program({kPython, "make.py", "sets.mtz"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = suite_test::run_program({kPython, kChecker, "sets.mtz", "--keys", "k.txt"}, "", dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "k.txt"));
  EXPECT_EQ(k["whole"], 3) << r.out;  // 1, 2 (its part before the run) and 7
  EXPECT_EQ(k["middle_missing"], 1) << r.out;
  EXPECT_EQ(k["last_missing"], 1) << r.out;
  EXPECT_EQ(k["inconsistent"], 3) << r.out;  // 4, 6 and 8
  EXPECT_EQ(k["faulty"], 5) << r.out;
  // the log's reason for the missing middle part of (3 0 0) explains that set
  suite_test::write_file(dir / "run.log",
                         " Partial set incomplete:    3   0   0 part 2 of 3 overloaded on batch 3\n");
  r = suite_test::run_program({kPython, kChecker, "sets.mtz", "--log", "run.log", "--keys", "k.txt"}, "",
                              dir.path());
  k = suite_test::read_keys(suite_test::read_file(dir / "k.txt"));
  EXPECT_EQ(k["explained"], 1) << r.out;
  EXPECT_EQ(k["faulty"], 4) << r.out;
}

}  // namespace
