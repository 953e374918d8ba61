// INDEXNEW on spots found in simulated runs: the spot search on two images
// 45 degrees apart, the spot file, the suite's indexing and lattice search;
// the highest-symmetry character of penalty <= 20 must be the true lattice,
// and its refinement (scripted answers) the true cell within 0.2 %, with a
// matrix file that the MATRIX reader takes back. Also the spot reader's
// rules.
#include "ravelt/autoindex/indexnew.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/control/matrix_file.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt_sim.hpp"
#include "spot_runs.hpp"
#include "test_support.hpp"

using namespace rav::geometry;

namespace {

int symmetry_rank(const std::string& code) {
  switch (code[0]) {
    case 'a':
      return 0;
    case 'm':
      return 1;
    case 'o':
      return 2;
    case 't':
      return 3;
    case 'h':
      return 4;
    case 'c':
      return 5;
    default:
      return -1;
  }
}

// Spots on images at phi 0 and 45 in the spot file.
void find_and_write(rav::core::Program& p, const kyp::sim::SimulationParams& sp,
                    const std::string& file) {
  ASSERT_TRUE(spot_runs::find_and_write(p, sp, {0.0, 45.0}, file));
}

struct Case {
  const char* name;
  std::array<double, 6> cell;
  int sg;
  const char* code;
};

// Spots of the case's simulated run, INDEXNEW's listing, and the place in
// the ranking (what the user types) of the highest-symmetry character of
// penalty <= 20, which must be the true type with its cell within 2 %.
int list_and_pick(rav::core::Program& p, const Case& c, const std::string& file) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.cell = c.cell;
  sp.space_group = c.sg;
  sp.rotation_deg = {12.0, -31.0, 47.0};
  sp.beam_x_mm += 0.3;
  find_and_write(p, sp, file);
  auto& ix = p.block<rav::autoindex::IdxPar>();
  ix.SPOTFILE = file;
  ix.DISTMM = static_cast<float>(sp.distance_mm);
  ix.MAXC = 1.2f * 150.0f;
  // The spot file holds X in the frame of the stored records (the writer
  // undoes the list's mirroring), so no further reversal; the detector
  // is turned by 90 degrees (the spindle along the records).
  rav::autoindex::INDEXNEW(p, 0, 0, 90.0f, 0, 1);
  EXPECT_EQ(ix.IDXABORT, 0);
  int best = 0;
  for (int i = 1; i <= rav::autoindex::NCHAR; ++i)
    if (ix.PEN[static_cast<size_t>(i)] <= 20 &&
        (best == 0 || symmetry_rank(ix.CODES[static_cast<size_t>(i)]) >
                          symmetry_rank(ix.CODES[static_cast<size_t>(best)])))
      best = i;
  if (best == 0) return 0;
  EXPECT_EQ(ix.CODES[static_cast<size_t>(best)], c.code);
  const auto& cell = ix.CELLS[static_cast<size_t>(best)];
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(cell[static_cast<size_t>(k)], c.cell[static_cast<size_t>(k)],
                0.02 * c.cell[static_cast<size_t>(k)])  // unrefined
        << k;
  int pick = 0;
  for (int k = 1; k <= rav::autoindex::NCHAR; ++k)
    if (ix.ORDER[static_cast<size_t>(k)] == best) pick = k;
  // the user gives the solution's space group with it
  p.block<rav::geometry::Crystal>().NSPGRP = c.sg;
  p.block<rav::geometry::Crystal>().LATT = c.code[1];
  return pick;
}

}  // namespace

