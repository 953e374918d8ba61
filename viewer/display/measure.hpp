// Three-point measurement (Shift + button 1): three clicks on one spot give
// its direction from the crystal against the beam, two on a spot and one
// elsewhere the rotation between them, three distinct points the angle at
// the second.
#pragma once

#include <array>
#include <string>
#include <utility>

namespace viewer {

inline constexpr double MEASURE_CLOSE = 3.0;  // pixels: points this near are one spot

struct MeasureState {
  int count = 0;
  std::array<std::pair<double, double>, 3> points{};  // image pixels, y counted upward
};

struct MeasureGeometry {
  int image_height = 0;
  float pixelsize = 0;  // mm
  double distance = 0, beam_x_mm = 0, beam_y_mm = 0;
};

// Adds the clicked point (image pixels, rows from the top) and returns the
// text to print: the point line, and after every third point the result.
std::string add_point(MeasureState& st, double x, double y, const MeasureGeometry& g);

}  // namespace viewer

#include "display/viewer_state.hpp"

namespace viewer {

// The clicks of the windows: one measurement in progress for the whole run
// (it may span image loads), the geometry of the shown image, the text on
// standard error (flushed).
void add_point(ViewerContext& ctx, double x, double y);

}  // namespace viewer
