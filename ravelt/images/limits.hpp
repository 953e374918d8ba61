// Build-time limits of the image input. Exceeding one is reported with its name.
#pragma once

#include <cstddef>

namespace rav::images {

inline constexpr int IXWDTH = 8000;    // pixels per record and records per image
inline constexpr int MAXHEAD = 20000;  // bytes of the image header buffer
inline constexpr int NHLMAX = 1000;    // lines of a separator-delimited text header
inline constexpr int NAMELEN = 200;    // characters of an image file name
// Words of the pixel store: two slots of the largest image would not fit,
// the largest image (IXWDTH x IXWDTH) fills it alone.
inline constexpr std::size_t STORE_WORDS = static_cast<std::size_t>(IXWDTH) * IXWDTH;

}  // namespace rav::images

namespace rav::images {

// Debug-table position of the image reading (DEBUG OPEN); its level is the
// number of pixels listed per record.
inline constexpr int DEBUG_OPEN = 45;

}  // namespace rav::images
