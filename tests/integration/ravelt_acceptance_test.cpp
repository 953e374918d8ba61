// ravelt's batch integration of the example run, as a reader of its output
// sees it, and the run's exits:
//  - every batch header of the file (phi range, wavelength, distance, the
//    spindle's name) and the dataset's wavelength; the CCP4 library's own
//    reader (after the suite's header check) reads the same columns, rows
//    and batches as gemmi;
//  - a run the repeat limit aborts ends with a non-zero exit, leaving an
//    earlier MTZ file at its name as it was.
#include <gtest/gtest.h>

#include <ccp4/cmtzlib.h>
#include <ccp4/mtzdata.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "example_run.hpp"
#include "mtz_precheck.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

namespace fs = std::filesystem;
using example_run::kPython;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

std::string tail(const std::string& s, std::size_t n = 3000) { return s.substr(s.size() > n ? s.size() - n : 0); }

// The file as gemmi reads it: the dataset's wavelength, one line per batch
// (number, phi start and end, wavelength, distance, spindle name), the
// labels and types, then every row with each value exactly ("nan" missing).
struct GemmiView {
  double wavelength = 0;
  struct Batch {
    int number = 0;
    double phi0 = 0, phi1 = 0, wave = 0, dist = 0;
    std::string axis;
  };
  std::vector<Batch> batches;
  std::string labels, types;
  std::vector<std::vector<double>> rows;
};

GemmiView read_with_gemmi(const TempDir& dir, const std::string& mtz) {
  const char* script =
      "import sys, gemmi, numpy\n"
      "m = gemmi.read_mtz_file(sys.argv[1])\n"
      "print(repr(float(m.datasets[-1].wavelength)))\n"
      "print(len(m.batches))\n"
      "for b in m.batches:\n"
      "  print(b.number, repr(float(b.floats[36])), repr(float(b.floats[37])), repr(float(b.floats[86])),\n"
      "        repr(float(b.floats[111])), b.axes[0] if b.axes else '-')\n"
      "print(' '.join(c.label for c in m.columns))\n"
      "print(''.join(c.type for c in m.columns))\n"
      "for r in numpy.array(m, copy=False).tolist(): print(' '.join(repr(x) for x in r))\n";
  const auto r = run_program({kPython, "-c", script, mtz}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  GemmiView v;
  std::istringstream in(r.out);
  std::size_t nb = 0;
  in >> v.wavelength >> nb;
  for (std::size_t i = 0; i < nb; ++i) {
    GemmiView::Batch b;
    in >> b.number >> b.phi0 >> b.phi1 >> b.wave >> b.dist >> b.axis;
    v.batches.push_back(b);
  }
  in >> std::ws;
  std::getline(in, v.labels);
  std::getline(in, v.types);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<double> row;
    for (std::string x; w >> x;) row.push_back(x == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::stod(x));
    v.rows.push_back(row);
  }
  return v;
}

// The file opened by the CCP4 library's reader after the header check every
// MTZ reader of the suite makes; nullptr (with a failure) when refused.
CMtz::MTZ* open_with_library(const fs::path& file) {
  const std::string path = file.string();
  const std::string why = kyp::mtz_precheck(path);
  EXPECT_EQ(why, "") << path;
  if (!why.empty()) return nullptr;
  setenv("SYMINFO", SUITE_CCP4_DATA_DIR "/syminfo.lib", 0);
  CMtz::MTZ* mtz = CMtz::MtzGet(path.c_str(), 0);
  EXPECT_NE(mtz, nullptr) << path;
  return mtz;
}

