// The icon of the image window: a thumbnail of the image in its display
// colours, centred in the icon's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

inline constexpr int ICON_THUMB = 76;                     // thumbnail side
inline constexpr int ICON_WIDTH = 85, ICON_HEIGHT = 67;  // the icon's picture

// Fills `picture` (ICON_WIDTH x ICON_HEIGHT bytes) for the shown image:
// the image reduced by ICON_THUMB / width (its first ICON_THUMB rows and
// columns) placed at ((85 - 76) / 2, (67 - 76) / 2), the rest in the first
// ramp cell. False without an image.
bool icon_picture(ViewerContext& ctx, std::vector<std::uint8_t>& picture);

}  // namespace viewer
