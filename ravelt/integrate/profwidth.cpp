#include "profwidth.hpp"

#include <algorithm>
#include <limits>
#include <cmath>

#include "eval.hpp"
#include "lanes.hpp"

namespace rav::integrate {

namespace {

// Centroid of the positive peak pixels; false without any.
bool peak_centroid(const int* prof, int nx, int ny, const int* mask, double& s, double& cp, double& cq) {
  s = cp = cq = 0;
  int k = 0;
  for (int p = -nx / 2; p <= nx / 2; ++p)
    for (int q = -ny / 2; q <= ny / 2; ++q, ++k) {
      if (mask[k] <= 0 || prof[k] <= 0) continue;
      s += prof[k];
      cp += static_cast<double>(prof[k]) * p;
      cq += static_cast<double>(prof[k]) * q;
    }
  if (!(s > 0)) return false;
  cp /= s;
  cq /= s;
  return true;
}

}  // namespace

ProfileMoments profile_moments(const int* prof, int nx, int ny, const int* mask, float rx, float ry) {
  ProfileMoments m;
  double s, cp, cq;
  if (!peak_centroid(prof, nx, ny, mask, s, cp, cq)) return m;
  double spp = 0, sqq = 0, spq = 0;
  int k = 0;
  for (int p = -nx / 2; p <= nx / 2; ++p)
    for (int q = -ny / 2; q <= ny / 2; ++q, ++k) {
      if (mask[k] <= 0 || prof[k] <= 0) continue;
      const double dp = p - cp, dq = q - cq;
      spp += prof[k] * dp * dp;
      sqq += prof[k] * dq * dq;
      spq += prof[k] * dp * dq;
    }
  spp /= s;
  sqq /= s;
  spq /= s;
  m.ok = true;
  m.cp = static_cast<float>(cp);
  m.cq = static_cast<float>(cq);
  m.vr = static_cast<float>(rx * rx * spp + 2.0 * rx * ry * spq + ry * ry * sqq);
  m.vt = static_cast<float>(ry * ry * spp - 2.0 * rx * ry * spq + rx * rx * sqq);
  return m;
}

bool fit_width_line(const float* x, const float* v, const float* w, int n, float& a, float& c, float* c_se) {
  double sw = 0, sx = 0, sv = 0;
  for (int i = 0; i < n; ++i) {
    sw += w[i];
    sx += w[i] * x[i];
    sv += w[i] * v[i];
  }
  if (!(sw > 0)) return false;
  const double mx = sx / sw, mv = sv / sw;
  double sxx = 0, sxv = 0;
  for (int i = 0; i < n; ++i) {
    sxx += w[i] * (x[i] - mx) * (x[i] - mx);
    sxv += w[i] * (x[i] - mx) * (v[i] - mv);
  }
  if (!(sxx > 1e-12 * sw * std::max(1.0, mx * mx))) return false;
  c = static_cast<float>(sxv / sxx);
  a = static_cast<float>(mv - sxv / sxx * mx);
  if (c_se) {
    *c_se = std::numeric_limits<float>::infinity();
    if (n > 2) {
      // weights are relative (spot counts): the scatter sets their scale
      double swr2 = 0;
      for (int i = 0; i < n; ++i) {
        const double r = v[i] - mv - sxv / sxx * (x[i] - mx);
        swr2 += w[i] * r * r;
      }
      *c_se = static_cast<float>(std::sqrt(swr2 / (n - 2) / sxx));
    }
  }
  return true;
}

bool width_factors(const ProfileWidths& w, float src_r2, float spot_r2, float& sr, float& st) {
  sr = st = 1.0f;
  if (!w.ok || !(src_r2 >= 0.0f) || !(spot_r2 >= 0.0f)) return false;
  const float vt0 = w.at + w.ct * src_r2, vr0 = w.ar + w.cr * src_r2;
  float vt1 = w.at + w.ct * spot_r2, vr1 = w.ar + w.cr * spot_r2;
  if (!(vt0 > 0.1f) || !(vr0 > 0.1f) || !(vt1 > 0.1f) || !(vr1 > 0.1f)) return false;
  vt1 = std::max(vt1, std::min(vt0, kShrinkFloor));
  vr1 = std::max(vr1, std::min(vr0, kShrinkFloor));
  st = std::clamp(std::sqrt(vt1 / vt0), 0.5f, 2.0f);
  sr = std::clamp(std::sqrt(vr1 / vr0), 0.5f, 2.0f);
  return true;
}

void near_peak_region(const int* mask, int nx, int ny, unsigned char* near) {
  // dilated along q into `line`, then along p into `near`, each by a count
  // of the peak pixels in a sliding window (one pass a line)
  std::array<unsigned char, MAXBOX> line;
  constexpr int r = kWholeReach;
  for (int i = 0; i < nx; ++i) {
    const int* m = mask + i * ny;
    unsigned char* out = line.data() + i * ny;
    int cnt = 0;
    for (int d = 0; d <= std::min(ny - 1, r); ++d) cnt += m[d] > 0;
    for (int j = 0; j < ny; ++j) {
      out[j] = cnt > 0;
      if (j + r + 1 < ny) cnt += m[j + r + 1] > 0;
      if (j - r >= 0) cnt -= m[j - r] > 0;
    }
  }
  for (int j = 0; j < ny; ++j) {
    const unsigned char* in = line.data() + j;
    unsigned char* out = near + j;
    int cnt = 0;
    for (int d = 0; d <= std::min(nx - 1, r); ++d) cnt += in[d * ny];
    for (int i = 0; i < nx; ++i) {
      out[i * ny] = cnt > 0;
      if (i + r + 1 < nx) cnt += in[(i + r + 1) * ny];
      if (i - r >= 0) cnt -= in[(i - r) * ny];
    }
  }
}

template <typename T>
double stretched_whole(const T* own, const int* spot, const int* mask, int nx, int ny) {
  const int n = nx * ny;
  if (n <= 0 || n > MAXBOX) return 1.0;
  std::array<unsigned char, MAXBOX> near;
  near_peak_region(mask, nx, ny, near.data());
  return stretched_whole(own, spot, mask, near.data(), nx, ny);
}

template <typename T>
double stretched_whole(const T* own, const int* spot, const int* mask, const unsigned char* near, int nx, int ny) {
  const int n = nx * ny;
  if (n <= 0 || n > MAXBOX) return 1.0;
  double own_pk = 0, own_all = 0, spot_pk = 0, spot_all = 0;
  int nring = 0, nfar = 0;
  std::array<double, MAXBOX> own_far, spot_far;  // |value| of the pixels beyond
  for (int j = 0; j < n; ++j) {
    if (!near[static_cast<std::size_t>(j)]) {
      own_far[static_cast<std::size_t>(nfar)] = std::fabs(static_cast<double>(own[j]));
      spot_far[static_cast<std::size_t>(nfar++)] = std::abs(spot[j]);
      continue;
    }
    own_all += own[j];
    spot_all += spot[j];
    if (mask[j] > 0) {
      own_pk += own[j];
      spot_pk += spot[j];
    } else {
      ++nring;
    }
  }
  if (!(own_pk > 0) || !(own_all > 0) || !(spot_pk > 0) || !(spot_all > 0)) return 1.0;
  const double f = (own_pk / own_all) / (spot_pk / spot_all);
  // The profiles' own noise, from the median |value| of the pixels beyond
  // (mostly background: a neighbour covers few of them), puts an error on
  // the sum of the ring about the peak region and so on either share; the
  // factor is lowered by kWholeNoise such errors, so that the noise of weak
  // profiles does not pass for a loss.
  double err = 0;
  if (nfar > 0) {
    const auto mid = static_cast<std::ptrdiff_t>(nfar / 2);
    std::nth_element(own_far.begin(), own_far.begin() + mid, own_far.begin() + nfar);
    std::nth_element(spot_far.begin(), spot_far.begin() + mid, spot_far.begin() + nfar);
    const double ring = std::sqrt(static_cast<double>(nring)) / 0.6745;  // median |x| of a normal: 0.6745 sigma
    const double eo = ring * own_far[static_cast<std::size_t>(mid)] / own_all;
    const double es = ring * spot_far[static_cast<std::size_t>(mid)] / spot_all;
    err = std::sqrt(eo * eo + es * es);
  }
  return std::clamp(f - kWholeNoise * err, 1.0, kStretchMaxWhole);
}
template double stretched_whole(const int*, const int*, const int*, int, int);
template double stretched_whole(const float*, const int*, const int*, int, int);
template double stretched_whole(const int*, const int*, const int*, const unsigned char*, int, int);
template double stretched_whole(const float*, const int*, const int*, const unsigned char*, int, int);

int widened_peak_region(const int* spot, const int* mask, const unsigned char* near, int nx, int ny, double whole,
                        int* region) {
  const int n = nx * ny;
  if (n <= 0 || n > MAXBOX) return 0;
  // the candidates by their value in the profile, largest first (a plain
  // struct, so the array is not cleared on every call)
  struct Cand {
    int value, pixel;
  };
  std::array<Cand, MAXBOX> cand;
  int ncand = 0;
  double pk = 0;
  for (int j = 0; j < n; ++j) {
    region[j] = mask[j] > 0;
    if (mask[j] > 0) pk += spot[j];
    else if (mask[j] < 0 && near[j] && spot[j] > 0) cand[static_cast<std::size_t>(ncand++)] = {spot[j], j};
  }
  if (!(whole > 1.0) || !(pk > 0) || ncand == 0) return 0;
  std::sort(cand.begin(), cand.begin() + ncand, [](const Cand& a, const Cand& b) { return a.value > b.value; });
  const double want = (whole - 1.0) * pk;
  double got = 0;
  int added = 0;
  while (added < ncand && got < want) {
    const auto& c = cand[static_cast<std::size_t>(added++)];
    region[c.pixel] = 1;
    got += c.value;
  }
  return added;
}

namespace {

// The region's pixels of one line (in: a region's 1, or a mask's peak
// pixels, > 0): the first and the last, found from the line's two ends.
template <bool Region>
[[gnu::always_inline]] inline bool line_span(const int* line, int ny, int& j0, int& j1) {
  auto in = [](int v) { return Region ? v == 1 : v > 0; };
  j0 = 0;
  while (j0 < ny && !in(line[j0])) ++j0;
  if (j0 == ny) return false;
  j1 = ny - 1;
  while (!in(line[j1])) --j1;
  return true;
}

template <bool Region>
[[gnu::always_inline]] inline double kept_share_lines(const int* sel, int nx, int ny, double A, double B, double C,
                                                      double norm, double cp, double cq) {
  const double stepstep = std::exp(-C), stepline = std::exp(-B);
  const int hx = nx / 2, hy = ny / 2;
  double in = 0;
  // the ratio at the span's first pixel, carried from line to line: one
  // line on it gains exp(-B), one pixel later exp(-C) (the span moves by a
  // few pixels a line); two exp for the first line, one for each later one
  double ratio = 0;
  int last_i = -1, last_j0 = 0;
  for (int i = 0; i < nx; ++i) {
    const int* line = sel + i * ny;
    int j0, j1;
    if (!line_span<Region>(line, ny, j0, j1)) continue;
    const double dp = i - hx - cp, dq0 = j0 - hy - cq;
    double g = norm * std::exp(-0.5 * (A * dp * dp + 2.0 * B * dp * dq0 + C * dq0 * dq0));
    if (last_i < 0 || i - last_i > 1 || std::abs(j0 - last_j0) > 4) {
      ratio = std::exp(-(B * dp + C * dq0) - 0.5 * C);
    } else {
      ratio *= stepline;
      for (int d = last_j0; d < j0; ++d) ratio *= stepstep;
      for (int d = j0; d < last_j0; ++d) ratio /= stepstep;
    }
    last_i = i, last_j0 = j0;
    double r = ratio;
    for (int j = j0; j <= j1; ++j) {
      const bool inside = Region ? line[j] == 1 : line[j] > 0;
      in += inside ? g : 0.0;
      g *= r;
      r *= stepstep;
    }
  }
  return in;
}

}  // namespace

RAV_LANES_CLONES double gaussian_kept_share(float vr, float vt, float rx, float ry, float cp, float cq,
                                            const int* mask, const int* region, int nx, int ny) {
  if (!(vr > 0.0f) || !(vt > 0.0f) || nx <= 0 || ny <= 0) return 1.0;
  // inverse covariance: (1/vr) r r' + (1/vt) t t', t = (-ry, rx)
  const double ir = 1.0 / vr, it = 1.0 / vt;
  const double A = rx * rx * ir + ry * ry * it, B = rx * ry * (ir - it), C = ry * ry * ir + rx * rx * it;
  const double norm = 1.0 / (2.0 * M_PI * std::sqrt(static_cast<double>(vr) * vt));
  return region ? kept_share_lines<true>(region, nx, ny, A, B, C, norm, cp, cq)
                : kept_share_lines<false>(mask, nx, ny, A, B, C, norm, cp, cq);
}

double model_kept_share(const ProfileWidths& w, float dx, float dy, float cp, float cq, const int* mask,
                        const int* region, int nx, int ny) {
  const float R2 = dx * dx + dy * dy;
  if (!w.pooled_ok || !(R2 > 0.0f)) return 1.0;
  const float R = std::sqrt(R2);
  const float vt = w.pat + w.pct * R2, vr = w.par + w.pcr * R2;
  if (!(vt > 0.0f) || !(vr > 0.0f)) return 1.0;  // no width there: the lines are noise
  return gaussian_kept_share(std::max(kShareMinVar, vr), std::max(kShareMinVar, vt), dx / R, dy / R, cp, cq, mask,
                             region, nx, ny);
}

double model_track_kept_share(const ProfileWidths& w, float dx, float dy, float cp, float cq, float p0, float q0,
                              float p1, float q1, const int* mask, const int* region, int nx, int ny) {
  const float R2 = dx * dx + dy * dy;
  if (!w.pooled_ok || !(R2 > 0.0f)) return 1.0;
  const float R = std::sqrt(R2);
  const float vt = w.pat + w.pct * R2, vr = w.par + w.pcr * R2;
  if (!(vt > 0.0f) || !(vr > 0.0f)) return 1.0;  // no width there: the lines are noise
  const float len = std::hypot(p1 - p0, q1 - q0);
  const int n = 1 + static_cast<int>(std::ceil(len / kShareTrackStep));
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    const float t = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.5f;
    sum += gaussian_kept_share(std::max(kShareMinVar, vr), std::max(kShareMinVar, vt), dx / R, dy / R,
                               cp + p0 + t * (p1 - p0), cq + q0 + t * (q1 - q0), mask, region, nx, ny);
  }
  return sum / n;
}

