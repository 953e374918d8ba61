// Direct-space vector search: periodicity along a lattice axis, and inputs
// that must end cleanly (degenerate points, transforms beyond the work
// area, maps with few maxima).
#include "vector_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "do_index.hpp"
#include "memory_limit.hpp"
#include "test_support.hpp"

namespace {

using kyp::vector3;

// Reciprocal points of an orthogonal lattice a x b x c within 1/d_min.
std::vector<vector3> lattice_points(float a, float b, float c, float d_min) {
  std::vector<vector3> pts;
  const int hmax = static_cast<int>(a / d_min), kmax = static_cast<int>(b / d_min),
            lmax = static_cast<int>(c / d_min);
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        const vector3 p{h / a, k / b, l / c};
        if ((h || k || l) && p.x * p.x + p.y * p.y + p.z * p.z < 1 / (d_min * d_min))
          pts.push_back(p);
      }
  return pts;
}

TEST(VectorSearch, PoleDirectionOfA50AngstromAxis) {
  const std::vector<vector3> pts = lattice_points(31, 37, 50, 4);
  std::vector<float> proj(pts.size() + 1);
  kyp::get_projections_unsorted(pts.data(), static_cast<int>(pts.size()), 0, 0, 1, proj.data());
  // Largest first, smallest last, every projection kept.
  float mx = -1e9f, mn = 1e9f;
  double sum = 0;
  for (const vector3& p : pts) {
    mx = std::max(mx, p.z);
    mn = std::min(mn, p.z);
    sum += p.z;
  }
  EXPECT_FLOAT_EQ(proj[0], mx);
  EXPECT_FLOAT_EQ(proj[pts.size() - 1], mn);
  double psum = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) psum += proj[i];
  EXPECT_NEAR(psum, sum, 1e-3);

  kyp::FitWorkArea work;
  float d = 0, fit = 0;
  // A perfect comb has equal harmonics; with the maximum cell edge below
  // twice the axis the search window holds only the fundamental's.
  kyp::get_fitting(work, 5, 1.0f, 90.0f, proj.data(), static_cast<int>(pts.size()), &d, &fit, 0,
                   nullptr);
  EXPECT_NEAR(d, 0.02f, 0.02f * 0.02f);
  EXPECT_GT(fit, 0.0f);
}

// Along a lattice axis every multiple of the layers' frequency has nearly
// the power of the first; where the first falls between two bins of the
// transform and the second on one, the second scored highest and the axis
// came out twice as long. Over a range of axis lengths searched up to 250 A
// the axis itself must come back; a long axis must not be halved.
TEST(VectorSearch, AnAxisIsItsFundamentalNotAHarmonic) {
  kyp::FitWorkArea work;
  struct Case {
    float c_from, c_to;
  };
  for (const Case& k : {Case{30.0f, 45.0f}, Case{95.0f, 125.0f}}) {
    int wrong = 0;
    std::string which;
    for (float c = k.c_from; c <= k.c_to; c += 0.1f) {
      const std::vector<vector3> pts = lattice_points(31, 37, c, 3);
      std::vector<float> proj(pts.size() + 1);
      kyp::get_projections_unsorted(pts.data(), static_cast<int>(pts.size()), 0, 0, 1, proj.data());
      float d = 0, fit = 0;
      kyp::get_fitting(work, 5, 1.0f, 250.0f, proj.data(), static_cast<int>(pts.size()), &d, &fit, 0,
                       nullptr);
      if (!(d > 0) || std::fabs(1.0f / d / c - 1.0f) > 0.01f) {
        ++wrong;
        which += " " + std::to_string(c) + " -> " + std::to_string(d > 0 ? 1.0f / d : 0.0f);
      }
    }
    EXPECT_EQ(wrong, 0) << "axis lengths found wrongly:" << which;
  }
}

