// Build-time limits of the prediction and the reflection list. Exceeding one
// is reported with its name (the routine's own message, or limit_exceeded).
#pragma once

namespace rav::geometry {

inline constexpr int NREFLS = 30000;   // entries of the reflection list (and of the sorted list)
inline constexpr int MAXOVL = 15000;   // entries of the overlap list HKLPOVL
inline constexpr int MAXINDEX = 1000;  // largest index magnitude the list stores
inline constexpr int MAXFID = 3;       // fiducial marks of a film
inline constexpr int MAXEXCL = 10;     // excluded resolution bands and excluded rectangles
inline constexpr long STRATSTORE = 64000000;  // 16-bit words of the strategy store

}  // namespace rav::geometry

namespace rav::geometry {

// Positions in the debug tables (keyword DEBUG) of the routines of this
// module and of the generate file.
inline constexpr int DEBUG_START = 2;
inline constexpr int DEBUG_FINDPACK = 3;
inline constexpr int DEBUG_FIDUS = 4;
inline constexpr int DEBUG_GENSORT = 16;
inline constexpr int DEBUG_WRGEN = 19;
inline constexpr int DEBUG_PSTART = 25;
inline constexpr int DEBUG_FIDREF = 26;  // PRDI
inline constexpr int DEBUG_PWRGEN = 28;
inline constexpr int DEBUG_REEKE = 29;
inline constexpr int DEBUG_AUTOMATCH = 30;
inline constexpr int DEBUG_COORDS = 31;  // COOR: coordinate listings of the matching
inline constexpr int DEBUG_GENERATE = 32;
inline constexpr int DEBUG_DSTAR = 38;
// The strategy: ROTATE and the index limits, MERGHKL, TESTGEN, COMPLETE, AXISVEC / AXISCHK.
inline constexpr int DEBUG_ROTATE = 54;
inline constexpr int DEBUG_MERGE = 55;
inline constexpr int DEBUG_TESTGEN = 56;
inline constexpr int DEBUG_COMPLETE = 57;
inline constexpr int DEBUG_ALIGN = 60;

}  // namespace rav::geometry
