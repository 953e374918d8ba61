// The colour ramp: Gray, Heat and Rainbow palettes with contrast (alpha),
// gamma and inversion, and the colour-bar interpolation helpers. The X cell
// allocation lives with the windows (viewer/windows/x_colors.cpp).
#pragma once

#include <array>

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

// The colour-bar drag with button 2 (bar of `bar_height` pixels, cell N - 1
// at the top): the colour shown at the press row `anchor_y` moves to the
// pointer row `y`. Fills col.colors from the palette tables through the
// bent positions, kept in `stretch_indices`; color_indices is not changed.
void color_bar_drag(ColorState& col, int anchor_y, int y, int bar_height,
                    std::array<double, MAX_NCOLORS>& stretch_indices);
// The release: the bent positions become the base of the next drag (ends
// pinned to 0 and N - 1).
void color_bar_commit(ColorState& col, const std::array<double, MAX_NCOLORS>& stretch_indices);

}  // namespace viewer
