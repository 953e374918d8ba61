#include "display/readout.hpp"

#include <cmath>

#include "display/magnifier.hpp"
#include "display/mapping.hpp"

namespace viewer {

double pixel_resolution(const ViewerContext& ctx, double x, double y) {
  const double dx = x - ctx.img.beam_x_pixels, dy = y - ctx.img.beam_y_pixels;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double p = ctx.img.pixelsize, D = ctx.img.distance;
  if (r <= 0 || p <= 0 || D <= 0) return 0;
  // arc tangent and sine in single precision
  const float theta = 0.5f * std::atan(static_cast<float>(r * p / D));
  return ctx.img.wavelength / (2 * static_cast<double>(std::sin(theta)));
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
