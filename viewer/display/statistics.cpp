/*
 * Measures noise, spot strength and position on 32-bit intensities stored row after row. isigma2
 * compares a fixed square with its border, or hands over to isigma3, which derives the spot's size
 * and threshold from the surroundings with the help of find_sigma. cmass and lorp_stats work on a
 * user-sized box that falls back to the magnified region's size. Degenerate input, such as too few
 * pixels or no spread, gives 0 rather than a division by zero.
 */
#include "display/statistics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "display/mapping.hpp"
#include "formats/numeric.hpp"

namespace viewer {

// Sample deviation of the positive values alone; zero and negative pixels affect neither mean nor
// count. With fewer than two positive values the result is 0.
float find_sigma(const std::int32_t* data, std::size_t n, float* sigma) {
  float s = 0;
  if (n >= 2) {
    float sum = 0;
    int c = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (data[i] > 0) {
        sum += static_cast<float>(data[i]);
        ++c;
      }
    const double mean = c ? sum / c : 0.0;
    double ss = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (data[i] > 0) ss += (data[i] - mean) * (data[i] - mean);
    s = std::sqrt(static_cast<float>(ss / (c >= 2 ? c - 1 : 1)));
  }
  if (sigma) *sigma = s;
  return s;
}

float isigma2(const ViewerContext& ctx, const std::int32_t* data, int width, int height, int x,
              int y) {
  if (ctx.opt.auto_sigma) return isigma3(data, width, height, x, y, 1);
  // Pixels outside the image and pixels of value 0 are both left out, so they count in neither
  // mean.
  auto at = [&](int c, int r, std::int32_t& v) {
    if (c < 0 || r < 0 || c >= width || r >= height) return false;
    v = data[static_cast<std::size_t>(r) * width + c];
    return v != 0;
  };
  int j = 0, l = 0;
  double P = 0, R = 0;
  std::int32_t v;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx)
      if (at(x + dx, y + dy, v)) {
        ++j;
        P += v;
      }
  for (int dy = -5; dy <= 5; ++dy)
    for (int dx = -5; dx <= 5; ++dx)
      if ((std::abs(dx) == 5 || std::abs(dy) == 5) && at(x + dx, y + dy, v)) {
        ++l;
        R += v;
      }
  // Two border pixels are the minimum, since the variance below divides by l - 1.
  if (j < 1 || l < 2 || P == 0 || P + R < 1) return 0;
  double D = 0;
  for (int dy = -5; dy <= 5; ++dy)
    for (int dx = -5; dx <= 5; ++dx)
      if ((std::abs(dx) == 5 || std::abs(dy) == 5) && at(x + dx, y + dy, v))
        D += (v - R / l) * (v - R / l);
  if (D <= 0) return 0;
  // Mean of the 9 x 9 square less the border's mean, in units of the border's deviation: 140
  // against 100 with deviation 20 gives 2. A square darker than its border gives 0.
  const float s = static_cast<float>(P / j - R / l) / std::sqrt(static_cast<float>(D / (l - 1)));
  return s < 0 ? 0 : s;
}

float isigma3(const std::int32_t* data, int width, int height, int x, int y, int force) {
  // Of the 361 sorted values only the lowest 270 may describe the background, which keeps the
  // brightest 91, where a spot would lie, out of it.
  constexpr int N = 19, NN = N * N, LIMIT = 270;
  std::array<std::int32_t, NN> block, sorted;
  icut(data, width, height, block.data(), N, N, x - 9, y - 9);
  sorted = block;
  std::sort(sorted.begin(), sorted.end());
  int t = 0;
  while (t < NN && sorted[t] <= 0) ++t;
  if (t == NN) return 0;
  float b = 0;
  if (t < LIMIT) find_sigma(sorted.data() + t, LIMIT - t, &b);
  if (sorted[0] == 0 && b > 50) b = 50;
  // The 90 lowest positive values are skipped too if any remain below LIMIT: t = 0 averages
  // entries 90 to 269, while t = 200 averages 200 to 269.
  const int s = t + 90 < LIMIT ? t + 90 : t;
  std::int64_t T = 0;
  if (s < LIMIT) {
    std::int64_t sum = 0;
    const int cnt = LIMIT - s;
    for (int i = s; i < LIMIT; ++i) sum += sorted[i];
    // Adding half the count rounds the integer mean: a sum of 1000 over 180 values gives 1090 /
    // 180 = 6. With b = 2.7 the threshold T is then 11.
    const std::int64_t B = (sum + cnt / 2) / cnt;
    T = static_cast<std::int64_t>(B + 2.0 * b);
  }
  // Grows a square from the centre until it holds a background pixel; that half-width bounds the
  // spot. If T stayed 0 no pixel qualifies, r remains 9, nothing is left outside the square and
  // the result is 0.
  int r = 9;
  for (int rr = 0; rr <= 9; ++rr) {
    bool bg = false;
    for (int dy = -rr; dy <= rr && !bg; ++dy)
      for (int dx = -rr; dx <= rr; ++dx) {
        const std::int32_t v = block[(9 + dy) * N + 9 + dx];
        if (v > 0 && v <= T) {
          bg = true;
          break;
        }
      }
    if (bg) {
      r = rr;
      break;
    }
  }
  // Unless forced, a background pixel at the centre or right next to it means there is no spot
  // worth measuring.
  if (force == 0 && r < 2) return 0;
  int v = 0, k = 0;
  double S = 0, G = 0;
  for (int dy = -9; dy <= 9; ++dy)
    for (int dx = -9; dx <= 9; ++dx) {
      const std::int32_t p = block[(9 + dy) * N + 9 + dx];
      if (std::abs(dx) <= r && std::abs(dy) <= r) {
        // Pixels inside the square at or below T count neither as spot nor as background.
        if (p > T) {
          ++v;
          S += p;
        }
      } else {
        ++k;
        G += p;
      }
    }
  if (v < 1 || k < 1 || S == 0 || S + G < 1) return 0;
  double D = 0;
  for (int dy = -9; dy <= 9; ++dy)
    for (int dx = -9; dx <= 9; ++dx)
      if (!(std::abs(dx) <= r && std::abs(dy) <= r)) {
        const double p = block[(9 + dy) * N + 9 + dx];
        D += (p - G / k) * (p - G / k);
      }
  if (D <= 0 || k < 2) return 0;
  const float res = static_cast<float>(S / v - G / k) / std::sqrt(static_cast<float>(D / (k - 1)));
  return res < 0 ? 0 : res;
}