namespace {

// Cubic convolution weights (Keys, a = -1/2) of the four samples at -1, 0,
// 1, 2 about a point at fraction t past the second: they reproduce
// quadratics, so resampling adds nothing to a profile's second moments.
inline void cubic_weights(float t, float w[4]) {
  const float t2 = t * t, t3 = t2 * t;
  w[0] = -0.5f * t3 + t2 - 0.5f * t;
  w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
  w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
  w[3] = 0.5f * t3 - 0.5f * t2;
}

}  // namespace

RAV_LANES_CLONES void STRETCHPROF(const int* src, float* out, int nx, int ny, float cp, float cq, float ax, float ay,
                                  float rx, float ry, float sr, float st, float* scratch) {
  // the source padded by two zero pixels all round: every sample reads 4 x 4;
  // its support, the pixels above 1/500 of its peak, bounds the samples worth taking
  const int px = nx + 4, py = ny + 4;
  std::fill(scratch, scratch + px * py, 0.0f);
  int peak = 0;
  for (int k = 0; k < nx * ny; ++k) peak = std::max(peak, src[k]);
  const int low = peak / 500;
  int i0 = nx, i1 = -1, j0 = ny, j1 = -1;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const int v = src[i * ny + j];
      scratch[(i + 2) * py + j + 2] = static_cast<float>(v);
      if (std::abs(v) > low) {
        i0 = std::min(i0, i), i1 = std::max(i1, i);
        j0 = std::min(j0, j), j1 = std::max(j1, j);
      }
    }
  // samples beyond the support's box grown by the kernel's reach (padded
  // indices i0 .. i1 + 3, within the padding) are 0
  const float lo_p = static_cast<float>(std::max(i0, 1)), hi_p = static_cast<float>(std::min(i1 + 4, px - 2));
  const float lo_q = static_cast<float>(std::max(j0, 1)), hi_q = static_cast<float>(std::min(j1 + 4, py - 2));
  // source offset = M^-1 (target offset), M^-1 = [a b] diag(1/sr, 1/st) [r t]^T
  // with the tangents t = (-ry, rx), b = (-ay, ax)
  const float isr = 1.0f / sr, ist = 1.0f / st;
  const float m00 = ax * isr * rx + ay * ist * ry;
  const float m01 = ax * isr * ry - ay * ist * rx;
  const float m10 = ay * isr * rx - ax * ist * ry;
  const float m11 = ay * isr * ry + ax * ist * rx;
  const float vol = 1.0f / (sr * st);
  const int hx = nx / 2, hy = ny / 2;
  int k = 0;
  for (int p = -hx; p <= hx; ++p) {
    const float dp = static_cast<float>(p) - cp;
    // the source position (padded indices) of q = -hy, and its step with q
    float sp = cp + m00 * dp + m01 * (static_cast<float>(-hy) - cq) + static_cast<float>(hx + 2);
    float sq = cq + m10 * dp + m11 * (static_cast<float>(-hy) - cq) + static_cast<float>(hy + 2);
    for (int q = -hy; q <= hy; ++q, ++k, sp += m01, sq += m11) {
      if (!(sp >= lo_p && sp < hi_p && sq >= lo_q && sq < hi_q)) {  // beyond the support
        out[k] = 0.0f;
        continue;
      }
      const float fp = std::floor(sp), fq = std::floor(sq);
      const int i = static_cast<int>(fp), j = static_cast<int>(fq);
      float wp[4], wq[4];
      cubic_weights(sp - fp, wp);
      cubic_weights(sq - fq, wq);
      float val = 0.0f;
      for (int a = 0; a < 4; ++a) {
        const float* row = scratch + (i - 1 + a) * py + (j - 1);
        val += wp[a] * (wq[0] * row[0] + wq[1] * row[1] + wq[2] * row[2] + wq[3] * row[3]);
      }
      out[k] = vol * val;
    }
  }
}

