// The strategy as a user meets it: ravelt at a terminal (a pseudo-terminal
// the test opens) answers a STRATEGY request, prompts "STRATEGY => ", takes
// a range, analyses it and leaves; the prediction MTZ file it wrote is read
// back by python3-gemmi. A batch TESTGEN request runs the oscillation test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// A strategy run reads no image header, so the image size is unknown: the
// detector is taken as centred on the direct beam (the scanner's default
// rectangle, +-94 mm about it for this one), not on the scanner's origin,
// where its limits covered one quadrant beside the beam. A tetragonal crystal
// with its a axis 29 degrees from the spindle, as a user gives it after
// indexing; the summary figures equal a brute-force count of the Ewald
// crossings on that rectangle (tests/support/ewald_count.py, python3-gemmi
// for the asymmetric unit) for the cell the automatic speed-up shrinks.
TEST(StrategyProgram, DetectorWithoutAHeaderLiesAboutTheBeam) {
  const std::string python = SUITE_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3 with gemmi: the independent count is not run";
  suite_test::TempDir dir("strategy_detector");
  // U row by row: a, b, c are its columns (ravelt's X along the beam, Z the spindle)
  const double u[3][3] = {{0.48, 0.8, 0.36}, {0.096, 0.36, -0.928}, {-0.872, 0.48, 0.096}};
  const double cell[3] = {78.5, 78.5, 37.2};
  const auto r = suite_test::run_program(
      {suite_test::bin_path("ravelt"), "HKLOUT", (dir / "pred.mtz").string()},
      "SCANNER TORV OMEGA 90\nSYMMETRY 96\nCELL 78.5 78.5 37.2\n"
      "UMATRIX 0.48 0.8 0.36 0.096 0.36 -0.928 -0.872 0.48 0.096\nBEAM 102.0 102.75\n"
      "DISTANCE 150\nWAVELENGTH 1.0\nRESOLUTION 1.6\nSTRATEGY START 0 END 90\nGO\n"
      "START 0 END 30\nGO\nSTART 30 END 60\nGO\nSTART 0 END 90\nGO\nEXIT\nEND\n",
      dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  const std::string& l = r.out;
  EXPECT_TRUE(has(l, " Image size not known (no image header read): the detector is taken as "
                     "centred on the direct beam,  1360 x  1370 pixels\n"
                     " (the keywords SIZE and PIXEL give the detector's own size)"))
      << l;
  EXPECT_TRUE(has(l, " Detector translations: XOFF   0.00 mm   YOFF   0.00 mm")) << l;
  EXPECT_TRUE(has(l, " Angles between a axis and X,Y,Z axes  61.315  84.491 150.692")) << l;
  const double volfac = static_cast<double>(number_after(l, " Default speedup set to"));
  ASSERT_GT(volfac, 1.0) << l;
  const double scale = std::pow(volfac, 0.333333);
  std::vector<double> figures;
  const std::string key = " These segments contain", tail = "% of the unique data.";
  for (auto at = l.find(key); at != std::string::npos; at = l.find(key, at + 1)) {
    const std::string line = l.substr(at + key.size(), l.find('\n', at) - at - key.size());
    if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      figures.push_back(std::stod(line));
  }
  ASSERT_EQ(figures.size(), 3u) << l;
  // the reciprocal vectors in the simulator's frame (x, y, z) = ravelt's (Y, Z, X),
  // longer by the speed-up's factor; the backstop's 3 mm and the 50 A it gives
  std::string line;
  char v[160];
  const int row_of[3] = {1, 2, 0};
  for (const int i : row_of)
    for (int j = 0; j < 3; ++j) {
      std::snprintf(v, sizeof v, "%.12g ", u[i][j] / cell[j] * scale);
      line += v;
    }
  std::snprintf(v, sizeof v, "1.0 1.6 50 96 %.9g %.9g %.9g 90 90 90 150 94 94 3 0 30 30 60 0 90\n",
                cell[0] / scale, cell[1] / scale, cell[2] / scale);
  line += v;
  suite_test::write_file(dir / "cases.txt", line);
  const auto c = suite_test::run_program(
      {python, std::string(SUITE_SOURCE_DIR) + "/tests/support/ewald_count.py",
       (dir / "cases.txt").string()});
  ASSERT_EQ(c.status, 0) << c.err;
  std::istringstream out(c.out);
  for (const double f : figures) {
    long nobs = 0, npred = 0, total = 0;
    double percent = 0.0;
    ASSERT_TRUE(out >> nobs >> npred >> total >> percent) << c.out;
    EXPECT_NEAR(f, percent, 1.0) << npred << " of " << total << "\n" << c.out;
  }
}

// Three strategy runs in batch: one STRATEGY line and one RUN each. Every
// call of the keyword frame answers one run: the search for run n lists the
// ranges of runs 1 to n and generates run n's own range; the completeness
// statistics follow the last one and no image is processed.
TEST(StrategyProgram, ThreeRunsInBatchEachSearchedOnce) {
  suite_test::TempDir dir("strategy_runs");
  const auto r = suite_test::run_program(
      {suite_test::bin_path("ravelt")},
      std::string(kCrystal) +
          "STRATEGY START 0 END 20 RUNS 3\nRUN\nSTRATEGY START 40 END 60\nRUN\n"
          "STRATEGY START 80 END 90\nRUN\nEND\n",
      dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  const char* first_range[] = {" Rotation range     0.0 to     5.0", " Rotation range    40.0 to    45.0",
                               " Rotation range    80.0 to    85.0"};
  size_t at = 0;
  for (int run = 1; run <= 3; ++run) {
    const std::string n = std::to_string(run);
    const auto listed = r.out.find(" Reflections will be generated in   " + n + " segments", at);
    ASSERT_NE(listed, std::string::npos) << run << suite_test::tail_of(r.out);
    const auto generated = r.out.find(" Generating the reflections for run  " + n, listed);
    ASSERT_NE(generated, std::string::npos) << run;
    EXPECT_LT(r.out.find(" Run number  " + n, listed), generated) << run;
    EXPECT_EQ(r.out.find(first_range[run - 1], generated), r.out.find(" Rotation range", generated)) << run;
    at = generated;
  }
  EXPECT_EQ(r.out.find(" Generating the reflections for run  4"), std::string::npos);
  const auto complete = r.out.find(" COMPLETE option");
  EXPECT_NE(complete, std::string::npos);
  EXPECT_GT(complete, at);
  EXPECT_FALSE(has(r.out, "Reading image"));
}

// A second strategy run starts again from the cell saved for it; with DEBUG
// CONT the set-up lists both cells and the orientation matrix it then uses,
// row by row. At a wavelength of 1 A that matrix is U B: with U a quarter
// turn about the spindle (given row by row) and a tetragonal cell, row i
// holds U(i, j) / edge j, so a listing by columns would show the signs
// swapped.
TEST(StrategyProgram, LaterRunListsTheMatrixOfTheSavedCell) {
  suite_test::TempDir dir("strategy_runs");
  const auto r = suite_test::run_program(
      {suite_test::bin_path("ravelt"), "HKLOUT", (dir / "pred.mtz").string()},
      std::string(kCrystal) + "UMATRIX 0 -1 0 1 0 0 0 0 1\n" +
          "DEBUG CONT\nSTRATEGY START 0 END 30 RUNS 2\nRUN\nSTRATEGY START 40 END 70\nRUN\nEND\n",
      dir.path());
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
  const auto at = r.out.find(" Savecell");
  ASSERT_NE(at, std::string::npos) << suite_test::tail_of(r.out);
  std::istringstream in(r.out.substr(at + 9));
  double cell[6] = {};
  for (double& v : cell) in >> v;
  const auto red = r.out.find(" Redetermine AMAT using original cell\n", at);
  ASSERT_NE(red, std::string::npos);
  std::istringstream rows(r.out.substr(red + 38));
  double a[3][3] = {};
  for (auto& row : a)
    for (double& v : row) rows >> v;
  ASSERT_FALSE(rows.fail()) << r.out.substr(red, 200);
  const double u[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)  // the cell is listed to 0.01 A
      EXPECT_NEAR(a[i][j], u[i][j] / cell[j], 3e-4 / cell[j]) << i << j;
}

// The oscillation angle a user gets for a perfect cubic crystal at 2.5 A
// and 100 mm with 0.6 mm separation: the last 0.1-degree step below the
// angle at which two spots first meet, which the lattice alone gives (its
// Ewald crossings, computed apart from the prediction in the geometry
// tests): 1.563 degrees for a 95 A cell on the laboratory axes, 1.276 and
// 1.255 degrees for 109.5 and 112.4 A cells turned 7.3 degrees about the
// axis across beam and spindle.
TEST(StrategyProgram, TestgenAngleOfACubicCrystal) {
  struct Row {
    const char *cell, *misset;
    float angle;
  } rows[] = {{"95", "0", 1.5f}, {"109.5", "7.3", 1.2f}, {"112.4", "7.3", 1.2f}};
  for (const Row& w : rows) {
    suite_test::TempDir dir("testgen_cubic");
    const std::string input = std::string("SCANNER MAR\nSYMMETRY 195\nCELL ") + w.cell + " " +
                              w.cell + " " + w.cell + "\nUMATRIX 1 0 0 0 1 0 0 0 1\nMISSET 0 " +
                              w.misset +
                              " 0\nBEAM 150 150\nDISTANCE 100\nWAVELENGTH 1.0\nRESOLUTION 2.5\n"
                              "MOSAIC 0.001\nDIVERGENCE 0 0\nSEPARATION 0.6 0.6\n"
                              "TESTGEN START 0 END 5 STEP 5 MINOSC 0.5 MAXOSC 1.9\nRUN\nEND\n";
    const auto r = suite_test::run_program({suite_test::bin_path("ravelt")}, input, dir.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
    const auto head = r.out.find("%age overlaps %age fulls\n");
    ASSERT_NE(head, std::string::npos) << suite_test::tail_of(r.out);
    float start = -1, end = -1, angle = -1, pct = -1;
    int images = 0;
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + head + 25, "%f%f%d%f%f", &start, &end, &images, &angle, &pct),
        5);
    EXPECT_NEAR(angle, w.angle, 1e-3) << w.cell;
    EXPECT_EQ(pct, 0.0f);
  }
}
