// End-of-run warning records of the standard-profile formation:
//  - switch 21: in some area more than half the background pixels are
//    masked as covered by neighbouring spots (the worst share is kept, as a
//    percentage);
//  - switch 11: the peak pixels of a profile are mostly low (its tails);
//  - switch 20: a weighted profile has more than a tenth of its counts
//    outside the peak (the count of such profiles and, for the first 19,
//    area and share are kept). The report shows the last forming that had
//    such profiles: a forming without any leaves the earlier list, so the
//    warning never reports "0 of the standard profiles".
//
// How to use (inside the profile formation):
//   note_overlapped_background(lay, st, set.raster.CLOSE, p.warn);   // before averaging
//   start_wide_profiles(p.warn);                                     // finishing starts
//   note_wide_profile(p.warn, k, A.PROFSUMS, A.WPROFSUMS);           // each finished area
//   note_broad_profile(p.warn, nlow, A.NPEAK);                        // each own weighted profile
#pragma once

#include <array>

#include "profstore.hpp"
#include "ravelt/core/warnsum.hpp"

namespace rav::integrate {

// Share of an area's background pixels masked by neighbours: rejected /
// (rejected + remaining); 0 when the area has no background at all.
float overlapped_share(const AreaProfile& a);

// Raises switch 21 when some genuine area's share exceeds 0.5 (nothing with
// SEPARATION CLOSE, where every spot has its own mask).
void note_overlapped_background(const ProfileLayout& lay, const ProfileStore& st, bool close,
                                core::WarnFlags& w);

void start_wide_profiles(core::WarnFlags& w);

// Switch 11 (broad profiles) when more than 30 % of a finished profile's
// `npeak` peak pixels are low (`nlow`: at most 5 % of its maximum of 10000);
// the largest percentage is kept. Called for an area's own weighted profile
// with reflections only (an averaged one, empty in an area without
// reflections, would count every pixel low).
void note_broad_profile(core::WarnFlags& w, int nlow, int npeak);

// `peak` and `all` are the profile sums over the peak and over all pixels
// not rejected (sum p v, sum q v, sum v, sum v^2): switch 20 when the
// share outside the peak, (all - peak) / all of the third sums, exceeds 0.1.
void note_wide_profile(core::WarnFlags& w, int area, const std::array<float, 4>& peak,
                       const std::array<float, 4>& all);

}  // namespace rav::integrate
