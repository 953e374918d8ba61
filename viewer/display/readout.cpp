/*
 * Turns image pixel positions into what the user reads: millimetres, intensity and resolution for
 * the pointer, and labelled resolution rings for the image window. Pointer and rings both go
 * through resolution_from_radius, so a ring's label agrees with the readout of a pixel on it.
 * update_readout overwrites the single record in ctx.readout on each call, while ring_geometry
 * changes nothing in the context.
 */
#include "display/readout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/magnifier.hpp"
#include "display/mapping.hpp"

namespace viewer {

double resolution_from_radius(const ViewerContext& ctx, double r) {
  const double p = ctx.img.pixelsize, D = ctx.img.distance;
  if (r <= 0 || D <= 0 || p <= 0) return 0;
  // arc tangent and sine in single precision
  const float theta = 0.5f * std::atan(static_cast<float>(p * r / D));
  return ctx.img.wavelength / (2 * static_cast<double>(std::sin(theta)));
}

double pixel_resolution(const ViewerContext& ctx, double x, double y) {
  const float dx = static_cast<float>(x - ctx.img.beam_x_pixels);
  const float dy = static_cast<float>(y - ctx.img.beam_y_pixels);
  return resolution_from_radius(ctx, std::sqrt(dx * dx + dy * dy));
}

std::array<Ring, 5> ring_geometry(const ViewerContext& ctx, int cell_w, int cell_h) {
  std::array<Ring, 5> rings;
  // An automatic scale is stored negated, so the magnitude serves both modes.
  const double s = std::abs(ctx.disp.scale_factor);
  const double bx = ctx.img.beam_x_pixels, by = ctx.img.beam_y_pixels;
  const int cx = static_cast<int>(s * bx + ctx.disp.image_xpos);
  const int cy = static_cast<int>(s * by + ctx.disp.image_ypos);
  // The outermost ring reaches the farther of the top and bottom edges: with the beam at row 900
  // of 2000, R is 1100 and the radii step by 1099 / 5 = 219.8 pixels.
  const double R = std::max(by, ctx.img.image_height - by);
  const bool bottom = by < ctx.img.image_height / 2 - 20;
  for (int k = 1; k <= 5; ++k) {
    Ring& g = rings[k - 1];
    const double rho = k * (R - 1) / 5;
    g.cx = cx;
    g.cy = cy;
    g.r = static_cast<int>(s * rho);
    char b[32];
    std::snprintf(b, sizeof b, "%1.2f^A", resolution_from_radius(ctx, rho));
    g.label = b;
    const int n = static_cast<int>(g.label.size());
    // The caret counts as half a cell: 7 characters of 8 pixels start (56 - 4) / 2 = 26 pixels
    // left of the centre.
    g.label_x = std::max(cx - (n * cell_w - cell_w / 2) / 2, 0);
    g.label_y = bottom ? cy + g.r - (7 * cell_h) / 8 - static_cast<int>(s * 15)
                       : static_cast<int>(s * 15) + cy - g.r + cell_h / 8;
  }
  return rings;
}

void update_readout(ViewerContext& ctx, int x, int y) {
  ReadoutState& r = ctx.readout;
  r.x = x;
  r.y = y;
  r.value = value_at(ctx, x, y);
  pixel_to_mm(ctx, x, y, &r.mm_x, &r.mm_y);
  r.resolution = pixel_resolution(ctx, x, y);
}

}  // namespace viewer
