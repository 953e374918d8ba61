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

namespace rav::integrate {

// Pixels of one rejected-pixel list (one more is an overflow): every pixel
// of the largest box but one. (Lists of 599 stopped the run on its first
// image where wide spots lay 25 pixels apart in boxes of 27 x 31 and 600 of
// the pixels lay under neighbouring spots; each spot's own checks of its
// background pixels judge such spots.)
inline constexpr int NREJMAX = MAXBOX - 1;
inline constexpr int LIST_OVERFLOW = -999;  // count of a list that overflowed

// Positions of the integration's switches in the debug tables.
inline constexpr int DEBUG_RMAX = 14;
inline constexpr int DEBUG_CHKR = 15;
inline constexpr int DEBUG_MEAS = 17;
inline constexpr int DEBUG_PROC = 18;
inline constexpr int DEBUG_MEAN = 22;
inline constexpr int DEBUG_BGRE = 24;
inline constexpr int DEBUG_EVAL = 33;
inline constexpr int DEBUG_INTEG2 = 34;
inline constexpr int DEBUG_GETP = 36;
inline constexpr int DEBUG_PRSE = 41;
inline constexpr int DEBUG_BEST = 42;
inline constexpr int DEBUG_INTE = 43;
inline constexpr int DEBUG_MASK = 44;
inline constexpr int DEBUG_INTEG3 = 46;
inline constexpr int DEBUG_PKRI = 47;
inline constexpr int DEBUG_CHEC = 48;
inline constexpr int DEBUG_NEWR = 53;
inline constexpr int DEBUG_GETR = 58;
inline constexpr int DEBUG_GETM = 59;

}  // namespace rav::integrate

namespace rav::integrate {

// Debug-table positions of the refinement spots, the strip integration, the
// variable profiles and the outputs.
inline constexpr int DEBUG_SEEK = 5;    // SEEKRS
inline constexpr int DEBUG_CENT = 6;    // CENTRS
inline constexpr int DEBUG_NEXT = 13;   // NEXT (and CENTRS)
inline constexpr int DEBUG_PIXL = 23;   // the box routines' pixel lists (CENT9)
inline constexpr int DEBUG_VARP = 35;   // VARPROF
inline constexpr int DEBUG_SPRO = 49;   // SPROCESS
inline constexpr int DEBUG_WRMT = 50;   // WRMTZ
inline constexpr int DEBUG_RSYM = 51;   // RSYMM2

}  // namespace rav::integrate
