// INDEXNEW's listing on spots found in simulated runs: the spot search on
// two images 45 degrees apart, the spot file, the suite's indexing and
// lattice search; the highest-symmetry character of penalty <= 20 must be
// the true lattice and its (unrefined) cell the true cell within 2 %. Also
// the spot reader's rules.
#include "ravelt/autoindex/indexnew.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ravelt/autoindex/wrspots.hpp"
#include "ravelt/display/dialogs.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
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
void find_and_write(rav::control::Program& p, const kyp::sim::SimulationParams& sp,
                    const std::string& file) {
  ASSERT_TRUE(spot_runs::find_and_write(p, sp, {0.0, 45.0}, file));
}

struct Case {
  const char* name;
  std::array<double, 6> cell;
  int sg;
  const char* code;
};

TEST(IndexNew, ListsTheTrueLatticeFirst) {
  const Case cases[] = {
      {"tP", {78.0, 78.0, 37.0, 90, 90, 90}, 89, "tP"},
      {"mC", {110.0, 60.0, 45.0, 90, 105.0, 90}, 5, "mC"},
      {"hP", {70.0, 70.0, 50.0, 90, 90, 120}, 150, "hP"},
  };
  suite_test::TempDir dir("indexnew");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kyp::sim::SimulationParams sp = kyp::sim::example_params();
    sp.cell = c.cell;
    sp.space_group = c.sg;
    sp.rotation_deg = {12.0, -31.0, 47.0};
    sp.beam_x_mm += 0.3;
    rav::control::Program p;
    std::ostringstream log;
    p.units.log = &log;
    const std::string file = (dir / (std::string(c.name) + ".spt")).string();
    find_and_write(p, sp, file);
    auto& ix = p.block<rav::autoindex::IdxPar>();
    ix.SPOTFILE = file;
    ix.DISTMM = static_cast<float>(sp.distance_mm);
    ix.MAXC = 1.2f * 150.0f;
    // The spot file holds X in the frame of the stored records (the writer
    // undoes the list's mirroring), so no further reversal; the detector
    // is turned by 90 degrees (the spindle along the records).
    rav::autoindex::INDEXNEW(p, 0, 0, 90.0f, 0, 1);
    ASSERT_EQ(ix.IDXABORT, 0) << log.str();
    int best = 0;
    for (int i = 1; i <= rav::autoindex::NCHAR; ++i)
      if (ix.PEN[static_cast<size_t>(i)] <= 20 &&
          (best == 0 || symmetry_rank(ix.CODES[static_cast<size_t>(i)]) >
                            symmetry_rank(ix.CODES[static_cast<size_t>(best)])))
        best = i;
    ASSERT_GT(best, 0);
    EXPECT_EQ(ix.CODES[static_cast<size_t>(best)], c.code) << log.str();
    const auto& cell = ix.CELLS[static_cast<size_t>(best)];
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(cell[static_cast<size_t>(k)], c.cell[static_cast<size_t>(k)],
                  0.02 * c.cell[static_cast<size_t>(k)])  // unrefined: no CELREF yet
          << k;
  }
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
  ASSERT_TRUE(rav::autoindex::read_index_spots(in, ix, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, nullptr));
  EXPECT_FLOAT_EQ(ix.BX, 60.0f);  // the first image's beam stays in force
  ASSERT_EQ(ix.X.size(), 3u);
  EXPECT_FLOAT_EQ(ix.X[1], 64.0f);
  EXPECT_FLOAT_EQ(ix.XD[2], 5.0f);
  EXPECT_EQ(ix.IXS[2], 500);
  EXPECT_FLOAT_EQ(ix.PHI[2], 46.0f);
  std::istringstream bad("garbage\n");
  EXPECT_FALSE(rav::autoindex::read_index_spots(bad, ix, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, nullptr));
}

}  // namespace
