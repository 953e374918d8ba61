// The warning records of the standard-profile formation: background pixels
// covered by neighbouring spots (switch 21), profiles with much of their
// counts outside the peak (switch 20) and profiles whose peak pixels are
// mostly low (switch 11), at their limits.
#include "ravelt/integrate/profile_warnings.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace rav::integrate;
using namespace rav::core;

namespace {

struct Area {
  int rejected;
  float remaining;
  bool genuine = true;
};

WarnFlags overlap(const std::vector<Area>& areas, bool close = false) {
  ProfileLayout lay;
  ProfileStore st;
  lay.NPBOX = static_cast<int>(areas.size());
  for (size_t i = 0; i < areas.size(); ++i) {
    lay.genuine[i + 1] = areas[i].genuine;
    st.area[i + 1].rej[0] = areas[i].rejected;
    st.area[i + 1].pqsums[5] = areas[i].remaining;
  }
  WarnFlags w;
  note_overlapped_background(lay, st, close, w);
  return w;
}

}  // namespace

TEST(ProfileWarnings, OverlappedBackgroundAboveHalfOfAnArea) {
  struct Case {
    std::vector<Area> areas;
    bool close, raised;
    float pct;
  };
  const Case cases[] = {
      {{{50, 50}}, false, false, 0.0f},                 // exactly half: not above
      {{{51, 49}}, false, true, 51.0f},
      {{{10, 90}, {60, 40}, {80, 20}}, false, true, 80.0f},  // the worst area's share
      {{{60, 40}}, true, false, 0.0f},                  // SEPARATION CLOSE: every spot its own mask
      {{{60, 40, false}}, false, false, 0.0f},          // an area outside the detector
      {{{0, 0}}, false, false, 0.0f},                   // no background at all
      {{{-1, 10}}, false, false, 0.0f},                 // an overflowed list counts nothing
  };
  for (const Case& c : cases) {
    const WarnFlags w = overlap(c.areas, c.close);
    EXPECT_EQ(w.on[21], c.raised) << c.areas.size() << " " << c.areas[0].rejected;
    EXPECT_FLOAT_EQ(w.ctx.overlap_pct, c.pct);
  }
}

TEST(ProfileWarnings, ProfilesOutsideThePeakAboveATenth) {
  struct Case {
    float peak, all;
    bool raised;
  };
  for (const Case c : {Case{90, 100, false}, Case{89, 100, true}, Case{50, 0, false}, Case{-5, -10, false}}) {
    WarnFlags w;
    note_wide_profile(w, 3, {0, 0, c.peak, 0}, {0, 0, c.all, 0});
    EXPECT_EQ(w.on[20], c.raised) << c.peak << " " << c.all;
    EXPECT_EQ(w.ctx.nwide, c.raised ? 1 : 0);
    if (c.raised) {
      EXPECT_EQ(w.ctx.wide_profiles, std::vector<int>{3});
      EXPECT_FLOAT_EQ(w.ctx.wide_fractions[0], (c.all - c.peak) / c.all);
    }
  }
  // 21 profiles: all counted, the first 19 listed
  WarnFlags w;
  start_wide_profiles(w);
  for (int k = 1; k <= 21; ++k) note_wide_profile(w, k, {0, 0, 50, 0}, {0, 0, 100, 0});
  EXPECT_EQ(w.ctx.nwide, 21);
  ASSERT_EQ(w.ctx.wide_profiles.size(), 19u);
  EXPECT_EQ(w.ctx.wide_profiles.back(), 19);
  // a later forming without wide profiles keeps that report; one with a wide
  // profile replaces it
  start_wide_profiles(w);
  note_wide_profile(w, 2, {0, 0, 95, 0}, {0, 0, 100, 0});
  EXPECT_EQ(w.ctx.nwide, 21);
  start_wide_profiles(w);
  note_wide_profile(w, 7, {0, 0, 70, 0}, {0, 0, 100, 0});
  EXPECT_EQ(w.ctx.nwide, 1);
  EXPECT_EQ(w.ctx.wide_profiles, std::vector<int>{7});
  EXPECT_TRUE(w.on[20]);
}

// More than 30 % low peak pixels raise the broad-profile warning, exactly
// 30 % does not; the largest percentage over the profiles is kept.
TEST(ProfileWarnings, BroadProfilesAboveThirtyPercentLowPixels) {
  struct Case {
    int nlow, npeak;
    bool raised;
    float pct;
  };
  for (const Case& c : {Case{30, 100, false, 0.0f}, Case{31, 100, true, 31.0f}, Case{10, 0, false, 0.0f}}) {
    WarnFlags w;
    note_broad_profile(w, c.nlow, c.npeak);
    EXPECT_EQ(w.on[11], c.raised) << c.nlow << " of " << c.npeak;
    EXPECT_FLOAT_EQ(w.ctx.broad_pct, c.pct) << c.nlow << " of " << c.npeak;
  }
  WarnFlags w;
  note_broad_profile(w, 80, 100);
  note_broad_profile(w, 40, 100);
  EXPECT_FLOAT_EQ(w.ctx.broad_pct, 80.0f);
}
