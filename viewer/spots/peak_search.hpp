// The viewer's Find Peaks: the suite's peak search (lib/indexing) on the
// image in its unturned orientation with the viewer's rules (saturated at
// or above the limit, single-precision root), merged by spacing, sorted
// best first and written as a peaks file; and the rewrite of that file
// after spots were picked by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spots/spot_list.hpp"

namespace viewer {

inline constexpr int DEFAULT_PEAK_SATURATION = 55000;

struct ViewerPeak {
  int row = 0, col = 0;
  float significance = 0;  // -9999 for a peak merged away
};

struct PeakSettings {
  int max_spots = 300;
  double isigma = 5.0;
  int min_spacing = 6;
};

struct PeakSearchState {
  float threshold = 1.0f;  // kept between searches; isigma > 0 replaces it
  std::vector<ViewerPeak> peaks;
};

// "<run_dir>/<base name of image>.peaks".
std::string peaks_path(const std::string& run_dir, const std::string& image_filename);

// Searches, merges, sorts and writes `path` ("%4d %4d" lines, the file
// replaced only when complete). Returns the number of peaks found before
// merging; -1 when the file cannot be written (message on standard error).
int kyp_spotscan(PeakSearchState& st, const std::int32_t* image, int width, int height,
                 const PeakSettings& settings, int ccd_saturation, const std::string& path);

// Rewrites the peaks file from the list ("%d %d" lines, deleted spots
// skipped); on a turned MAR display the positions are turned back into the
// search's frame, whose width is the shown image's height. False when it
// cannot be written.
bool update_peaks_file(const std::string& path, const SpotList& list, bool turned_mar,
                       int file_width);

}  // namespace viewer