RAV_LANES_CLONES void SHIFTPROF(const int* src, int* out, int nx, int ny, float dp, float dq, float* scratch) {
  // every target pixel reads the source at (p - dp, q - dq): one set of
  // weights for the whole box, applied along q into `scratch` (nx lines of
  // ny) and then along p; samples beyond the box are 0. A shift of more
  // than kShiftReach pixels leaves nothing of the source.
  dp = std::clamp(dp, -kShiftReach, kShiftReach);
  dq = std::clamp(dq, -kShiftReach, kShiftReach);
  const float fp = std::floor(-dp), fq = std::floor(-dq);
  const int di = static_cast<int>(fp) - 1, dj = static_cast<int>(fq) - 1;  // first tap's offset
  float wp[4], wq[4];
  cubic_weights(-dp - fp, wp);
  cubic_weights(-dq - fq, wq);
  // a line padded by kPad zeros either side: the taps read it without a test
  constexpr int kPad = static_cast<int>(kShiftReach) + 4;
  float line[kStretchMaxSide + 2 * kPad];
  std::fill(line, line + ny + 2 * kPad, 0.0f);
  for (int i = 0; i < nx; ++i) {
    const int* from = src + i * ny;
    for (int j = 0; j < ny; ++j) line[kPad + j] = static_cast<float>(from[j]);
    const float* at = line + kPad + dj;
    float* to = scratch + i * ny;
    for (int j = 0; j < ny; ++j) to[j] = wq[0] * at[j] + wq[1] * at[j + 1] + wq[2] * at[j + 2] + wq[3] * at[j + 3];
  }
  for (int i = 0; i < nx; ++i) {
    float v[kStretchMaxSide];
    std::fill(v, v + ny, 0.0f);
    for (int a = 0; a < 4; ++a) {
      const int si = i + di + a;
      if (si < 0 || si >= nx) continue;
      const float* from = scratch + si * ny;
      const float w = wp[a];
      for (int j = 0; j < ny; ++j) v[j] += w * from[j];
    }
    int* to = out + i * ny;
    for (int j = 0; j < ny; ++j) to[j] = static_cast<int>(std::floor(v[j] + 0.5f));
  }
}

