// Intensity histograms and the automatic display limits, and the nice
// numbers of the axis scales.
#pragma once

#include <cstdint>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// Counts the n values into hist (bins 0..65536; values outside 0..maxbin
// are not counted); the end mark -1 stands at maxbin + 1. 0, or -1 when an
// array is missing. `lanes`, when given, is the work array of a faster
// count over four interleaved counters per bin.
int ihist(const std::int32_t* data, std::size_t n, int* hist, int maxbin, int* begin, int* end,
          std::vector<int>* lanes = nullptr);

int get_hist_begin(const int* hist);
int get_hist_end(const int* hist);
int get_hist_end2(const int* hist);
int m_get_hist_end(const int* hist);

// Percentages of the counted pixels at or below `begin` and above `end`.
void hist_stats(const int* hist, int begin, int end, float* below, float* above);

// One pass over the image: minimum, maximum, mean of the positive values
// (as istats gives them) and the image histogram (as ihist with the
// maximum gives it), which the next calculate_hist then uses.
void image_stats_and_hist(ViewerContext& ctx, int* minimum, int* maximum, float* mean);

// The automatic limits for a newly shown image of maximum `maximum`.
void calculate_hist(ViewerContext& ctx, int maximum);

int get_histogram_end(int nbins, int end);

// Nice numbers: 23 -> 30, 101 -> 200; Round2(1234, 5000) -> 1000;
// round10(260) -> 300.
int round(int n);
int Round2(int a, int b);
int round10(double x);

}  // namespace viewer
