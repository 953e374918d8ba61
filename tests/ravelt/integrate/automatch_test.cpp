// The decisions of AUTOMATCH on scripted scan tables: the best step, the
// edge walks and the median shift, the repeat test after a pass, and the
// printed tables. The matching on a simulated run is tested end to end in
// tests/integration/ravelt_automatch_test.cpp.
#include "ravelt/integrate/automatch.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/units.hpp"

using namespace rav::integrate;

namespace {

// A scan of 2 n + 1 steps: totals, and the intensity gained and lost at each
// step (SD 10 each, where anything changed).
ScanTables tables(int n, const std::vector<int>& total, const std::vector<long long>& gain,
                  const std::vector<long long>& lost) {
  ScanTables t(n);
  for (std::size_t k = 0; k < t.total.size(); ++k) {
    t.total[k] = total[k];
    t.gain[k] = gain[k];
    t.lost[k] = lost[k];
    t.sdgain[k] = gain[k] != 0 ? 10 : 0;
    t.sdlost[k] = lost[k] != 0 ? 10 : 0;
  }
  return t;
}

}  // namespace

TEST(Automatch, EdgeWalksAndMedianShift) {
  // 15 sigma of one step is 150; of two steps 212
  struct Case {
    const char* what;
    std::vector<int> total;
    std::vector<long long> gain, lost;
    int best, lower, upper;
    float median;
  };
  const std::vector<Case> cases{
      {"no significant loss either way: no shift",
       {5, 6, 7, 8, 9, 8, 7, 6, 5},
       {0, 30, 30, 30, 30, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 30, 30, 30, 30},
       0,
       -5,
       5,
       0.0f},
      {"small changes add up: 100 a step is significant over three steps",
       {5, 6, 7, 8, 9, 8, 7, 6, 5},
       {0, 100, 100, 100, 100, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 100, 100, 100, 100},
       0,
       -3,
       3,
       0.0f},
      {"equal totals: the later step is the best",
       {1, 2, 9, 9, 3, 2, 1, 1, 1},
       {0, 0, 0, 160, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 160, 0, 0, 0, 0},
       -1,
       -2,
       0,
       -1.0f},
      {"loss over two steps (110 + 110 > 212), gain at the best step",
       {1, 1, 1, 1, 9, 8, 7, 1, 1},
       {0, 0, 0, 0, 200, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 110, 110, 0, 0},
       0,
       -1,
       2,
       0.5f},
      {"a sum of exactly 15 sigma is not significant",
       {1, 1, 1, 1, 9, 1, 1, 1, 1},
       {0, 0, 0, 0, 150, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 150, 0, 0, 0},
       0,
       -5,
       5,
       0.0f},
      {"negative totals never count",
       {-5, -4, -3, -2, -1, -2, -3, -4, -5},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       -5,
       5,
       0.0f},
      {"the best step at the end of the scan",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0, 0, 0, 0, 0, 0, 0, 0, 400},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       4,
       3,
       5,
       4.0f},
  };
  for (const Case& c : cases) {
    const ScanEdges e = scan_edges(tables(4, c.total, c.gain, c.lost));
    EXPECT_EQ(e.best, c.best) << c.what;
    EXPECT_EQ(e.lower, c.lower) << c.what;
    EXPECT_EQ(e.upper, c.upper) << c.what;
    EXPECT_FLOAT_EQ(e.median, c.median) << c.what;
  }
}

TEST(Automatch, RepeatTestAtItsLimits) {
  // the limits: min(RCONV / 2, 0.75) for the largest of PSIX and PSIY,
  // min(RCONV / 2, 1.5) for the total of the three
  struct Case {
    std::array<float, 3> shift;
    float rconv;
    bool repeat;
  };
  const std::vector<Case> cases{
      {{0.0f, 0.5f, 0.0f}, 1.0f, true},    // largest equal to its limit repeats
      {{0.0f, -0.5f, 0.0f}, 1.0f, true},   // so does a negative shift of that size
      {{-0.6f, 0.0f, 0.0f}, 4.0f, false},  // below 0.75 (the limit for RCONV 4), total below 1.5
      {{-0.75f, 0.0f, 0.0f}, 4.0f, true},
      {{0.25f, 0.0f, 0.25f}, 1.0f, false},  // total equal to its limit does not repeat
      {{0.25f, 0.0f, -0.26f}, 1.0f, true},  // above it, whatever the signs
      {{0.0f, 0.0f, 0.9f}, 4.0f, false},    // PSIZ counts only in the total
      {{0.3f, 0.3f, 0.91f}, 4.0f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shift_test(c.shift, c.rconv).repeat, c.repeat)
        << c.shift[0] << " " << c.shift[1] << " " << c.shift[2] << " RCONV " << c.rconv;
}

TEST(Automatch, RepeatsStopAtTheirLimit) {
  std::ostringstream log;
  rav::core::Units u;
  u.log = &log;
  int repeats = 0;
  EXPECT_FALSE(repeat_matching(u, shift_test({0.0f, 0.1f, 0.1f}, 1.0f), repeats));
  EXPECT_EQ(repeats, 0);
  // shifts that stay too large: ten repeats, then the matching goes on
  const ShiftTest big = shift_test({0.0f, 0.6f, 0.1f}, 1.0f);
  for (int k = 1; k <= MAXAUTOREPEAT; ++k) EXPECT_TRUE(repeat_matching(u, big, repeats)) << k;
  EXPECT_FALSE(repeat_matching(u, big, repeats));
  EXPECT_EQ(repeats, MAXAUTOREPEAT);
  const std::string out = log.str();
  EXPECT_NE(
      out.find(" MAX Shift in PSIX,PSIY of  0.600 or TOTAL Shift of  0.700 Degrees is greater than "
               "allowed "
               "limits of  0.500 and 0.500 Degrees\n Repeat refinement using new orientation\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(" The shifts are still larger than allowed after 10 repeats"),
            std::string::npos);
}

TEST(Automatch, ScanTablesPrintNineteenValuesALine) {
  std::ostringstream log;
  rav::core::Units u;
  u.log = &log;
  ScanTables nine(4);
  for (int k = 0; k < 9; ++k) nine.total[static_cast<std::size_t>(k)] = 100 * k;
  print_scan(u, "PSIZ", 0.25f, nine, false);
  EXPECT_NE(
      log.str().find(" Refining PSIZ with stepsize  0.2500 Degrees\n"
                     " Step number        -4    -3    -2    -1     0     1     2     3     4\n"),
      std::string::npos)
      << log.str();
  EXPECT_NE(
      log.str().find(" Total intensity     0   100   200   300   400   500   600   700   800\n"),
      std::string::npos);
  // 21 steps: each row goes on in a second line after 19 values
  log.str("");
  ScanTables wide(10);
  wide.total[20] = 20000000;  // above 9,999,900: the intensities are scaled to 9,999,900
  wide.sd[20] = 2000;
  print_scan(u, "PSIY", 0.1f, wide, false);
  const std::string out = log.str();
  EXPECT_NE(out.find("     8\n                     9    10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("9999900\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     0  1000\n"), std::string::npos) << out;
}