TEST(RaveltAcceptance, EveryBatchHeaderAndTheLibrarysReadingOfTheExampleFile) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_accept_mtz");
  example_run::make_indexed_run(dir);
  if (HasFatalFailure()) return;
  const auto r = run_program({bin_path("ravelt")}, example_run::ravelt_input(), dir.path());
  ASSERT_EQ(r.status, 0) << tail(r.out) << r.err;
  const GemmiView g = read_with_gemmi(dir, "example.mtz");
  EXPECT_EQ(g.wavelength, 1.0);
  EXPECT_EQ(g.types, "HHHYBJQJQRRRRRRR");
  // batch = image + 100; image n is the rotation from n - 1 to n degrees
  ASSERT_EQ(g.batches.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const GemmiView::Batch& b = g.batches[static_cast<std::size_t>(i)];
    EXPECT_EQ(b.number, 101 + i);
    EXPECT_EQ(b.phi0, i) << b.number;
    EXPECT_EQ(b.phi1, i + 1) << b.number;
    EXPECT_EQ(b.wave, 1.0) << b.number;
    EXPECT_NEAR(b.dist, 150.0, 0.1) << b.number;
    EXPECT_EQ(b.axis, "PHI") << b.number;
  }
  ASSERT_GT(g.rows.size(), 5000u);

  // the library's reader
  CMtz::MTZ* mtz = open_with_library(dir / "example.mtz");
  ASSERT_NE(mtz, nullptr);
  const int ncol = mtz->ncol_read;
  std::vector<std::string> label(static_cast<std::size_t>(ncol)), type(static_cast<std::size_t>(ncol));
  double wavelength = 0;
  for (int x = 0; x < mtz->nxtal; ++x)
    for (int s = 0; s < mtz->xtal[x]->nset; ++s) {
      const CMtz::MTZSET* set = mtz->xtal[x]->set[s];
      if (set->ncol > 0) wavelength = set->wavelength;
      for (int c = 0; c < set->ncol; ++c) {
        const CMtz::MTZCOL* col = set->col[c];
        const int src = static_cast<int>(col->source);
        if (src < 1 || src > ncol) continue;
        label[static_cast<std::size_t>(src - 1)] = col->label;
        type[static_cast<std::size_t>(src - 1)] = col->type;
      }
    }
  std::string labels, types;
  for (int c = 0; c < ncol; ++c) {
    labels += (c ? " " : "") + label[static_cast<std::size_t>(c)];
    types += type[static_cast<std::size_t>(c)];
  }
  // the library shows the "/" of a label as "_"
  std::string gemmi_labels = g.labels;
  std::replace(gemmi_labels.begin(), gemmi_labels.end(), '/', '_');
  EXPECT_EQ(labels, gemmi_labels);
  EXPECT_EQ(types, g.types);
  EXPECT_EQ(wavelength, 1.0f);
  std::vector<int> numbers;
  std::size_t k = 0;
  for (const CMtz::MTZBAT* b = mtz->batch; b != nullptr; b = b->next, ++k) {
    numbers.push_back(b->num);
    if (k >= g.batches.size()) continue;
    EXPECT_EQ(b->phistt, static_cast<float>(g.batches[k].phi0)) << b->num;
    EXPECT_EQ(b->phiend, static_cast<float>(g.batches[k].phi1)) << b->num;
    EXPECT_EQ(b->alambd, static_cast<float>(g.batches[k].wave)) << b->num;
  }
  EXPECT_EQ(numbers, (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
  ASSERT_EQ(CMtz::MtzNref(mtz), static_cast<int>(g.rows.size()));
  std::vector<float> adata(static_cast<std::size_t>(ncol));
  std::vector<int> logmss(static_cast<std::size_t>(ncol));
  int differ = 0;
  for (std::size_t i = 0; i < g.rows.size(); ++i) {
    float resol = 0;
    ASSERT_EQ(CMtz::ccp4_lrrefl(mtz, &resol, adata.data(), logmss.data(), static_cast<int>(i) + 1), 0) << i;
    ASSERT_EQ(g.rows[i].size(), static_cast<std::size_t>(ncol)) << i;
    for (int c = 0; c < ncol; ++c) {
      const double want = g.rows[i][static_cast<std::size_t>(c)];
      const float got = adata[static_cast<std::size_t>(c)];
      const bool absent = CMtz::ccp4_ismnf(mtz, got) != 0;
      if (std::isnan(want) ? !absent : (absent || got != static_cast<float>(want))) ++differ;
    }
  }
  EXPECT_EQ(differ, 0);
  CMtz::MtzFree(mtz);
}

// The example run with ravelt's input as the job gives it, started from the
// true orientation with the cell `scale` long (truth.mat) and `extra` lines.
std::string truth_start_input(const TempDir& dir, double scale, const std::string& extra) {
  EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(),
                                             kyp::sim::predict_run(kyp::sim::example_params()), scale));
  std::string input = example_run::ravelt_input();
  input.replace(input.find("MATRIX adopted.mat"), 18, "MATRIX truth.mat");
  input.insert(input.find("PROCESS"), extra);
  return input;
}

