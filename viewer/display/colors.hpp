// The colour ramp: Gray, Heat and Rainbow palettes with contrast (alpha),
// gamma and inversion, and the colour-bar interpolation helpers. The X cell
// allocation lives with the windows (viewer/windows/x_colors.cpp).
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// Computes the ramp of `ncolors` cells into col.colors and c_red/c_green/
// c_blue from col.alpha, col.igamma, col.colorflag and col.invert_colors.
void init_colors(ColorState& col);

// Rainbow channels of ramp index i of n cells, 0..65535.
int scurve_red2(int i, int n);
int scurve_green2(int i, int n);
int scurve_blue2(int i, int n);

// Piecewise-linear map through (0, 0), (a, b), (n - 1, n - 1).
double stretch(double a, double b, double c, int n);
// Linear interpolation in a table of n entries.
double interp_index(const double* table, double x, int n);

}  // namespace viewer
