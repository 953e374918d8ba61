// Peak search of one frame and the peaks-file writer.
#include "peak_search.hpp"

#include <cmath>
#include <cstdio>

#include "atomic_file.hpp"

namespace kyp {

int near_edge(const std::uint16_t* pixels, int width, int height, int column, int row) {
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

int no_use(int /*column*/, int /*row*/) { return 0; }

std::vector<Peak> find_peaks(const std::uint16_t* pixels, int width, int height,
                             std::uint16_t saturation, float threshold) {
  std::vector<Peak> peaks;
  if (height - 6 < 7 || width - 6 < 7) return peaks;
  auto px = [&](int r, int c) -> int { return pixels[static_cast<std::size_t>(r) * width + c]; };
  for (int i = 6; i < height - 6; i += 3) {
    for (int j = 6; j < width - 6; j += 3) {
      const int v = px(i, j);
      // step 1: strictly above the eight pixels at distance 3
      if (!(v > px(i - 3, j) && v > px(i + 3, j) && v > px(i, j - 3) && v > px(i, j + 3) &&
            v > px(i - 3, j - 3) && v > px(i - 3, j + 3) && v > px(i + 3, j - 3) &&
            v > px(i + 3, j + 3)))
        continue;
      // step 2: move to the local maximum; ties go to the last in scan order
      int e = i;
      int f = j;
      int m = v;
      for (int r = i - 3; r <= i + 3; ++r) {
        for (int c = j - 3; c <= j + 3; ++c) {
          const int p = px(r, c);
          if (p >= px(r, c - 1) && p >= px(r, c + 1) && p >= px(r - 1, c) && p >= px(r + 1, c) &&
              p >= m) {
            e = r;
            f = c;
            m = p;
          }
        }
      }
      // step 3: inner 5 x 5 sum and the ring of the 7 x 7 box
      double inner = 0.0;
      double ring = 0.0;
      for (int r = e - 3; r <= e + 3; ++r) {
        for (int c = f - 3; c <= f + 3; ++c) {
          const int p = px(r, c);
          if (r == e - 3 || r == e + 3 || c == f - 3 || c == f + 3)
            ring += p;
          else
            inner += p;
        }
      }
      // step 4: significance
      const double z = (inner - ring * 25.0 / 24.0) / std::sqrt(inner + ring * 25.0 / 24.0);
      if (!(z > threshold)) continue;
      // step 5
      if (m == saturation || near_edge(pixels, width, height, f, e) == 1 || no_use(f, e) == 1)
        continue;
      peaks.push_back({e, f});
    }
  }
  return peaks;
}

bool write_peaks_file(const std::string& path, const std::vector<Peak>& peaks) {
  std::string text = PEAKS_FILE_HEADER;
  text += '\n';
  char line[32];
  for (const Peak& p : peaks) {
    std::snprintf(line, sizeof line, "%d %d \n", p.row, p.column);
    text += line;
  }
  return write_file_replacing(path, text);
}

}  // namespace kyp
