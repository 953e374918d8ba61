// The histogram of the magnified region.
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// Counts the magnified region's intensities into ctx.hist.mhist_data and
// lets the line window's histogram show it; the region's upper display
// bin (m_get_hist_end), or -1 when the region is empty.
int magnifier_histogram(ViewerContext& ctx);

}  // namespace viewer
