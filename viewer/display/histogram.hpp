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

// Geometry of the histogram plot in the line window.
struct HistogramPlot {
  int nbins = 0;      // bins shown (0 .. nbins - 1)
  int vmax = 1;       // vertical maximum
  int x_origin = 0;   // left margin
  float x_scale = 0;  // window pixels per bin
  int bottom = 0;     // base line
  int style = 0;      // the curve's plot style as last drawn (0 lines, 1 crosses, 2 steps)
};
// The plot of `hist` for a window W x H with left margin x0; nbins as asked
// (limited to trunc(1.2 hist_end) when above hist_end).
HistogramPlot histogram_plot(const int* hist, int nbins, int hist_begin, int hist_end, int W, int H,
                             int x0, int font_ascent);
// The bin under window x: trunc((max(x, x0 + 1) - x0 - 1) / x_scale + 0.5).
int histogram_bin(const HistogramPlot& plot, int x);

// Nice numbers: 23 -> 30, 101 -> 200; Round2(1234, 5000) -> 1000;
// round10(260) -> 300.
int round(int n);
int Round2(int a, int b);
int round10(double x);

}  // namespace viewer
