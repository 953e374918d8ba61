#include "difbas.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace rav::autoindex {

namespace {

inline float& at(M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline float at(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

inline void mul(const M3& m, const float* v, float* x) {
  for (int r = 0; r < 3; ++r) x[r] = at(m, r, 0) * v[0] + at(m, r, 1) * v[1] + at(m, r, 2) * v[2];
}

inline int nint(double x) { return static_cast<int>(x >= 0 ? x + 0.5 : x - 0.5); }

// Lanes of GRIDIDX's per-component penalty (as comp_pen there), four or
// eight wide.
template <class VF, class VI>
[[gnu::always_inline]] inline void penv(const VF& x0, float tol, float itol, float fmax, VF& out) {
  VF x = x0 < -1e6f ? VF{} - 1e6f : x0;
  x = x > 1e6f ? VF{} + 1e6f : x;
  const VF half = x < 0.0f ? VF{} - 0.5f : VF{} + 0.5f;
  const VF m = __builtin_convertvector(__builtin_convertvector(x + half, VI), VF);
  VF r = x - m;
  r = r < 0.0f ? -r : r;
  VF a = (r - tol) * itol;
  a = a > 0.0f ? a : VF{};
  VF am = m < 0.0f ? -m : m;
  VF d = am - fmax;
  d = d > 0.0f ? d : VF{};
  out = a * a + d * d;
}
typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));
inline v4f pen4(v4f x, float tol, float itol, float fmax) {
  v4f r;
  penv<v4f, v4i>(x, tol, itol, fmax, r);
  return r;
}

// pen[k] for k = k0 ..: the penalties of the differences (px, py, pz)[k] -
// (lx, ly, lz), in whole vectors as far as they go; returns the first k
// not done.
template <class VF, class VI>
[[gnu::always_inline]] inline int pen_run(const float* px, const float* py, const float* pz, int k, int end,
                                          float lx, float ly, float lz, float tol, float itol, float fmax,
                                          float* pen) {
  constexpr int W = static_cast<int>(sizeof(VF) / sizeof(float));
  for (; k + W <= end; k += W) {
    VF x, y, z, qx, qy, qz;
    std::memcpy(&x, px + k, sizeof x);
    std::memcpy(&y, py + k, sizeof y);
    std::memcpy(&z, pz + k, sizeof z);
    penv<VF, VI>(x - lx, tol, itol, fmax, qx);
    penv<VF, VI>(y - ly, tol, itol, fmax, qy);
    penv<VF, VI>(z - lz, tol, itol, fmax, qz);
    const VF q = qx + qy + qz;
    std::memcpy(pen + k, &q, sizeof q);
  }
  return k;
}
int pens_base(const float* px, const float* py, const float* pz, int k, int end, float lx, float ly, float lz,
              float tol, float itol, float fmax, float* pen) {
  return pen_run<v4f, v4i>(px, py, pz, k, end, lx, ly, lz, tol, itol, fmax, pen);
}
[[gnu::target("avx2")]] int pens_avx2(const float* px, const float* py, const float* pz, int k, int end,
                                      float lx, float ly, float lz, float tol, float itol, float fmax,
                                      float* pen) {
  k = pen_run<v8f, v8i>(px, py, pz, k, end, lx, ly, lz, tol, itol, fmax, pen);
  return pen_run<v4f, v4i>(px, py, pz, k, end, lx, ly, lz, tol, itol, fmax, pen);
}
using PenRow = int (*)(const float*, const float*, const float*, int, int, float, float, float, float, float,
                       float, float*);
PenRow pen_row() {
  static const PenRow r = __builtin_cpu_supports("avx2") ? pens_avx2 : pens_base;
  return r;
}

// The penalty of W index differences (x - lx, y - ly, z - lz) from
// unaligned arrays, W the width of VF.
template <class VF, class VI>
[[gnu::always_inline]] inline void pen3v(const float* x, const float* y, const float* z, float lx, float ly,
                                         float lz, float tol, float itol, float fmax, VF& out) {
  VF vx, vy, vz, qx, qy, qz;
  std::memcpy(&vx, x, sizeof vx);
  std::memcpy(&vy, y, sizeof vy);
  std::memcpy(&vz, z, sizeof vz);
  penv<VF, VI>(vx - lx, tol, itol, fmax, qx);
  penv<VF, VI>(vy - ly, tol, itol, fmax, qy);
  penv<VF, VI>(vz - lz, tol, itol, fmax, qz);
  out = qx + qy + qz;
}
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef v4f F;
  typedef v4i I;
};
template <>
struct Lanes<8> {
  typedef v8f F;
  typedef v8i I;
};
template <class VI>
[[gnu::always_inline]] inline bool any_lane(const VI& m) {
  int o = 0;
  for (size_t l = 0; l < sizeof(VI) / sizeof(int); ++l) o |= m[l];
  return o != 0;
}