namespace {
// Replaces w and h in place. If either is still below 1 after the fields are tried, both take the
// region's size, so a valid width is dropped along with a bad height.
void box_size(const ViewerContext& ctx, const BoxFields& box, int& w, int& h) {
  if (w < 1) w = box.cmass_box_x;
  if (h < 1) h = box.cmass_box_y;
  if (w < 1 || h < 1) {
    w = ctx.mag.magnification_width;
    h = ctx.mag.magnification_height;
  }
}

// One centre-of-mass pass; false when the sum of values is 0.
bool mass_pass(const std::int32_t* data, int width, int height, int x, int y, int w, int h,
               double* cx, double* cy, int* used) {
  double s = 0, sx = 0, sy = 0;
  int n = 0;
  // Both ends are included, so the box is symmetric and an even size grows by one: 10 and 11 both
  // cover 11 rows.
  for (int r = y - h / 2; r <= y + h / 2; ++r)
    for (int c = x - w / 2; c <= x + w / 2; ++c) {
      if (c < 0 || r < 0 || c >= width || r >= height) continue;
      const double v = data[static_cast<std::size_t>(r) * width + c];
      s += v;
      sx += v * c;
      sy += v * r;
      ++n;
    }
  if (used) *used = n;
  if (s == 0) return false;
  *cx = sx / s;
  *cy = sy / s;
  return true;
}
}  // namespace

// The second pass recentres the box on the rounded first result, which reduces the pull of a box
// placed off the spot. If the first sum is 0 the starting point comes back; if only the second is,
// the rounded first centre does.
int cmass(const ViewerContext& ctx, const BoxFields& box, const std::int32_t* data, int width,
          int height, int x, int y, double* cx, double* cy, int box_w, int box_h,
          int* pixels_used) {
  box_size(ctx, box, box_w, box_h);
  double ax, ay;
  if (!mass_pass(data, width, height, x, y, box_w, box_h, &ax, &ay, pixels_used)) {
    *cx = x;
    *cy = y;
    return y;
  }
  const int rx = irint(ax), ry = irint(ay);
  double bx, by;
  if (mass_pass(data, width, height, rx, ry, box_w, box_h, &bx, &by, nullptr)) {
    *cx = bx;
    *cy = by;
  } else {
    *cx = rx;
    *cy = ry;
  }
  return ry;
}

int lorp_stats(const ViewerContext& ctx, const BoxFields& box, const std::int32_t* data, int x,
               int y, double* mean, double* deviation) {
  int bx = box.cmass_box_x, by = box.cmass_box_y;
  if (bx < 1 || by < 1) {
    bx = ctx.mag.magnification_width;
    by = ctx.mag.magnification_height;
  }
  const int W = ctx.img.image_width, H = ctx.img.image_height;
  double sum = 0;
  int count = 0;
  // Exactly by rows are covered, unlike in mass_pass: for by = 10 they run from y - 5 to y + 4.
  for (int r = y - by / 2; r < y - by / 2 + by; ++r)
    for (int c = x - bx / 2; c < x - bx / 2 + bx; ++c)
      if (c >= 0 && r >= 0 && c < W && r < H) {
        sum += data[static_cast<std::size_t>(r) * W + c];
        ++count;
      }
  *mean = count ? sum / count : 0.0;
  // The second pass reads *mean back, so the caller must supply a valid pointer for it.
  double ss = 0;
  for (int r = y - by / 2; r < y - by / 2 + by; ++r)
    for (int c = x - bx / 2; c < x - bx / 2 + bx; ++c)
      if (c >= 0 && r >= 0 && c < W && r < H) {
        const double d = data[static_cast<std::size_t>(r) * W + c] - *mean;
        ss += d * d;
      }
  *deviation = (count < 2 || ss == 0) ? 0.0 : std::sqrt(static_cast<float>(ss / (count - 1)));
  return count;
}

}  // namespace viewer
