// Joining the peaks of consecutive images into reflections.
#include "spot_join.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr float kW = 0.01f;  // one image's rotation range, radians

// Neighbouring images share a boundary angle: image 1 covers 0.01 to 0.02 and image 2 starts at
// 0.02.
kyp::index_spot peak(float x, float y, int image) { return {x, y, image * kW, (image + 1) * kW}; }

struct JoinCase {
  const char* name;
  std::vector<kyp::index_spot> peaks;
  std::vector<float> weights;
  std::vector<kyp::index_spot> expected;
};

TEST(SpotJoin, PeaksOfConsecutiveImagesBecomeOneReflection) {
  // Weights run parallel to the peaks, and an empty list is allowed. In the first case x is (1 *
  // 100 + 2 * 100.5 + 1 * 101) / 4 = 100.5, and the peak of weight 7 stays on its own. Counting
  // the repeated peak twice would give 100.33 instead of 100.5.
  const std::vector<JoinCase> cases = {
      {"three images, weighted",
       {peak(100, 200, 0), peak(300, 50, 0), peak(100.5f, 200.2f, 1), peak(101, 200, 2)},
       {1, 7, 2, 1},
       {{100.5f, 200.1f, 0, 3 * kW}, {300, 50, 0, kW}}},
      {"a missing image ends the reflection",
       {peak(100, 200, 0), peak(100, 200, 2)},
       {},
       {{100, 200, 0, kW}, {100, 200, 2 * kW, 3 * kW}}},
      {"too far apart",
       {peak(100, 200, 0), peak(102, 200, 1)},
       {},
       {{100, 200, 0, kW}, {102, 200, kW, 2 * kW}}},
      {"a peak repeated on one image counts once",
       {peak(100, 200, 0), peak(100, 200, 0), peak(101, 200, 1)},
       {},
       {{100.5f, 200, 0, 2 * kW}}},
      {"the nearer of two",
       {peak(100, 200, 0), peak(101.2f, 200, 0), peak(100.2f, 200, 1)},
       {},
       {{100.1f, 200, 0, 2 * kW}, {101.2f, 200, 0, kW}}},
      {"zero weights count as 1", {peak(10, 20, 0), peak(11, 20, 1)}, {0, 0}, {{10.5f, 20, 0, 2 * kW}}},
  };
  for (const JoinCase& c : cases) {
    const std::vector<kyp::index_spot> got = kyp::join_spots(c.peaks, c.weights);
    // The comparison below goes by index, so the sizes must agree first, and the order of the
    // reflections is part of what is tested.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-4) << c.name << " " << i;
      EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-4) << c.name << " " << i;
      EXPECT_FLOAT_EQ(got[i].phi_start, c.expected[i].phi_start) << c.name << " " << i;
      EXPECT_FLOAT_EQ(got[i].phi_end, c.expected[i].phi_end) << c.name << " " << i;
    }
  }
}

// A run of images 0-9 and a second run 20-29; on each run, interior
// reflections and reflections cut by its first or last image.
TEST(SpotJoin, ReflectionsReachingTheEndsOfARunAreLeftOutWhenEnoughRemain) {
  auto run_peaks = [](int interior, int at_ends) {
    std::vector<kyp::index_spot> peaks;
    // Images 10 to 19 carry no peaks, which separates the two runs. The marker peaks lie 10 pixels
    // apart from image to image, so none of them join and each run gains 10 single-image
    // reflections, 8 of them inside.
    for (int first : {0, 20}) {
      // one peak on every image of the run, so that its images are known
      for (int im = first; im < first + 10; ++im) peaks.push_back(peak(1000.0f + 10.0f * im, 5, im));
      // Two peaks at one position on the fourth and fifth images join into one reflection clear of
      // both ends.
      for (int r = 0; r < interior; ++r) {
        peaks.push_back(peak(10.0f * r, 100.0f + first, first + 3));
        peaks.push_back(peak(10.0f * r, 100.0f + first, first + 4));
      }
      for (int r = 0; r < at_ends; ++r) {
        // Even r goes on the run's first image and odd r on its last.
        peaks.push_back(peak(10.0f * r, 300.0f + first, first + (r % 2 ? 9 : 0)));
      }
    }
    // the join wants the peaks of each image together, in image order
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const kyp::index_spot& a, const kyp::index_spot& b) { return a.phi_start < b.phi_start; });
    return peaks;
  };
  struct Case {
    const char* name;
    int interior, at_ends;
    std::size_t kept;  // 0: too few inside, the list is empty
  };
  // The first case keeps 136 of 220 reflections. The second has 96 of 120 inside, a large share
  // but too small a number; the third has 136 again, but of 740.
  for (const Case& c : {Case{"enough inside", 60, 40, 2 * 60 + 2 * 8},
                        Case{"too few inside", 40, 10, 0},
                        Case{"fewer than a third inside", 60, 300, 0}}) {
    const std::vector<kyp::index_spot> peaks = run_peaks(c.interior, c.at_ends);
    const std::vector<kyp::index_spot> joined = kyp::join_spots(peaks, {});
    const std::vector<kyp::index_spot> inside = kyp::interior_joined(peaks, joined);
    EXPECT_EQ(inside.size(), c.kept) << c.name;
    for (const kyp::index_spot& s : inside) {
      // Half an image of margin separates a start on image 0 from one on image 1 without depending
      // on rounding; the last check does the same for the end of image 29.
      EXPECT_GT(s.phi_start, 0.5f * kW) << c.name;
      // The inner ends of the runs are compared exactly, which works because peak() forms the same
      // products 20 * kW and 10 * kW.
      EXPECT_NE(s.phi_start, 20 * kW) << c.name;
      EXPECT_NE(s.phi_end, 10 * kW) << c.name;
      EXPECT_LT(s.phi_end, 29.5f * kW) << c.name;
    }
  }
}

}  // namespace