TEST(IndexNew, ListsTheTrueLatticeFirstAndRefinesIt) {
  const Case cases[] = {
      {"tP", {78.0, 78.0, 37.0, 90, 90, 90}, 89, "tP"},
      {"mC", {110.0, 60.0, 45.0, 90, 105.0, 90}, 5, "mC"},
      {"hP", {70.0, 70.0, 50.0, 90, 90, 120}, 150, "hP"},
  };
  suite_test::TempDir dir("indexnew");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rav::core::Program p;
    std::ostringstream log;
    p.units.log = &log;
    // (the first case with DEBUG KYPI: the suite's matrix, then the
    // refinement's parameter blocks, cycles and spots are listed)
    const bool listed = &c == &cases[0];
    p.units.DEBUGSW[rav::autoindex::DEBUG_KYPI] = listed ? 1 : 0;
    // (the mC case with its space group C2 given before the listing: the
    // setting check notes once that the C-centred setting stays)
    const bool centred = std::string(c.name) == "mC";
    if (centred) {
      p.block<rav::geometry::Crystal>().NSPGRP = 5;
      p.block<rav::geometry::Crystal>().LATT = 'C';
    }
    const int pick = list_and_pick(p, c, (dir / (std::string(c.name) + ".spt")).string());
    ASSERT_GT(pick, 0) << log.str();
    EXPECT_EQ(log.str().find("Orientation matrix from KYP autoindexing is") != std::string::npos,
              listed);
    const std::string note =
        " This lattice type cannot be changed easily, so we\n use the standard setting\n";
    const auto at = log.str().find(note);
    EXPECT_EQ(at != std::string::npos, centred);
    if (centred) {
      EXPECT_EQ(log.str().find(note, at + 1), std::string::npos);  // once
    }
    auto& ix = p.block<rav::autoindex::IdxPar>();
    // empty answers keep the cutoff, the cell and the beam
    p.run.NEWMAT = (dir / (std::string(c.name) + ".mat")).string();
    auto& dlg = p.block<rav::core::Dialogs>();
    dlg.lines = {"", "Y", "Y"};
    log.str("");
    rav::autoindex::INDEXNEW(p, pick, 0, 90.0f, 0, 1);
    for (const char* s : {"CELREF CYCLE NUMBER 1\n", " CELREF in\n", " CELREF out\n",
                          "+++++ KYP ++++++\n   H   K   L   IP(X)  IP(Y)"})
      EXPECT_EQ(log.str().find(s) != std::string::npos, listed) << s;
    if (listed) {
      // each cycle lists its first ten spots under the heading
      const std::string t = log.str();
      const auto h = t.find("+++++ KYP ++++++\n");
      std::istringstream rows(t.substr(h));
      std::string row;
      std::getline(rows, row);
      std::getline(rows, row);
      int n = 0;
      while (std::getline(rows, row) && row.size() == 74) ++n;  // 3 x 4, 2 x 7, 4 x 12 columns
      EXPECT_EQ(n, 10);
    }
    ASSERT_EQ(ix.IDXABORT, 0) << log.str();
    ASSERT_EQ(ix.NOREF, 0) << log.str();
    EXPECT_GT(ix.NUSED, 50);
    EXPECT_LT(ix.SDXY, 1.0f) << log.str();
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(p.block<rav::geometry::Crystal>().CELL[static_cast<size_t>(k)],
                  c.cell[static_cast<size_t>(k)], 0.002 * c.cell[static_cast<size_t>(k)])
          << k << "\n"
          << log.str();
    EXPECT_NE(log.str().find("Beam coordinates of "), std::string::npos);
    // the matrix file gives the same A and cell back
    std::ifstream mf(p.run.NEWMAT);
    std::stringstream text;
    text << mf.rdbuf();
    const auto m = rav::control::parse_matrix_file(text.str());
    ASSERT_TRUE(m.has_value()) << text.str();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(m->A[static_cast<size_t>(i + 3 * j)],
                    p.block<rav::geometry::Crystal>().AMAT[static_cast<size_t>(i + 3 * j)], 1e-7);
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(m->cell[static_cast<size_t>(k)],
                  p.block<rav::geometry::Crystal>().CELL[static_cast<size_t>(k)], 1e-3);
  }
}

