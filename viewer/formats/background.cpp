#include "formats/background.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/mapping.hpp"
#include "display/spline.hpp"
#include "formats/message_text.hpp"

namespace viewer {

void fix_edge(double* g, int nx, int ny) {
  auto at = [&](int r, int c) -> double& { return g[r * nx + c]; };
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      if (at(r, c) != -1) continue;
      double s = 0;
      int n = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          if (!dr && !dc) continue;
          const int rr = std::clamp(r + dr, 0, ny - 1), cc = std::clamp(c + dc, 0, nx - 1);
          const double v = at(rr, cc);
          if (v > 1) {
            s += v;
            ++n;
          }
        }
      at(r, c) = n ? s / n : 0;
    }
  for (int r = 0; r < ny; ++r) {
    int first = -1, last = -1;
    for (int c = 0; c < nx; ++c)
      if (at(r, c) != 0) {
        if (first < 0) first = c;
        last = c;
      }
    if (first < 0) continue;
    for (int c = 0; c < first; ++c) at(r, c) = at(r, first);
    for (int c = last + 1; c < nx; ++c) at(r, c) = at(r, last);
  }
}

namespace {

// The level of one block: the mean of its 11th to 74th smallest values, or
// -1 when it holds a 0. Blocks of background span a small range of values,
// so the ranks are counted in a histogram of that range; a block spanning
// more falls back to two selections (the same set as a full sort).
double block_level(BackgroundWork& w) {
  constexpr int kCells = BG_BLOCK * BG_BLOCK;
  std::int32_t* v = w.block.data();
  std::int32_t lo = v[0], hi = v[0];
  for (int i = 1; i < kCells; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  if (lo == 0) return -1;
  double s = 0;
  if (static_cast<std::int64_t>(hi) - lo < BG_LEVEL_BINS) {
    std::uint16_t* h = w.level_hist.data();
    const int range = hi - lo;
    for (int i = 0; i < kCells; ++i) ++h[v[i] - lo];
    int below = 0;  // values counted in the bins before b
    for (int b = 0; b <= range && below < 74; ++b) {
      const int c = h[b];
      const int first = std::max(below, 10), last = std::min(below + c, 74);
      if (last > first) s += static_cast<double>(last - first) * (static_cast<double>(lo) + b);
      below += c;
    }
    std::fill(h, h + range + 1, 0);
  } else {
    std::nth_element(v, v + 10, v + kCells);
    std::nth_element(v + 11, v + 73, v + kCells);
    for (int i = 10; i < 74; ++i) s += v[i];
  }
  return s * (1.0 / 64);
}

}  // namespace

int bgsub_local(BackgroundWork& w, const std::int32_t* src, int width, int height,
                std::int32_t* dst, double fraction, int sub, std::string& error) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (sub == 1 && fraction == 0) {
    std::memcpy(dst, src, n * sizeof *dst);
    return 1;
  }
  if (width > BG_MAX_SIDE || height > BG_MAX_SIDE) {
    error = "lorp: image too big for background subtraction.";
    return -1;
  }
  // Fewer than two grid nodes in a direction give no spline.
  if (width < BG_BLOCK + 1 || height < BG_BLOCK + 1) {
    error = format_text("lorp: image %d x %d too small for background subtraction (under %d pixels).",
                        width, height, BG_BLOCK + 1);
    return -1;
  }
  const int nx = (width + BG_BLOCK - 1) / BG_BLOCK, ny = (height + BG_BLOCK - 1) / BG_BLOCK;
  double* grid = w.grid.data();
  std::fill(grid, grid + nx * ny, -1.0);
  for (int y = 0; y < height; y += BG_BLOCK) {
    const int by = y + BG_BLOCK >= height ? height - BG_BLOCK : y;
    for (int x = 0; x < width; x += BG_BLOCK) {
      bool last = false;
      int bx = x;
      if (x + BG_BLOCK >= width) {
        bx = width - BG_BLOCK;
        last = true;
      }
      icut(src, width, height, w.block.data(), BG_BLOCK, BG_BLOCK, bx, by);
      // The mean of the 11th to the 74th smallest values: two selections
      // give the same set as a full sort.
      grid[(by / BG_BLOCK) * nx + bx / BG_BLOCK] = block_level(w);
      if (last) break;
    }
  }
  fix_edge(grid, nx, ny);
  for (int i = 0; i < std::max(nx, ny); ++i) w.nodes[static_cast<std::size_t>(i)] = i * BG_BLOCK;
  double* b = w.coef.data();
  double* c = b + BG_MAX_CELLS * BG_MAX_CELLS;
  double* d = c + BG_MAX_CELLS * BG_MAX_CELLS;
  for (int r = 0; r < ny; ++r)
    spline(nx, w.nodes.data(), grid + r * nx, b + r * nx, c + r * nx, d + r * nx);
  // The nodes lie every BG_BLOCK pixels, so the spline interval of a
  // position is found by division (as the general evaluation's search
  // would find it); the intervals and offsets of the rows are the same for
  // every column.
  const auto interval = [](int n, double u) {
    if (n < 2 || u < BG_BLOCK) return 0;
    const int i = static_cast<int>(u / BG_BLOCK);
    return i < n - 1 ? i : n - 1;
  };
  const auto eval = [](const double* y, const double* bb, const double* cc, const double* dd, int i,
                       double dx) { return y[i] + dx * (bb[i] + dx * (cc[i] + dx * dd[i])); };
  for (int row = 0; row < height; ++row) {
    const double u = row - 9;
    const int i = interval(ny, u);
    w.row_interval[static_cast<std::size_t>(row)] = i;
    w.row_offset[static_cast<std::size_t>(row)] = u - w.nodes[static_cast<std::size_t>(i)];
  }
  // The column splines, computed in tiles of columns and stored by grid row
  // and coefficient with the columns side by side, so that the output is
  // evaluated row by row over contiguous arrays.
  const std::size_t wd = static_cast<std::size_t>(width);
  if (w.column_coef.size() < 4 * wd * ny) w.column_coef.resize(4 * wd * ny);
  double* cc4 = w.column_coef.data();
  for (int col0 = 0; col0 < width; col0 += BG_TILE) {
    const int tile = std::min(BG_TILE, width - col0);
    for (int t = 0; t < tile; ++t) {
      const double u = col0 + t - 9;
      const int ci = interval(nx, u);
      const double cdx = u - w.nodes[static_cast<std::size_t>(ci)];
      double* cy = w.tile.data() + static_cast<std::size_t>(t) * 4 * BG_MAX_CELLS;
      double* cb = cy + BG_MAX_CELLS;
      double* cc = cb + BG_MAX_CELLS;
      double* cd = cc + BG_MAX_CELLS;
      for (int r = 0; r < ny; ++r)
        cy[r] = eval(grid + r * nx, b + r * nx, c + r * nx, d + r * nx, ci, cdx);
      spline(ny, w.nodes.data(), cy, cb, cc, cd);
    }
    for (int r = 0; r < ny; ++r)
      for (int k = 0; k < 4; ++k) {
        double* out = cc4 + (static_cast<std::size_t>(r) * 4 + k) * wd + col0;
        for (int t = 0; t < tile; ++t)
          out[t] = w.tile[static_cast<std::size_t>(t) * 4 * BG_MAX_CELLS +
                          static_cast<std::size_t>(k) * BG_MAX_CELLS + static_cast<std::size_t>(r)];
      }
  }
  for (int row = 0; row < height; ++row) {
    const int ri = w.row_interval[static_cast<std::size_t>(row)];
    const double rdx = w.row_offset[static_cast<std::size_t>(row)];
    const double* Y = cc4 + static_cast<std::size_t>(ri) * 4 * wd;
    const double* B = Y + wd;
    const double* C = B + wd;
    const double* D = C + wd;
    const std::int32_t* s_row = src + static_cast<std::size_t>(row) * wd;
    std::int32_t* d_row = dst + static_cast<std::size_t>(row) * wd;
    for (int col = 0; col < width; ++col) {
      double bg = Y[col] + rdx * (B[col] + rdx * (C[col] + rdx * D[col]));
      if (bg < 0) bg = 0;
      const std::int32_t s = s_row[col];
      std::int32_t v;
      if (sub == 1) {
        v = static_cast<std::int32_t>(std::trunc(s - bg * fraction + 0.5));
        v = v < 1 ? 1 : v;
      } else {
        v = static_cast<std::int32_t>(std::trunc(bg + 0.5));
      }
      d_row[col] = s < 1 ? 0 : v;
    }
  }
  return 1;
}

