// The OpenGL mesh of the magnifier's 3-D display: what the renderer is
// given and the hook by which the OpenGL build hands its renderer to the
// viewer (lorp has none and draws the X mesh).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

struct GlMeshInput {
  const std::int32_t* data = nullptr;  // the region's intensities, row by row
  const std::uint8_t* colours = nullptr;  // their display pixels, row by row
  int nx = 0, ny = 0;                  // region columns and rows
  int W = 0, H = 0;                    // the picture's size
  std::array<double, 9> view{};        // the arcball's rotation, row by row
  int delta_x = 0, delta_y = 0, delta_scale = 0, delta_zscale = 0;
  int imax = 1;                        // the image's largest intensity: the height box
  bool lines = false;                  // wire mesh with smooth shading, else a flat-shaded surface
  const unsigned long* ramp = nullptr;  // the colour ramp's pixels
  int ncolors = 0;
};

// Draws the mesh into `picture` (W x H display pixels, row 0 at the top):
// the region as a surface whose node (i, j) stands at height data(i, j),
// the orthographic box 0..nx-1, 0..ny-1, -imax..imax turned by the view
// and scaled by the deltas. False with the reason when no off-screen
// OpenGL context can be made.
using GlMeshRenderer = bool (*)(const GlMeshInput& in, std::vector<std::uint8_t>& picture,
                                std::string& error);

}  // namespace viewer
