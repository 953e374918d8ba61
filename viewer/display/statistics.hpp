// Image and box statistics: extremes and mean, local signal to noise, centre
// of mass and box mean.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/viewer_state.hpp"

namespace viewer {

float find_sigma(const std::int32_t* data, std::size_t n, float* sigma);
float isigma2(const ViewerContext& ctx, const std::int32_t* data, int width, int height, int x,
              int y);
float isigma3(const std::int32_t* data, int width, int height, int x, int y, int force);

// Box size of the statistics window's fields (0 or below: the magnified
// region's size).
struct BoxFields {
  int cmass_box_x = 11, cmass_box_y = 11;
};

// Centre of mass of a box around (x, y); returns irint of the first pass's
// cy. `pixels_used`, when given, receives the pixel count of the first box.
int cmass(const ViewerContext& ctx, const BoxFields& box, const std::int32_t* data, int width,
          int height, int x, int y, double* cx, double* cy, int box_w, int box_h,
          int* pixels_used = nullptr);
// Mean and deviation of the box (bx x by) around (x, y); returns the count.
int lorp_stats(const ViewerContext& ctx, const BoxFields& box, const std::int32_t* data, int x,
               int y, double* mean, double* deviation);

}  // namespace viewer