int bgsub_global(BackgroundWork& w, const std::int32_t* src, int width, int height,
                 std::int32_t* dst, double fraction, int sub, double beam_x, double beam_y,
                 std::vector<std::string>& messages) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (sub == 1 && fraction == 0) {
    std::memcpy(dst, src, n * sizeof *dst);
    return 1;
  }
  const int xc = static_cast<int>(beam_x), yc = static_cast<int>(beam_y);
  auto radius = [](long dx, long dy) {
    return static_cast<long>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) + 0.5f);
  };
  long far = 0;
  for (long dx : {static_cast<long>(xc), static_cast<long>(xc) - width - 1})
    for (long dy : {static_cast<long>(yc), static_cast<long>(yc) - height - 1})
      far = std::max(far, radius(dx, dy));
  if (far > MAX_RAD) {
    messages = {format_text("Radius Too Large: %ld", far), format_text("MAX_RAD = %d", MAX_RAD),
                format_text("Image = %d x %d pixels", width, height),
                format_text("Beam Center = %f,%f", beam_x, beam_y)};
    return -1;
  }
  // One square root per pixel: the radii are kept for the three passes and
  // the output, and for the next call on the same geometry (the viewer
  // applies the background to one image again and again).
  const std::size_t n_px = static_cast<std::size_t>(width) * height;
  const std::array<long, 4> key{width, height, xc, yc};
  if (w.radius.size() < n_px || w.radius_key != key) {
    if (w.radius.size() < n_px) w.radius.resize(n_px);
    std::uint16_t* r = w.radius.data();
    for (int y = 0; y < height; ++y) {
      const long dy = yc - y;
      for (int x = 0; x < width; ++x)
        r[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(radius(xc - x, dy));
    }
    w.radius_key = key;
  }
  const std::uint16_t* rad = w.radius.data();
  // Sums over the radii without branches. A ring of one radius holds fewer
  // than 2^16 pixels (its area is below 4 pi MAX_RAD) and only values from 1
  // to 2^31 - 1 are summed, so its sum stays below 2^47: the count is kept
  // in the bits above, one addition per pixel. Even and odd pixels go to
  // their own accumulators, so that neighbours of one radius do not wait for
  // each other's update.
  constexpr int kCountShift = 47;
  constexpr std::uint64_t kOne = std::uint64_t{1} << kCountShift;
  auto pass = [&](auto keep, std::vector<int>& out, bool mean) {
    std::uint64_t* a0 = w.ring_sum.data();
    std::uint64_t* a1 = w.ring_sum2.data();
    const std::size_t bins = MAX_RAD + 1;
    std::fill(a0, a0 + bins, 0);
    std::fill(a1, a1 + bins, 0);
    const auto add = [&](std::int32_t v, std::uint16_t r) {
      const bool k = (v > 0) & keep(v, r);
      return k ? kOne | static_cast<std::uint64_t>(v) : 0;
    };
    std::size_t i = 0;
    for (; i + 1 < n_px; i += 2) {
      a0[rad[i]] += add(src[i], rad[i]);
      a1[rad[i + 1]] += add(src[i + 1], rad[i + 1]);
    }
    if (i < n_px) a0[rad[i]] += add(src[i], rad[i]);
    for (int r = 0; r <= MAX_RAD; ++r) {
      const std::uint64_t acc = a0[r] + a1[r];
      const auto cnt = static_cast<long long>(acc >> kCountShift);
      const double s = static_cast<double>(acc & (kOne - 1));
      out[static_cast<std::size_t>(r)] =
          cnt ? static_cast<int>(mean ? std::trunc(s / cnt + 0.5) : std::trunc(2 * s / cnt)) : 0;
    }
  };
  pass([](std::int32_t, std::uint16_t) { return true; }, w.level, false);
  pass([&](std::int32_t v, std::uint16_t r) { return v < w.level[r]; }, w.level2, false);
  // The third pass takes the values strictly between a quarter of the
  // second level and the second level.
  for (int r = 0; r <= MAX_RAD; ++r)
    w.level_quarter[static_cast<std::size_t>(r)] = w.level2[static_cast<std::size_t>(r)] / 4;
  pass(
      [&](std::int32_t v, std::uint16_t r) {
        return (w.level_quarter[r] < v) & (v < w.level2[r]);
      },
      w.level, true);
  if (sub != 1) {
    for (std::size_t i = 0; i < n_px; ++i) dst[i] = w.level[rad[i]];
    return 1;
  }
  // The product of each radius' level and the fraction once per radius (the
  // same double as per pixel); the conversion truncates toward zero.
  double* scaled = w.level_scaled.data();
  for (int r = 0; r <= MAX_RAD; ++r) scaled[r] = w.level[static_cast<std::size_t>(r)] * fraction;
  for (std::size_t i = 0; i < n_px; ++i) {
    // Masked pixels (below 1) give 0; their value is replaced before the
    // conversion so that it stays in range.
    const std::int32_t s = src[i];
    const std::int32_t taken = s < 1 ? 1 : s;
    const auto v = static_cast<std::int32_t>(taken - scaled[rad[i]]);
    const std::int32_t kept = v < 1 ? 1 : v;
    dst[i] = s < 1 ? 0 : kept;
  }
  return 1;
}