inline bool zero(const int* n) { return n[0] == 0 && n[1] == 0 && n[2] == 0; }

// REDZEL on basis, then basis := red^-1; false on any failure.
bool reduce(M3& basis) {
  M3 red{};
  int ier = 0;
  REDZEL(0, basis, red, ier);
  if (ier != 0) return false;
  float det = 0;
  INVDET3(red, basis, det);
  return det != 0.0f;
}


// GRIDIDX's spanning tree (Prim's, from the root spot n-1) without scanning
// every remaining spot for every new one. A link of penalty q > 6.9 costs
// 10000; an index difference m with (|m| - fmax)^2 > 6.9 (|m| >= 8 for the
// usual fmax 5) gives q > 6.9, so only spots whose fractional index
// differences to the newest tree spot all round below that can change
// their cost, and those are found through a grid of cells 4 wide scanned
// over that reach (+ a margin for the rounding of the differences and of
// the cell assignment). Every spot costs
// at most 10000 after the first step (which scans all), and a spot of cost
// 10000 takes each newer tree spot as its parent, so its parent is the tree
// spot newest when it is taken. The next spot is the first position of
// least cost, as the plain scan finds it, kept in a minimum tree over the
// positions (key cost * 32768 + position). Results (spotat, cost and
// parent by position) are those of the plain scan. False (nothing done)
// when the indices span too many cells.
template <int W, class Link>
[[gnu::always_inline]] inline bool tree_body(int n, const float* f, std::int16_t* spotat, std::int16_t* parent,
                                             std::int16_t* cost, const Link& link, float tol, float itol,
                                             float fmax) {
  typedef typename Lanes<W>::F VF;
  typedef typename Lanes<W>::I VI;
  const int m = n - 1;  // candidate spots 0 .. n-2
  const float csize = 4.0f;
  // least |m| whose penalty alone exceeds 6.9; differences from mfar - 0.5
  // on round to it or beyond
  const float mfar = std::floor(fmax + std::sqrt(6.9f)) + 1.0f;
  const float reach = mfar - 0.5f + 0.05f;
  if (!(fmax >= 0) || !(reach < 100.0f)) return false;
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = hi[c] = f[c];
    for (int s = 1; s < m; ++s) {
      lo[c] = std::min(lo[c], f[3 * s + c]);
      hi[c] = std::max(hi[c], f[3 * s + c]);
    }
  }
  int nc[3];
  long total = 1;
  for (int c = 0; c < 3; ++c) {
    const float span = (hi[c] - lo[c]) / csize;
    if (!(span < 200.0f)) return false;
    nc[c] = static_cast<int>(span) + 1;
    total *= nc[c];
  }
  if (total > (1L << 18)) return false;
  // A scan over +-reach meets 2 reach / csize + 1 cells a side: worth it
  // only when that leaves out most of the spots.
  double share = 1;
  for (int c = 0; c < 3; ++c) share *= std::min(1.0, (2.0 * reach / csize + 1.0) / nc[c]);
  if (share > 0.5) return false;
  auto cell_of = [&](float v, int c) {
    const int i = static_cast<int>((v - lo[c]) / csize);
    return i < 0 ? 0 : (i >= nc[c] ? nc[c] - 1 : i);
  };
  // Spots in cell order (item j is spot sid[j]) with their fractional
  // indices, cost (-1 once in the tree) and parent, padded to whole blocks
  // of W by items that are in the tree.
  const size_t M = std::bit_ceil(static_cast<size_t>(m));
  const size_t mi = static_cast<size_t>(m) + W;
  static thread_local std::vector<int> buf;
  const size_t need = 2 * static_cast<size_t>(total) + 2 + 4 * static_cast<size_t>(n) + 2 * mi + 2 * M;
  if (buf.size() < need) buf.resize(need);
  int* start = buf.data();         // total + 1
  int* fill = start + total + 1;   // total + 1
  int* cellid = fill + total + 1;  // n
  int* posof = cellid + n;         // n, by spot
  int* itemof = posof + n;         // n, by spot
  int* ps = itemof + n;            // n, parent by spot once taken
  int* sid = ps + n;               // mi
  int* P = sid + mi;               // mi
  int* key = P + mi;               // 2 M
  static thread_local std::vector<float> fbuf;
  if (fbuf.size() < 4 * mi + static_cast<size_t>(n)) fbuf.resize(4 * mi + static_cast<size_t>(n));
  float* X = fbuf.data();
  float* Y = X + mi;
  float* Z = Y + mi;
  float* C = Z + mi;
  float* cs = C + mi;  // cost by spot once taken
  std::fill(start, start + total + 1, 0);
  for (int s = 0; s < m; ++s) {
    cellid[s] = cell_of(f[3 * s], 0) + nc[0] * (cell_of(f[3 * s + 1], 1) + nc[1] * cell_of(f[3 * s + 2], 2));
    ++start[cellid[s] + 1];
  }
  for (long i = 0; i < total; ++i) start[i + 1] += start[i];
  std::copy(start, start + total + 1, fill);
  for (int s = 0; s < m; ++s) {
    const int j = fill[cellid[s]]++;
    sid[j] = s;
    itemof[s] = j;
    X[j] = f[3 * s];
    Y[j] = f[3 * s + 1];
    Z[j] = f[3 * s + 2];
    C[j] = 32767.0f;
    P[j] = 0;
  }
  for (size_t j = static_cast<size_t>(m); j < mi; ++j) {
    sid[j] = m;
    X[j] = Y[j] = Z[j] = 0;
    C[j] = -1.0f;
    P[j] = 0;
  }
  for (int s = 0; s < n; ++s) posof[s] = s;
  constexpr int kNone = 0x7fffffff;
  std::fill(key, key + 2 * M, kNone);
  auto setkey = [&](int pos, int k) __attribute__((always_inline)) {
    size_t i = pos + M;
    key[i] = k;
    for (i >>= 1; i > 0; i >>= 1) key[i] = std::min(key[2 * i], key[2 * i + 1]);
  };
  auto keyof = [](float cst, int pos) { return static_cast<int>(cst) * 32768 + pos; };
  int last = m;
  VI lane_no;
  for (int l = 0; l < W; ++l) lane_no[l] = l;
  // Items j0 .. j1-1 against the newest tree spot: the common cases W at a
  // time (as the plain scan decides them), the rest through the exact rule.
  auto scan = [&](int j0, int j1, float lx, float ly, float lz) __attribute__((always_inline)) {
    const VI vlast = VI{} + last;
    for (int j = j0; j < j1; j += W) {
      VF cst, q;
      VI par;
      std::memcpy(&cst, C + j, sizeof cst);
      std::memcpy(&par, P + j, sizeof par);
      pen3v<VF, VI>(X + j, Y + j, Z + j, lx, ly, lz, tol, itol, fmax, q);
      const VI live = (cst >= 0.0f) & (lane_no + j < j1);
      const VI zero = (q == 0.0f) & live, far = (q > 6.9f) & live;
      const VI upd = zero | (far & (cst >= 10000.0f));
      const VI moved = upd & (zero ? cst != 0.0f : cst != 10000.0f);
      const VF newc = zero ? VF{} : VF{} + 10000.0f;
      const VF ncw = upd ? newc : cst;
      par = upd ? vlast : par;
      std::memcpy(C + j, &ncw, sizeof ncw);
      std::memcpy(P + j, &par, sizeof par);
      const VI slow = live & (q > 0.0f) & (q <= 6.9f) & ~((cst == 0.0f) & (q >= 0.011f));
      if (!any_lane(moved | slow)) continue;
      for (int l = 0; l < W; ++l) {
        const int jj = j + l;
        if (slow[l]) {
          const float before = C[jj];
          if (!link(C[jj], P[jj], q[l], last) || C[jj] == before) continue;
        } else if (!moved[l]) {
          continue;
        }
        const int pos = posof[sid[jj]];
        setkey(pos, keyof(C[jj], pos));
      }
    }
  };
  for (int p = 0; p < m; ++p) {
    const float lx = f[3 * last], ly = f[3 * last + 1], lz = f[3 * last + 2];
    if (p == 0) {
      scan(0, m, lx, ly, lz);
    } else {
      int a[3], b[3];
      const float l[3] = {lx, ly, lz};
      for (int c = 0; c < 3; ++c) {
        a[c] = cell_of(l[c] - reach, c);
        b[c] = cell_of(l[c] + reach, c);
      }
      for (int zc = a[2]; zc <= b[2]; ++zc)
        for (int yc = a[1]; yc <= b[1]; ++yc) {
          const long row = nc[0] * (yc + static_cast<long>(nc[1]) * zc);
          scan(start[row + a[0]], start[row + b[0] + 1], lx, ly, lz);
        }
    }
    const int bestk = key[1] & 32767;
    const int best = spotat[bestk];
    const int jb = itemof[best];
    cs[best] = C[jb];
    ps[best] = C[jb] == 10000.0f ? last : P[jb];
    C[jb] = -1.0f;
    const int sp = spotat[p];
    spotat[p] = static_cast<std::int16_t>(best);
    spotat[bestk] = static_cast<std::int16_t>(sp);
    posof[best] = p;
    posof[sp] = bestk;
    if (bestk != p) setkey(bestk, keyof(C[itemof[sp]], bestk));
    setkey(p, kNone);
    last = best;
  }
  for (int p = 0; p < m; ++p) {
    cost[p] = static_cast<std::int16_t>(cs[spotat[p]]);
    parent[p] = static_cast<std::int16_t>(ps[spotat[p]]);
  }
  return true;
}
template <class Link>
bool tree_base(int n, const float* f, std::int16_t* spotat, std::int16_t* parent, std::int16_t* cost,
               const Link& link, float tol, float itol, float fmax) {
  return tree_body<4>(n, f, spotat, parent, cost, link, tol, itol, fmax);
}
template <class Link>
[[gnu::target("avx2")]] bool tree_avx2(int n, const float* f, std::int16_t* spotat, std::int16_t* parent,
                                       std::int16_t* cost, const Link& link, float tol, float itol, float fmax) {
  return tree_body<8>(n, f, spotat, parent, cost, link, tol, itol, fmax);
}
// The scan W = 8 wide under AVX2 (chosen at run time), else 4 wide; the
// same operations per item either way.
template <class Link>
bool tree_by_cells(int n, const float* f, std::int16_t* spotat, std::int16_t* parent, std::int16_t* cost,
                   const Link& link, float tol, float itol, float fmax) {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide ? tree_avx2(n, f, spotat, parent, cost, link, tol, itol, fmax)
              : tree_base(n, f, spotat, parent, cost, link, tol, itol, fmax);
}
}  // namespace

