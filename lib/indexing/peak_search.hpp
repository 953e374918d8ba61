// Peak search on one detector frame and the peaks file it writes.
//
// Peaks file (text): first line "KYP-PF A1.0", then one line "%d %d \n"
// per peak, row then column (0-based pixel indices). Any file whose first
// six characters are "KYP-PF" is a peaks file.
#pragma once

#include <algorithm>
#include <cmath>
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

// The search behind find_peaks for any pixel type, shared with the image
// viewer. Steps: sample every third pixel from (6, 6) while 6 pixels from
// the far edges; keep a sample strictly above its eight neighbours at
// distance 3; move to the last pixel of the 7 x 7 box (row by row) that is
// >= its four neighbours and >= the running maximum; S = inner 5 x 5 sum,
// B = 7 x 7 ring sum, z = (S - B 25/24) / sqrt(S + B 25/24); keep when
// z > threshold, the maximum passes the saturation rule and no pixel of the
// 11 x 11 box is 0 or outside. `emit(row, column, z)` receives every kept
// peak in sampling order.
struct PeakRule {
  long saturation = 0;
  float threshold = DEFAULT_NOISE_THRESHOLD;
  bool saturated_at_or_above = false;  // false: only a maximum equal to it is saturated
  bool single_precision_root = false;  // the square root taken in float
};

template <typename T>
int near_edge_of(const T* pixels, int width, int height, int column, int row) {
  for (int dr = -5; dr <= 5; ++dr) {
    const int r = row + dr;
    for (int dc = -5; dc <= 5; ++dc) {
      const int c = column + dc;
      if (r < 0 || r >= height || c < 0 || c >= width) return 1;
      if (pixels[static_cast<std::size_t>(r) * width + c] == 0) return 1;
    }
  }
  return 0;
}

template <typename T, typename Emit>
void scan_peaks(const T* pixels, int width, int height, const PeakRule& rule, Emit&& emit) {
  if (height - 6 < 7 || width - 6 < 7) return;
  const std::size_t w = static_cast<std::size_t>(width);
  for (int i = 6; i < height - 6; i += 3) {
    const T* up = pixels + static_cast<std::size_t>(i - 3) * w;
    const T* mid = pixels + static_cast<std::size_t>(i) * w;
    const T* down = pixels + static_cast<std::size_t>(i + 3) * w;
    for (int j = 6; j < width - 6; j += 3) {
      // Strictly above the eight pixels at distance 3 (one comparison with
      // their maximum keeps the branch predictable on noise).
      const long v = mid[j];
      const long n8 = std::max({static_cast<long>(up[j - 3]), static_cast<long>(up[j]),
                                static_cast<long>(up[j + 3]), static_cast<long>(mid[j - 3]),
                                static_cast<long>(mid[j + 3]), static_cast<long>(down[j - 3]),
                                static_cast<long>(down[j]), static_cast<long>(down[j + 3])});
      if (!(v > n8)) continue;
      int e = i, f = j;
      long m = v;
      for (int r = i - 3; r <= i + 3; ++r) {
        const T* row = pixels + static_cast<std::size_t>(r) * w;
        for (int c = j - 3; c <= j + 3; ++c) {
          const long p = row[c];
          const long n4 = std::max({static_cast<long>(row[c - 1]), static_cast<long>(row[c + 1]),
                                    static_cast<long>(row[c - static_cast<std::ptrdiff_t>(w)]),
                                    static_cast<long>(row[c + static_cast<std::ptrdiff_t>(w)])});
          const bool better = (p >= n4) & (p >= m);
          e = better ? r : e;
          f = better ? c : f;
          m = better ? p : m;
        }
      }
      // Integer sums (exact, as the sums of the doubles were): the 7 x 7 box
      // row by row, its inner 5 x 5 columns apart; the ring is the rest.
      long box = 0, in5 = 0;
      for (int r = e - 3; r <= e + 3; ++r) {
        const T* row = pixels + static_cast<std::size_t>(r) * w + f;
        const long mid5 = static_cast<long>(row[-2]) + static_cast<long>(row[-1]) +
                          static_cast<long>(row[0]) + static_cast<long>(row[1]) +
                          static_cast<long>(row[2]);
        box += mid5 + static_cast<long>(row[-3]) + static_cast<long>(row[3]);
        if (r != e - 3 && r != e + 3) in5 += mid5;
      }
      const double inner = static_cast<double>(in5), ring = static_cast<double>(box - in5);
      const double var = inner + ring * 25.0 / 24.0;
      const double root = rule.single_precision_root
                              ? static_cast<double>(std::sqrt(static_cast<float>(var)))
                              : std::sqrt(var);
      const double z = (inner - ring * 25.0 / 24.0) / root;
      if (!(z > rule.threshold)) continue;
      const bool saturated =
          rule.saturated_at_or_above ? m >= rule.saturation : m == rule.saturation;
      if (saturated || near_edge_of(pixels, width, height, f, e) == 1 || no_use(f, e) == 1)
        continue;
      emit(e, f, z);
    }
  }
}

// Writes the peaks file through a temporary file in the same directory that
// is renamed over `path`, so that a failure never leaves a partial file.
// Returns false (and leaves no file) when it cannot be written.
bool write_peaks_file(const std::string& path, const std::vector<Peak>& peaks);

}  // namespace kyp
