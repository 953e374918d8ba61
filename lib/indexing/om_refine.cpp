// Least-squares orientation matrix: UB = (sum p h^T) (sum h h^T)^-1.
#include "om_refine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "diffraction_geometry.hpp"

namespace kyp {
namespace {

double comp(const vector3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

double length2(const vector3& p) {
  return static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
         static_cast<double>(p.z) * p.z;
}

// Fractional indices inv p, summed in double.
void fractional(const matrix3& inv, const vector3& p, double f[3]) {
  for (int i = 0; i < 3; ++i)
    f[i] = static_cast<double>(at(inv, i, 0)) * p.x + static_cast<double>(at(inv, i, 1)) * p.y +
           static_cast<double>(at(inv, i, 2)) * p.z;
}

// Nearest integer indices h of p through inv (the inverse of the matrix);
// false unless all three lie within tol of their integers and h is not 0 0 0.
bool index_point(const matrix3& inv, const vector3& p, float tol, double h[3]) {
  double f[3];
  fractional(inv, p, f);
  bool good = true;
  for (int i = 0; i < 3; ++i) {
    h[i] = std::nearbyint(f[i]);
    good = good && std::fabs(f[i] - h[i]) < tol;
  }
  return good && !(h[0] == 0 && h[1] == 0 && h[2] == 0);
}

}  // namespace

OmRefinement refine_om_from_points(matrix3* om, const vector3* points, int n, float tol,
                                   int cycles) {
  OmRefinement result;
  // The starting matrix may be a few tenths of a percent off: the first
  // cycles use only the low-resolution points, whose indices it still gives
  // right, and the limit grows to all points by the last cycle.
  double r_max = 0.0;
  for (int k = 0; k < n; ++k) r_max = std::fmax(r_max, std::sqrt(length2(points[k])));
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const int ramp = cycles > 1 ? cycles - 1 : 1;
    const double limit2 = std::pow(r_max * std::fmin(1.0, 0.35 + 0.65 * cycle / ramp), 2);
    matrix3 inv;
    if (invert_3x3(*om, &inv) != 0) return result;
    double ph[3][3] = {{0}};  // sum p h^T
    double hh[3][3] = {{0}};  // sum h h^T
    int used = 0;
    for (int k = 0; k < n; ++k) {
      if (length2(points[k]) > limit2 * (1.0 + 1e-9)) continue;
      double h[3];
      if (!index_point(inv, points[k], tol, h)) continue;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          ph[i][j] += comp(points[k], i) * h[j];
          hh[i][j] += h[i] * h[j];
        }
      ++used;
    }
    if (used < 4) return result;
    matrix3 normal;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(normal, i, j) = static_cast<float>(hh[i][j]);
    matrix3 hinv;
    if (invert_3x3(normal, &hinv) != 0) return result;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += ph[i][k] * at(hinv, k, j);
        at(*om, i, j) = static_cast<float>(sum);
      }
    result.indexed = used;
    result.ok = true;
  }
  // RMS residual with the final matrix over the points it indexes.
  matrix3 inv;
  if (invert_3x3(*om, &inv) != 0) return result;
  double sum = 0.0;
  int used = 0;
  for (int k = 0; k < n; ++k) {
    double h[3];
    if (!index_point(inv, points[k], tol, h)) continue;
    for (int i = 0; i < 3; ++i) {
      const double r =
          comp(points[k], i) - (at(*om, i, 0) * h[0] + at(*om, i, 1) * h[1] + at(*om, i, 2) * h[2]);
      sum += r * r;
    }
    ++used;
  }
  result.indexed = used;
  result.rms = used > 0 ? std::sqrt(sum / used) : 0.0;
  return result;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A spot close to the spindle's projection on the detector crosses the
// Ewald sphere at a grazing angle: its rocking curve is wide (Lorentz factor
// sin(2 theta) / |s_x| large) and the middle of its image's range says little
// about its rotation angle. Such spots are left out of the fit.
constexpr double kMaxLorentz = 3.0;
bool well_measured(const index_spot& s, const index_geometry& g) {
  const double x = (s.x - g.beam_x) * g.pixel_size;
  const double y = (s.y - g.beam_y) * g.pixel_size * g.y_scale;
  const double lx = g.det_to_lab[0] * x + g.det_to_lab[1] * y;
  const double ly = g.det_to_lab[2] * x + g.det_to_lab[3] * y;
  return std::sqrt(lx * lx + ly * ly) < kMaxLorentz * std::fabs(lx);
}

// Residuals of one indexed spot for the matrix m; false when the reflection
// never meets the Ewald sphere.
bool spot_residuals(const double m[9], const int h[3], const index_spot& s, const index_geometry& g,
                    double out[3]) {
  vector3 r{static_cast<float>(m[0] * h[0] + m[1] * h[1] + m[2] * h[2]),
            static_cast<float>(m[3] * h[0] + m[4] * h[1] + m[5] * h[2]),
            static_cast<float>(m[6] * h[0] + m[7] * h[1] + m[8] * h[2])};
  float pos[2];
  float phi = 0.0f;
  int flag = 0;
  float lab[3];
  if (xyz_2_rs_single(r, g, g.wavelength, &s.phi_start, &s.phi_end, pos, &phi, &flag, lab) ==
      EWALD_NEVER)
    return false;
  const double width = std::fmax(1e-6, static_cast<double>(s.phi_end) - s.phi_start);
  double dphi = phi - 0.5 * (static_cast<double>(s.phi_start) + s.phi_end);
  dphi -= kTwoPi * std::nearbyint(dphi / kTwoPi);
  out[0] = (s.x - pos[0]) / 0.5;
  out[1] = (s.y - pos[1]) / 0.5;
  out[2] = dphi / (2.0 * width);
  return true;
}

