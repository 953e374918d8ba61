// A realistic crystal for the end-to-end tests of ravelt's refinements: a
// 120 x 120 x 80 A cell (P 4 2 2) to 1.8 A on 2048 x 2048 pixels of 0.1 mm at
// 150 mm, a sharp rocking curve (mosaic 0.1 deg) and strong spots. Give
// ravelt the beam divergence the crystal was exposed with (0.05 deg both
// ways; the defaults 0.1 and 0.02 leave a residual of 0.005 deg that no angle
// can take up). Each image then holds about a thousand reflections spread
// over two images.
#pragma once

#include "simulate.hpp"

namespace large_cell {

inline kyp::sim::SimulationParams params() {
  kyp::sim::SimulationParams p = kyp::sim::example_params();
  p.cell = {120.0, 120.0, 80.0, 90.0, 90.0, 90.0};
  p.nx = p.ny = 2048;
  p.pixel_size = 0.1;
  p.distance_mm = 150.0;
  p.beam_x_mm = 102.7;
  p.beam_y_mm = 102.1;
  p.d_min = 1.8;
  p.mosaic_deg = 0.1;
  p.mean_intensity = 100000.0;
  return p;
}

}  // namespace large_cell
