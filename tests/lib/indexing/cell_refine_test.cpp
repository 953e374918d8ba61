// The constrained refinement on the detector: spots predicted by the run
// simulator, their positions jittered and each carrying the range of the
// image its centre falls on, started from the true matrix strained by a
// small triclinic distortion. Fitting the crystal system's own cell must
// bring every edge back to the truth, with the system's ties exact; a
// triclinic cell comes out as the free nine-element fit's.
#include "om_refine.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "diffraction_geometry.hpp"
#include "lattice_check.hpp"
#include "simulate.hpp"

namespace {

using kyp::index_geometry;
using kyp::index_spot;
using kyp::vector3;

using index_test::geometry_of;

// Direct cell (Angstrom, degrees) of a matrix whose columns are a*, b*, c*.
std::array<double, 6> cell_of(const kyp::matrix3& m) {
  double s[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      s[i][j] = 0;
      for (int k = 0; k < 3; ++k) s[i][j] += double(kyp::at(m, k, i)) * kyp::at(m, k, j);
    }
  const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                     s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                     s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  const double g00 = (s[1][1] * s[2][2] - s[1][2] * s[2][1]) / det;
  const double g11 = (s[0][0] * s[2][2] - s[0][2] * s[2][0]) / det;
  const double g22 = (s[0][0] * s[1][1] - s[0][1] * s[1][0]) / det;
  const double g12 = (s[0][2] * s[1][0] - s[0][0] * s[1][2]) / det;
  const double g02 = (s[0][1] * s[1][2] - s[0][2] * s[1][1]) / det;
  const double g01 = (s[0][2] * s[2][1] - s[0][1] * s[2][2]) / det;
  const double a = std::sqrt(g00), b = std::sqrt(g11), c = std::sqrt(g22);
  const double deg = 180.0 / M_PI;
  return {a, b, c, std::acos(g12 / (b * c)) * deg, std::acos(g02 / (a * c)) * deg, std::acos(g01 / (a * b)) * deg};
}

struct CellCase {
  const char* name;
  char system;
  std::array<double, 6> cell;
  int space_group;
  kyp::sim::Vec3 rotation_deg;
};

class ConstrainedCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(ConstrainedCell, FitsTheSystemsCellBackToTheTruth) {
  const CellCase& c = GetParam();
  kyp::sim::SimulationParams p;
  p.cell = c.cell;
  p.space_group = c.space_group;
  p.rotation_deg = c.rotation_deg;
  p.n_images = 20;
  p.d_min = 2.5;
  const kyp::sim::Truth truth = kyp::sim::predict_run(p);
  // each spot 0.15 pixels off at random, on the image its centre falls on
  std::mt19937 rng(1234);
  std::normal_distribution<double> jitter(0.0, 0.15);
  std::vector<index_spot> spots = index_test::spots_of(truth);
  for (index_spot& s : spots) {
    s.x += static_cast<float>(jitter(rng));
    s.y += static_cast<float>(jitter(rng));
  }
  ASSERT_GT(spots.size(), 1000u);
  const index_geometry g = geometry_of(p);
  std::vector<vector3> points(spots.size());
  const int n = static_cast<int>(spots.size());
  kyp::spots_2_xyz(n, g, spots.data(), points.data(), 0);

  // the true matrix strained by 0.05 % along a skew direction
  kyp::matrix3 start;
  const double strain[3][3] = {{5e-4, 2e-4, -1e-4}, {2e-4, -3e-4, 3e-4}, {-1e-4, 3e-4, 4e-4}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += ((i == k ? 1.0 : 0.0) + strain[i][k]) * truth.ub[k][j];
      kyp::at(start, i, j) = static_cast<float>(v);
    }

  kyp::matrix3 fitted = start;
  kyp::CellRefinement out;
  const kyp::OmRefinement fit =
      kyp::refine_cell_on_detector(&fitted, c.system, points.data(), spots.data(), n, g, 0.2f, 8, &out);
  ASSERT_TRUE(fit.ok) << c.name;
  EXPECT_GT(fit.indexed, n * 9 / 10) << c.name;
  const std::array<double, 6> got = cell_of(fitted);
  // (a triclinic cell is as free as the nine elements: the spots' noise
  // leaves it 0.013 % off, the error the constraints take out of the others)
  const bool triclinic = c.system == 'a';
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got[k] / c.cell[k], 1.0, triclinic ? 2e-4 : 2e-5) << c.name << " edge " << k;
    EXPECT_NEAR(out.cell[k] / got[k], 1.0, 1e-6) << c.name << " reported edge " << k;
  }
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(got[k], c.cell[k], triclinic ? 0.02 : 0.003) << c.name << " angle " << k;
  // the system's ties hold exactly in what it reports
  if (c.system == 't') {
    EXPECT_EQ(out.cell[0], out.cell[1]) << c.name;
  }
  if (!triclinic) {
    EXPECT_NEAR(out.cell[3], 90.0, 1e-9) << c.name;
  }

  // a triclinic cell is the free fit's own
  if (triclinic) {
    kyp::matrix3 free = start;
    ASSERT_TRUE(kyp::refine_om_on_detector(&free, points.data(), spots.data(), n, g, 0.2f, 8).ok);
    const std::array<double, 6> f = cell_of(free);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k] / f[k], 1.0, 5e-5) << c.name << " edge " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ConstrainedCell,
    ::testing::Values(CellCase{"tetragonal", 't', {78.5, 78.5, 37.2, 90, 90, 90}, 96, {14, -33, 71}},
                      CellCase{"monoclinic", 'm', {45, 72, 51, 90, 104.5, 90}, 4, {33, 12, 8}},
                      CellCase{"orthorhombic", 'o', {41, 57, 66, 90, 90, 90}, 19, {25, -10, 70}},
                      CellCase{"triclinic", 'a', {36, 43, 51, 81, 76, 67}, 1, {-12, 28, 44}}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST(ConstrainedCell, AnUnknownSystemOrTooFewSpotsLeaveTheMatrix) {
  kyp::sim::SimulationParams p;
  p.n_images = 2;
  p.d_min = 8.0;
  const kyp::sim::Truth truth = kyp::sim::predict_run(p);
  const index_geometry g = geometry_of(p);
  std::vector<index_spot> spots;
  for (const auto& r : truth.reflections) {
    index_spot s;
    s.x = static_cast<float>(r.x_px);
    s.y = static_cast<float>(r.y_px);
    s.phi_start = 0.0f;
    s.phi_end = static_cast<float>(2.0 * M_PI / 180.0);
    spots.push_back(s);
  }
  std::vector<vector3> points(spots.size());
  kyp::spots_2_xyz(static_cast<int>(spots.size()), g, spots.data(), points.data(), 0);
  kyp::matrix3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) kyp::at(m, i, j) = static_cast<float>(truth.ub[i][j]);
  const kyp::matrix3 before = m;
  EXPECT_FALSE(kyp::refine_cell_on_detector(&m, 'x', points.data(), spots.data(), static_cast<int>(spots.size()), g,
                                            0.2f, 4)
                   .ok);
  EXPECT_FALSE(kyp::refine_cell_on_detector(&m, 't', points.data(), spots.data(), 5, g, 0.2f, 4).ok);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(kyp::at(m, i, j), kyp::at(before, i, j));
}

}  // namespace
