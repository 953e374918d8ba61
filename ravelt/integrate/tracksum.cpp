#include "tracksum.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace rav::integrate {

namespace {

// The inverse of the symmetric 3x3 matrix m (row by row); false when it is
// singular (the background pixels do not fix a plane).
bool invert3(const std::array<double, 9>& m, std::array<double, 9>& inv) {
  inv[0] = m[4] * m[8] - m[5] * m[7];
  inv[1] = m[2] * m[7] - m[1] * m[8];
  inv[2] = m[1] * m[5] - m[2] * m[4];
  inv[3] = m[5] * m[6] - m[3] * m[8];
  inv[4] = m[0] * m[8] - m[2] * m[6];
  inv[5] = m[2] * m[3] - m[0] * m[5];
  inv[6] = m[3] * m[7] - m[4] * m[6];
  inv[7] = m[1] * m[6] - m[0] * m[7];
  inv[8] = m[0] * m[4] - m[1] * m[3];
  const double det = m[0] * inv[0] + m[1] * inv[3] + m[2] * inv[6];
  const double scale = std::fabs(m[0]) + std::fabs(m[4]) + std::fabs(m[8]);
  if (!(std::fabs(det) > 1e-12 * scale * scale * scale)) return false;
  for (double& v : inv) v /= det;
  return true;
}

// The region marked in region (1) summed less the background plane fitted
// on the background pixels of mask outside it, taken to the whole spot by
// kept (the share of the spot the region holds), the background pixels
// taken higher by kept_offset; false when the background left is too small
// or does not fix a plane.
bool sum_region(const int* box, const int* mask, const geometry::Raster& r, const PixList* rej, float gain,
                float adc, int nbgmin, double kept, double compact, int* region, TrackSum& out, float readvar,
                float kept_offset) {
  const int hx = r.NX / 2, hy = r.NY / 2, nx = 2 * hx + 1, ny = 2 * hy + 1, npix = r.npix();
  // the background evaluation's outliers stay out of the plane (marked 2:
  // neither region nor background)
  if (rej)
    for (int k = 1; k <= rej->count(); ++k) {
      const int at = (*rej)[k] - 1;
      if (at >= 0 && at < npix && region[at] == 0) region[at] = 2;
    }
  // the plane's normal equations over the background left, and the
  // region's moments
  std::array<double, 9> m{};
  std::array<double, 3> rhs{}, u{};
  double tod = 0;
  int nbg = 0, npk = 0;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const int k = i * ny + j;
      const double p = i - hx, q = j - hy, v = box[k];
      if (region[k] == 1) {
        ++npk;
        tod += v;
        u[0] += p;
        u[1] += q;
        u[2] += 1.0;
      } else if (region[k] == 0 && mask[k] < 0) {
        ++nbg;
        m[0] += p * p;
        m[1] += p * q;
        m[2] += p;
        m[4] += q * q;
        m[5] += q;
        m[8] += 1.0;
        rhs[0] += v * p;
        rhs[1] += v * q;
        rhs[2] += v;
      }
    }
  m[3] = m[1];
  m[6] = m[2];
  m[7] = m[5];
  if (nbg < std::max({nbgmin, npk, 4})) return false;
  std::array<double, 9> inv{};
  if (!invert3(m, inv)) return false;
  const double A = inv[0] * rhs[0] + inv[1] * rhs[1] + inv[2] * rhs[2];
  const double B = inv[3] * rhs[0] + inv[4] * rhs[1] + inv[5] * rhs[2];
  const double C0 = inv[6] * rhs[0] + inv[7] * rhs[1] + inv[8] * rhs[2];
  double ss = 0;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const int k = i * ny + j;
      if (region[k] != 0 || mask[k] >= 0) continue;
      const double d = box[k] - (A * (i - hx) + B * (j - hy) + C0);
      ss += d * d;
    }
  // (the kept pixels taken higher by their noise's offset: the plane's
  // constant by the same)
  const double C = C0 + kept_offset;
  const double under = A * u[0] + B * u[1] + C * u[2];
  // u' M^-1 u: the plane's variance under the region per unit pixel variance
  double umu = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) umu += u[static_cast<std::size_t>(a)] * inv[static_cast<std::size_t>(a * 3 + b)] * u[static_cast<std::size_t>(b)];
  for (int k = 0; k < npix; ++k)
    if (region[k] == 2) region[k] = 0;
  out.kept = kept;
  out.compact_kept = compact;
  out.intensity = (tod - under) / out.kept;
  out.bg = under - static_cast<double>(adc) * npk;
  // the counts' variance (those above the plane and the plane's own under
  // the region: u' M^-1 u pixel variances of bg / npk each), taken to the
  // whole track as the intensity is
  const double per_pixel = npk > 0 ? std::max(0.0, out.bg) / npk : 0.0;
  const double k2 = out.kept * out.kept;
  // (a detector's read-out noise adds readvar to each pixel's variance)
  out.varbg = (gain * (std::max(0.0, out.bg) + per_pixel * umu) + readvar * (npk + umu)) / k2;
  out.var = gain * std::fabs(tod - under) / k2 + out.varbg;
  out.rmsbg = static_cast<float>(std::sqrt(ss / std::max(1, nbg - 3)));
  out.A = static_cast<float>(A);
  out.B = static_cast<float>(B);
  out.C = static_cast<float>(C);
  out.npk = npk;
  out.nbg = nbg;
  return true;
}

}  // namespace

