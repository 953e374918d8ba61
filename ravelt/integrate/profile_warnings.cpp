/*
 * Tests standard profiles against fixed limits and records the outcome in the caller's WarnFlags,
 * where switches are raised but never cleared. Percentages keep their maximum across calls, while
 * the wide-profile list is replaced lazily: start_wide_profiles sets a mark, and the first wide
 * profile after it empties the old list. It must therefore run before a forming's first
 * note_wide_profile call, or new entries join the previous ones.
 */
#include "profile_warnings.hpp"

#include <algorithm>

namespace rav::integrate {

namespace {
constexpr int kOverlapSwitch = 21, kWideSwitch = 20, kBroadSwitch = 11;
constexpr std::size_t kListed = 19;  // pairs the warning report lists
}  // namespace

float overlapped_share(const AreaProfile& a) {
  const float rejected = static_cast<float>(std::max(0, a.rej.count()));
  const float total = rejected + std::max(0.0f, a.pqsums[5]);
  return total > 0.0f ? rejected / total : 0.0f;
}

void note_overlapped_background(const ProfileLayout& lay, const ProfileStore& st, bool close,
                                core::WarnFlags& w) {
  if (close) return;
  for (int k = 1; k <= lay.NPBOX; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (!lay.genuine[kk]) continue;
    const float r = overlapped_share(st.area[kk]);
    if (r <= 0.5f) continue;
    w.on[kOverlapSwitch] = true;
    w.ctx.overlap_pct = std::max(w.ctx.overlap_pct, 100.0f * r);
  }
}

void start_wide_profiles(core::WarnFlags& w) { w.ctx.wide_restart = true; }

void note_broad_profile(core::WarnFlags& w, int nlow, int npeak) {
  if (npeak <= 0) return;
  const float share = static_cast<float>(nlow) / static_cast<float>(npeak);
  // Written as a negation so that a NaN share would also leave; 12 low of 30 peak pixels give 0.4,
  // recorded as 40 %.
  if (!(share > 0.3f)) return;
  w.on[kBroadSwitch] = true;
  w.ctx.broad_pct = std::max(w.ctx.broad_pct, 100.0f * share);
}

void note_wide_profile(core::WarnFlags& w, int area, const std::array<float, 4>& peak,
                       const std::array<float, 4>& all) {
  if (!(all[2] > 0.0f)) return;
  const float d = (all[2] - peak[2]) / all[2];
  if (!(d > 0.1f)) return;
  w.on[kWideSwitch] = true;
  if (w.ctx.wide_restart) {
    w.ctx.wide_restart = false;
    w.ctx.nwide = 0;
    w.ctx.wide_profiles.clear();
    w.ctx.wide_fractions.clear();
  }
  ++w.ctx.nwide;
  // nwide keeps counting past the list's capacity, so it can exceed the two lists, which stay
  // equal in length.
  if (w.ctx.wide_profiles.size() < kListed) {
    w.ctx.wide_profiles.push_back(area);
    w.ctx.wide_fractions.push_back(d);
  }
}

}  // namespace rav::integrate
