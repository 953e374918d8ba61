// Peak search of one frame and the peaks-file writer.
#include "peak_search.hpp"

#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "output_file.hpp"

namespace kyp {

// Takes column before row, the reverse of Peak's field order; both are int, so swapped arguments
// still compile.
int near_edge(const std::uint16_t* pixels, int width, int height, int column, int row) {
  return near_edge_of(pixels, width, height, column, row);
}

// scan_peaks asks this last, after the threshold, saturation and edge tests; a return of 1 drops
// the peak.
int no_use(int /*column*/, int /*row*/) { return 0; }

std::vector<Peak> find_peaks(const std::uint16_t* pixels, int width, int height,
                             std::uint16_t saturation, float threshold) {
  std::vector<Peak> peaks;
  PeakRule rule;
  rule.saturation = saturation;
  rule.threshold = threshold;
  rule.zeros_are_counts = frame_counts_zeros(pixels, width, height);
  // The score z is discarded here, so callers get positions only, in sampling order.
  scan_peaks(pixels, width, height, rule,
             [&](int row, int column, double) { peaks.push_back({row, column}); });
  return peaks;
}

PeakCentre centre_peak(const std::uint16_t* pixels, int width, int height, const Peak& peak) {
  PeakCentre c{static_cast<double>(peak.row), static_cast<double>(peak.column), 0.0};
  auto inside = [&](int r, int col) { return r >= 0 && col >= 0 && r < height && col < width; };
  auto value = [&](int r, int col) {
    // Does no bounds check, so inside must pass first; the cast makes the offset a size_t product
    // rather than an int one.
    return static_cast<double>(pixels[static_cast<std::size_t>(r) * width + col]);
  };
  double ring = 0.0;
  int ring_count = 0;
  for (int dr = -3; dr <= 3; ++dr)
    for (int dc = -3; dc <= 3; ++dc) {
      // Leaves only the border of the 7 x 7 box, 24 pixels, or fewer where the frame cuts it off,
      // hence the count.
      if (std::abs(dr) < 3 && std::abs(dc) < 3) continue;
      if (!inside(peak.row + dr, peak.column + dc)) continue;
      ring += value(peak.row + dr, peak.column + dc);
      ++ring_count;
    }
  const double background = ring_count > 0 ? ring / ring_count : 0.0;
  double sum = 0.0, sum_r = 0.0, sum_c = 0.0;
  for (int dr = -2; dr <= 2; ++dr)
    for (int dc = -2; dc <= 2; ++dc) {
      if (!inside(peak.row + dr, peak.column + dc)) continue;
      const double v = value(peak.row + dr, peak.column + dc) - background;
      // Negative weights could throw the centroid out of the box; with positive ones alone the
      // shift stays within 2 pixels each way.
      if (v <= 0.0) continue;
      sum += v;
      sum_r += v * dr;
      sum_c += v * dc;
    }
  // Excesses of 30 at dc 0 and 10 at dc 1 move the column by 10/40 = 0.25. With nothing above the
  // background the centre stays on the maximum pixel.
  if (sum > 0.0) {
    c.row += sum_r / sum;
    c.column += sum_c / sum;
  }
  c.counts = sum;
  return c;
}

std::vector<PeakCentre> centre_peaks(const std::uint16_t* pixels, int width, int height,
                                     const std::vector<Peak>& peaks) {
  std::vector<PeakCentre> out;
  out.reserve(peaks.size());
  // Output index i matches peaks[i], repeated maxima included.
  for (const Peak& p : peaks) out.push_back(centre_peak(pixels, width, height, p));
  return out;
}

bool write_peaks_file(const std::string& path, const std::vector<PeakCentre>& peaks,
                      std::string* error) {
  std::string text = PEAKS_FILE_HEADER;
  text += '\n';
  char line[80];
  for (const PeakCentre& p : peaks) {
    // a peak without counts at its maximum pixel, in whole pixels
    if (p.counts < 0.0)
      std::snprintf(line, sizeof line, "%.0f %.0f \n", p.row, p.column);
    else
      std::snprintf(line, sizeof line, "%.2f %.2f %.0f \n", p.row, p.column, p.counts);
    text += line;
  }
  // Collected locally because error may be null; *error is written only on failure.
  std::string why;
  const bool ok = write_output_file(path, text, why);
  if (!ok && error) *error = why;
  return ok;
}

}  // namespace kyp
