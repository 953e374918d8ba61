// The image drawing: scale, reduction into the record's zoomed image and
// placement; the X side puts the result on the window (Ui::draw_image).
#pragma once

#include "display/mapping.hpp"
#include "display/viewer_state.hpp"

namespace viewer {

// Work buffers of the display path, kept between drawings.
struct DisplayBuffers {
  MapTable table;
  ReduceScratch reduce;
};
DisplayBuffers& display_buffers(ViewerContext& ctx);

// Maps the record's intensities into its display image.
void map_image(ViewerContext& ctx);

// Draws the display image at the current scale (redraw: the picture of the
// last drawing without recomputing it). After a refused reduction the
// window is cleared.
void display_image(ViewerContext& ctx, bool redraw = false);

// The automatic scale for an image of w x h in a window of W x H.
float auto_scale(int w, int h, int W, int H);

}  // namespace viewer
