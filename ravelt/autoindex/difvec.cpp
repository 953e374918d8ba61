#include "difvec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "refix_small.hpp"

namespace rav::autoindex {

namespace {

// Nearest integer, halves away from zero.
inline int nint(float x) { return static_cast<int>(x >= 0 ? x + 0.5f : x - 0.5f); }

inline void bump(std::int16_t& c) {
  if (c < 32767) ++c;
}

}  // namespace

void GRIDPEAK(int maxp, float pksep, int minval, int hx, int hy, int hz, int ngx, int ngy, int ngz,
              const std::int16_t* grid, int& np, float* pos, float* w) {
  np = -1;
  if (hx < 0 || hy < 0 || hz < 0 || ngx < 2 * hx + 1 || ngy < 2 * hy + 1 || ngz < 2 * hz + 1 ||
      maxp < 1)
    return;
  np = 0;
  const long sy = ngx, sz = long(ngx) * ngy;
  for (int kz = hz + 1; kz <= ngz - hz; ++kz)
    for (int ky = hy + 1; ky <= ngy - hy; ++ky)
      for (int kx = hx + 1; kx <= ngx - hx; ++kx) {
        const long at = (kx - 1) + sy * (ky - 1) + sz * (kz - 1);
        const int c = grid[at];
        if (c < minval) continue;
        // a candidate when no cell of its box holds more
        bool top = true;
        for (int dz = -hz; dz <= hz && top; ++dz)
          for (int dy = -hy; dy <= hy && top; ++dy) {
            const std::int16_t* row = grid + at + sz * dz + sy * dy;
            for (int dx = -hx; dx <= hx; ++dx)
              if (row[dx] > c) {
                top = false;
                break;
              }
          }
        if (!top) continue;
        double s = 0, sx = 0, sy_ = 0, sz_ = 0;
        for (int dz = -hz; dz <= hz; ++dz)
          for (int dy = -hy; dy <= hy; ++dy) {
            const std::int16_t* row = grid + at + sz * dz + sy * dy;
            for (int dx = -hx; dx <= hx; ++dx) {
              const int v = row[dx];
              if (v < minval) continue;
              s += v;
              sx += double(v) * dx;
              sy_ += double(v) * dy;
              sz_ += double(v) * dz;
            }
          }
        const float S = static_cast<float>(s);
        int slot;
        if (np < maxp) {
          slot = np++;
        } else {
          if (!(S > w[maxp - 1])) continue;
          slot = maxp - 1;
        }
        pos[3 * slot] = static_cast<float>(kx + sx / s);
        pos[3 * slot + 1] = static_cast<float>(ky + sy_ / s);
        pos[3 * slot + 2] = static_cast<float>(kz + sz_ / s);
        w[slot] = S;
        // keep the weakest entry last once the list is full
        if (slot == maxp - 1) qsort2(np, pos, w);
      }
  if (np > 0 && np < maxp) qsort2(np, pos, w);
  // merge close peaks, strongest kept
  int kept = 0;
  const float sep2 = pksep * pksep;
  for (int p = 0; p < np; ++p) {
    bool ok = true;
    for (int q = 0; q < kept && ok; ++q) {
      const float dx = pos[3 * p] - pos[3 * q], dy = pos[3 * p + 1] - pos[3 * q + 1],
                  dz = pos[3 * p + 2] - pos[3 * q + 2];
      ok = dx * dx + dy * dy + dz * dz >= sep2;
    }
    if (!ok) continue;
    if (kept != p) {
      for (int c = 0; c < 3; ++c) pos[3 * kept + c] = pos[3 * p + c];
      w[kept] = w[p];
    }
    ++kept;
  }
  np = kept;
}

void DIFVEC(int n, const float* xyz, float step, float rmin, int maxcl, int nhw, int ngx, int ngz,
            std::int16_t* grid, float* vec, float* freq, int& ncl) {
  ncl = 0;
  if (!(step > 0) || n < 2 || ngx < 3 || maxcl < 1 || ngz < 1 || nhw < 1 || nhw >= (ngx - 1) / 2)
    return;
  const int hx = (ngx - 1) / 2, hz = (ngz - 1) / 2;
  const long sy = ngx, sz = long(ngx) * ngx, ncells = sz * ngz;
  std::memset(grid, 0, sizeof(std::int16_t) * static_cast<size_t>(ncells));
  const long centre = hx + sy * hx + sz * hz;  // the zero vector's cell (0-based)

  // The spots in order of their x component: a pair can only fall on the
  // grid when its x difference is within the grid, so each spot meets only
  // a window of the others. A pair keeps the orientation d = xyz(i) -
  // xyz(j), i < j in the caller's order. Scratch grown once.
  static thread_local std::vector<int> order;
  static thread_local std::vector<float> sorted;
  if (order.size() < static_cast<size_t>(n)) {
    order.resize(static_cast<size_t>(n));
    sorted.resize(3 * static_cast<size_t>(n));
  }
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::sort(order.begin(), order.begin() + n,
            [xyz](int a, int b) { return xyz[3 * a] < xyz[3 * b] || (xyz[3 * a] == xyz[3 * b] && a < b); });
  for (int p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c)
      sorted[3 * static_cast<size_t>(p) + static_cast<size_t>(c)] = xyz[3 * order[static_cast<size_t>(p)] + c];
  const float* sx = sorted.data();
  const int* ord = order.data();
  // Visits every pair whose x difference is below `reach` (plus a margin
  // for rounding), oriented as the caller's order has it.
  auto for_pairs = [&](float reach, auto&& f) {
    const float w = reach * 1.0001f + 1e-30f;
    for (int p = 0; p < n - 1; ++p) {
      const float xp = sx[3 * p];
      for (int q = p + 1; q < n && sx[3 * q] - xp < w; ++q) {
        const int a = ord[p] < ord[q] ? p : q, b = a == p ? q : p;
        f(sx[3 * a] - sx[3 * b], sx[3 * a + 1] - sx[3 * b + 1], sx[3 * a + 2] - sx[3 * b + 2]);
      }
    }
  };

  // Coarse pass: rounded difference vectors, both signs. A component
  // rounds beyond h exactly when |d| >= h + 0.5.
  const float limx = hx + 0.5f, limz = hz + 0.5f, rmin2 = rmin * rmin;
  for_pairs(limx * step, [&](float ex, float ey, float ez) {
    const float dx = ex / step;
    if (std::fabs(dx) >= limx) return;
    const float dy = ey / step;
    if (std::fabs(dy) >= limx) return;
    const float dz = ez / step;
    if (std::fabs(dz) >= limz) return;
    if (!(dx * dx + dy * dy + dz * dz > rmin2)) return;
    const long off = nint(dx) + sy * nint(dy) + sz * nint(dz);
    bump(grid[centre + off]);
    bump(grid[centre - off]);
  });

  // Peaks (vec / freq hold the peak list, maxcl entries).
  int np = 0;
  GRIDPEAK(maxcl, rmin, 1, nhw, nhw, nhw, ngx, ngx, ngz, grid, np, vec, freq);
  ncl = np;
  if (ncl <= 0) return;

  // Peaks to vectors; keep the positive half-space, order kept.
  int kept = 0;
  for (int p = 0; p < np; ++p) {
    const float vx = (vec[3 * p] - (hx + 1)) * step, vy = (vec[3 * p + 1] - (hx + 1)) * step,
                vz = (vec[3 * p + 2] - (hz + 1)) * step;
    if (!(vz > 0 || (vz == 0 && vy > 0) || (vz == 0 && vy == 0 && vx > 0))) continue;
    vec[3 * kept] = vx;
    vec[3 * kept + 1] = vy;
    vec[3 * kept + 2] = vz;
    freq[kept] = freq[p];
    ++kept;
  }
  ncl = std::min(kept, maxcl / 2);
  float* acc = vec + 3 * ncl;
  float* cnt = freq + ncl;
  for (int k = 0; k < ncl; ++k) {
    acc[3 * k] = acc[3 * k + 1] = acc[3 * k + 2] = 0;
    cnt[k] = 0;
  }

  // Cluster lookup on the (now unused) grid: each cell holds 1 + the first
  // (cluster, sign) test, in the fine pass's order 2k (+) and 2k+1 (-), that
  // a difference vector rounding into this cell could pass; 0 when none can.
  // The reach is the cluster radius plus the half-diagonal of a cell, so
  // scanning from that test on gives exactly the full ordered scan.
  std::memset(grid, 0, sizeof(std::int16_t) * static_cast<size_t>(ncells));
  const float reach = nhw + 0.8661f + 1e-3f;
  const int ir = static_cast<int>(std::ceil(reach));
  for (int t = 2 * ncl - 1; t >= 0; --t) {
    const float s = (t & 1) ? -1.0f : 1.0f;
    const int k = t / 2;
    const float cx = s * vec[3 * k] / step, cy = s * vec[3 * k + 1] / step,
                cz = s * vec[3 * k + 2] / step;
    const int mx = nint(cx), my = nint(cy), mz = nint(cz);
    for (int gz = mz - ir; gz <= mz + ir; ++gz) {
      if (gz < -hz || gz > hz) continue;
      for (int gy = my - ir; gy <= my + ir; ++gy) {
        if (gy < -hx || gy > hx) continue;
        for (int gx = mx - ir; gx <= mx + ir; ++gx) {
          if (gx < -hx || gx > hx) continue;
          const float ex = gx - cx, ey = gy - cy, ez = gz - cz;
          if (ex * ex + ey * ey + ez * ez > reach * reach) continue;
          grid[centre + gx + sy * gy + sz * gz] = static_cast<std::int16_t>(t + 1);
        }
      }
    }
  }

  // Fine pass: exact difference vectors to the first matching cluster.
  const float bx = hx * step, bz = hz * step;
  const float r2 = (nhw * step) * (nhw * step);
  for_pairs(bx, [&](float dx, float dy, float dz) {
    if (!(std::fabs(dx) < bx) || !(std::fabs(dy) < bx) || !(std::fabs(dz) < bz)) return;
    const long cell = centre + nint(dx / step) + sy * nint(dy / step) + sz * nint(dz / step);
    const int first = grid[cell] - 1;
    if (first < 0) return;
    for (int t = first; t < 2 * ncl; ++t) {
      const float s = (t & 1) ? -1.0f : 1.0f;
      const int k = t / 2;
      const float ex = s * dx - vec[3 * k], ey = s * dy - vec[3 * k + 1], ez = s * dz - vec[3 * k + 2];
      if (ex * ex + ey * ey + ez * ez <= r2) {
        acc[3 * k] += s * dx;
        acc[3 * k + 1] += s * dy;
        acc[3 * k + 2] += s * dz;
        cnt[k] += 1;
        return;
      }
    }
  });

  // Compact and sort by frequency.
  int out = 0;
  for (int k = 0; k < ncl; ++k) {
    if (cnt[k] < 1) continue;
    const float f = cnt[k];
    vec[3 * out] = acc[3 * k] / f;
    vec[3 * out + 1] = acc[3 * k + 1] / f;
    vec[3 * out + 2] = acc[3 * k + 2] / f;
    freq[out] = f;
    ++out;
  }
  ncl = out;
  qsort2(ncl, vec, freq);
}

}  // namespace rav::autoindex
