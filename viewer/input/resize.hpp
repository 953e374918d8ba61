// The structure handlers of the image, magnifier and line windows: each
// follows its shell's new size and redraws into it.
#pragma once

#include "windows/x_viewer.hpp"

namespace viewer {

void register_resize_handlers(XState& x);

}  // namespace viewer
