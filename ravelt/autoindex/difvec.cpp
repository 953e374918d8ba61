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

// The two pair passes look at the pairs of spots whose x difference is
// within a window (spots in order of x), eight at a time: a vector test
// finds the few pairs that fall on the grid, and only those are taken
// further, one by one, in the order of a pair-by-pair loop. Built for the
// base instruction set and for AVX2, chosen at run time; the tests are the
// same floating-point operations either way.
typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));
typedef long long v4q __attribute__((vector_size(32)));
inline bool any(const v8i& m) {
  const v4q t = (v4q)m;
  return (t[0] | t[1] | t[2] | t[3]) != 0;
}
typedef short v8s __attribute__((vector_size(16)));
inline bool any8(const v8s& m) {
  long long t[2];
  std::memcpy(t, &m, sizeof t);
  return (t[0] | t[1]) != 0;
}
inline void load8(v8f& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void abs8(v8f& v) { v = (v8f)((v8i)v & 0x7fffffff); }

// Spots in order of x, each coordinate padded by eight entries; ord: their
// positions in the caller's order.
struct Sorted {
  const float *X, *Y, *Z;
  const int* ord;
  int n;
};
struct Coarse {
  float step, w, limx, limz, rmin2;
  long centre, sy, sz;
  std::int16_t* grid;
};
struct Fine {
  float step, w, bx, bz, r2;
  long centre, sy, sz;
  const std::int16_t* grid;
  const float* vec;
  int ncl;
  float *acc, *cnt;
};

// Calls f(p, q, lanes) for each block of up to eight partners q.. of spot p
// in its window, with the lanes' vectors of differences X[q] - X[p] ...
template <class F>
[[gnu::always_inline]] inline void window_blocks(const Sorted& s, float w, F&& f) {
  const v8i lane_no = {0, 1, 2, 3, 4, 5, 6, 7};
  int qe = 0;
  for (int p = 0; p < s.n - 1; ++p) {
    const float xp = s.X[p], yp = s.Y[p], zp = s.Z[p];
    if (qe < p + 1) qe = p + 1;
    while (qe < s.n && s.X[qe] - xp < w) ++qe;
    for (int q = p + 1; q < qe; q += 8) {
      v8f ex, ey, ez;
      load8(ex, s.X + q);
      load8(ey, s.Y + q);
      load8(ez, s.Z + q);
      ex -= xp;
      ey -= yp;
      ez -= zp;
      f(p, q, ex, ey, ez, lane_no < (qe - q));
    }
  }
}

// Coarse pass: rounded difference vectors, both signs (so the orientation
// of a pair does not matter). A component rounds beyond h exactly when
// |d| >= h + 0.5.
[[gnu::always_inline]] inline void coarse_pass(const Sorted& s, const Coarse& c) {
  window_blocks(s, c.w, [&](int, int, const v8f& ex, const v8f& ey, const v8f& ez, const v8i& lanes) __attribute__((always_inline)) {
    v8i m = lanes;
    const v8f dx = ex / c.step, dy = ey / c.step, dz = ez / c.step;
    v8f ax = dx, ay = dy, az = dz;
    abs8(ax);
    abs8(ay);
    abs8(az);
    m &= (ax < c.limx) & (ay < c.limx) & (az < c.limz) & (dx * dx + dy * dy + dz * dz > c.rmin2);
    if (!any(m)) return;
    for (int l = 0; l < 8; ++l) {
      if (!m[l]) continue;
      const long off = nint(dx[l]) + c.sy * nint(dy[l]) + c.sz * nint(dz[l]);
      bump(c.grid[c.centre + off]);
      bump(c.grid[c.centre - off]);
    }
  });
}

// Fine pass: exact difference vectors d = xyz(i) - xyz(j), i < j in the
// caller's order, to the first matching cluster.
[[gnu::always_inline]] inline void fine_pass(const Sorted& s, const Fine& f) {
  window_blocks(s, f.w, [&](int p, int q0, const v8f& ex, const v8f& ey, const v8f& ez, const v8i& lanes) __attribute__((always_inline)) {
    v8i m = lanes;
    v8f ax = ex, ay = ey, az = ez;
    abs8(ax);
    abs8(ay);
    abs8(az);
    m &= (ax < f.bx) & (ay < f.bx) & (az < f.bz);
    if (!any(m)) return;
    for (int l = 0; l < 8; ++l) {
      if (!m[l]) continue;
      const int q = q0 + l;
      const int a = s.ord[p] < s.ord[q] ? p : q, b = a == p ? q : p;
      const float dx = s.X[a] - s.X[b], dy = s.Y[a] - s.Y[b], dz = s.Z[a] - s.Z[b];
      const long cell = f.centre + nint(dx / f.step) + f.sy * nint(dy / f.step) + f.sz * nint(dz / f.step);
      const int first = f.grid[cell] - 1;
      if (first < 0) continue;
      for (int t = first; t < 2 * f.ncl; ++t) {
        const float sg = (t & 1) ? -1.0f : 1.0f;
        const int k = t / 2;
        const float gx = sg * dx - f.vec[3 * k], gy = sg * dy - f.vec[3 * k + 1], gz = sg * dz - f.vec[3 * k + 2];
        if (gx * gx + gy * gy + gz * gz <= f.r2) {
          f.acc[3 * k] += sg * dx;
          f.acc[3 * k + 1] += sg * dy;
          f.acc[3 * k + 2] += sg * dz;
          f.cnt[k] += 1;
          break;
        }
      }
    }
  });
}

void coarse_base(const Sorted& s, const Coarse& c) { coarse_pass(s, c); }
[[gnu::target("avx2")]] void coarse_avx2(const Sorted& s, const Coarse& c) { coarse_pass(s, c); }
void fine_base(const Sorted& s, const Fine& f) { fine_pass(s, f); }
[[gnu::target("avx2")]] void fine_avx2(const Sorted& s, const Fine& f) { fine_pass(s, f); }
bool use_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// GRIDPEAK's test of a cell of count c (at g): none of its box holds more;
// then the sums of the counts of at least minval in the box and of their
// moments. The counts are whole numbers, so the sums are exact in any order.
bool box_cells(const std::int16_t* g, int c, int minval, int hx, int hy, int hz, long sy, long sz, double& s,
               double& sx, double& sy_, double& sz_) {
  for (int dz = -hz; dz <= hz; ++dz)
    for (int dy = -hy; dy <= hy; ++dy) {
      const std::int16_t* row = g + sz * dz + sy * dy;
      for (int dx = -hx; dx <= hx; ++dx)
        if (row[dx] > c) return false;
    }
  s = sx = sy_ = sz_ = 0;
  for (int dz = -hz; dz <= hz; ++dz)
    for (int dy = -hy; dy <= hy; ++dy) {
      const std::int16_t* row = g + sz * dz + sy * dy;
      for (int dx = -hx; dx <= hx; ++dx) {
        const int v = row[dx];
        if (v < minval) continue;
        s += v;
        sx += double(v) * dx;
        sy_ += double(v) * dy;
        sz_ += double(v) * dz;
      }
    }
  return true;
}
// The same for hx <= 3, g at the box row's first cell (dx = -hx): each row
// of the box as one vector of eight cells, those beyond the box masked.
bool box_rows(const std::int16_t* g, int c, int minval, int hx, int hy, int hz, long sy, long sz, double& s,
              double& sx, double& sy_, double& sz_) {
  const v8s lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const v8s in = lane <= static_cast<short>(2 * hx);
  const short cs = static_cast<short>(c), lo = static_cast<short>(std::clamp(minval, -32768, 32767));
  for (int dz = -hz; dz <= hz; ++dz)
    for (int dy = -hy; dy <= hy; ++dy) {
      v8s v;
      std::memcpy(&v, g + sz * dz + sy * dy, sizeof v);
      if (any8((v > cs) & in)) return false;
    }
  const v8i dx = __builtin_convertvector(lane, v8i) - hx;
  v8i S{}, SX{}, SY{}, SZ{};
  for (int dz = -hz; dz <= hz; ++dz)
    for (int dy = -hy; dy <= hy; ++dy) {
      v8s v;
      std::memcpy(&v, g + sz * dz + sy * dy, sizeof v);
      const v8s keep = (v >= lo) & in;
      const v8i vi = __builtin_convertvector(keep ? v : v8s{}, v8i);
      S += vi;
      SX += vi * dx;
      SY += vi * dy;
      SZ += vi * dz;
    }
  long t[4] = {0, 0, 0, 0};
  for (int l = 0; l < 8; ++l) {
    t[0] += S[l];
    t[1] += SX[l];
    t[2] += SY[l];
    t[3] += SZ[l];
  }
  s = double(t[0]);
  sx = double(t[1]);
  sy_ = double(t[2]);
  sz_ = double(t[3]);
  return true;
}

}  // namespace

