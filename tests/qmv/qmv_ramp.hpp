// The asymmetric test ramp of the image tests and the level a screen pixel
// of an image view must show, computed from the mappings independently of
// the renderer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image.hpp"

namespace qmv_test {

inline constexpr int kE1 = 420, kE2 = 430;  // rows, values per row

// Caller pixel (x, y) to storage column and row (from 1) by scan
// orientation, as the pixel read-out defines it.
inline void caller_to_store(int scan, int E1, int E2, int x, int y, int& col, int& row) {
  switch (scan) {
    case 1: col = y; row = x; break;
    case 2: col = 1 + E2 - y; row = x; break;
    case 3: col = y; row = 1 + E1 - x; break;
    case 4: col = 1 + E2 - y; row = 1 + E1 - x; break;
    case 5: col = x; row = y; break;
    case 6: col = 1 + E2 - x; row = y; break;
    case 7: col = x; row = 1 + E1 - y; break;
    default: col = 1 + E2 - x; row = 1 + E1 - y; break;
  }
}

inline std::vector<std::uint16_t> ramp() {
  std::vector<std::uint16_t> v(static_cast<size_t>(kE1) * kE2);
  for (int q = 0; q < kE1; ++q)
    for (int p = 0; p < kE2; ++p)
      v[static_cast<size_t>(q) * kE2 + p] = static_cast<std::uint16_t>((p * 5 + q * 11) % 61);
  return v;
}

inline long stored(const std::vector<std::uint16_t>& px, int col, int row) {
  return px[static_cast<size_t>(row - 1) * kE2 + (col - 1)];
}

// The level (display range 0..63) of screen pixel (sx, sy) of an image view
// in the state of `r` (origin, binning, zoom, averaging).
inline int expected_level(const qmv::ImageRecord& r, const std::vector<std::uint16_t>& px, int sx, int sy) {
  const int t = r.binning, z = r.zoom;
  const int W = r.oriented_width, H = r.oriented_height;
  long expect;
  if (t == 1) {
    int a, b, col, row;
    qmv::qmv_screen_to_user(r.view_orientation, 1, W, H, sx / z + r.origin_x, sy / z + r.origin_y, a, b);
    caller_to_store(r.scan_orientation, kE1, kE2, a, b, col, row);
    expect = stored(px, col, row);
  } else {
    long sum = 0;
    int cmin = 1 << 30, rmin = 1 << 30;
    for (int j = 0; j < t; ++j)
      for (int i = 0; i < t; ++i) {
        int a, b, col, row;
        qmv::qmv_screen_to_user(r.view_orientation, 1, W, H, sx * t + i + r.origin_x, sy * t + j + r.origin_y, a, b);
        caller_to_store(r.scan_orientation, kE1, kE2, a, b, col, row);
        sum += stored(px, col, row);
        cmin = std::min(cmin, col);
        rmin = std::min(rmin, row);
      }
    expect = r.average_flag ? sum / (t * t) : stored(px, cmin + t / 2, rmin + t / 2);
  }
  return qmv::qmv_level(expect, r.disp_min, r.disp_max);
}

}  // namespace qmv_test
