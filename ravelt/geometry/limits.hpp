// Build-time limits of the prediction and the reflection list. Exceeding one
// is reported with its name (the routine's own message, or limit_exceeded).
#pragma once

namespace rav::geometry {

inline constexpr int NREFLS = 30000;   // entries of the reflection list (and of the sorted list)
inline constexpr int MAXOVL = 15000;   // entries of the overlap list HKLPOVL
inline constexpr int MAXINDEX = 1000;  // largest index magnitude the list stores
inline constexpr int MAXEXCL = 10;     // excluded resolution bands and excluded rectangles
inline constexpr long STRATSTORE = 64000000;  // 16-bit words of the strategy store

}  // namespace rav::geometry