void DIFBAS(float vmin, float tol, int maxidx, int ncl, const float* vec, const float* freq,
            M3& basis, int& ndim) {
  ndim = 0;
  if (ncl < 3 || !(vmin > 0) || !(tol > 0)) return;
  float best = 0;
  // The clusters as a struct of arrays (scratch grown once), so that each
  // trial basis scores all of them four at a time.
  static thread_local std::vector<float> soa;
  const size_t nc4 = (static_cast<size_t>(ncl) + 3) / 4 * 4;
  if (soa.size() < 3 * nc4) soa.resize(3 * nc4);
  float* cx = soa.data();
  float* cy = cx + nc4;
  float* cz = cy + nc4;
  for (size_t c = 0; c < nc4; ++c) {
    const bool in = c < static_cast<size_t>(ncl);
    cx[c] = in ? vec[3 * c] : 0.0f;
    cy[c] = in ? vec[3 * c + 1] : 0.0f;
    cz[c] = in ? vec[3 * c + 2] : 0.0f;
  }
  // rest[c]: the frequencies of clusters c, c + 1, ... (an upper bound of
  // what they can add to a score).
  static thread_local std::vector<double> restv;
  if (restv.size() < nc4 + 1) restv.resize(nc4 + 1);
  double* rest = restv.data();
  rest[nc4] = 0;
  bool bounded = true;  // frequencies are counts; no bound for any other
  for (size_t c = nc4; c-- > 0;) {
    const float fq = c < static_cast<size_t>(ncl) ? freq[c] : 0.0f;
    bounded = bounded && fq >= 0 && std::isfinite(fq);
    rest[c] = rest[c + 1] + fq;
  }
  const float itol = 1.0f / tol, fmax = static_cast<float>(maxidx);
  // Trial bases: every triple of clusters above the least volume, scored by
  // how many clusters (by frequency) it indexes integrally (INTSCORE's G).
  for (int i = 0; i < ncl - 2; ++i)
    for (int j = i + 1; j < ncl - 1; ++j)
      for (int k = j + 1; k < ncl; ++k) {
        M3 t{};
        for (int c = 0; c < 3; ++c) {
          at(t, c, 0) = vec[3 * i + c];
          at(t, c, 1) = vec[3 * j + c];
          at(t, c, 2) = vec[3 * k + c];
        }
        M3 ti{};
        float det = 0;
        INVDET3(t, ti, det);
        if (std::fabs(det) < vmin) continue;
        // Clusters four at a time, in order. G <= 1, so the score can grow
        // by at most the frequencies still to come: once even that stays
        // below the best (with a margin far above the rounding of a float
        // sum of MAXCL terms) this basis cannot win and is left.
        float score = 0;
        bool beaten = false;
        for (size_t c = 0; c < nc4; c += 4) {
          if (bounded && c > 0 && (double(score) + rest[c]) * (1 + 1e-4) < best) {
            beaten = true;
            break;
          }
          v4f vx, vy, vz;
          std::memcpy(&vx, cx + c, sizeof vx);
          std::memcpy(&vy, cy + c, sizeof vy);
          std::memcpy(&vz, cz + c, sizeof vz);
          const v4f a = at(ti, 0, 0) * vx + at(ti, 0, 1) * vy + at(ti, 0, 2) * vz;
          const v4f b = at(ti, 1, 0) * vx + at(ti, 1, 1) * vy + at(ti, 1, 2) * vz;
          const v4f d = at(ti, 2, 0) * vx + at(ti, 2, 1) * vy + at(ti, 2, 2) * vz;
          const v4f q = pen4(a, tol, itol, fmax) + pen4(b, tol, itol, fmax) + pen4(d, tol, itol, fmax);
          const int end = std::min(4, ncl - static_cast<int>(c));
          for (int l = 0; l < end; ++l) {
            if (q[l] > 6.9f) continue;  // G = 0
            // n = (0, 0, 0) when every component rounds to 0
            if (std::fabs(a[l]) < 0.5f && std::fabs(b[l]) < 0.5f && std::fabs(d[l]) < 0.5f) continue;
            score += (q[l] == 0 ? 1.0f : std::exp(-2.0f * q[l])) * freq[c + static_cast<size_t>(l)];
          }
        }
        if (beaten) continue;
        if (score > best) {
          best = score;
          basis = t;
          ndim = 3;
        }
      }
  if (ndim != 3) {
    ndim = 0;
    return;
  }
  ndim = 0;

  // Weighted least squares v = B n + t over all clusters, t a free offset.
  {
    M3 bi{};
    float det = 0;
    INVDET3(basis, bi, det);
    double W = 0, sn[3] = {0, 0, 0}, sv[3] = {0, 0, 0}, mnn[3][3] = {}, mvn[3][3] = {};
    for (int c = 0; c < ncl; ++c) {
      float x[3];
      int n[3];
      float g = 0;
      mul(bi, vec + 3 * c, x);
      INTSCORE(maxidx, tol, x, n, g);
      if (zero(n)) continue;
      const float* v = vec + 3 * c;
      W += g;
      for (int a = 0; a < 3; ++a) {
        sn[a] += double(g) * n[a];
        sv[a] += double(g) * v[a];
        for (int b = 0; b < 3; ++b) {
          mnn[a][b] += double(g) * n[a] * n[b];
          mvn[a][b] += double(g) * v[a] * n[b];
        }
      }
    }
    if (!(W > 0)) return;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        mnn[a][b] -= sn[a] * sn[b] / W;
        mvn[a][b] -= sv[a] * sn[b] / W;
      }
    // Mnn^-1 through its adjugate (symmetric 3 x 3)
    double adj[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const int a1 = (b + 1) % 3, a2 = (b + 2) % 3, b1 = (a + 1) % 3, b2 = (a + 2) % 3;
        adj[a][b] = mnn[a1][b1] * mnn[a2][b2] - mnn[a1][b2] * mnn[a2][b1];
      }
    const double dn = mnn[0][0] * adj[0][0] + mnn[0][1] * adj[1][0] + mnn[0][2] * adj[2][0];
    if (nint(dn) == 0) return;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double s = 0;
        for (int q = 0; q < 3; ++q) s += mvn[a][q] * adj[q][b];
        at(basis, a, b) = static_cast<float>(s / dn);
      }
  }

  if (!reduce(basis)) return;

  // Half-vector check: a cluster on a half-integral point of the reduced
  // lattice halves the basis vectors it marks.
  for (int c = 0; c < ncl; ++c) {
    M3 red{};
    float det = 0;
    INVDET3(basis, red, det);
    float x[3];
    mul(red, vec + 3 * c, x);
    int D[3] = {0, 0, 0};
    bool passed = false;
    for (int r = 0; r < 3 && !passed; ++r) {
      const float f = x[r] - static_cast<float>(nint(x[r]));
      float e = std::fabs(f);
      const float g = 2 * f - static_cast<float>(nint(2 * f));
      // An exactly integral component (f = g = 0) is not marked.
      if (std::fabs(g) < e) {
        e = std::fabs(g);
        D[r] = f > 0 ? 2 : -2;
      }
      if (e > tol) passed = true;
    }
    if (passed || (D[0] == 0 && D[1] == 0 && D[2] == 0)) continue;
    float w[3] = {0, 0, 0};
    int E = 0;
    for (int r = 0; r < 3; ++r) {
      if (D[r] == 0) continue;
      for (int q = 0; q < 3; ++q) w[q] += at(basis, q, r) / static_cast<float>(D[r]);
      E = r;
    }
    for (int q = 0; q < 3; ++q) at(basis, q, E) = w[q];
      if (!reduce(basis)) return;
  }
  ndim = 3;
}

