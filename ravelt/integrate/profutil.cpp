/*
 * Computes moments, weighted sums, gradients and scalings on pixel boxes stored line by line, with
 * q (Y) running fastest and coordinates counted from the central pixel. The half-width loops visit
 * NX * NY pixels only when both sizes are odd, which the running index k relies on. PROFACC adds
 * each reflection to a numerator and a denominator array, the pair that BOXRATIO divides into a
 * profile. Nothing is kept between calls: results go into the caller's arrays, which PROFACC
 * expects to be cleared before the first reflection.
 */
#include "profutil.hpp"

#include <algorithm>
#include <type_traits>
#include <cmath>
#include <limits>

#include "boxutil.hpp"
#include "lanes.hpp"

namespace rav::integrate {

namespace {

void add_moment(Moments& m, int p, int q, float v) {
  m[0] += static_cast<float>(p) * v;
  m[1] += static_cast<float>(q) * v;
  m[2] += v;
  m[3] += v * v;
}

void moments(const geometry::Raster& r, const int* mask, const PixList& excl, const int* v,
             Moments& peak, Moments& usable, int* nlowpk) {
  peak = {};
  usable = {};
  std::array<unsigned char, MAXBOX> ok;
  const int n = r.npix();
  std::fill(ok.begin(), ok.begin() + n, 1);
  // The list and its pixel numbers both count from 1, hence the shift; numbers outside this box
  // are ignored.
  for (int i = 1; i <= excl.count(); ++i)
    if (excl[i] >= 1 && excl[i] <= n) ok[static_cast<std::size_t>(excl[i] - 1)] = 0;
  int k = 0;
  for (int p = -r.NX / 2; p <= r.NX / 2; ++p)
    for (int q = -r.NY / 2; q <= r.NY / 2; ++q, ++k) {
      const float x = static_cast<float>(v[k]);
      // The peak sums ignore the exclusion list, so an excluded peak pixel still counts in peak
      // but not in usable.
      if (mask[k] > 0) {
        add_moment(peak, p, q, x);
        if (nlowpk && v[k] <= 499) ++*nlowpk;
      }
      if (ok[static_cast<std::size_t>(k)]) add_moment(usable, p, q, x);
    }
}

}  // namespace

void BOXMOM(const geometry::Raster& r, const int* mask, const PixList& excl, const int* v,
            Moments& peak, Moments& usable, int& nlowpk) {
  nlowpk = 0;
  moments(r, mask, excl, v, peak, usable, &nlowpk);
}

void PROFMOM(int* v, const geometry::Raster& r, const int* mask, const PixList& excl, float S,
             float P, Moments& peak, Moments& usable) {
  // F maps an old value of 10000 back to 10000. With S = 2 and P = 100, d is 5100: 10000 becomes
  // (5000 + 100) F = 10000, and 0 becomes 196. S must not be zero.
  const float d = 10000.0f / S + P;
  const float F = d != 0.0f ? 10000.0f / d : 1.0f;
  for (int k = 0; k < r.npix(); ++k)
    v[k] = static_cast<int>((static_cast<float>(v[k]) / S + P) * F + 0.5f);
  moments(r, mask, excl, v, peak, usable, nullptr);
}

void BOXRATIO(const geometry::Raster& r, float* A, const float* B, const int* mask) {
  float rmax = 0.0f;
  for (int k = 0; k < r.npix(); ++k) {
    A[k] = B[k] != 0.0f ? A[k] / B[k] : 0.0f;
    if (mask[k] == 1) rmax = std::max(rmax, A[k]);
  }
  if (rmax <= 0.0f) return;
  const float s = 10000.0f / rmax;
  // The factor applies to the whole box, so pixels outside mask 1 can end above 10000.
  for (int k = 0; k < r.npix(); ++k) A[k] *= s;
}

RAV_LANES_CLONES void PROFACC(const int* v, const geometry::Raster& r, float I, float a, float b, float c,
             const int* prof, int nxs, int nys, float ptotal, float* num, float* den, float adc) {
  // Each pixel estimates the profile value as (v - t) / kk, and num / den is the weighted mean of
  // these estimates. With kk = 0.1, t = 50, adc = 0, v = 150 and a profile value of 1000, u is
  // 150, num gains 10 / 150 and den 0.01 / 150, a ratio of 1000.
  const float kk = ptotal != 0.0f ? I / ptotal : 1.0f;
  const int hxs = nxs / 2, hys = nys / 2;
  const int hy = r.NY / 2;
  // each pixel on its own (the same operations in lanes): the columns of a
  // line outside the standard profile's box, then those inside it
  auto run = [&](int k0, int i, int j0, int j1, const int* pr, auto inside) __attribute__((always_inline)) {
#pragma omp simd
    for (int j = j0; j <= j1; ++j) {
      const int k = k0 + j;
      const float t = b * static_cast<float>(j) + a * static_cast<float>(i) + c;
      float u = t - adc;
      if constexpr (decltype(inside)::value) u = t - adc + kk * static_cast<float>(pr[j]);
      // The variance comes from the expected counts, not the measured v; a pixel where it is not
      // positive adds nothing to either sum.
      const float w = u > 0.0f ? 1.0f / u : 0.0f;
      num[k] += w * kk * (static_cast<float>(v[k]) - t);
      den[k] += w * kk * kk;
    }
  };
  int line = 0;
  for (int i = -r.NX / 2; i <= r.NX / 2; ++i, line += r.NY) {
    const int k0 = line + hy;  // pixel k0 + j is column j of this line
    if (std::abs(i) > hxs) {
      run(k0, i, -hy, hy, nullptr, std::false_type{});
      continue;
    }
    // With hy = 5 and hys = 3 the runs cover -5..-4, -3..3 and 4..5. When the standard box is at
    // least as wide, the outer runs are empty.
    const int jlo = std::max(-hy, -hys), jhi = std::min(hy, hys);
    // Points at the central column, so negative j stays within the line as long as |j| <= hys.
    const int* pr = prof + (i + hxs) * nys + hys;  // column j of the standard profile's line
    run(k0, i, -hy, jlo - 1, nullptr, std::false_type{});
    run(k0, i, jlo, jhi, pr, std::true_type{});
    run(k0, i, jhi + 1, hy, nullptr, std::false_type{});
  }
}

float PROFGRAD(const int* prof, const geometry::Raster& r) {
  const int hx = r.NX / 2, hy = r.NY / 2;
  std::array<float, 2 * MAXDIM + 1> line{};
  // Steps by NY to follow the central column across the lines; the same buffer is then refilled
  // for the Y direction.
  for (int p = -hx; p <= hx; ++p) line[static_cast<std::size_t>(p + hx)] = static_cast<float>(prof[(p + hx) * r.NY + hy]);
  const float gx = PROFSLOPE(line.data(), hx, r.NRX);
  for (int q = -hy; q <= hy; ++q) line[static_cast<std::size_t>(q + hy)] = static_cast<float>(prof[hx * r.NY + q + hy]);
  const float gy = PROFSLOPE(line.data(), hy, r.NRY);
  return std::max(gx, gy);
}

void FLATPROF(int* prof, const geometry::Raster& r, const int* mask) {
  for (int k = 0; k < r.npix(); ++k) prof[k] = mask[k] == 1 ? 1000 : 0;
}

std::array<int, 4> BOXMM(const std::array<std::array<int, 2>, NPROFSLOTS + 1>& xlim,
                         const std::array<std::array<int, 2>, NPROFSLOTS + 1>& ylim, int k) {
  const auto kk = static_cast<std::size_t>(k);
  return {nint(0.01f * static_cast<float>(xlim[kk][0])), nint(0.01f * static_cast<float>(xlim[kk][1])),
          nint(0.01f * static_cast<float>(ylim[kk][0])), nint(0.01f * static_cast<float>(ylim[kk][1]))};
}

void PROFFAC(const float* summed, const geometry::Raster& r, const int* mask, float a, float b,
             float c, int* prof, float& scale, float& offset) {
  const int n = r.npix();
  std::array<float, MAXBOX> w;
  float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
  int k = 0;
  for (int p = -r.NX / 2; p <= r.NX / 2; ++p)
    for (int q = -r.NY / 2; q <= r.NY / 2; ++q, ++k) {
      const float v = summed[k] - (a * static_cast<float>(p) + b * static_cast<float>(q) + c);
      w[static_cast<std::size_t>(k)] = v;
      // The minimum is taken over the whole box but the maximum over the peak only, so no scaled
      // value is negative, while a pixel outside the peak may exceed 10000.
      lo = std::min(lo, v);
      if (mask[k] > 0) hi = std::max(hi, v);
    }
  offset = lo;
  // With lo = -20 and hi = 480 the scale is 20, and 230 becomes 5000. A flat box or an empty mask
  // gives scale 0 and an all-zero profile.
  scale = hi > lo ? 10000.0f / (hi - lo) : 0.0f;
  for (k = 0; k < n; ++k) prof[k] = nint((w[static_cast<std::size_t>(k)] - lo) * scale);
}

}  // namespace rav::integrate
