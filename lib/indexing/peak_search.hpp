// Peak search on one detector frame and the peaks file it writes.
//
// Peaks file (text): first line "KYP-PF A1.0", then one line per peak: row
// then column (0-based pixel indices: the maximum pixel, or the peak's centre
// to a hundredth of a pixel followed by its counts above the background as a
// third word). Readers take the first two numbers; any file whose first six
// characters are "KYP-PF" is a peaks file.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace kyp {

inline constexpr const char* PEAKS_FILE_HEADER = "KYP-PF A1.0";
inline constexpr float DEFAULT_NOISE_THRESHOLD = 1.2f;

struct Peak {
  int row = 0;
  int column = 0;
};

// A peak's centre and strength: the centre of mass of the 5 x 5 box around
// its maximum above the mean of the box's 7 x 7 ring, and the counts above
// that background. The maximum pixel alone is half a pixel off on average,
// which at the edge of the detector is a few hundredths of a percent of the
// cell.
struct PeakCentre {
  double row = 0.0;
  double column = 0.0;
  double counts = 0.0;
};
PeakCentre centre_peak(const std::uint16_t* pixels, int width, int height, const Peak& peak);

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
//
// On a frame whose background is itself about zero (a photon-counting
// detector: frame_counts_zeros) a 0 is a count, not a pixel without data,
// and nearly every box holds some: there a box is near an edge only where
// it reaches outside the frame or one of its rows or columns is wholly 0
// (a gap between modules, a masked stripe, the frame's dead border).
struct PeakRule {
  long saturation = 0;
  float threshold = DEFAULT_NOISE_THRESHOLD;
  bool saturated_at_or_above = false;  // false: only a maximum equal to it is saturated
  bool single_precision_root = false;  // the square root taken in float
  bool zeros_are_counts = false;       // the frame's background is about 0 (see above)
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

// The edge test of a frame whose zeros are counts: outside the frame, or a
// row or a column of the 11 x 11 box wholly 0.
template <typename T>
int near_edge_of_counting(const T* pixels, int width, int height, int column, int row) {
  if (row - 5 < 0 || row + 5 >= height || column - 5 < 0 || column + 5 >= width) return 1;
  unsigned cols = 0;  // bit c: column c of the box holds a non-zero pixel
  for (int dr = -5; dr <= 5; ++dr) {
    const T* line = pixels + static_cast<std::size_t>(row + dr) * width + column - 5;
    bool any = false;
    for (int c = 0; c < 11; ++c)
      if (line[c] != 0) {
        any = true;
        cols |= 1u << c;
      }
    if (!any) return 1;
  }
  return cols == (1u << 11) - 1 ? 0 : 1;
}

// Whether a frame's zeros are counts: the median of a sample of its pixels
// (every 61st, a prime, so that the sample does not follow the rows) is at
// most 2, that is more than half the sample holds at most 2 counts.
template <typename T>
bool frame_counts_zeros(const T* pixels, int width, int height) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::size_t low = 0, all = 0;
  for (std::size_t k = 0; k < n; k += 61, ++all) low += pixels[k] <= 2 ? 1 : 0;
  return 2 * low > all;
}

namespace detail {

// Four 32-bit lanes in the compilers' generic vector type (SIMD registers
// where the target has them).
typedef std::int32_t I32x4 __attribute__((vector_size(16)));

inline I32x4 splat(std::int32_t x) { return I32x4{x, x, x, x}; }

inline I32x4 max4(I32x4 a, I32x4 b) {
  const I32x4 gt = a > b;
  return (a & gt) | (b & ~gt);
}

// Four consecutive pixels widened to 32 bits.
template <typename T>
inline I32x4 load4(const T* p) {
  if constexpr (sizeof(T) == 4) {
    I32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    typedef T Tx4 __attribute__((vector_size(4 * sizeof(T))));
    Tx4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, I32x4);
  }
}

}  // namespace detail

