// Build-time limits of the integration. Exceeding one is reported with its name.
#pragma once

namespace rav::integrate {

inline constexpr int MAXBOX = 1500;  // pixels of one measurement box and of one stored profile
inline constexpr int MAXDIM = 41;    // pixels of one box side
inline constexpr int NPROFMAX = 25;  // standard-profile areas
inline constexpr int NPROFSLOTS = NPROFMAX + 1;  // profile store: the areas and the spot's own profile
inline constexpr int MAXREFL = 30000;  // reflections of one image (boxes of one image in SPOTOD)
inline constexpr int MAXBAD = 1000;    // bad spots listed per image

}  // namespace rav::integrate
