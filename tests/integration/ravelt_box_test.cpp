// The measurement box of a ravelt run checked on the average profile of the
// first image's central spots, and the neighbour masks of the integration
// fed with the image's spot coordinates, on simulated runs started from the
// true orientation (1-pixel Gaussian spots, 0.15 mm pixels at 150 mm).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_bytes;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

const std::string kPython = SUITE_PYTHON;

kyp::sim::SimulationParams three_images() {
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.n_images = 3;
  return p;
}

// ravelt's input for the run with the given RASTER/SEPARATION/PROFILE lines.
std::string input_for(const kyp::sim::SimulationParams& p, const std::string& box_lines) {
  char beam[96];
  std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", p.beam_y_mm - p.pixel_size / 2,
                p.beam_x_mm + p.pixel_size / 2);
  return std::string("TITLE box check\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\nIDENT sim\n"
                     "MATRIX truth.mat\nSYMMETRY 96\nMOSAIC 0.3\nWAVELENGTH 1.0\nDISTANCE 150\n") +
         beam + box_lines + "POLARISATION PINHOLE\nHKLOUT example.mtz\nGENFILE example.gen\n"
                            "PROCESS 1 TO 3 ADD 100\nRUN\nEND\n";
}

struct SimRun {
  TempDir dir;
  kyp::sim::Truth truth;
  suite_test::RunResult r;
  SimRun(const std::string& name, const std::string& box_lines, const std::vector<std::string>& env = {},
         const kyp::sim::SimulationParams& p = three_images())
      : dir(name) {
    truth = kyp::sim::simulate_run(p, dir / "run", "sim_###.img");
    EXPECT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), truth));
    r = run_program({bin_path("ravelt")}, input_for(p, box_lines), dir.path(), env);
  }
  std::string tail() const { return suite_test::tail_of(r.out); }
  // "key value" lines of the comparison with the truth
  std::map<std::string, std::string> compare() const {
    const auto c = run_program({kPython, std::string(SUITE_SOURCE_DIR) + "/tests/integration/mtz_vs_truth.py",
                                "example.mtz", "run/truth.txt"},
                               "", dir.path());
    EXPECT_EQ(c.status, 0) << c.err;
    std::map<std::string, std::string> v;
    std::istringstream in(c.out);
    std::string line;
    while (std::getline(in, line))
      if (const auto sp = line.find(' '); sp != std::string::npos) v[line.substr(0, sp)] = line.substr(sp + 1);
    return v;
  }
};

// The raster the check left: NXS NYS NC NRX NRY of the last "Final
// optimised raster parameters:" line (empty when there is none).
std::vector<int> optimised_raster(const std::string& log) {
  const std::string key = "Final optimised raster parameters:";
  const auto at = log.rfind(key);
  if (at == std::string::npos) return {};
  std::istringstream in(log.substr(at + key.size(), 40));
  std::vector<int> v(5);
  for (int& x : v) in >> x;
  return v;
}

void expect_matches_truth(const SimRun& run) {
  if (kPython.empty()) GTEST_SKIP() << "no python3 with gemmi: MTZ cross-check skipped";
  auto v = run.compare();
  EXPECT_GE(std::atof(v["cc_i"].c_str()), 0.99);
  EXPECT_GE(std::atof(v["cc_ipr"].c_str()), 0.99);
  // (0.8: the block-size broadening the post-refinement finds for the
  // simulator's crystal, which has none, comes out a little above zero and
  // makes partials of a few of them)
  EXPECT_GE(std::atof(v["fulls_found"].c_str()), 0.8 * std::atof(v["fulls_truth"].c_str()));
  // (sigmas of strong spots above their errors: the scanner's 7 % instrument
  // error, which the simulator leaves out)
  EXPECT_GE(std::atof(v["sd_z"].c_str()), 0.6);
  EXPECT_LE(std::atof(v["sd_z"].c_str()), 1.5);
}

struct BoxCase {
  const char* name;
  const char* lines;  // RASTER, SEPARATION, PROFILE
  int least_nxs, most_nxs;  // the box the check must leave
};

class BoxCheck : public ::testing::TestWithParam<BoxCase> {};