TEST(VectorSearch, DegenerateProjectionsGiveNoFit) {
  kyp::FitWorkArea work;
  const float same[4] = {0.1f, 0.1f, 0.1f, 0.1f};
  float d = 1, fit = 1;
  kyp::get_fitting(work, 5, 1.0f, 100.0f, same, 4, &d, &fit, 0, nullptr);
  EXPECT_EQ(fit, 0.0f);
  EXPECT_EQ(d, 0.0f);
  kyp::get_fitting(work, 5, 1.0f, 100.0f, same, 1, &d, &fit, 0, nullptr);
  EXPECT_EQ(fit, 0.0f);
  // A histogram that needs more than the work area's transform is refused.
  const float wide[2] = {1.0f, -1.0f};
  kyp::get_fitting(work, 5, 1.0f, 1000.0f, wide, 2, &d, &fit, 0, nullptr);
  EXPECT_EQ(fit, 0.0f);
  EXPECT_EQ(work.refused, 1);
}

// do_index on inputs that cannot give a matrix must end with the failure
// text and no matrix: one point, and a maximum cell edge whose
// transforms exceed the work area.
TEST(VectorSearch, HopelessInputsEndWithTheFailureMessage) {
  suite_test::TempDir dir("vector_search");
  suite_test::ScopedCwd cwd(dir.path());
  kyp::index_geometry g;
  g.wavelength = 1;
  g.distance = 100;
  g.pixel_size = 0.1f;
  g.y_scale = 1;
  struct Case {
    const char* name;
    std::vector<vector3> points;
    float max_cell;
  };
  const std::vector<Case> cases = {
      {"one point", {vector3{0.1f, 0.2f, 0.05f}}, 100},
      {"huge cell", lattice_points(20, 25, 30, 2), 1e5f},
  };
  for (const Case& c : cases) {
    std::vector<kyp::index_spot> spots(c.points.size());
    float om[9] = {0};
    kyp::target_vector spare;
    testing::internal::CaptureStdout();
    const int found = kyp::do_index(static_cast<int>(c.points.size()), c.points.data(),
                                    spots.data(), c.max_cell, 0, 1, om, &g, 0, &spare);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, 0) << c.name;
    EXPECT_NE(out.find("DIRECT SPACE VECTORS DID NOT RESULT IN AN ORIENTATION MATRIX"),
              std::string::npos)
        << c.name;
  }
}

