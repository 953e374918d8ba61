// Joining the peaks of consecutive images into reflections.
#include "spot_join.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr float kW = 0.01f;  // one image's rotation range, radians

kyp::index_spot peak(float x, float y, int image) { return {x, y, image * kW, (image + 1) * kW}; }

struct JoinCase {
  const char* name;
  std::vector<kyp::index_spot> peaks;
  std::vector<float> weights;
  std::vector<kyp::index_spot> expected;
};

TEST(SpotJoin, PeaksOfConsecutiveImagesBecomeOneReflection) {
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
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-4) << c.name << " " << i;
      EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-4) << c.name << " " << i;
      EXPECT_FLOAT_EQ(got[i].phi_start, c.expected[i].phi_start) << c.name << " " << i;
      EXPECT_FLOAT_EQ(got[i].phi_end, c.expected[i].phi_end) << c.name << " " << i;
    }
  }
}

}  // namespace