// A peak region far too large (19 x 19) or too small (3 x 3) for the
// 1-pixel spots is optimised on the first image to the spot's size (the
// given box keeps its overall size), and the run's intensities still match
// the truth.
TEST_P(BoxCheck, FirstImageOptimisesTheBoxAndTheIntensitiesMatchTheTruth) {
  const BoxCase& c = GetParam();
  SimRun run(std::string("ravelt_box_") + c.name, c.lines);
  ASSERT_EQ(run.r.status, 0) << run.tail();
  EXPECT_NE(run.r.out.find("Average spot profile for central region."), std::string::npos);
  EXPECT_NE(run.r.out.find(" Reflections included in AVERAGE SPOT PROFILE"), std::string::npos);
  const auto ras = optimised_raster(run.r.out);
  ASSERT_EQ(ras.size(), 5u) << run.tail();
  EXPECT_GE(ras[0], c.least_nxs);
  EXPECT_LE(ras[0], c.most_nxs);
  // the peak region of a 1-pixel Gaussian holding all but 0.1 % of it: 5 to 11 pixels across
  const int peak = ras[0] - 2 * ras[3];
  EXPECT_GE(peak, 5) << ras[0] << " " << ras[3];
  EXPECT_LE(peak, 11) << ras[0] << " " << ras[3];
  // the box is checked once, on the first image only
  EXPECT_EQ(run.r.out.find("Final optimised raster parameters:"), run.r.out.rfind("Final optimised raster parameters:"));
  for (int batch = 101; batch <= 103; ++batch)
    EXPECT_NE(run.r.out.find("Reflections written to MTZ file with batch number   " + std::to_string(batch)),
              std::string::npos);
  expect_matches_truth(run);
}

INSTANTIATE_TEST_SUITE_P(
    Raster, BoxCheck,
    ::testing::Values(BoxCase{"too_large", "RASTER 25 25 5 3 3\nSEPARATION 1.5 1.5\n", 25, 25},
                      BoxCase{"too_small", "RASTER 15 15 3 6 6\nSEPARATION 1.5 1.5\n", 15, 15}),
    [](const auto& info) { return std::string(info.param.name); });

// The spot-coordinate file COORDS of SEPARATION CLOSE (each reflection's own
// neighbour mask): at the name the logical name assigns, it holds the last
// image's predicted positions, which lie on the simulated spots, and the run
// integrates through it.
TEST(SpotCoordinates, CloseSeparationWritesThePredictedPositionsToTheAssignedFile) {
  SimRun run("ravelt_coords", "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5 CLOSE\n", {"COORDS=coords.dat"});
  ASSERT_EQ(run.r.status, 0) << run.tail();
  EXPECT_EQ(run.r.out.find("Cannot find record"), std::string::npos);
  const auto b = read_bytes(run.dir / "coords.dat");
  ASSERT_GE(b.size(), 12u);
  auto i32 = [&](std::size_t off) {
    std::int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  };
  // record 1 the count, record 2 the triplets X, Y (0.01 mm), R
  const int n = i32(4);
  ASSERT_EQ(i32(0), 4);
  ASSERT_GT(n, 100);
  ASSERT_EQ(i32(8), 12 * n);
  ASSERT_EQ(b.size(), static_cast<std::size_t>(12 + 12 * n));
  // the strong fully recorded spots of image 3 (the last) within a quarter
  // pixel: ravelt's X runs along the slow axis from its far edge, Y along
  // the fast axis (0.01 mm), each half a pixel on, as the input BEAM is
  const auto& p = run.truth.params;
  const double unit = p.pixel_size * 100.0;
  int found = 0, strong = 0;
  for (const auto& t : run.truth.reflections) {
    if (t.fraction_on(3) < 0.99 || t.intensity < 500.0) continue;
    ++strong;
    const double xs = (p.ny - t.y_px + 0.5) * unit, ys = (t.x_px + 0.5) * unit;
    for (int i = 0; i < n; ++i)
      if (std::hypot(i32(12 + 12 * i) - xs, i32(16 + 12 * i) - ys) < 0.25 * unit) {
        ++found;
        break;
      }
  }
  ASSERT_GT(strong, 50);
  EXPECT_GE(found, strong * 95 / 100) << found << " of " << strong;
  expect_matches_truth(run);
}