void ProfileWidths::add_to_pool(const float* x, const float* vt, const float* vr, const float* wt, int n, float dist) {
  if (xb != pool_xb || yb != pool_yb || !(std::fabs(dist - pool_dist) <= kPoolDistance * std::fabs(pool_dist))) {
    clear_pool();
    pool_xb = xb, pool_yb = yb, pool_dist = dist;
  }
  pool_r2.insert(pool_r2.end(), x, x + n);
  pool_vt.insert(pool_vt.end(), vt, vt + n);
  pool_vr.insert(pool_vr.end(), vr, vr + n);
  pool_w.insert(pool_w.end(), wt, wt + n);
  float a1 = 0, c1 = 0, a2 = 0, c2 = 0;
  const int mi = static_cast<int>(pool_r2.size());
  const float r2max = pool_r2.empty() ? 0.0f : *std::max_element(pool_r2.begin(), pool_r2.end());
  // (lines that give a spot no positive width anywhere within the areas'
  // reach, or narrow it outwards along the arc, are noise: no factor)
  pooled_ok = mi >= 4 && fit_width_line(pool_r2.data(), pool_vt.data(), pool_w.data(), mi, a1, c1) &&
              fit_width_line(pool_r2.data(), pool_vr.data(), pool_w.data(), mi, a2, c2) && c1 > 0.0f && a1 > 0.0f && a2 > 0.0f &&
              a2 + c2 * r2max > 0.0f;
  if (pooled_ok) pat = a1, pct = c1, par = a2, pcr = c2;
}

