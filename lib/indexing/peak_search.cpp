// Peak search of one frame and the peaks-file writer.
#include "peak_search.hpp"

#include <cmath>
#include <cstdio>

#include "output_file.hpp"

namespace kyp {

int near_edge(const std::uint16_t* pixels, int width, int height, int column, int row) {
  return near_edge_of(pixels, width, height, column, row);
}

int no_use(int /*column*/, int /*row*/) { return 0; }

std::vector<Peak> find_peaks(const std::uint16_t* pixels, int width, int height,
                             std::uint16_t saturation, float threshold) {
  std::vector<Peak> peaks;
  PeakRule rule;
  rule.saturation = saturation;
  rule.threshold = threshold;
  scan_peaks(pixels, width, height, rule,
             [&](int row, int column, double) { peaks.push_back({row, column}); });
  return peaks;
}

bool write_peaks_file(const std::string& path, const std::vector<Peak>& peaks,
                      std::string* error) {
  std::string text = PEAKS_FILE_HEADER;
  text += '\n';
  char line[32];
  for (const Peak& p : peaks) {
    std::snprintf(line, sizeof line, "%d %d \n", p.row, p.column);
    text += line;
  }
  std::string why;
  const bool ok = write_output_file(path, text, why);
  if (!ok && error) *error = why;
  return ok;
}

}  // namespace kyp
