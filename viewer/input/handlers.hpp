// X event handlers of the image, magnifier and colour-bar drawing areas.
#pragma once

#include "windows/x_viewer.hpp"

namespace viewer {

// Registers the handlers on the drawing areas.
void register_handlers(XState& x);

}  // namespace viewer
