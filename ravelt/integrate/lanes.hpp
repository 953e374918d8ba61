// Four-lane vectors for the box kernels' per-pixel loops (GCC vector
// extensions). The lanes are fixed here, not by the machine: a sum kept in a
// four-lane accumulator adds its terms in the same order whichever
// instruction set runs it (SSE2 splits a 4-double vector in two, AVX2 holds
// it in one register), so the results are the same on every x86-64.
//
// Loops run over whole groups of four (or, for integer sums, which are exact
// in any order, eight) pixels: the kernels copy a box into arrays of
// `padded(n)` values whose tail holds neutral values (weight 0, mask 0).
//
// How to use:
//   lanes::V4d acc{};                              // four partial sums
//   for (int k = 0; k < lanes::padded(n); k += 4) acc += lanes::to_d(lanes::load(v + k));
//   double s = lanes::sum(acc);                    // (l0 + l1) + (l2 + l3)
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "limits.hpp"

// The kernels built twice, for AVX2 and for the baseline, the one to run
// chosen when the program loads. Both compute the same values: the lanes
// are fixed above and no multiply-add is contracted (-ffp-contract=off).
// (Defining RAV_LANES_CLONES empty builds the baseline alone, to compare.)
// The helpers below are always inlined: a vector passed to or returned from
// a function built for another instruction set would not be where the
// caller looks for it (the ABI differs), as in an unoptimised build.
#define RAV_LANES_INLINE inline __attribute__((always_inline))
#ifndef RAV_LANES_CLONES
#if defined(__x86_64__) && defined(__GNUC__)
#define RAV_LANES_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RAV_LANES_CLONES
#endif
#endif

namespace rav::integrate::lanes {

typedef int V4i __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));
typedef long long V4l __attribute__((vector_size(32)));
typedef double V4d __attribute__((vector_size(32)));
typedef int V8i __attribute__((vector_size(32)));
typedef float V8f __attribute__((vector_size(32)));

inline constexpr int padded(int n) { return (n + 7) & ~7; }