// A cell shift beyond its limit at the first group's end with POSTREF
// REPEAT 0: the run is aborted, a failure; the images of the block were
// measured, none integrated, so no MTZ file replaces the earlier one at its
// name (a file without a reflection is not written).
TEST(RaveltAcceptance, TheRepeatLimitAbortsWithANonZeroExitAndKeepsTheEarlierFile) {
  TempDir dir("ravelt_accept_abort");
  auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  suite_test::write_file(dir / "example.mtz", "an earlier file");
  r = run_program({bin_path("ravelt")}, truth_start_input(dir, 1.003, "POSTREF FIXED WIDTH 3 REPEAT 0\n"),
                  dir.path());
  EXPECT_NE(r.status, 0) << tail(r.out);
  EXPECT_NE(r.out.find(" ****** Only  0 repeats allowed *****Processing will be aborted"), std::string::npos)
      << tail(r.out);
  EXPECT_EQ(r.out.find(" Processing Image    5"), std::string::npos) << "no image after the abort";
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  EXPECT_NE(r.out.find(" No reflection has been written by this run"), std::string::npos) << tail(r.out);
  EXPECT_EQ(suite_test::read_file(dir / "example.mtz"), "an earlier file");
}

// Two runs at once in one directory, each with its own MTZ, generate and
// summary file: their scratch files (boxes, coordinates, bad spots) are
// private temporaries, so neither disturbs the other and both write the
// rows a run alone writes; nothing is left in the directory.
TEST(RaveltAcceptance, TwoRunsInOneDirectoryAtOnceWriteTheSameRows) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_accept_twice");
  example_run::make_indexed_run(dir);
  if (HasFatalFailure()) return;
  for (const char* name : {"one", "two"}) {
    std::string input = example_run::ravelt_input();
    input.replace(input.find("HKLOUT example.mtz"), 18, std::string("HKLOUT ") + name + ".mtz");
    input.replace(input.find("GENFILE example.gen"), 19, std::string("GENFILE ") + name + ".gen");
    suite_test::write_file(dir / (std::string(name) + ".in"), input);
  }
  const std::string ravelt = suite_test::shell_quote(bin_path("ravelt"));
  const auto r = run_program({"/bin/sh", "-c",
                              "SUMMARY=one.sum " + ravelt + " < one.in > one.log 2>&1 & a=$!; " +
                                  "SUMMARY=two.sum " + ravelt + " < two.in > two.log 2>&1 & b=$!; " +
                                  "wait $a; x=$?; wait $b; echo $x $?"},
                             "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 0\n");
  const GemmiView one = read_with_gemmi(dir, "one.mtz"), two = read_with_gemmi(dir, "two.mtz");
  ASSERT_GT(one.rows.size(), 5000u);
  ASSERT_EQ(one.rows.size(), two.rows.size());
  int differ = 0;
  for (std::size_t i = 0; i < one.rows.size(); ++i)
    for (std::size_t c = 0; c < one.rows[i].size() && c < two.rows[i].size(); ++c) {
      const double x = one.rows[i][c], y = two.rows[i][c];
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) ++differ;
    }
  EXPECT_EQ(differ, 0);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string f = e.path().filename().string();
    for (const char* scratch : {"SPOTOD", "COORDS", "BADSPOT", ".part"})
      EXPECT_EQ(f.find(scratch), std::string::npos) << f;
  }
}

// PROCESS ... BLOCK 0: the whole run is one block (one summary heading,
// every batch written, a normal end).
TEST(RaveltAcceptance, BlockZeroIsTheWholeRun) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  TempDir dir("ravelt_accept_block0");
  example_run::make_indexed_run(dir);
  if (HasFatalFailure()) return;
  std::string input = example_run::ravelt_input();
  input.replace(input.find("ADD 100"), 7, "ADD 100 BLOCK 0");
  const auto r = run_program({bin_path("ravelt")}, input, dir.path());
  ASSERT_EQ(r.status, 0) << tail(r.out);
  const GemmiView g = read_with_gemmi(dir, "example.mtz");
  ASSERT_EQ(g.batches.size(), 10u);
  EXPECT_EQ(g.batches.back().number, 110);
  const std::string sum = read_file(dir / "SUMMARY");
  std::size_t headings = 0;
  for (std::size_t at = 0; (at = sum.find(" IMAGE   CCX", at)) != std::string::npos; ++at) ++headings;
  EXPECT_EQ(headings, 1u);
}

}  // namespace
