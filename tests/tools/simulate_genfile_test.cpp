// The demo tool beside the simulator: a simulated run's generate file with
// GENERATE's summaries; the file's packs follow one another as the summaries say.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "test_support.hpp"

namespace {

TEST(SimulateGenfile, ExampleRunPacksAndSummaries) {
  suite_test::TempDir dir("simgen");
  const auto gen = dir / "example.gen";
  const auto r = suite_test::run_program(
      {suite_test::bin_path("simulate_genfile"), "--example", gen.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // ten images: ten summaries, and the packs chain through the file
  std::vector<int> counts;
  const std::regex line(R"( +(\d+) Reflections generated:)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(counts.size(), 10u) << r.out;
  const auto b = suite_test::read_bytes(gen);
  size_t off = 720;
  for (size_t k = 0; k < counts.size(); ++k) {
    ASSERT_LE(off + 180, b.size());
    std::int32_t id, n;
    std::memcpy(&id, b.data() + off, 4);
    std::memcpy(&n, b.data() + off + 4, 4);
    EXPECT_EQ(id, static_cast<int>(k) + 1);
    EXPECT_EQ(n, counts[k]);
    off += 180 + 36 * static_cast<size_t>(n);
  }
  EXPECT_EQ(off, b.size());
  const auto bad = suite_test::run_program({suite_test::bin_path("simulate_genfile")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Usage: simulate_genfile"), std::string::npos);
}

}  // namespace