void GRIDPEAK(int maxp, float pksep, int minval, int hx, int hy, int hz, int ngx, int ngy, int ngz,
              const std::int16_t* grid, int& np, float* pos, float* w) {
  np = -1;
  if (hx < 0 || hy < 0 || hz < 0 || ngx < 2 * hx + 1 || ngy < 2 * hy + 1 || ngz < 2 * hz + 1 ||
      maxp < 1)
    return;
  np = 0;
  const long sy = ngx, sz = long(ngx) * ngy, ncells = sz * ngz;
  for (int kz = hz + 1; kz <= ngz - hz; ++kz)
    for (int ky = hy + 1; ky <= ngy - hy; ++ky)
      for (int kx = hx + 1; kx <= ngx - hx; ++kx) {
        const long at = (kx - 1) + sy * (ky - 1) + sz * (kz - 1);
        // most cells are empty: pass over eight below minval at a time
        if (kx + 7 <= ngx - hx) {
          v8s v;
          std::memcpy(&v, grid + at, sizeof v);
          const v8s big = v >= static_cast<short>(std::clamp(minval, -32768, 32767));
          if (minval > -32768 && !any8(big)) {
            kx += 7;
            continue;
          }
        }
        const int c = grid[at];
        if (c < minval) continue;
        double s = 0, sx = 0, sy_ = 0, sz_ = 0;
        // boxes up to 7 wide: a row of the box in one vector (lane l is
        // dx = l - hx), where its eight cells lie inside the grid
        if (hx <= 3 && at + sz * hz + sy * hy - hx + 7 < ncells) {
          if (!box_rows(grid + at - hx, c, minval, hx, hy, hz, sy, sz, s, sx, sy_, sz_)) continue;
        } else if (!box_cells(grid + at, c, minval, hx, hy, hz, sy, sz, s, sx, sy_, sz_)) {
          continue;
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
  // a window of the others. Scratch grown once.
  static thread_local std::vector<int> order;
  static thread_local std::vector<float> sorted;
  const size_t stride = static_cast<size_t>(n) + 8;
  if (order.size() < static_cast<size_t>(n)) {
    order.resize(static_cast<size_t>(n));
    sorted.resize(3 * stride);
  }
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::sort(order.begin(), order.begin() + n,
            [xyz](int a, int b) { return xyz[3 * a] < xyz[3 * b] || (xyz[3 * a] == xyz[3 * b] && a < b); });
  float* X = sorted.data();
  float* Y = X + stride;
  float* Z = Y + stride;
  for (int p = 0; p < n; ++p) {
    const int i = order[static_cast<size_t>(p)];
    X[p] = xyz[3 * i];
    Y[p] = xyz[3 * i + 1];
    Z[p] = xyz[3 * i + 2];
  }
  for (int p = n; p < n + 8; ++p) X[p] = Y[p] = Z[p] = 0;
  const Sorted srt{X, Y, Z, order.data(), n};
  // The window of a pass: x differences below its reach, plus a margin for
  // rounding.
  auto window = [](float reach) { return reach * 1.0001f + 1e-30f; };

  const float limx = hx + 0.5f, limz = hz + 0.5f;
  const Coarse co{step, window(limx * step), limx, limz, rmin * rmin, centre, sy, sz, grid};
  (use_avx2() ? coarse_avx2 : coarse_base)(srt, co);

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
  const Fine fi{step, window(bx), bx, bz, (nhw * step) * (nhw * step), centre, sy, sz, grid, vec, ncl, acc, cnt};
  (use_avx2() ? fine_avx2 : fine_base)(srt, fi);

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