template <typename T, typename Emit>
void scan_peaks(const T* pixels, int width, int height, const PeakRule& rule, Emit&& emit) {
  static_assert(std::is_integral_v<T> && (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)),
                "pixel values must fit a 32-bit signed integer");
  if (height - 6 < 7 || width - 6 < 7) return;
  const std::ptrdiff_t w = width;
  // Rows between the sampled ones are read only around candidates, in
  // pieces too scattered for the hardware to stream them; each pass along
  // a sampled row requests the three rows that the pass after next first
  // needs, a cache line per step.
  constexpr int kLine = static_cast<int>(64 / sizeof(T));
  constexpr int kChunk = 256;  // samples gathered before their candidates are examined
  std::array<int, kChunk> cand;
  using detail::I32x4;
  std::array<std::int32_t, 3 * kChunk + 12> vmax, wmax;  // over a piece of the sampled row
  for (int i = 6; i < height - 6; i += 3) {
    const T* up = pixels + (i - 3) * w;
    const T* mid = pixels + i * w;
    const T* down = pixels + (i + 3) * w;
    const T* pf[3];
    for (int r = 0; r < 3; ++r) pf[r] = pixels + std::min(i + 10 + r, height - 1) * w;
    for (int j0 = 6; j0 < width - 6; j0 += 3 * kChunk) {
      const int j1 = std::min(j0 + 3 * kChunk, width - 6);
      // Samples strictly above the eight pixels at distance 3, gathered
      // without branches: the larger of the rows 3 above and below (v3) and
      // that with the sampled row (w3) taken over the piece in vectors, then
      // a sample is above v3 of its column and w3 of the columns 3 away.
      const int c0 = j0 - 3;
      for (int c = c0; c < j1 + 3; c += 4) {
        const I32x4 v3 = detail::max4(detail::load4(up + c), detail::load4(down + c));
        const I32x4 w3 = detail::max4(v3, detail::load4(mid + c));
        std::memcpy(vmax.data() + (c - c0), &v3, sizeof v3);
        std::memcpy(wmax.data() + (c - c0), &w3, sizeof w3);
      }
      int n = 0;
      for (int j = j0; j < j1; j += 3) {
        if (j % kLine < 3) {
          for (const T* row : pf) __builtin_prefetch(row + j);
        }
        const std::int32_t v = mid[j];
        const int at = j - c0;
        // branch-free: the three tests combined as integers
        const int above8 = static_cast<int>(vmax[static_cast<std::size_t>(at)] < v) &
                           static_cast<int>(wmax[static_cast<std::size_t>(at - 3)] < v) &
                           static_cast<int>(wmax[static_cast<std::size_t>(at + 3)] < v);
        cand[static_cast<std::size_t>(n)] = j;
        n += above8;
      }
      for (int k = 0; k < n; ++k) {
        const int j = cand[static_cast<std::size_t>(k)];
        const std::int32_t v = mid[j];
        // Walking the 7 x 7 box row by row and moving to a pixel that is >=
        // its four neighbours and >= the running maximum ends on the last
        // such pixel holding the largest value of them, when that value is
        // >= the sample; else on the sample. Each row of the box is taken as
        // two vectors of four (the 8th column masked).
        const I32x4 low = detail::splat(std::numeric_limits<std::int32_t>::min());
        const I32x4 last_lane = I32x4{-1, -1, -1, 0};
        std::int32_t q[7 * 8];
        I32x4 best4 = low;
        for (int r = 0; r < 7; ++r) {
          const T* row = pixels + (i - 3 + r) * w + (j - 3);
          for (int h = 0; h < 2; ++h) {
            const T* at = row + 4 * h;
            const I32x4 p = detail::load4(at);
            const I32x4 n4 =
                detail::max4(detail::max4(detail::load4(at - 1), detail::load4(at + 1)),
                             detail::max4(detail::load4(at - w), detail::load4(at + w)));
            I32x4 keep = p >= n4;
            if (h == 1) keep &= last_lane;
            const I32x4 qv = (p & keep) | (low & ~keep);
            std::memcpy(q + r * 8 + 4 * h, &qv, sizeof qv);
            best4 = detail::max4(best4, qv);
          }
        }
        const std::int32_t best =
            std::max(std::max(best4[0], best4[1]), std::max(best4[2], best4[3]));
        int e = i, f = j;
        std::int32_t m = v;
        if (best >= v) {
          int at = 7 * 8 - 1;
          while (q[at] != best) --at;
          e = i - 3 + at / 8;
          f = j - 3 + at % 8;
          m = best;
        }
        // Integer sums (exact): the 7 x 7 box row by row, its inner 5 x 5
        // columns apart; the ring is the rest.
        long box = 0, in5 = 0;
        for (int r = -3; r <= 3; ++r) {
          const T* row = pixels + (e + r) * w + f;
          long mid5 = 0;
          for (int c = -2; c <= 2; ++c) mid5 += row[c];
          box += mid5 + static_cast<long>(row[-3]) + static_cast<long>(row[3]);
          if (r != -3 && r != 3) in5 += mid5;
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
        const int edge = rule.zeros_are_counts ? near_edge_of_counting(pixels, width, height, f, e)
                                               : near_edge_of(pixels, width, height, f, e);
        if (saturated || edge == 1 || no_use(f, e) == 1) continue;
        emit(e, f, z);
      }
    }
  }
}

// Each peak's centre (centre_peak). write_peaks_file writes a PeakCentre
// whose counts are negative as its whole pixel, without counts.
std::vector<PeakCentre> centre_peaks(const std::uint16_t* pixels, int width, int height,
                                     const std::vector<Peak>& peaks);

// Writes the peaks file as every output is written (write_output_file:
// through a temporary file renamed over `path`, so that a failure never
// leaves a partial file; a device in place, a link through). Returns false
// (the earlier file kept, the reason in `error`) when it cannot be written.
bool write_peaks_file(const std::string& path, const std::vector<PeakCentre>& peaks,
                      std::string* error = nullptr);

}  // namespace kyp