RAV_LANES_INLINE V4i load(const int* p) {
  V4i v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
RAV_LANES_INLINE V4f load(const float* p) {
  V4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
RAV_LANES_INLINE V8i load8(const int* p) {
  V8i v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
RAV_LANES_INLINE V8f load8(const float* p) {
  V8f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
RAV_LANES_INLINE void store(int* p, V4i v) { std::memcpy(p, &v, sizeof v); }
RAV_LANES_INLINE void store8(int* p, V8i v) { std::memcpy(p, &v, sizeof v); }
RAV_LANES_INLINE void store(float* p, V4f v) { std::memcpy(p, &v, sizeof v); }
RAV_LANES_INLINE void store(double* p, V4d v) { std::memcpy(p, &v, sizeof v); }
RAV_LANES_INLINE void store(long long* p, V4l v) { std::memcpy(p, &v, sizeof v); }
RAV_LANES_INLINE V4d load(const double* p) {
  V4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
RAV_LANES_INLINE V4l load(const long long* p) {
  V4l v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Conversions written lane by lane: GCC makes one instruction of these
// (its __builtin_convertvector splits the widening ones in halves).
RAV_LANES_INLINE V4d to_d(V4i v) { return V4d{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3])}; }
RAV_LANES_INLINE V4d to_d(V4f v) { return V4d{v[0], v[1], v[2], v[3]}; }
RAV_LANES_INLINE V4f to_f(V4i v) { return __builtin_convertvector(v, V4f); }
// A lane mask (0 / -1) widened for selects on doubles.
RAV_LANES_INLINE V4l wide(V4i m) { return V4l{m[0], m[1], m[2], m[3]}; }

// The first and last four lanes of eight.
RAV_LANES_INLINE V4f lo4(V8f v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
RAV_LANES_INLINE V4f hi4(V8f v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
RAV_LANES_INLINE V4i lo4(V8i v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
RAV_LANES_INLINE V4i hi4(V8i v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
// |x| by the sign bit, as std::fabs (F a float vector, I its int vector).
template <typename F, typename I>
RAV_LANES_INLINE F sign_cleared(F x) {
  I b;
  std::memcpy(&b, &x, sizeof b);
  b &= 0x7fffffff;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
RAV_LANES_INLINE V4f abs(V4f x) { return sign_cleared<V4f, V4i>(x); }
RAV_LANES_INLINE V8f abs(V8f x) { return sign_cleared<V8f, V8i>(x); }
// std::max(a, b) lane by lane (a kept unless a < b).
RAV_LANES_INLINE V4f max(V4f a, V4f b) { return a < b ? b : a; }
RAV_LANES_INLINE V8f max(V8f a, V8f b) { return a < b ? b : a; }
RAV_LANES_INLINE V4i max(V4i a, V4i b) { return a < b ? b : a; }
RAV_LANES_INLINE V4i min(V4i a, V4i b) { return b < a ? b : a; }
RAV_LANES_INLINE V8i max(V8i a, V8i b) { return a < b ? b : a; }
RAV_LANES_INLINE V8i min(V8i a, V8i b) { return b < a ? b : a; }

RAV_LANES_INLINE double sum(V4d v) { return (v[0] + v[1]) + (v[2] + v[3]); }
RAV_LANES_INLINE int sum(V4i v) { return (v[0] + v[1]) + (v[2] + v[3]); }
RAV_LANES_INLINE long long sum(V4l v) { return (v[0] + v[1]) + (v[2] + v[3]); }
RAV_LANES_INLINE long long sum(V8i v) {
  long long s = 0;
  for (int i = 0; i < 8; ++i) s += v[i];
  return s;
}
RAV_LANES_INLINE int hmax(V8i v) {
  int m = v[0];
  for (int i = 1; i < 8; ++i) m = m < v[i] ? v[i] : m;
  return m;
}
RAV_LANES_INLINE int hmin(V8i v) {
  int m = v[0];
  for (int i = 1; i < 8; ++i) m = v[i] < m ? v[i] : m;
  return m;
}
RAV_LANES_INLINE float hmax(V4f v) {
  float m = v[0];
  for (int i = 1; i < 4; ++i) m = m < v[i] ? v[i] : m;
  return m;
}
RAV_LANES_INLINE int hmax(V4i v) {
  int m = v[0];
  for (int i = 1; i < 4; ++i) m = m < v[i] ? v[i] : m;
  return m;
}
RAV_LANES_INLINE int hmin(V4i v) {
  int m = v[0];
  for (int i = 1; i < 4; ++i) m = v[i] < m ? v[i] : m;
  return m;
}

// p and q of every pixel of an NX by NY box (p slow, q fast), as integers
// and floats, padded with zeros; made once for each box size asked for (the
// areas of a run have boxes of a few sizes, met in turn reflection by
// reflection), and kept.
struct Grid {
  int nx = -1, ny = -1;
  std::array<int, MAXBOX + 8> p, q;
  std::array<float, MAXBOX + 8> fp, fq;
  std::array<double, MAXBOX + 8> dp, dq;
  void make(int nx_, int ny_) {
    nx = nx_;
    ny = ny_;
    const int hx = nx / 2, hy = ny / 2;
    std::size_t k = 0;
    for (int i = -hx; i <= hx; ++i)
      for (int j = -hy; j <= hy; ++j, ++k) {
        p[k] = i;
        q[k] = j;
      }
    for (; k < p.size(); ++k) p[k] = q[k] = 0;
    for (k = 0; k < p.size(); ++k) {
      fp[k] = static_cast<float>(p[k]);
      fq[k] = static_cast<float>(q[k]);
      dp[k] = p[k];
      dq[k] = q[k];
    }
  }
};
inline const Grid& grid(int nx, int ny) {
  // sizes below kSide are kept, each in its slot; others share one slot
  constexpr int kSide = 64;
  static thread_local std::array<std::unique_ptr<Grid>, kSide * kSide> kept;
  static thread_local Grid other;
  if (nx >= 0 && ny >= 0 && nx < kSide && ny < kSide) {
    auto& g = kept[static_cast<std::size_t>(nx * kSide + ny)];
    if (!g) {
      g = std::make_unique<Grid>();
      g->make(nx, ny);
    }
    return *g;
  }
  if (other.nx != nx || other.ny != ny) other.make(nx, ny);
  return other;
}

// A box's values and mask copied into arrays padded to whole lane groups,
// the tail filled with `pad` and mask 0.
struct PaddedBox {
  std::array<int, MAXBOX + 8> v, m;
  int n4 = 0;
  void fill(const int* box, const int* mask, int npix, int pad) {
    n4 = padded(npix);
    std::memcpy(v.data(), box, sizeof(int) * static_cast<std::size_t>(npix));
    std::memcpy(m.data(), mask, sizeof(int) * static_cast<std::size_t>(npix));
    for (int k = npix; k < n4; ++k) {
      v[static_cast<std::size_t>(k)] = pad;
      m[static_cast<std::size_t>(k)] = 0;
    }
  }
  // The largest |value| (as a 64-bit number: |INT_MIN| fits).
  long long maxabs() const {
    V8i mx{}, mn{};
    for (int k = 0; k < n4; k += 8) {
      const V8i x = load8(v.data() + k);
      mx = max(mx, x);
      mn = min(mn, x);
    }
    return std::max(static_cast<long long>(hmax(mx)), -static_cast<long long>(hmin(mn)));
  }
};

}  // namespace rav::integrate::lanes
