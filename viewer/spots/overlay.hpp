// Where the spot list is drawn: boxes (and circles of the ".x" spot
// ellipse) on the image window, boxes, raster outlines, circles and crosses
// on the magnifier. Pure geometry over the context's frames; the X side
// draws what these return.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/viewer_state.hpp"
#include "spots/spot_list.hpp"

namespace viewer {

// Colour class of a mark: 0 full (bgnd_pixel_f), 1 partial (bgnd_pixel_p),
// 2 overlapped (bgnd_pixel_b), 3 spot colour (spot_pixel), 4 guard (guard_pixel).
struct OverlayRect {
  int x = 0, y = 0, w = 0, h = 0;
  int colour = 0;
};
struct OverlaySegment {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int colour = 0;
};

struct Overlay {
  std::vector<OverlayRect> boxes;    // rectangles
  std::vector<OverlayRect> circles;  // bounding squares of full circles
  std::vector<OverlaySegment> segments;
  std::vector<std::array<int, 2>> crosses;  // centres (colour 3)
  int cross_size = 0;
  int line_width = 1;
  void clear() {
    boxes.clear();
    circles.clear();
    segments.clear();
    crosses.clear();
  }
};

// The boxes and circles over the image window of spot `index` (-1: all).
// A generate-file list (format 5) is ordered fulls, partials, overlaps.
void image_overlay(const ViewerContext& ctx, const SpotState& s, int index, Overlay& out);

// The marks over the magnifier (pixels display) of spot `index` (-1: all,
// with the raster outlines or circles).
void magnifier_overlay(const ViewerContext& ctx, const SpotState& s, int index, Overlay& out);

}  // namespace viewer