void subtract(std::int32_t* dst, const std::int32_t* image, const std::int32_t* bg, int width,
              int height, double fraction) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (fraction == 0) {
    std::memcpy(dst, image, n * sizeof *dst);
    return;
  }
  const float f = static_cast<float>(fraction);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = fraction == 1
                               ? image[i] - bg[i]
                               : static_cast<std::int32_t>(std::trunc(
                                     static_cast<float>(image[i]) - static_cast<float>(bg[i]) * f));
    dst[i] = v <= 0 ? 1 : v;
  }
}

}  // namespace viewer

#include "display/viewer_state.hpp"

namespace viewer {

bool apply_background(MarImage& m, BackgroundWork& w, int method, double fraction, int sub,
                      double beam_x, double beam_y, const std::vector<std::int32_t>* file_bg,
                      std::vector<std::string>& messages, bool from_displayed) {
  const int width = m.total_pixels_x, height = m.total_pixels_y;
  const std::size_t n = static_cast<std::size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0);
  messages.clear();
  if (n == 0 || m.data.size() < n) {
    messages.push_back("No image for background subtraction.");
    return false;
  }
  if (m.saved.size() != n) m.saved.assign(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::int32_t> out(n);
  const std::int32_t* src = from_displayed ? m.data.data() : m.saved.data();
  std::string error;
  int rc = -1;
  switch (method) {
    case 0:
      rc = bgsub_local(w, src, width, height, out.data(), fraction, sub, error);
      if (rc != 1) messages.push_back(error);
      break;
    case 1:
      rc = bgsub_global(w, src, width, height, out.data(), fraction, sub, beam_x,
                        beam_y, messages);
      break;
    default:
      if (!file_bg || file_bg->size() != n) {
        messages.push_back("The background image does not match the image size.");
        break;
      }
      subtract(out.data(), src, file_bg->data(), width, height, fraction);
      rc = 1;
      break;
  }
  if (rc != 1) return false;
  m.data.swap(out);
  return true;
}

}  // namespace viewer