TEST(IndexNew, AnswersToTheRefinementQuestions) {
  suite_test::TempDir dir("indexnew_answers");
  const Case c{"tP", {78.0, 78.0, 37.0, 90, 90, 90}, 89, "tP"};
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  // the I/sigma threshold is the spot list's (the display's setting)
  p.block<rav::geometry::SpotCom>().ISIGMIN = 7;
  const int pick = list_and_pick(p, c, (dir / "tP.spt").string());
  ASSERT_GT(pick, 0) << log.str();
  auto& ix = p.block<rav::autoindex::IdxPar>();
  {
    // the spots of the file at or above 7 sigma, counted from its records
    std::ifstream spt(dir / "tP.spt");
    int strong = 0;
    for (std::string line; std::getline(spt, line);) {
      std::istringstream ls(line);
      double v[6];
      int n = 0;
      while (n < 6 && ls >> v[n]) ++n;
      if (n == 6 && v[0] > -98 && (v[5] > 0 ? v[4] / v[5] >= 7 : v[4] > 0)) ++strong;
    }
    char expect[80];
    std::snprintf(expect, sizeof expect, "KYP Indexing using%4d reflections with I >=  7 I/sigma(I)",
                  strong);
    EXPECT_NE(log.str().find(expect), std::string::npos) << expect << "\n" << log.str();
    EXPECT_EQ(static_cast<int>(ix.X.size()), strong);
  }
  auto& dlg = p.block<rav::core::Dialogs>();
  p.run.NEWMAT = (dir / "tP.mat").string();
  // an unreasonable cutoff: warned, not refined, the matrix file still written
  dlg.lines = {"100"};
  rav::autoindex::INDEXNEW(p, pick, 0, 90.0f, 0, 1);
  EXPECT_EQ(ix.NOREF, 1);
  EXPECT_FLOAT_EQ(ix.SIGCUT, 2.5f);
  EXPECT_NE(log.str().find("SIGMA CUTOFF UNREASONABLE. RESET TO  2.50"), std::string::npos);
  EXPECT_NE(log.str().find("Autoindex solution NOT being refined!"), std::string::npos);
  EXPECT_TRUE(std::ifstream(p.run.NEWMAT).good());
  // cutoff 3, keep the old cell, refuse the beam; the distance fixed
  p.block<FilmCon>().XTOFD = 12345.0f;
  log.str("");
  dlg.lines = {"3", "n", "N"};
  rav::autoindex::INDEXNEW(p, pick, 0, 90.0f, 0, 1);
  EXPECT_EQ(ix.NOREF, 0);
  EXPECT_FLOAT_EQ(ix.SIGCUT, 3.0f);
  // the old cell kept: the post-refinement holds every cell parameter
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(rav::geometry::postref_cell_fixed(p, i)) << i;
  EXPECT_EQ(ix.DBX, 0.0f);
  EXPECT_FLOAT_EQ(p.block<DetPar>().XCEN, 100.0f * ix.BX);  // the spot file's beam
  EXPECT_FLOAT_EQ(p.block<FilmCon>().XTOFD, 12345.0f);
  EXPECT_EQ(log.str().find("Refined detector distance"), std::string::npos);
  // the distance refined (FIXDIST 0): its line is shown and XTOFD follows
  log.str("");
  dlg.lines = {"", "Y", "Y"};
  rav::autoindex::INDEXNEW(p, pick, 0, 90.0f, 0, 0);
  EXPECT_NE(log.str().find("Refined detector distance"), std::string::npos);
  EXPECT_NEAR(p.block<FilmCon>().XTOFD, 100.0f * ix.XTD, 1.0f);
  EXPECT_NEAR(ix.XTD, ix.DISTMM, 0.5f);
  // the refined cell taken: the post-refinement refines the cell again
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(rav::geometry::postref_cell_fixed(p, i)) << i;
}

TEST(IndexNew, SpotReaderRules) {
  rav::autoindex::IdxPar ix;
  ix.DISTMM = 100.0f;
  ix.ISIGMIN = 3;
  // formatted header (two further lines), one image separator, the end record
  std::istringstream in(
      "        1200        1100 0.10000000    1.000000    0.000000 \n"
      "           1           1\n"
      "   60.00000   50.00000\n"
      "      61.00     50.00    0.500    1.000       100.0      10.0\n"
      "      62.00     50.00    0.500    1.000         0.0       0.0\n"  // I = SIGMA = 0
      "      63.00     50.00    0.500    1.000        20.0      10.0\n"  // I/SIGMA below 3
      "      64.00     50.00    0.500    1.000        50.0       0.0\n"  // SIGMA 0, I > 0
      "     -99.00    -99.00  -99.000  -99.000       -99.0     -99.0\n"
      "        1200        1100 0.10000000    1.000000    0.000000 \n"
      "           1           1\n"
      "   10.00000   10.00000\n"
      "      65.00     50.00    0.500   46.000       100.0      10.0\n"
      "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0\n"
      "      66.00     50.00    0.500    1.000       100.0      10.0\n");
  std::ostringstream debug;
  ASSERT_TRUE(
      rav::autoindex::read_index_spots(in, ix, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, nullptr, &debug));
  // with the debug listing, each image's angle where its spots end
  EXPECT_EQ(debug.str(),
            " PHI angle for this image is      1.000\n PHI angle for this image is     46.000\n");
  EXPECT_FLOAT_EQ(ix.BX, 60.0f);  // the first image's beam stays in force
  ASSERT_EQ(ix.X.size(), 3u);
  EXPECT_FLOAT_EQ(ix.X[1], 64.0f);
  EXPECT_FLOAT_EQ(ix.XD[2], 5.0f);
  EXPECT_EQ(ix.IXS[2], 500);
  EXPECT_FLOAT_EQ(ix.PHI[2], 46.0f);
  std::istringstream bad("garbage\n");
  EXPECT_FALSE(rav::autoindex::read_index_spots(bad, ix, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, nullptr));
}

