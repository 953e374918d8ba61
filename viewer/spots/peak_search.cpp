/*
 * Runs the shared peak scan on an image, thins the hits and saves them as text, and writes the
 * same kind of file from an edited spot list. The search refills the vector in the caller's state
 * on each run and leaves it there, merged and sorted, even when the file cannot be written. Both
 * writers build the whole text first and replace the file in one call.
 */
#include "spots/peak_search.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lib/common/output_file.hpp"
#include "lib/indexing/peak_search.hpp"

namespace viewer {

std::string peaks_path(const std::string& run_dir, const std::string& image_filename) {
  const auto slash = image_filename.rfind('/');
  const std::string base =
      slash == std::string::npos ? image_filename : image_filename.substr(slash + 1);
  return run_dir + "/" + base + ".peaks";
}

int kyp_spotscan(PeakSearchState& st, const std::int32_t* image, int width, int height,
                 const PeakSettings& s, int ccd_saturation, const std::string& path) {
  if (s.isigma > 0) st.threshold = static_cast<float>(s.isigma);
  kyp::PeakRule rule;
  rule.saturation = ccd_saturation >= 1 ? ccd_saturation : DEFAULT_PEAK_SATURATION;
  rule.threshold = st.threshold;
  rule.saturated_at_or_above = true;
  rule.single_precision_root = true;
  rule.zeros_are_counts = kyp::frame_counts_zeros(image, width, height);
  auto& peaks = st.peaks;
  peaks.clear();
  kyp::scan_peaks(image, width, height, rule, [&](int row, int col, double z) {
    peaks.push_back({row, col, static_cast<float>(z)});
  });
  const int found = static_cast<int>(peaks.size());
  // The spacing is a square, not a circle: with 6, peaks 5 rows and 4 columns apart conflict,
  // while two peaks 6 rows apart both stay. Zero or less skips merging.
  if (s.min_spacing > 0) {
    for (std::size_t i = 0; i < peaks.size(); ++i)
      for (std::size_t j = i + 1; j < peaks.size(); ++j) {
        if (std::abs(peaks[i].row - peaks[j].row) >= s.min_spacing ||
            std::abs(peaks[i].col - peaks[j].col) >= s.min_spacing)
          continue;
        ViewerPeak& weaker =
            peaks[i].significance <= peaks[j].significance ? peaks[i] : peaks[j];
        // The far-off position keeps a merged peak from matching live ones later, and the low
        // significance sorts it behind them. On a tie the earlier peak goes.
        weaker = {-9999, -9999, -9999.0f};
      }
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const ViewerPeak& a, const ViewerPeak& b) {
    return a.significance > b.significance;
  });
  std::printf("Writing peak file %s\n", path.c_str());
  std::fflush(stdout);
  std::string text = "KYP-PF A1.0\n";
  const std::size_t n = s.max_spots >= 1 && peaks.size() >= static_cast<std::size_t>(s.max_spots)
                            ? static_cast<std::size_t>(s.max_spots)
                            : peaks.size();
  char line[32];
  for (std::size_t i = 0; i < n; ++i) {
    // Drops merged peaks and hits on row or column 0, which still use up places among the first n.
    if (peaks[i].row < 1 || peaks[i].col < 1) continue;
    std::snprintf(line, sizeof line, "%4d %4d\n", peaks[i].row, peaks[i].col);
    text += line;
  }
  if (!kyp::write_file_replacing(path, text)) {
    std::fprintf(stderr, "error: can not open file %s\n", path.c_str());
    return -1;
  }
  return found;
}

bool update_peaks_file(const std::string& path, const SpotList& list, bool turned_mar,
                       int file_width) {
  std::string text = "KYP-PF A1.0\n";
  char line[48];
  for (const SpotEntry& e : list.entries) {
    // Negated so that NaN coordinates are skipped along with negative ones.
    if (!(e.x >= 0 && e.y >= 0)) continue;
    // The loader turned (row, col) into (x, y) = (row, width - col).
    const float row = turned_mar ? e.x : e.y;
    // With width 3000, a peak at row 120, column 700 is shown at (120, 2300) and returns as 120
    // 700.
    const float col = turned_mar ? static_cast<float>(file_width) - e.y : e.x;
    std::snprintf(line, sizeof line, "%d %d\n", truncate_position(row + 0.5),
                  truncate_position(col + 0.5));
    text += line;
  }
  if (!kyp::write_file_replacing(path, text)) {
    std::fprintf(stderr, "error: can not open file: %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace viewer
