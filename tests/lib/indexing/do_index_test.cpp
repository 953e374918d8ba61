// The autoindexing driver on spots predicted by the run simulator for a
// table of lattices: the lattice, the reduced cell and the orientation must
// come back.
#include "do_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "diffraction_geometry.hpp"
#include "lattice_check.hpp"
#include "om_refine.hpp"
#include "simulate.hpp"
#include "vector_search.hpp"
#include "test_support.hpp"

namespace {

using kyp::index_geometry;
using kyp::index_spot;
using kyp::vector3;

using index_test::geometry_of;
using index_test::spots_of;

struct LatticeCase {
  const char* name;
  std::array<double, 6> cell;
  int space_group;
  kyp::sim::Vec3 rotation_deg;
};

class DoIndexLattices : public ::testing::TestWithParam<LatticeCase> {};

TEST_P(DoIndexLattices, RecoversCellAndOrientation) {
  const LatticeCase& c = GetParam();
  kyp::sim::SimulationParams p;
  p.cell = c.cell;
  p.space_group = c.space_group;
  p.rotation_deg = c.rotation_deg;
  p.n_images = 5;
  p.d_min = 3.0;
  const kyp::sim::Truth truth = kyp::sim::predict_run(p);
  std::vector<index_spot> spots = spots_of(truth);
  ASSERT_GT(spots.size(), 100u);
  const index_geometry g = geometry_of(p);
  std::vector<vector3> points(spots.size());
  kyp::spots_2_xyz(static_cast<int>(spots.size()), g, spots.data(), points.data(), 0);

  suite_test::TempDir dir("do_index");
  suite_test::ScopedCwd cwd(dir.path());
  float om[9] = {0};
  kyp::target_vector spare_target;
  const float max_cell = static_cast<float>(1.5 * std::max({c.cell[0], c.cell[1], c.cell[2]}));
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int found = kyp::do_index(static_cast<int>(points.size()), points.data(), spots.data(),
                                  max_cell, 0, 1, om, &g, 0, &spare_target);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(found, 1) << log;

  // The search alone finds the lattice; the least-squares fit against the
  // points it indexes brings cell and orientation to the spots' accuracy.
  const double multiplicity = index_test::centring_translations(truth.centring).size();
  const index_test::Comparison coarse = index_test::compare(truth.ub, truth.centring, om);
  EXPECT_LT(coarse.max_index_error, 0.1) << c.name;
  EXPECT_NEAR(std::fabs(coarse.det_m), multiplicity, 1e-9) << c.name;

  kyp::matrix3 m = kyp::matrix3_from_floats(om);
  const kyp::OmRefinement fit =
      kyp::refine_om_from_points(&m, points.data(), static_cast<int>(points.size()), 0.2f, 3);
  ASSERT_TRUE(fit.ok);
  kyp::matrix3_to_floats(m, om);
  const index_test::Comparison cmp = index_test::compare(truth.ub, truth.centring, om);
  EXPECT_NEAR(std::fabs(cmp.det_m), multiplicity, 1e-9) << c.name;
  EXPECT_LT(cmp.rotation_deg, 0.2) << c.name;
  EXPECT_LT(cmp.max_length_error, 0.005) << c.name;
  EXPECT_LT(cmp.max_angle_error, 0.5) << c.name;
  EXPECT_GT(fit.indexed, static_cast<int>(0.95 * points.size())) << c.name;

  // Most spots are indexed: the log reports them, and PEAKS_WITH_PHIS lists them.
  int indexed = 0;
  const auto pos = log.find("Refls indexed: ");
  ASSERT_NE(pos, std::string::npos);
  std::sscanf(log.c_str() + pos, "Refls indexed: %d", &indexed);
  EXPECT_GT(indexed, static_cast<int>(0.9 * spots.size())) << c.name;
  const std::string listing = suite_test::read_file(dir / "PEAKS_WITH_PHIS");
  EXPECT_EQ(listing.rfind("KYP-PF A2.0\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoIndexLattices,
    ::testing::Values(LatticeCase{"cubic", {52, 52, 52, 90, 90, 90}, 195, {10, 20, 30}},
                      LatticeCase{"tetragonal", {58, 58, 37, 90, 90, 90}, 89, {5, 40, 12}},
                      LatticeCase{"orthorhombic", {41, 57, 66, 90, 90, 90}, 19, {25, -10, 70}},
                      LatticeCase{"hexagonal", {48, 48, 71, 90, 90, 120}, 177, {15, 5, -20}},
                      LatticeCase{"monoclinic", {45, 38, 61, 90, 104, 90}, 4, {33, 12, 8}},
                      LatticeCase{"triclinic", {36, 43, 51, 81, 76, 67}, 1, {-12, 28, 44}},
                      LatticeCase{"cubic_F", {84, 84, 84, 90, 90, 90}, 196, {7, 31, 2}},
                      LatticeCase{"orthorhombic_C", {48, 71, 42, 90, 90, 90}, 21, {18, 9, 51}}),
    [](const ::testing::TestParamInfo<LatticeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The by-reference entry with the integration program's units: spots in
// mm and degrees, the beam in mm; one matrix or flag 1 and zeros.
// Five images of a tetragonal crystal to 3 A.
kyp::sim::Truth tetragonal_run() {
  kyp::sim::SimulationParams p;
  p.cell = {58, 58, 37, 90, 90, 90};
  p.rotation_deg = {5, 40, 12};
  p.n_images = 5;
  p.d_min = 3.0;
  return kyp::sim::predict_run(p);
}

TEST(IndexFortran, FindsTheLatticeFromMillimetresAndDegrees) {
  const kyp::sim::Truth truth = tetragonal_run();
  const kyp::sim::SimulationParams& p = truth.params;
  const std::vector<index_spot> spots = spots_of(truth);
  const index_geometry g = geometry_of(p);
  std::vector<vector3> points(spots.size());
  kyp::spots_2_xyz(static_cast<int>(spots.size()), g, spots.data(), points.data(), 0);
  int n = static_cast<int>(spots.size());
  std::vector<float> x, y, z, xs, ys, phi1, phi2;
  for (int i = 0; i < n; ++i) {
    x.push_back(points[i].x);
    y.push_back(points[i].y);
    z.push_back(points[i].z);
    xs.push_back(spots[i].x * g.pixel_size);
    ys.push_back(spots[i].y * g.pixel_size);
    phi1.push_back(spots[i].phi_start / 0.0174533f);
    phi2.push_back(spots[i].phi_end / 0.0174533f);
  }
  float block[20] = {0};
  block[0] = g.wavelength;
  block[1] = g.distance;
  block[2] = g.beam_x * g.pixel_size;
  block[3] = g.beam_y * g.pixel_size;
  block[4] = g.pixel_size;
  block[5] = 1;
  block[10] = block[13] = block[14] = block[17] = 1;
  float max_cell = 87;
  short spare = 0;
  int ntargets = 0;
  float no_targets = 0;
  float om[9];
  int flag = 0;
  suite_test::TempDir dir("index_fortran");
  suite_test::ScopedCwd cwd(dir.path());
  testing::internal::CaptureStdout();
  index_fortran_(&n, x.data(), y.data(), z.data(), &max_cell, &spare, om, xs.data(), ys.data(),
                 phi1.data(), phi2.data(), block, &ntargets, &no_targets, &flag);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(flag, 0);
  const index_test::Comparison cmp = index_test::compare(truth.ub, truth.centring, om);
  EXPECT_LT(cmp.max_index_error, 0.1);
  EXPECT_NEAR(std::fabs(cmp.det_m), 1.0, 1e-9);

  // More spots than the entry takes: flag 1 and a zero matrix.
  int too_many = kyp::MAX_INDEX_SPOTS + 1;
  flag = 0;
  testing::internal::CaptureStdout();
  index_fortran_(&too_many, x.data(), y.data(), z.data(), &max_cell, &spare, om, xs.data(),
                 ys.data(), phi1.data(), phi2.data(), block, &ntargets, &no_targets, &flag);
  const std::string msg = testing::internal::GetCapturedStdout();
  EXPECT_EQ(flag, 1);
  for (float v : om) EXPECT_EQ(v, 0.0f);
  EXPECT_NE(msg.find("MAX_INDEX_SPOTS"), std::string::npos);
}

// Entries of the listing that follows `heading` in a driver log.
int listed_after(const std::string& log, const std::string& heading, std::size_t* at) {
  const std::size_t h = log.find(heading, *at);
  if (h == std::string::npos) return -1;
  std::size_t pos = log.find("No.      x        y        z       len       fit\n", h);
  pos = log.find('\n', pos) + 1;
  int entries = 0;
  int index = 0;
  while (std::sscanf(log.c_str() + pos, "%d:", &index) == 1 && index == entries) {
    ++entries;
    pos = log.find('\n', pos) + 1;
  }
  *at = pos;
  return entries;
}

// The driver on the tetragonal run, in a folder of its own; the log is its
// standard output.
struct TetragonalIndexing {
  kyp::sim::Truth truth = tetragonal_run();
  std::vector<index_spot> spots = spots_of(truth);
  index_geometry g = geometry_of(truth.params);
  int n = static_cast<int>(spots.size());
  std::vector<vector3> points = std::vector<vector3>(spots.size());
  suite_test::TempDir dir{"do_index_log"};
  std::string log;
  int found = 0;

  explicit TetragonalIndexing(int debug_level) {
    kyp::spots_2_xyz(n, g, spots.data(), points.data(), 0);
    suite_test::ScopedCwd cwd(dir.path());
    float om[9];
    kyp::target_vector spare;
    kyp::set_vector_search_debug(debug_level);
    testing::internal::CaptureStdout();
    found = kyp::do_index(n, points.data(), spots.data(), 87, 0, 1, om, &g, 0, &spare);
    log = testing::internal::GetCapturedStdout();
    kyp::set_vector_search_debug(0);
  }
};

TEST(DoIndex, DriverListsEveryStageAndThePredictedAnglesOfItsSpots) {
  const TetragonalIndexing run(0);
  ASSERT_EQ(run.found, 1);
  const std::string& log = run.log;
  const int n = run.n;
  const auto& spots = run.spots;
  const auto& truth = run.truth;
  const auto& dir = run.dir;

  // The stages in their order: 30 vectors, then merged (last index L),
  // sorted (as many), cut (last index C); the first cycle names C + 1 and L.
  std::size_t at = 0;
  EXPECT_EQ(listed_after(log, "t_vectors after gen_direct_lattice_vectors\n", &at), 30);
  const int merged = listed_after(log, "t_vectors after merge\n", &at);
  ASSERT_GT(merged, 2);
  EXPECT_EQ(listed_after(log, "t_vectors after sort\n", &at), merged);
  const int cut = listed_after(log, "t_vectors after cut\n", &at);
  ASSERT_GE(cut, 3);
  ASSERT_LE(cut, merged);
  const std::string cycle = "NEW CYCLE with " + std::to_string(cut) + " t_vectors out of " +
                            std::to_string(merged - 1) + "\n";
  EXPECT_EQ(log.find(cycle), at) << log.substr(at, 200);
  EXPECT_EQ(listed_after(log, "t_vectors after sort\n", &at), cut);
  int candidate = -1, indexed = 0;
  float rms = -1;
  const std::size_t sel = log.find("Selected OM ", at);
  ASSERT_NE(sel, std::string::npos);
  ASSERT_EQ(std::sscanf(log.c_str() + sel,
                        "Selected OM %d\n   Refls indexed: %d, RMS positional deviation (pixels) %f",
                        &candidate, &indexed, &rms),
            3);
  EXPECT_GE(candidate, 0);
  EXPECT_GT(indexed, static_cast<int>(0.9 * n));
  EXPECT_GE(rms, 0.0f);
  EXPECT_LT(rms, 10.0f);

  // "PEAKS_WITH_PHIS": every indexed spot at its observed position with the
  // angle the matrix predicts for it; the search's matrix (not refined, its
  // cell good to a few tenths of a percent) puts nearly all within a degree
  // of the simulator's angle, and the other solution of the Ewald sphere
  // would lie tens of degrees away.
  std::istringstream listing(suite_test::read_file(dir / "PEAKS_WITH_PHIS"));
  std::string line;
  ASSERT_TRUE(std::getline(listing, line));
  EXPECT_EQ(line, "KYP-PF A2.0");
  int lines = 0, near = 0;
  double worst = 0;
  while (std::getline(listing, line)) {
    float x = 0, y = 0, phi = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%f %f %f", &x, &y, &phi), 3) << line;
    // The spot of the simulator at that position (one decimal in the file).
    double best = 1e9, truth_phi = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
      const double d = std::hypot(spots[i].x - x, spots[i].y - y);
      if (d < best) {
        best = d;
        truth_phi = truth.reflections[i].phi_deg;
      }
    }
    ASSERT_LT(best, 0.071) << line;
    double diff = std::fabs(phi * 180.0 / M_PI - truth_phi);
    diff = std::min(diff, 360.0 - diff);
    worst = std::max(worst, diff);
    near += diff < 1.0;
    ++lines;
  }
  EXPECT_GT(lines, static_cast<int>(0.9 * n));
  EXPECT_LE(lines, indexed);
  EXPECT_GT(near, static_cast<int>(0.95 * lines)) << "worst " << worst;
}

TEST(DoIndex, DebugLevelListsTheFitOfEveryRefinedVector) {
  const TetragonalIndexing run(2);
  const std::string& out = run.log;
  const int found = run.found;
  const int n = run.n;
  const auto& dir = run.dir;
  EXPECT_EQ(found, 1);
  // One listing for each of the 30 refined vectors, none from the scan.
  std::size_t listings = 0;
  for (std::size_t at = out.find(" GET_FITTING 2 entered, num_targets 0\n"); at != std::string::npos;
       at = out.find(" GET_FITTING 2 entered", at + 1))
    ++listings;
  EXPECT_EQ(listings, 30u);
  const std::string proj = suite_test::read_file(dir / "proj.out");
  EXPECT_EQ(static_cast<int>(std::count(proj.begin(), proj.end(), '\n')), n - 1);
  EXPECT_FALSE(suite_test::read_file(dir / "fft.out").empty());
  EXPECT_FALSE(suite_test::read_file(dir / "bin.out").empty());
}

}  // namespace