// Spots so crowded (a 300 A cell, integrated with CLOSE) that their own
// neighbours' peaks cover most of each peak: the profile fit of many of them
// keeps too few pixels and is very poor. The log shows the pixels of the
// first VERYPOOR_DUMPS of an image and counts the others, in place of a box
// dump for every one (on a crowded run that took the log to 1.4 GB).
TEST(VeryPoorFits, TheLogShowsTheFirstOfAnImageAndCountsTheRest) {
  kyp::sim::SimulationParams p = three_images();
  p.cell = {300.0, 300.0, 300.0, 90.0, 90.0, 90.0};
  p.space_group = 195;
  p.d_min = 4.0;
  p.spot_sigma_px = 2.0;
  SimRun run("ravelt_very_poor", "RASTER 15 15 5 3 3\nSEPARATION 0.3 0.3 CLOSE\nRESOLUTION 4.0\n", {}, p);
  ASSERT_EQ(run.r.status, 0) << run.tail();
  const std::string& log = run.r.out;
  // each image's measurement ends with its count of integrated reflections
  const std::string poor = "Very poor profile fit for this spot", end = " reflections integrated,",
                    counted = " reflections had a very poor profile fit; the pixels of the first 20 are shown above";
  int images = 0, capped = 0;
  for (std::size_t from = 0, to; (to = log.find(end, from)) != std::string::npos; from = to + 1) {
    ++images;
    int shown = 0;
    for (auto at = log.find(poor, from); at != std::string::npos && at < to; at = log.find(poor, at + 1)) ++shown;
    EXPECT_LE(shown, 20) << "image measurement " << images;
    // the count follows the image's integrated count
    const auto c = log.find(counted, to);
    if (c != std::string::npos && c < log.find(end, to + 1)) {
      ++capped;
      EXPECT_EQ(shown, 20);
      EXPECT_GT(std::atoi(log.substr(log.rfind('\n', c) + 1, c - log.rfind('\n', c) - 1).c_str()), 20);
    }
  }
  EXPECT_GE(images, 3);
  EXPECT_GE(capped, 1) << run.tail();
}

// SEPARATION with sub-keywords only (CLOSE, as the program itself advises
// where it takes CLOSE, or TRIM) leaves the separation to the spot sizes of
// the first image, as no SEPARATION does; given values are kept. (Before,
// SEPARATION CLOSE alone left it at 0 0 mm: no spot was ever flagged as
// overlapping, and crowded spots were integrated into each other.)
TEST(SpotSeparation, OnlyGivenValuesKeepTheSpotSizesFromSettingIt) {
  const std::string set = "parameters (in X and Y) have been set to";
  struct Case {
    const char* lines;
    bool from_spots;
  };
  for (const Case c : {Case{"SEPARATION CLOSE\n", true}, Case{"SEPARATION TRIM 1\n", true},
                       Case{"SEPARATION 1.5 1.5 CLOSE\n", false}}) {
    SimRun run("ravelt_separation", std::string("RASTER 13 13 3 2 2\n") + c.lines);
    ASSERT_EQ(run.r.status, 0) << c.lines << run.tail();
    EXPECT_EQ(run.r.out.find(set) != std::string::npos, c.from_spots) << c.lines;
    if (c.from_spots) expect_matches_truth(run);
  }
}

}  // namespace

// A first image whose reflections are crowded (a fifth or more of them
// spatially overlapped, here on 4-degree images) takes the CLOSE option
// from the start, as spots closer than their size do; the 1-degree images
// of the same crystal (a few per cent overlapped) keep the default.
TEST(CrowdedImage, AVeryDenseFirstImageTakesTheCloseOption) {
  kyp::sim::SimulationParams wide = three_images();
  wide.osc_width_deg = 4.0;
  SimRun dense("ravelt_dense", "", {}, wide);
  ASSERT_EQ(dense.r.status, 0) << dense.tail();
  const auto said = dense.r.out.find("overlapped (a very dense pattern), the");
  ASSERT_NE(said, std::string::npos) << dense.tail();
  EXPECT_NE(dense.r.out.rfind("of the first image's", said), std::string::npos);
  EXPECT_NE(dense.r.out.find("\"CLOSE\" option for integration has been set.", said), std::string::npos);
  for (int batch = 101; batch <= 103; ++batch)
    EXPECT_NE(dense.r.out.find("Reflections written to MTZ file with batch number   " + std::to_string(batch)),
              std::string::npos);
  SimRun sparse("ravelt_sparse", "");
  ASSERT_EQ(sparse.r.status, 0) << sparse.tail();
  EXPECT_EQ(sparse.r.out.find("a very dense pattern"), std::string::npos);
}