TEST(VectorSearch, FewMaximaEndTheSearchWithWhatWasFound) {
  // Three points: the map holds few distinct maxima; the search must stop.
  const std::vector<vector3> pts = {{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  std::vector<kyp::t_vector> list(30);
  testing::internal::CaptureStdout();
  const int n = 3;
  const int last = kyp::gen_direct_lattice_vectors(30, 50, pts.data(), &n, list.data(), 0, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_LE(last, 29);
  EXPECT_GE(last, -1);
  for (int i = 0; i <= last; ++i) EXPECT_GT(list[i].length, 0.0f);
}

TEST(VectorSearchDeathTest, MemoryRunningOutStopsWithTheAllocationMessage) {
  if (suite_test::kAddressSanitizer)
    GTEST_SKIP() << "the address space cannot be capped under ASan";
  const std::vector<vector3> pts = {{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  std::vector<kyp::t_vector> list(30);
  const int n = 3;
  // The projection list of three points is 4 x 4 bytes.
  EXPECT_EXIT(
      {
        suite_test::exhaust_memory();
        kyp::gen_direct_lattice_vectors(30, 50, pts.data(), &n, list.data(), 0, nullptr);
      },
      testing::ExitedWithCode(1),
      "^\n Fatal memory allocation error in routine gen_direct_lattice_vectors for variable proj "
      "of size 16 bytes\n$");
}

}  // namespace

namespace {

// Projections on a 50 A period with a little jitter: one clear harmonic,
// well above 10 sigma of the spectrum for a 400 A maximum cell edge.
std::vector<float> jittered_comb() {
  std::mt19937 gen(3);
  std::normal_distribution<float> jitter(0.0f, 0.002f);
  std::uniform_int_distribution<int> layer(-12, 12);
  std::vector<float> proj;
  for (int i = 0; i < 2000; ++i) proj.push_back(0.02f * layer(gen) + jitter(gen));
  std::sort(proj.begin(), proj.end());
  std::swap(proj.front(), proj.back());  // largest first, smallest last
  return proj;
}

TEST(VectorSearch, TargetWithinTwoPercentWinsItsBoostOnce) {
  const std::vector<float> proj = jittered_comb();
  const int n = static_cast<int>(proj.size());
  kyp::FitWorkArea work;
  float d0 = 0, plain = 0;
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d0, &plain, 0, nullptr);
  EXPECT_NEAR(d0, 0.02f, 0.001f);
  // Targets of 80 A (no match) and 50.5 A (within 2 %): the second wins.
  kyp::target_vector t[2];
  t[0].d = 1.0f / 80;
  t[1].d = 1.0f / 50.5f;
  float d = 0, fit = 0;
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d, &fit, 2, t);
  EXPECT_FLOAT_EQ(fit, 100 * plain);
  EXPECT_EQ(t[0].flag, 0);
  EXPECT_EQ(t[1].flag, 1);
  EXPECT_FLOAT_EQ(t[1].best_fit, plain);
  // The same fit again does not beat the target's best: no second boost.
  t[1].flag = 0;
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d, &fit, 2, t);
  EXPECT_FLOAT_EQ(fit, plain);
  EXPECT_EQ(t[1].flag, 0);
}

TEST(VectorSearch, DebugLevelListsTheTargetsTheScanAwards) {
  // Measured positions scatter: the jitter damps the higher harmonics, so
  // with a 400 A maximum cell edge (a window of some 200 harmonics) the 50 A
  // axis stands out above 10 sigma of its spectrum.
  std::vector<vector3> pts = lattice_points(31, 37, 50, 4);
  std::mt19937 gen(5);
  std::normal_distribution<float> jitter(0.0f, 0.002f);
  for (vector3& p : pts) p = {p.x + jitter(gen), p.y + jitter(gen), p.z + jitter(gen)};
  int n = static_cast<int>(pts.size());
  kyp::target_vector t[1];
  t[0].d = 1.0f / 50.0f;
  std::vector<kyp::t_vector> list(30);
  suite_test::TempDir dir("scan_debug");
  suite_test::ScopedCwd cwd(dir.path());
  kyp::set_vector_search_debug(2);
  testing::internal::CaptureStdout();
  kyp::gen_direct_lattice_vectors(30, 400, pts.data(), &n, list.data(), 1, t);
  const std::string out = testing::internal::GetCapturedStdout();
  kyp::set_vector_search_debug(0);
  // The first award starts from no fit; the last lists the target's best.
  const std::size_t first = out.find("\nUpdate target 0 0.020000, old fit 0.000000 new fit ");
  ASSERT_NE(first, std::string::npos) << out.substr(0, 2000);
  const std::size_t last = out.rfind("\nUpdate target 0 0.020000, old fit ");
  float old_fit = 0, new_fit = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + last, "\nUpdate target 0 %*f, old fit %f new fit %f",
                        &old_fit, &new_fit),
            2);
  EXPECT_LT(old_fit, new_fit);
  EXPECT_FLOAT_EQ(new_fit, t[0].best_fit);
  EXPECT_EQ(out.find("no direction matched a target length"), std::string::npos);

  // With a maximum cell edge of 90 A the spectrum searched is too short for
  // a fit of 10 sigma: the target wins nothing, and the run says so.
  kyp::target_vector unmatched[1];
  unmatched[0].d = 1.0f / 50.0f;
  testing::internal::CaptureStdout();
  kyp::gen_direct_lattice_vectors(30, 90, pts.data(), &n, list.data(), 1, unmatched);
  const std::string plain = testing::internal::GetCapturedStdout();
  EXPECT_EQ(unmatched[0].row, -1);
  EXPECT_NE(plain.find(" Warning: no direction matched a target length with a fit above 10 sigma"),
            std::string::npos);
}