TEST(IndexNew, RetriesAlternateThresholdAndCellEdge) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  auto& ix = p.block<rav::autoindex::IdxPar>();
  auto& dlg = p.block<rav::core::Dialogs>();
  ix.ISIGMIN = 20;
  ix.MAXC = 180.0f;
  dlg.buttons = {1, 1, 1, 2};
  int iretry = 0;  // as at every call of INDEXNEW
  ASSERT_TRUE(rav::autoindex::retry_after_failure(p.units, dlg, ix, iretry));
  EXPECT_EQ(ix.ISIGMIN, 10);
  ASSERT_TRUE(rav::autoindex::retry_after_failure(p.units, dlg, ix, iretry));
  EXPECT_FLOAT_EQ(ix.MAXC, 360.0f);
  ASSERT_TRUE(rav::autoindex::retry_after_failure(p.units, dlg, ix, iretry));
  EXPECT_EQ(ix.ISIGMIN, 5);
  ASSERT_EQ(dlg.asked.size(), 3u);
  EXPECT_EQ(dlg.asked[0], "Failed to index - decrease spot intensity I/sig(I) threshold. Decreased to  10");
  EXPECT_EQ(dlg.asked[1], "Failed to index - increase maximum expected cell edge to 300");
  EXPECT_EQ(dlg.asked[2], "Failed to index - decrease spot intensity I/sig(I) threshold. Decreased to   5");
  // Abort: the run is abandoned with the explanation, nothing else changes
  EXPECT_FALSE(rav::autoindex::retry_after_failure(p.units, dlg, ix, iretry));
  EXPECT_EQ(ix.IDXABORT, 1);
  EXPECT_FLOAT_EQ(ix.MAXC, 360.0f);
  EXPECT_NE(log.str().find("the I/sig(I) threshold of spots used in indexing."), std::string::npos);
}

// The ranking's lines: printed (all 44, a leading blank) and in the
// display's window (only penalties below 200, five blanks after the
// penalty), the best solution last and an hP character with its P6 line.
TEST(IndexNew, SolutionListAndWindow) {
  const std::string tp = "P4,P41,P42,P43,P422,P4212,P4122,P41212,P4222,P42212,P4322,P43212";
  EXPECT_EQ(rav::autoindex::solution_line(3, 12, "tP", {78, 78, 37, 90, 90, 90}, tp + "  ", false),
            " " "  3" "  12" "    " "tP" "    78.00    78.00    37.00" "  " "  90.0  90.0  90.0" "   " +
                tp);
  EXPECT_EQ(rav::autoindex::solution_line(44, 999, "aP", {50.5, 60.25, 70, 91, 92.5, 93}, "P1", true),
            " 44" " 999" "     " "aP" "    50.50    60.25    70.00" "  " "  91.0  92.5  93.0" "   P1");
  rav::autoindex::IdxPar ix;
  for (int i = 1; i <= rav::autoindex::NCHAR; ++i) {
    const auto k = static_cast<size_t>(i);
    ix.PEN[k] = i == 7 ? 0 : i == 9 ? 150 : 500 + i;  // 7 best, 9 second, then 1, 2, ...
    ix.CODES[k] = i == 9 ? "hP" : "aP";
    ix.CELLS[k] = {10.0f * i, 10, 10, 90, 90, 90};
  }
  ix.ORDER[1] = 7;
  ix.ORDER[2] = 9;
  for (int k = 3, i = 1; k <= rav::autoindex::NCHAR; ++i)
    if (i != 7 && i != 9) ix.ORDER[static_cast<size_t>(k++)] = i;
  const auto printed = rav::autoindex::solution_list(ix);
  ASSERT_EQ(printed.size(), 4u + 44u + 1u + 2u);  // headings, 44 rows, the P6 line, heading again
  EXPECT_EQ(printed.back(), "");
  EXPECT_EQ(printed[printed.size() - 3].substr(0, 12), "   1   0    ");  // best last
  const auto window = rav::autoindex::solution_window(ix);
  ASSERT_EQ(window.size(), 4u + 3u);
  EXPECT_EQ(window[2].substr(0, 31), "Only solutions with PENALTY les");
  EXPECT_EQ(window[3], rav::autoindex::kWindowHeading);
  EXPECT_EQ(window[4].substr(0, 17), "  2 150     hP   ");
  EXPECT_EQ(window[5], std::string(64, ' ') + rav::autoindex::kHexagonalGroups);
  EXPECT_EQ(window[6].substr(0, 17), "  1   0     aP   ");
}