// Solves the 9 x 9 system a x = b by Gaussian elimination with partial
// pivoting; false when singular.
bool solve9(double a[9][9], double b[9], double x[9]) {
  for (int c = 0; c < 9; ++c) {
    int piv = c;
    for (int r = c + 1; r < 9; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    if (!(std::fabs(a[piv][c]) > 1e-300)) return false;
    if (piv != c) {
      for (int k = 0; k < 9; ++k) std::swap(a[c][k], a[piv][k]);
      std::swap(b[c], b[piv]);
    }
    for (int r = c + 1; r < 9; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = 8; c >= 0; --c) {
    double s = b[c];
    for (int k = c + 1; k < 9; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return true;
}

}  // namespace

OmRefinement refine_om_on_detector(matrix3* om, const vector3* points, const index_spot* spots,
                                   int n, const index_geometry& geometry, float tol, int cycles) {
  OmRefinement result;
  double m[9];  // row-major: m[3 i + j] = component i of column j
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[3 * i + j] = at(*om, i, j);
  double scale = 0.0;
  for (double v : m) scale = std::fmax(scale, std::fabs(v));
  const double delta = 1e-4 * scale;
  double limit = 1e30;  // residual norm beyond which a spot is left out
  std::vector<int> hkl(static_cast<std::size_t>(3) * (n > 0 ? n : 0));
  std::vector<char> use(static_cast<std::size_t>(n > 0 ? n : 0));
  std::vector<double> norms;  // squared residual norms of the spots of a cycle
  norms.reserve(use.size());
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Index each spot: of the 27 index triples around the point's nearest
    // integers, the one whose predicted crossing lies closest to the spot.
    // The point itself carries the middle of its image's range, which can put
    // a high-resolution spot a whole index off.
    matrix3 ub;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(ub, i, j) = static_cast<float>(m[3 * i + j]);
    matrix3 inv;
    if (invert_3x3(ub, &inv) != 0) return result;
    for (int k = 0; k < n; ++k) {
      use[k] = 0;
      if (!well_measured(spots[k], geometry)) continue;
      double f[3];
      fractional(inv, points[k], f);
      int base[3];
      bool near = true;
      for (int i = 0; i < 3; ++i) {
        base[i] = static_cast<int>(std::nearbyint(f[i]));
        near = near && std::fabs(f[i] - base[i]) < 0.5 + tol;
      }
      if (!near) continue;
      double best = 1e300;
      for (int dh = -1; dh <= 1; ++dh)
        for (int dk = -1; dk <= 1; ++dk)
          for (int dl = -1; dl <= 1; ++dl) {
            const int h[3] = {base[0] + dh, base[1] + dk, base[2] + dl};
            if (h[0] == 0 && h[1] == 0 && h[2] == 0) continue;
            double r[3];
            if (!spot_residuals(m, h, spots[k], geometry, r)) continue;
            const double norm2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
            if (norm2 < best) {
              best = norm2;
              std::copy(h, h + 3, &hkl[3 * k]);
            }
          }
      use[k] = best < 1e300;
    }
    // Normal equations from numerical derivatives.
    double ata[9][9] = {{0}};
    double atb[9] = {0};
    double sum2 = 0.0;
    int used = 0;
    norms.clear();
    for (int k = 0; k < n; ++k) {
      if (!use[k]) continue;
      double r0[3];
      if (!spot_residuals(m, &hkl[3 * k], spots[k], geometry, r0)) continue;
      const double norm2 = r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2];
      if (norm2 > limit * limit) continue;
      double jac[3][9];
      bool ok = true;
      for (int p = 0; p < 9 && ok; ++p) {
        double mp[9];
        std::copy(m, m + 9, mp);
        mp[p] += delta;
        double r1[3];
        ok = spot_residuals(mp, &hkl[3 * k], spots[k], geometry, r1);
        for (int q = 0; q < 3 && ok; ++q) jac[q][p] = (r1[q] - r0[q]) / delta;
      }
      if (!ok) continue;
      for (int q = 0; q < 3; ++q)
        for (int a = 0; a < 9; ++a) {
          atb[a] -= jac[q][a] * r0[q];
          for (int b = 0; b < 9; ++b) ata[a][b] += jac[q][a] * jac[q][b];
        }
      sum2 += norm2;
      norms.push_back(norm2);
      ++used;
    }
    if (used < 10) return result;
    double step[9];
    if (!solve9(ata, atb, step)) return result;
    for (int p = 0; p < 9; ++p) m[p] += step[p];
    const double rms = std::sqrt(sum2 / used);
    // Spots of noise or of another lattice sit several pixels from any
    // prediction: the next cycle keeps those within four times the lower
    // quartile of this one's residuals (or four times the RMS, when that is
    // smaller). A quartile, not the median: on a narrow image the true
    // spots can be fewer than half of the peaks, and a median of noise
    // would keep the noise.
    std::nth_element(norms.begin(), norms.begin() + norms.size() / 4, norms.end());
    limit = std::fmin(4.0 * rms, 4.0 * std::sqrt(norms[norms.size() / 4]));
    result.indexed = used;
    result.rms = rms;
    result.ok = true;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) at(*om, i, j) = static_cast<float>(m[3 * i + j]);
  return result;
}

}  // namespace kyp
