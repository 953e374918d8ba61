// The magnifier's pictures: the pixels display (each image pixel a block of
// `magnification` window pixels), the values grid and the mesh region. The
// X side puts the picture on the window and draws the numbers.
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// Region size of the pixels and mesh displays for a window side and
// magnification: ((side + m - 1) / m) with the lowest bit set.
int region_side(int window_side, int m);

// Sizes the picture and the tables to the magnifier window; false (with
// nothing changed) when the buffer cannot be had.
bool resize_magnifier(MagnifierState& mag, int width, int height);

// Fills mag_cdata for the image pixel (px, py) at the centre.
void magnify_pixels(ViewerContext& ctx, int px, int py);
// The display colours of the magnified region into magnification_cdata
// (the first ramp colour outside the image).
void cut_region_colours(ViewerContext& ctx);

// Cuts the intensities of the region around (px, py) into
// magnification_idata (mesh display).
void magnify_mesh(ViewerContext& ctx, int px, int py);

// The values grid around (px, py): ndigits, cell size, columns and rows,
// offsets, region; `value_of` reads the intensities (0 outside the image).
void magnify_values(ViewerContext& ctx, int px, int py);

// The intensity of image pixel (x, y), 0 outside the image.
int value_at(const ViewerContext& ctx, int x, int y);

}  // namespace viewer