int ProfileWidths::sector_of(float dx, float dy) {
  const float turns = std::atan2(dy, dx) / (2.0f * static_cast<float>(M_PI));
  const int s = static_cast<int>(std::lround(turns * kSectors));
  return ((s % kSectors) + kSectors) % kSectors;
}

const float* ProfileWidths::level(int k, int sector, int j, const int* prof, int nx, int ny, float* scratch) {
  const auto kk = static_cast<std::size_t>(k);
  const std::size_t i = (kk * kSectors + static_cast<std::size_t>(sector)) * kLevels + static_cast<std::size_t>(j - kLow);
  auto& out = copies[i];
  if (!out) out = std::make_unique<std::array<float, MAXBOX>>();
  if (!made[i]) {
    float sr = 1.0f, st = 1.0f;
    width_factors(*this, r2[kk], std::max(0.0f, r2[kk] + static_cast<float>(j) * step[kk]), sr, st);
    const float phi = 2.0f * static_cast<float>(M_PI) * static_cast<float>(sector) / kSectors;
    STRETCHPROF(prof, out->data(), nx, ny, cp[kk], cq[kk], rx[kk], ry[kk], std::cos(phi), std::sin(phi), sr, st,
                scratch);
    made[i] = 1;
  }
  return out->data();
}

}  // namespace rav::integrate
