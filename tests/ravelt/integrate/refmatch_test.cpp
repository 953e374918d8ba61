// REFMATCH on scripted lists: a big list of measured reflections and the
// reflections predicted at successive steps (pixel positions: a 0.01 mm pixel
// and the beam at the scanner origin make GENSORT's pixel the position).
#include "ravelt/integrate/refmatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/reflist.hpp"

using namespace rav::integrate;

namespace {

struct Entry {
  int x, y, i, sd;
};

struct Matching {
  rav::core::Program p;
  std::ostringstream log;
  explicit Matching(const std::vector<Entry>& big) {
    p.units.log = &log;
    auto& s = p.block<rav::geometry::ScanPar>();
    s.NREC = s.IYLEN = 4000;
    s.PIXEL = 0.01f;
    s.FACT = 1.0f;
    auto& b = p.block<BigList>();
    b.reset(static_cast<int>(big.size()));
    for (std::size_t k = 0; k < big.size(); ++k) {
      b.X[k + 1] = big[k].x;
      b.Y[k + 1] = big[k].y;
      b.I[k + 1] = big[k].i;
      b.SD[k + 1] = big[k].sd;
    }
  }
  // The reflections predicted at step `istep`, matched within 3 pixels.
  RefmatchResult step(const std::vector<std::pair<float, float>>& predicted, int istep) {
    auto& L = p.block<rav::geometry::RefList>();
    L.NREF = static_cast<int>(predicted.size());
    for (std::size_t k = 0; k < predicted.size(); ++k) {
      L.X[k + 1] = predicted[k].first;
      L.Y[k + 1] = predicted[k].second;
      L.IR[k + 1] = 0;
      L.IM[k + 1] = 0;
    }
    RefmatchResult r;
    REFMATCH(p, r, L.NREF, 3, 3, istep);
    return r;
  }
};

// Six entries along X; the third is unmeasured (SD -9999).
const std::vector<Entry> kSix{{100, 50, 1000, 10}, {200, 50, 2000, 20}, {300, 50, 3000, -9999},
                              {400, 50, 4000, 40}, {500, 50, 5000, 50}, {600, 50, 6000, 60}};

}  // namespace

TEST(Refmatch, GainedAndLostBetweenSteps) {
  Matching m(kSix);
  // step 1: entries 1 to 3, one of them 3 pixels off (still within the
  // tolerance) and one more reflection 4 pixels from entry 6 (not a match)
  RefmatchResult r = m.step({{102, 50}, {200, 47}, {300, 51}, {604, 50}}, 1);
  EXPECT_EQ(r.NSEL, 4);
  EXPECT_EQ(r.NMATCH, 3);
  EXPECT_EQ(r.ISUM, 3000);  // the unmeasured entry matches and adds nothing
  EXPECT_EQ(r.ISDSQ, 100 + 400);
  EXPECT_EQ(r.NGAINED + r.NLOST, 0);  // nothing to compare with yet
  // step 2: entries 3 to 5, the reflections sorted by X by the selection
  r = m.step({{500, 50}, {300, 50}, {400, 52}}, 2);
  EXPECT_EQ(r.NMATCH, 3);
  EXPECT_EQ(r.ISUM, 9000);
  EXPECT_EQ(r.NGAINED, 2);  // entries 4 and 5
  EXPECT_EQ(r.IGAIN, 9000);
  EXPECT_EQ(r.ISDGAIN, static_cast<int>(std::sqrt(1600.0 + 2500.0)));
  EXPECT_EQ(r.NLOST, 2);  // entries 1 and 2
  EXPECT_EQ(r.ILOST, 3000);
  EXPECT_EQ(r.ISDLOST, static_cast<int>(std::sqrt(500.0)));
  EXPECT_DOUBLE_EQ(r.LOSTISIG, 100.0);
  // step 3: the same reflections again change nothing
  r = m.step({{300, 50}, {400, 52}, {500, 50}}, 3);
  EXPECT_EQ(r.NGAINED + r.NLOST, 0);
  EXPECT_EQ(r.ISUM, 9000);
  // a new scan (step 1) compares with nothing, whatever the flags hold
  r = m.step({{600, 50}}, 1);
  EXPECT_EQ(r.NGAINED + r.NLOST, 0);
  EXPECT_EQ(r.ISUM, 6000);
}

TEST(Refmatch, AnEntryMatchedTwiceCountsOnceAndLargeDeviationsDoNotOverflow) {
  // three entries with SD 32760: their squares sum beyond 32 bits
  Matching m(
      {{100, 50, 2000000000, 32760}, {103, 53, 2000000000, 32760}, {200, 50, 2000000000, 32760}});
  const RefmatchResult r = m.step({{101, 51}, {102, 52}, {200, 50}}, 1);
  EXPECT_EQ(r.NMATCH, 5);  // the first two reflections each reach both close entries
  EXPECT_EQ(r.ISDSQ, 3LL * 32760 * 32760);
  EXPECT_EQ(r.ISUM, 6000000000LL);
}