bool TRACKSUM(const int* box, const int* mask, const int* prof, const geometry::Raster& r, float p0, float q0,
              float p1, float q1, const PixList* rej, float gain, float adc, int nbgmin, int* region, TrackSum& out,
              float readvar, float kept_offset) {
  out = TrackSum{};
  const int hx = r.NX / 2, hy = r.NY / 2, nx = 2 * hx + 1, ny = 2 * hy + 1, npix = r.npix();
  if (r.NX <= 0 || r.NY <= 0 || npix > MAXBOX) return false;
  const float len = std::hypot(p1 - p0, q1 - q0);
  if (!(len < kTrackMaxLen) || !std::isfinite(p0) || !std::isfinite(q0)) return false;
  std::fill(region, region + npix, 0);
  // the copies: the unmoved region first, then the track's steps, each
  // step weighing the profile it moves by the share of the track it stands
  // for (a step at the same whole-pixel offset as the one before adds no
  // pixels)
  const int nstep = std::max(1, static_cast<int>(std::ceil(len)));
  double moved = 0, kept = 0, compact = 0;
  for (int s = -1; s <= nstep; ++s) {
    int di = 0, dj = 0;
    if (s >= 0) {
      const float t = static_cast<float>(s) / static_cast<float>(nstep);
      di = static_cast<int>(std::lround(p0 + t * (p1 - p0)));
      dj = static_cast<int>(std::lround(q0 + t * (q1 - q0)));
    }
    const bool on_track = s >= 0;
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny; ++j) {
        const int k = i * ny + j;
        if (mask[k] <= 0) continue;
        const double w = on_track ? std::max(0, prof[k]) : 0.0;
        moved += w;
        const int ti = i + di, tj = j + dj;
        if (ti < 0 || ti >= nx || tj < 0 || tj >= ny) continue;
        const int t = ti * ny + tj;
        if (mask[t] == 0) continue;
        region[t] = 1;
        kept += w;
        if (mask[t] > 0) compact += w;
      }
  }
  if (!(moved > 0.0) || kept < kTrackMinKept * moved) return false;
  return sum_region(box, mask, r, rej, gain, adc, nbgmin, kept / moved, compact / moved, region, out, readvar,
                    kept_offset);
}

bool MOVEDSUM(const int* box, const int* mask, const int* prof, const geometry::Raster& r, float dp, float dq,
              float p0, float q0, float p1, float q1, const PixList* rej, float gain, float adc, int nbgmin,
              int* region, TrackSum& out, float readvar, float kept_offset) {
  out = TrackSum{};
  const int hx = r.NX / 2, hy = r.NY / 2, nx = 2 * hx + 1, ny = 2 * hy + 1, npix = r.npix();
  if (r.NX <= 0 || r.NY <= 0 || npix > MAXBOX) return false;
  const float len = std::hypot(p1 - p0, q1 - q0);
  if (!(len < kTrackMaxLen) || !std::isfinite(dp) || !std::isfinite(dq) || !std::isfinite(p0) ||
      !std::isfinite(q0))
    return false;
  std::fill(region, region + npix, 0);
  // the peak region moved as a whole, less what falls beyond the box or on
  // excluded pixels
  const int di = static_cast<int>(std::lround(dp)), dj = static_cast<int>(std::lround(dq));
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      if (mask[i * ny + j] <= 0) continue;
      const int ti = i + di, tj = j + dj;
      if (ti < 0 || ti >= nx || tj < 0 || tj >= ny) continue;
      const int t = ti * ny + tj;
      if (mask[t] != 0) region[t] = 1;
    }
  // the shares of the spot's track (the profile moved along it in steps of
  // at most a pixel) in the moved region and in the unmoved one
  const int nstep = std::max(1, static_cast<int>(std::ceil(len)));
  double moved = 0, kept = 0, compact = 0;
  for (int s = 0; s <= nstep; ++s) {
    const float t = static_cast<float>(s) / static_cast<float>(nstep);
    const int si = static_cast<int>(std::lround(p0 + t * (p1 - p0)));
    const int sj = static_cast<int>(std::lround(q0 + t * (q1 - q0)));
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny; ++j) {
        const int k = i * ny + j;
        if (mask[k] <= 0) continue;
        const double w = std::max(0, prof[k]);
        moved += w;
        const int ti = i + si, tj = j + sj;
        if (ti < 0 || ti >= nx || tj < 0 || tj >= ny) continue;
        const int at = ti * ny + tj;
        if (region[at] == 1) kept += w;
        if (mask[at] > 0) compact += w;
      }
  }
  if (!(moved > 0.0) || kept < kMovedMinKept * moved || kept <= compact) return false;
  return sum_region(box, mask, r, rej, gain, adc, nbgmin, kept / moved, compact / moved, region, out, readvar,
                    kept_offset);
}

bool REGIONSUM(const int* box, const int* mask, const geometry::Raster& r, const PixList* rej, float gain, float adc,
               int nbgmin, int* region, TrackSum& out, float readvar, float kept_offset) {
  out = TrackSum{};
  if (r.NX <= 0 || r.NY <= 0 || r.npix() > MAXBOX) return false;
  return sum_region(box, mask, r, rej, gain, adc, nbgmin, 1.0, 1.0, region, out, readvar, kept_offset);
}

bool moved_sum_gains(const TrackSum& moved, double var_unmoved, double I, double share_err) {
  if (!(var_unmoved >= 0.0) || !std::isfinite(I)) return false;
  const double s = std::max(0.0, I);
  const double miss = (1.0 - moved.compact_kept) * s, serr = share_err * s;
  return moved.var + serr * serr < miss * miss + var_unmoved;
}

}  // namespace rav::integrate
