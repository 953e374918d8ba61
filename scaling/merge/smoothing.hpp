// Smoothing of the refined per-frame scale or B factors by a weighted
// least-squares quartic over the frame sequence; plot files of the first
// scale smoothing ("gnuplot.sh", "gnuplt.dat" in the working directory).
#pragma once

#include <vector>

#include "job.hpp"

namespace kyp::scaling {

// Fits y[0..n-1] (errors s, replaced by the markers' values: below -99
// pins the value, other errors below 1e-5 count as 1) by a quartic in the
// frame position, replaces y by the curve and reports the coefficients.
// Returns false (y unchanged, a log line) with fewer than five frames.
bool lfit(std::vector<float>& y, std::vector<float>& s, std::FILE* log);

// which: 0 scale factors, 1 B factors.
void smooth_parameters(ScaleJob& job, int which, bool write_plots);

}  // namespace kyp::scaling
