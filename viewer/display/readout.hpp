// The pointer readout: the pixel's value, its detector millimetres and its
// resolution from the distance to the beam centre.
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// Resolution (A) of image pixel (x, y): lambda / (2 sin(atan(r p / D) / 2)),
// r the distance to the beam centre in pixels, p the pixel size, D the
// crystal-to-detector distance; 0 at the beam centre or without geometry.
double pixel_resolution(const ViewerContext& ctx, double x, double y);

// Fills ctx.readout for image pixel (x, y).
void update_readout(ViewerContext& ctx, int x, int y);

}  // namespace viewer
