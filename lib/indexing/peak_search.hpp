// Peak search on one detector frame and the peaks file it writes.
//
// Peaks file (text): first line "KYP-PF A1.0", then one line "%d %d \n"
// per peak, row then column (0-based pixel indices). Any file whose first
// six characters are "KYP-PF" is a peaks file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyp {

inline constexpr const char* PEAKS_FILE_HEADER = "KYP-PF A1.0";
inline constexpr float DEFAULT_NOISE_THRESHOLD = 1.2f;

struct Peak {
  int row = 0;
  int column = 0;
};

// 1 when the 11 x 11 box centred on (row, column) holds a zero pixel or
// reaches outside the frame, else 0.
int near_edge(const std::uint16_t* pixels, int width, int height, int column, int row);
// Exclusion hook for positions not to be used; excludes nothing.
int no_use(int column, int row);

// Candidates on a 3-pixel grid strictly above their eight neighbours at
// distance 3, moved to their local maximum, kept when the 5 x 5 sum stands
// above its 7 x 7 ring by more than `threshold` (in the sense
// (S - B 25/24) / sqrt(S + B 25/24)), and not saturated, near an edge or
// excluded. Peaks come in grid order; one maximum may appear twice.
std::vector<Peak> find_peaks(const std::uint16_t* pixels, int width, int height,
                             std::uint16_t saturation, float threshold);

// Writes the peaks file through a temporary file in the same directory that
// is renamed over `path`, so that a failure never leaves a partial file.
// Returns false (and leaves no file) when it cannot be written.
bool write_peaks_file(const std::string& path, const std::vector<Peak>& peaks);

}  // namespace kyp
