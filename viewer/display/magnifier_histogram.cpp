/*
 * Counts the intensities under the magnifier: icut copies the region stored in ctx.mag, ihist bins
 * it and m_get_hist_end derives the result. A magnify function must have set the region before.
 */
#include "display/magnifier_histogram.hpp"

#include <cstddef>

#include "display/histogram.hpp"
#include "display/mapping.hpp"

namespace viewer {

int magnifier_histogram(ViewerContext& ctx) {
  MagnifierState& m = ctx.mag;
  const int w = m.magnification_width, h = m.magnification_height;
  const std::size_t n = static_cast<std::size_t>(ctx.img.image_width) * ctx.img.image_height;
  if (w < 1 || h < 1 || n == 0 || ctx.mar.data.size() < n) return -1;
  const std::size_t cells = static_cast<std::size_t>(w) * h;
  m.magnification_idata.resize(cells);
  icut(ctx.mar.data.data(), ctx.img.image_width, ctx.img.image_height, m.magnification_idata.data(),
       w, h, m.magnification_x, m.magnification_y);
  int begin = 0, end = 0;
  ihist(m.magnification_idata.data(), cells, ctx.hist.mhist_data.data(), HIST_BINS - 2, &begin,
        &end);
  // Reached only after a successful count, so a refused region leaves the flag as it was.
  ctx.hist.showing_magnifier = true;
  return m_get_hist_end(ctx.hist.mhist_data.data());
}

}  // namespace viewer