void GRIDIDX(int n, const float* xyz, const M3& basis, float tol, int maxidx, std::int16_t* parent,
             std::int16_t* spotat, std::int16_t* cost, std::int16_t* ih, std::int16_t* ik,
             std::int16_t* il, int& nacc) {
  nacc = -1;
  if (n < 2 || n > 32767) return;
  M3 bi{};
  float det = 0;
  INVDET3(basis, bi, det);
  if (!(det > 0)) return;
  // Fractional indices of every spot, once: the index of a difference is the
  // difference of these. Kept in position order (struct of arrays, swapped
  // with the tree's positions) so that the O(n^2) scan runs over contiguous
  // memory. Scratch kept between calls (grown once).
  static thread_local std::vector<float> scratch;
  if (scratch.size() < 7 * static_cast<size_t>(n)) scratch.resize(7 * static_cast<size_t>(n));
  float* f = scratch.data();      // by spot: f[3 s + c]
  float* px = f + 3 * n;          // by position
  float* py = px + n;
  float* pz = py + n;
  float* pen = pz + n;
  for (int s = 0; s < n; ++s) {
    mul(bi, xyz + 3 * s, f + 3 * s);
    px[s] = f[3 * s];
    py[s] = f[3 * s + 1];
    pz[s] = f[3 * s + 2];
  }
  // INTSCORE's penalty of one component (nearest integer halves away from zero).
  const float itol = 1.0f / tol, fmax = static_cast<float>(maxidx);
  // Branch-free so that the tree's scan vectorizes; |x| is capped far beyond
  // any index so that the conversion cannot overflow.
  auto comp_pen = [tol, itol, fmax](float x, float& m) {
    x = x < -1e6f ? -1e6f : (x > 1e6f ? 1e6f : x);
    m = static_cast<float>(static_cast<int>(x + std::copysign(0.5f, x)));
    float a = (std::fabs(x - m) - tol) * itol;
    a = a > 0.0f ? a : 0.0f;
    float d = std::fabs(m) - fmax;
    d = d > 0.0f ? d : 0.0f;
    return a * a + d * d;
  };
  auto g_of = [](float p) { return p == 0 ? 1.0f : (p > 6.9f ? 0.0f : std::exp(-2.0f * p)); };
  auto score = [&](int s, int t, int* nn) {
    float m = 0, p = 0;
    for (int c = 0; c < 3; ++c) {
      p += comp_pen(f[3 * s + c] - f[3 * t + c], m);
      nn[c] = static_cast<int>(m);
    }
    return g_of(p);
  };
  auto nint16 = [](float v) { return static_cast<std::int16_t>(v >= 0 ? v + 0.5f : v - 0.5f); };

  // Lower bounds of the cost on penalty steps of 0.01 (one below the cost at
  // the step's lower edge), to skip the exponential where it cannot matter.
  static const std::array<int, 691> clo = [] {
    std::array<int, 691> t{};
    for (int i = 0; i <= 690; ++i) {
      const float q = static_cast<float>(i) / 100.0f;
      const float g = q == 0 ? 1.0f : std::exp(-2.0f * q);
      t[static_cast<size_t>(i)] = static_cast<int>((1.0f - g) * 10000.0f + 0.5f) - 1;
    }
    return t;
  }();
  for (int i = 0; i < n; ++i) {
    parent[i] = 0;
    spotat[i] = static_cast<std::int16_t>(i);
    cost[i] = 32767;
  }
  // The cost of a link with penalty q is 0 for q = 0, 10000 beyond 6.9 and
  // rounds (1 - exp(-2 q)) 10000 between. Only a cost at or below the
  // position's present one changes anything (ties take the newest parent).
  // The cell scan decides the common cases without the exponential (q = 0
  // always takes over, q > 6.9 takes over a cost of 10000 or more, a cost
  // of 0 keeps against any q of 0.011 or more, its cost being at least 197)
  // and brings every other one here. True when the link takes over.
  auto link = [&](float& cst, int& par, float q, int lst) {
    int c;
    const int ck = static_cast<int>(cst);
    if (q == 0)
      c = 0;
    else if (q > 6.9f)
      c = 10000;
    else if (clo[static_cast<int>(q * 100.0f)] > ck)
      c = 40000;  // cannot reach cost[k] (c rises with q): no exp needed
    else
      c = nint16((1.0f - g_of(q)) * 10000.0f);
    if (c > ck) return false;
    cst = static_cast<float>(c);
    par = lst;
    return true;
  };
  // Prim's spanning tree from the root spot n-1 (fixed at the last position).
  // The same tree through a cell grid of the fractional indices when that
  // pays; otherwise the plain scan of every remaining spot.
  if (!tree_by_cells(n, f, spotat, parent, cost, link, tol, itol, fmax)) {
    int last = n - 1;
    const PenRow pens = pen_row();
    for (int p = 0; p < n - 1; ++p) {
      const float lx = f[3 * last], ly = f[3 * last + 1], lz = f[3 * last + 2];
      int k = pens(px, py, pz, p, n - 1, lx, ly, lz, tol, itol, fmax, pen);
      for (; k < n - 1; ++k) {
        float m = 0;
        pen[k] = comp_pen(px[k] - lx, m) + comp_pen(py[k] - ly, m) + comp_pen(pz[k] - lz, m);
      }
      int bestk = p, bestc = 32768;
      for (int k = p; k < n - 1; ++k) {
        const float q = pen[k];
        int c;
        if (q == 0)
          c = 0;
        else if (q > 6.9f)
          c = 10000;
        else if (clo[static_cast<int>(q * 100.0f)] > cost[k])
          c = 40000;  // cannot reach cost[k] (c rises with q): no exp needed
        else
          c = nint16((1.0f - g_of(q)) * 10000.0f);
        if (c <= cost[k]) {
          cost[k] = static_cast<std::int16_t>(c);
          parent[k] = static_cast<std::int16_t>(last);
        }
        if (cost[k] < bestc) {
          bestc = cost[k];
          bestk = k;
        }
      }
      std::swap(parent[p], parent[bestk]);
      std::swap(spotat[p], spotat[bestk]);
      std::swap(cost[p], cost[bestk]);
      std::swap(px[p], px[bestk]);
      std::swap(py[p], py[bestk]);
      std::swap(pz[p], pz[bestk]);
      last = spotat[p];
    }
  }
  // Indices along the tree; cost becomes the link's score.
  auto clamp16 = [](int v) {
    return static_cast<std::int16_t>(v > 32000 ? 32000 : (v < -32000 ? -32000 : v));
  };
  ih[n - 1] = ik[n - 1] = il[n - 1] = 0;
  for (int p = 0; p < n - 1; ++p) {
    const int s = spotat[p], t = parent[p];
    int nn[3];
    const float g = score(s, t, nn);
    cost[p] = nint16(g * 10000.0f);
    ih[s] = clamp16(ih[t] + nn[0]);
    ik[s] = clamp16(ik[t] + nn[1]);
    il[s] = clamp16(il[t] + nn[2]);
  }
  // Rejection (score 0.8 or less; spots below keep their indices) and the
  // origin: the mean offset of B h - xyz over the kept spots.
  auto kept = [&](int p) { return p == n - 1 || cost[p] > 8000; };
  double m[3] = {0, 0, 0};
  nacc = 0;
  for (int p = 0; p < n; ++p) {
    if (!kept(p)) continue;
    const int s = spotat[p];
    ++nacc;
    for (int r = 0; r < 3; ++r)
      m[r] += double(at(basis, r, 0)) * ih[s] + double(at(basis, r, 1)) * ik[s] +
              double(at(basis, r, 2)) * il[s] - xyz[3 * s + r];
  }
  if (nacc == 0) return;
  float mv[3], dv[3];
  for (int r = 0; r < 3; ++r) mv[r] = static_cast<float>(m[r] / nacc);
  mul(bi, mv, dv);
  const int d0 = nint(dv[0]), d1 = nint(dv[1]), d2 = nint(dv[2]);
  for (int p = 0; p < n; ++p) {
    const int s = spotat[p];
    if (kept(p)) {
      ih[s] = clamp16(ih[s] - d0);
      ik[s] = clamp16(ik[s] - d1);
      il[s] = clamp16(il[s] - d2);
    } else {
      ih[s] = ik[s] = il[s] = 0;
    }
  }
}

}  // namespace rav::autoindex