TEST(Refmatch, AThousandGainedPassTheThousandAndFirstStopsTheRun) {
  // 1001 entries in two rows, farther apart than the tolerance, by X
  std::vector<Entry> big;
  for (int k = 0; k < 1001; ++k) big.push_back({10 + 7 * (k % 501), 100 + 10 * (k / 501), 500, 20});
  std::sort(big.begin(), big.end(), [](const Entry& a, const Entry& b) { return a.x < b.x; });
  std::vector<std::pair<float, float>> all;
  for (const Entry& e : big) all.emplace_back(static_cast<float>(e.x), static_cast<float>(e.y));
  {
    Matching m(big);
    m.step({}, 1);
    const RefmatchResult r = m.step({all.begin(), all.end() - 1}, 2);
    EXPECT_EQ(r.NGAINED, 1000);
    EXPECT_EQ(r.IGAIN, 500000);
  }
  {
    // losses likewise: a thousand lost pass
    Matching m(big);
    m.step({all.begin(), all.end() - 1}, 1);
    const RefmatchResult r = m.step({}, 2);
    EXPECT_EQ(r.NLOST, 1000);
    EXPECT_EQ(r.ILOST, 500000);
    Matching m2(big);
    m2.step(all, 1);
    EXPECT_THROW(m2.step({}, 2), rav::core::ProgramStop);
  }
  Matching m(big);
  m.step({}, 1);
  EXPECT_THROW(m.step(all, 2), rav::core::ProgramStop);
  EXPECT_NE(m.log.str().find(
                " More than 1000 Reflections LOST/GAINED per STEP\n RERUN with smaller STEP SIZE"),
            std::string::npos)
      << m.log.str();
}

// DEBUG AUTOMATCH: the matches of the step, then its report (reflections
// selected, the gained and lost entries with their sums); the count given
// with the switch limits the listed calls.
TEST(Refmatch, DebugListingOfAStepAndItsCallLimit) {
  Matching m(kSix);
  auto& u = m.p.units;
  u.DEBUGSW[rav::geometry::DEBUG_AUTOMATCH] = 1;
  u.DEBUGLEVEL[rav::geometry::DEBUG_AUTOMATCH] = 2;
  m.step({{102, 50}, {200, 47}, {300, 51}, {604, 50}}, 1);
  m.log.str("");
  m.step({{500, 50}, {300, 50}, {400, 52}}, 2);
  const std::string l = m.log.str();
  const auto first = l.find(" Match IS=     1 to IB=     3");
  const auto head =
      l.find(" REFMATCH     3 Reflections selected by GENSORT out of     3 Generated");
  // entries 4 and 5 gained: 9000, SD sqrt(1600 + 2500), I/sigma 100 each
  const auto gained = l.find(
      " STEP   2     2 Reflections gained, Total Intensity      9000 SD      64 Mean I/sig(I)"
      "  100.0  Mean intensity per spot   4500.0\n"
      "     1     4   400    50   100.0\n     2     5   500    50   100.0\n");
  // entries 1 and 2 lost: 3000, SD sqrt(100 + 400)
  const auto lost = l.find(
      " STEP   2     2 Reflections lost, Total intensity      3000 SD      22 Mean I/sig(I)"
      "  100.0  Mean intensity per spot   1500.0\n");
  ASSERT_NE(first, std::string::npos) << l;
  ASSERT_NE(head, std::string::npos) << l;
  ASSERT_NE(gained, std::string::npos) << l;
  ASSERT_NE(lost, std::string::npos) << l;
  EXPECT_LT(first, head);
  EXPECT_LT(head, gained);
  EXPECT_LT(gained, lost);
  // a third call is beyond the count of 2: nothing listed
  m.log.str("");
  m.step({{300, 50}}, 3);
  EXPECT_EQ(m.log.str(), "");
}

// The tolerances are inclusive: 3 pixels off in X or Y still match, 4 do not.
TEST(Refmatch, TolerancesIncludeTheirLimit) {
  struct Row {
    float x, y;
    int matches;
  } rows[] = {{103, 100, 1}, {97, 100, 1}, {100, 103, 1}, {100, 97, 1},
              {104, 100, 0}, {96, 100, 0}, {100, 104, 0}, {103, 103, 1}};
  for (const Row& r : rows) {
    Matching m({{50, 100, 500, 10}, {100, 100, 1000, 10}, {150, 100, 2000, 10}});
    const RefmatchResult res = m.step({{r.x, r.y}}, 1);
    EXPECT_EQ(res.NMATCH, r.matches) << r.x << " " << r.y;
    EXPECT_EQ(res.ISUM, 1000 * r.matches) << r.x << " " << r.y;
  }
}