TEST(VectorSearch, DebugListingAndSideFilesOfOneDirection) {
  const std::vector<float> proj = jittered_comb();
  const int n = static_cast<int>(proj.size());
  suite_test::TempDir dir("fit_debug");
  suite_test::ScopedCwd cwd(dir.path());
  kyp::FitWorkArea work;
  float d = 0, fit = 0;
  // Levels 0 and 1 list nothing and leave no file.
  testing::internal::CaptureStdout();
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d, &fit, 0, nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "fft.out"));
  const float plain = fit;

  kyp::target_vector t[1];
  t[0].d = 1.0f / 50.5f;
  testing::internal::CaptureStdout();
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d, &fit, 1, t, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" GET_FITTING 3 entered, num_targets 1\n", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 20), "GET_FITTING left...\n");
  // nbin = range x 400 x 5 with range 0.48 + jitter; N the next power of 2.
  int nbin = 0, length = 0;
  float e = 0, stretch = 0, step = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("max "), "max %d exp %f max_int %d stretch %f step %f",
                        &nbin, &e, &length, &stretch, &step),
            5)
      << out;
  EXPECT_EQ(nbin, static_cast<int>((proj[0] - proj[n - 1]) * 400.0f * 5.0f));
  EXPECT_EQ(length, 1 << static_cast<int>(e));
  EXPECT_LT(nbin, length);
  EXPECT_GE(2 * nbin, length);
  EXPECT_NE(out.find("d_exp before "), std::string::npos);
  float kmax = 0, fit_listed = 0, d_exp = 0, inverse = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("max_search"),
                        "max_search %f fit %f d_exp %f 1/d_exp %f", &kmax, &fit_listed, &d_exp,
                        &inverse),
            4);
  EXPECT_NEAR(d_exp, d, 1e-6);
  EXPECT_NEAR(inverse, 50.0f, 1.0f);
  EXPECT_NEAR(fit_listed, plain, 1e-3 * plain);
  EXPECT_NE(out.find("Update target 0 "), std::string::npos);
  EXPECT_FLOAT_EQ(fit, 100 * plain);

  // proj.out: projections 1 to n - 1 in order.
  const auto projections = suite_test::number_rows(suite_test::read_file(dir / "proj.out"));
  ASSERT_EQ(projections.size(), static_cast<std::size_t>(n - 1));
  EXPECT_EQ(projections[0][0], 1);
  EXPECT_NEAR(projections[n - 2][1], proj[n - 1], 1e-6);
  // bin.out: the histogram beyond bin 0 holds every projection not in bin 0.
  int in_bin0 = 0;
  for (float p : proj) in_bin0 += static_cast<int>((p - proj[n - 1]) / step) == 0;
  double binned = 0;
  for (const auto& row : suite_test::number_rows(suite_test::read_file(dir / "bin.out"))) binned += row[1];
  EXPECT_EQ(static_cast<int>(binned) + in_bin0, n);
  // fft.out: N/2 - 1 harmonics; the strongest between 20 and 400 per A is
  // the 50 A period.
  const auto spectrum = suite_test::number_rows(suite_test::read_file(dir / "fft.out"));
  ASSERT_EQ(spectrum.size(), static_cast<std::size_t>(length / 2 - 1));
  double best_power = 0, best_frequency = 0;
  for (const auto& row : spectrum)
    if (row[1] > 20 && row[1] < 400 && row[2] > best_power) {
      best_power = row[2];
      best_frequency = row[1];
    }
  EXPECT_NEAR(best_frequency, 50.0, 1.0);

  // Level 2 leaves out the harmonic line.
  testing::internal::CaptureStdout();
  kyp::get_fitting(work, 5, 1.0f, 400.0f, proj.data(), n, &d, &fit, 0, nullptr, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("d_exp before"), std::string::npos);
}

}  // namespace
