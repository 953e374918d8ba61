// The pointer readout: the pixel's value, its detector millimetres and its
// resolution from the distance to the beam centre.
#pragma once

#include <array>
#include <string>

#include "display/viewer_state.hpp"

namespace viewer {

// Resolution (A) of image pixel (x, y): lambda / (2 sin(atan(r p / D) / 2)),
// r the distance to the beam centre in pixels, p the pixel size, D the
// crystal-to-detector distance; 0 at the beam centre or without geometry.
double pixel_resolution(const ViewerContext& ctx, double x, double y);

// The resolution rule for r image pixels from the beam centre (single
// precision arc tangent and sine); 0 when r or the distance is 0 or less.
double resolution_from_radius(const ViewerContext& ctx, double r);

// The five resolution rings around the beam centre, in image-window
// coordinates, with their labels placed for a label cell of w x h pixels.
struct Ring {
  int cx = 0, cy = 0, r = 0;
  std::string label;
  int label_x = 0, label_y = 0;
};
std::array<Ring, 5> ring_geometry(const ViewerContext& ctx, int cell_w, int cell_h);

// Fills ctx.readout for image pixel (x, y).
void update_readout(ViewerContext& ctx, int x, int y);

}  // namespace viewer
