#include "setmask.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "lanes.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/matrix.hpp"

namespace rav::integrate {

namespace {

void corner_warning(rav::core::Units& u, const char* routine, const geometry::Raster& r) {
  u.msgf(" Code in %s will not work if corner parameter of measurement box is zero", routine);
  u.msgf(" Current  measurement box parameters:%5d%5d%5d%5d%5d", r.NX, r.NY, r.NC, r.NRX, r.NRY);
}

// The largest half side laid out with the column tables; boxes are far smaller.
constexpr int kMaxHalf = 255;

void general_mask(int* mask, const geometry::Raster& r) {
  const int hx = r.NX / 2, hy = r.NY / 2;
  const int g = hx - r.NRX, h = hy - r.NRY;
  const int lim = hx + hy - std::abs(r.NC);
  int k = 0;
  for (int i = -hx; i <= hx; ++i) {
    const int ai = std::abs(i);
    for (int j = -hy; j <= hy; ++j) {
      const int aj = std::abs(j);
      const bool cut = ai + aj > lim;
      bool peak = (ai <= g && aj <= h && !cut) || (r.NC == 0 && ai >= g && aj >= h) ||
                  (r.NC < 0 && cut);
      mask[k++] = peak ? 1 : -1;
    }
  }
}

}  // namespace

RAV_LANES_CLONES void build_mask(int* mask, const geometry::Raster& r) {
  const int hx = r.NX / 2, hy = r.NY / 2;
  const int g = hx - r.NRX, h = hy - r.NRY;
  const int lim = hx + hy - std::abs(r.NC);
  constexpr int never = std::numeric_limits<int>::max();
  // |j| of each column, for loops in lanes
  std::array<int, 2 * kMaxHalf + 1> ay;
  if (hy > kMaxHalf) {
    general_mask(mask, r);
    return;
  }
  for (int y = 0; y <= 2 * hy; ++y) ay[static_cast<std::size_t>(y)] = std::abs(y - hy);
  int k = 0;
  for (int i = -hx; i <= hx; ++i) {
    const int ai = std::abs(i);
    // a pixel of this line is a peak pixel when |j| is at most t1 (inside
    // the rims and the corner cut), at least t2 (NC 0: the corners) or
    // above t3 (NC negative: the cut corners)
    const int t1 = ai <= g ? std::min(h, lim - ai) : -1;
    const int t2 = r.NC == 0 && ai >= g ? h : never;
    const int t3 = r.NC < 0 ? lim - ai : never;
    int* m = mask + k;
    const int ny = 2 * hy + 1;
    for (int y = 0; y < ny; ++y) {
      const int aj = ay[y];
      const int peak = -((aj <= t1) | (aj >= t2) | (aj > t3));  // -1 or 0
      m[y] = (peak & 2) - 1;
    }
    k += ny;
  }
}

void SETMASK(rav::core::Units& u, int* mask, const geometry::Raster& r) {
  if (r.NC == 0) corner_warning(u, "SETMASK", r);
  build_mask(mask, r);
}

void SETMASK2(rav::core::Units& u, int* mask, const geometry::Raster& r, const int* excl) {
  if (r.NC == 0) corner_warning(u, "SETMASK2", r);
  build_mask(mask, r);
  const int n = r.npix();
  for (int e = 1; e <= excl[0]; ++e) {
    const int k = excl[e];
    if (k >= 1 && k <= n) mask[k - 1] = 0;
  }
}

namespace {

// BOXSUMS in pixel order with float sums (the general case).
BoxSums box_sums_float(const int* mask, const geometry::Raster& r) {
  BoxSums s;
  const int hx = r.NX / 2, hy = r.NY / 2;
  int k = 0;
  for (int i = -hx; i <= hx; ++i) {
    const float i2 = static_cast<float>(i * i);
    for (int j = -hy; j <= hy; ++j, ++k) {
      const int m = mask[k];
      if (m == 0) continue;
      const float j2 = static_cast<float>(j * j);
      if (m < 0) {
        s.v[1] += i2;
        s.v[3] += j2;
        s.v[5] += 1.0f;
      } else {
        s.v[0] += i2;
        s.v[2] += j2;
        s.v[4] += 1.0f;
      }
    }
  }
  return s;
}

}  // namespace

RAV_LANES_CLONES BoxSums BOXSUMS(const int* mask, const geometry::Raster& r) {
  // Every term is a non-negative integer: when a sum's total is at most
  // 2^24, each of its partial float sums in pixel order was exact, and the
  // integer sum (taken without a branch per pixel) is that float sum.
  const int hx = r.NX / 2, hy = r.NY / 2;
  if (hy > kMaxHalf) return box_sums_float(mask, r);
  std::array<int, 2 * kMaxHalf + 1> jsq;
  const int ny = 2 * hy + 1;
  for (int y = 0; y < ny; ++y) jsq[static_cast<std::size_t>(y)] = (y - hy) * (y - hy);
  long long pi = 0, pj = 0, pn = 0, bi = 0, bj = 0, bn = 0;
  int k = 0;
  for (int i = -hx; i <= hx; ++i) {
    const int* m = mask + k;
    int ln = 0, lj = 0, lbn = 0, lbj = 0;  // per line: far below 2^31
    for (int y = 0; y < ny; ++y) {
      const int v = m[y], j2 = jsq[static_cast<std::size_t>(y)];
      const int pk = -(v > 0), bg = -(v < 0);
      ln -= pk;
      lj += pk & j2;
      lbn -= bg;
      lbj += bg & j2;
    }
    const long long i2 = static_cast<long long>(i) * i;
    pi += ln * i2;
    pj += lj;
    pn += ln;
    bi += lbn * i2;
    bj += lbj;
    bn += lbn;
    k += ny;
  }
  constexpr long long exact = 1LL << 24;
  if (pi > exact || pj > exact || bi > exact || bj > exact || pn > exact || bn > exact) return box_sums_float(mask, r);
  BoxSums s;
  s.v[0] = static_cast<float>(pi);
  s.v[1] = static_cast<float>(bi);
  s.v[2] = static_cast<float>(pj);
  s.v[3] = static_cast<float>(bj);
  s.v[4] = static_cast<float>(pn);
  s.v[5] = static_cast<float>(bn);
  return s;
}

bool PACKINV3(const std::array<float, 6>& a, std::array<float, 9>& inv) {
  // a11, a22, a12, a13, a23, a33 -> column-major symmetric matrix
  const geometry::Mat3 m{a[0], a[2], a[3], a[2], a[1], a[4], a[3], a[4], a[5]};
  float det = 0.0f;
  geometry::Mat3 out = inv;
  geometry::MINV3(out, m, det);
  if (det == 0.0f) return false;
  inv = out;
  return true;
}

RAV_LANES_CLONES void BOXNORM(const int* mask, const geometry::Raster& r, BoxSums& sums, PlaneSums& plane) {
  sums = BOXSUMS(mask, r);
  const int hx = r.NX / 2, hy = r.NY / 2;
  // integer terms: their double sums (below 2^53) are exact in any order
  long long spq = 0, sp = 0, sq = 0;
  const int ny = 2 * hy + 1;
  int k = 0;
  for (int i = -hx; i <= hx; ++i) {
    const int* m = mask + k;
    int lj = 0, ln = 0;
    for (int y = 0; y < ny; ++y) {
      const int bg = -(m[y] < 0);
      ln -= bg;
      lj += bg & (y - hy);
    }
    spq += static_cast<long long>(i) * lj;
    sp += static_cast<long long>(i) * ln;
    sq += lj;
    k += ny;
  }
  plane.pq = {sums.v[1], sums.v[3], static_cast<float>(spq), static_cast<float>(sp),
              static_cast<float>(sq), sums.v[5]};
  plane.inv.fill(0.0f);
  plane.singular = !PACKINV3(plane.pq, plane.inv);
}

}  // namespace rav::integrate
