// The magnifier's pointer handlers for the mesh display.
#pragma once

#include "windows/x_viewer.hpp"

namespace viewer {

void register_mesh_handlers(XState& x);

}  // namespace viewer
