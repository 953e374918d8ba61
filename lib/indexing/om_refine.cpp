// Least-squares orientation matrix: UB = (sum p h^T) (sum h h^T)^-1.
#include "om_refine.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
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

// Solves the n x n system a x = b (n at most 9) by Gaussian elimination
// with partial pivoting; false when singular.
bool solve_n(int n, double a[9][9], double b[9], double x[9]) {
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    if (!(std::fabs(a[piv][c]) > 1e-300)) return false;
    if (piv != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c][k], a[piv][k]);
      std::swap(b[c], b[piv]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    double s = b[c];
    for (int k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return true;
}

// The Gauss-Newton fit shared by the refinements on the detector: `np`
// parameters p (at most 9, their steps for the numerical derivatives in
// `delta`) give the matrix (row-major, m[3 i + j] component i of column j)
// through `matrix_of`; after each cycle `fold` may take the parameters to
// a new origin (returning them in p). Residuals and the spots' indexing as
// refine_om_on_detector describes. `completed` tells that every cycle ran
// (a cycle short of spots, or singular, ends the fit where it stands).
template <typename MatrixOf, typename Fold>
OmRefinement fit_on_detector(int np, double* p, const double* delta, MatrixOf matrix_of, Fold fold,
                             const vector3* points, const index_spot* spots, int n,
                             const index_geometry& geometry, float tol, int cycles, bool& completed) {
  OmRefinement result;
  completed = false;
  double limit = 1e30;  // residual norm beyond which a spot is left out
  std::vector<int> hkl(static_cast<std::size_t>(3) * (n > 0 ? n : 0));
  std::vector<char> use(static_cast<std::size_t>(n > 0 ? n : 0));
  std::vector<double> norms;  // squared residual norms of the spots of a cycle
  norms.reserve(use.size());
  double m[9];
  for (int cycle = 0; cycle < cycles; ++cycle) {
    matrix_of(p, m);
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
    // Normal equations from numerical derivatives: the matrices of each
    // parameter's step, made once a cycle.
    double mp[9][9];
    for (int a = 0; a < np; ++a) {
      double q[9];
      std::copy(p, p + np, q);
      q[a] += delta[a];
      matrix_of(q, mp[a]);
    }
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
      for (int a = 0; a < np && ok; ++a) {
        double r1[3];
        ok = spot_residuals(mp[a], &hkl[3 * k], spots[k], geometry, r1);
        for (int q = 0; q < 3 && ok; ++q) jac[q][a] = (r1[q] - r0[q]) / delta[a];
      }
      if (!ok) continue;
      for (int q = 0; q < 3; ++q)
        for (int a = 0; a < np; ++a) {
          atb[a] -= jac[q][a] * r0[q];
          for (int b = 0; b < np; ++b) ata[a][b] += jac[q][a] * jac[q][b];
        }
      sum2 += norm2;
      norms.push_back(norm2);
      ++used;
    }
    if (used < 10) return result;
    double step[9];
    if (!solve_n(np, ata, atb, step)) return result;
    for (int a = 0; a < np; ++a) p[a] += step[a];
    fold(p);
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
  completed = true;
  return result;
}

}  // namespace

OmRefinement refine_om_on_detector(matrix3* om, const vector3* points, const index_spot* spots,
                                   int n, const index_geometry& geometry, float tol, int cycles) {
  double p[9];  // row-major: p[3 i + j] = component i of column j
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[3 * i + j] = at(*om, i, j);
  double scale = 0.0;
  for (double v : p) scale = std::fmax(scale, std::fabs(v));
  double delta[9];
  std::fill(delta, delta + 9, 1e-4 * scale);
  bool completed = false;
  const OmRefinement result = fit_on_detector(
      9, p, delta, [](const double* q, double* m) { std::copy(q, q + 9, m); }, [](double*) {}, points,
      spots, n, geometry, tol, cycles, completed);
  if (completed)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(*om, i, j) = static_cast<float>(p[3 * i + j]);
  return result;
}


namespace {

// The direct cell's six free values and their ties for a crystal system
// (the lattice's first letter; 'r' the primitive rhombohedral setting):
// each of a, b, c, alpha, beta, gamma is a free parameter (its number) or
// fixed (-1, at `fixed`, radians).
struct CellTies {
  int of[6] = {0, 1, 2, 3, 4, 5};
  double fixed[6] = {0, 0, 0, 0, 0, 0};
  int free = 6;
};

bool ties_of(char system, CellTies& t) {
  constexpr double right = 1.5707963267948966, hex = 2.0943951023931957;
  auto set = [&](std::initializer_list<int> of, double angle) {
    int i = 0;
    int most = -1;
    for (int v : of) {
      t.of[i] = v;
      t.fixed[i] = angle;
      most = std::max(most, v);
      ++i;
    }
    t.free = most + 1;
  };
  switch (system) {
    case 'a': set({0, 1, 2, 3, 4, 5}, 0.0); break;
    case 'm': set({0, 1, 2, -1, 3, -1}, right); break;
    case 'o': set({0, 1, 2, -1, -1, -1}, right); break;
    case 't': set({0, 0, 1, -1, -1, -1}, right); break;
    case 'c': set({0, 0, 0, -1, -1, -1}, right); break;
    case 'r': set({0, 0, 0, 1, 1, 1}, 0.0); break;
    case 'h':
      set({0, 0, 1, -1, -1, -1}, right);
      t.fixed[5] = hex;
      break;
    default: return false;
  }
  return true;
}

// The inverse of a symmetric 3x3 matrix; false unless its determinant is
// positive (a metric).
bool invert_metric(const double g[3][3], double s[3][3]) {
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  if (!(det > 0.0)) return false;
  s[0][0] = (g[1][1] * g[2][2] - g[1][2] * g[2][1]) / det;
  s[0][1] = s[1][0] = (g[0][2] * g[2][1] - g[0][1] * g[2][2]) / det;
  s[0][2] = s[2][0] = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det;
  s[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det;
  s[1][2] = s[2][1] = (g[0][2] * g[1][0] - g[0][0] * g[1][2]) / det;
  s[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det;
  return true;
}

// Upper-triangular B with B^T B = the reciprocal metric of the direct cell
// (a, b, c in Angstrom, angles in radians): the Busing-Levy B.
bool b_of_cell(const double* c, double b[3][3]) {
  const double ca = std::cos(c[3]), cb = std::cos(c[4]), cg = std::cos(c[5]);
  const double g[3][3] = {{c[0] * c[0], c[0] * c[1] * cg, c[0] * c[2] * cb},
                          {c[0] * c[1] * cg, c[1] * c[1], c[1] * c[2] * ca},
                          {c[0] * c[2] * cb, c[1] * c[2] * ca, c[2] * c[2]}};
  double s[3][3];  // the reciprocal metric
  if (!invert_metric(g, s)) return false;
  // B^T B = s with B upper triangular, positive diagonal
  const double b00 = std::sqrt(s[0][0]);
  const double b01 = s[0][1] / b00, b02 = s[0][2] / b00;
  const double d11 = s[1][1] - b01 * b01;
  if (!(d11 > 0.0)) return false;
  const double b11 = std::sqrt(d11);
  const double b12 = (s[1][2] - b01 * b02) / b11;
  const double d22 = s[2][2] - b02 * b02 - b12 * b12;
  if (!(d22 > 0.0)) return false;
  b[0][0] = b00, b[0][1] = b01, b[0][2] = b02;
  b[1][0] = 0.0, b[1][1] = b11, b[1][2] = b12;
  b[2][0] = 0.0, b[2][1] = 0.0, b[2][2] = std::sqrt(d22);
  return true;
}

// The direct cell (Angstrom, radians) of a matrix whose columns are the
// reciprocal axes; false for a singular one.
bool cell_of_matrix(const double m[9], double c[6]) {
  double s[3][3];  // reciprocal metric
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[i][j] = m[i] * m[j] + m[3 + i] * m[3 + j] + m[6 + i] * m[6 + j];
  double g[3][3];
  if (!invert_metric(s, g)) return false;
  c[0] = std::sqrt(g[0][0]), c[1] = std::sqrt(g[1][1]), c[2] = std::sqrt(g[2][2]);
  c[3] = std::acos(g[1][2] / (c[1] * c[2]));
  c[4] = std::acos(g[0][2] / (c[0] * c[2]));
  c[5] = std::acos(g[0][1] / (c[0] * c[1]));
  return true;
}

// Rodrigues: the rotation by |w| about w.
void rotation_of(const double w[3], double r[3][3]) {
  const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double c = std::cos(t), s = t > 0 ? std::sin(t) / t : 1.0, v = t > 0 ? (1.0 - c) / (t * t) : 0.5;
  r[0][0] = c + v * w[0] * w[0], r[0][1] = v * w[0] * w[1] - s * w[2], r[0][2] = v * w[0] * w[2] + s * w[1];
  r[1][0] = v * w[1] * w[0] + s * w[2], r[1][1] = c + v * w[1] * w[1], r[1][2] = v * w[1] * w[2] - s * w[0];
  r[2][0] = v * w[2] * w[0] - s * w[1], r[2][1] = v * w[2] * w[1] + s * w[0], r[2][2] = c + v * w[2] * w[2];
}

}  // namespace

OmRefinement refine_cell_on_detector(matrix3* om, char system, const vector3* points, const index_spot* spots,
                                     int n, const index_geometry& geometry, float tol, int cycles,
                                     CellRefinement* out) {
  OmRefinement result;
  CellTies ties;
  if (!ties_of(system, ties)) return result;
  double m0[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m0[3 * i + j] = at(*om, i, j);
  // the start: the matrix's own cell, its tied values averaged, and its
  // rotation U0 = m0 B0^-1
  double cell0[6];
  double b0[3][3];
  if (!cell_of_matrix(m0, cell0) || !b_of_cell(cell0, b0)) return result;
  // U0 = m0 B0^-1 (B0 upper triangular: solved column by column)
  double u[3][3];
  for (int i = 0; i < 3; ++i) {
    const double* row = m0 + 3 * i;
    const double x0 = row[0] / b0[0][0];
    const double x1 = (row[1] - x0 * b0[0][1]) / b0[1][1];
    const double x2 = (row[2] - x0 * b0[0][2] - x1 * b0[1][2]) / b0[2][2];
    u[i][0] = x0, u[i][1] = x1, u[i][2] = x2;
  }
  const int np = 3 + ties.free;
  double p[9] = {0};
  int count[6] = {0};
  for (int i = 0; i < 6; ++i)
    if (ties.of[i] >= 0) {
      p[3 + ties.of[i]] += cell0[i];
      ++count[ties.of[i]];
    }
  for (int f = 0; f < ties.free; ++f) p[3 + f] /= count[f];
  double delta[9];
  delta[0] = delta[1] = delta[2] = 1e-5;  // radians
  for (int f = 0; f < ties.free; ++f) delta[3 + f] = 1e-5 * std::fabs(p[3 + f]);
  auto cell_of = [&](const double* q, double c[6]) {
    for (int i = 0; i < 6; ++i) c[i] = ties.of[i] >= 0 ? q[3 + ties.of[i]] : ties.fixed[i];
  };
  bool singular = false;
  auto matrix_of = [&](const double* q, double* m) {
    double c[6], b[3][3], r[3][3];
    cell_of(q, c);
    if (!b_of_cell(c, b)) {
      singular = true;
      std::copy(m0, m0 + 9, m);
      return;
    }
    rotation_of(q, r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
          double ru = 0.0;
          for (int l = 0; l < 3; ++l) ru += r[i][l] * u[l][k];
          sum += ru * b[k][j];
        }
        m[3 * i + j] = sum;
      }
  };
  // after each cycle the rotation is taken into U and its parameters start
  // from nought again
  auto fold = [&](double* q) {
    double r[3][3], nu[3][3];
    rotation_of(q, r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        nu[i][j] = 0.0;
        for (int l = 0; l < 3; ++l) nu[i][j] += r[i][l] * u[l][j];
      }
    std::copy(&nu[0][0], &nu[0][0] + 9, &u[0][0]);
    q[0] = q[1] = q[2] = 0.0;
  };
  bool completed = false;
  result = fit_on_detector(np, p, delta, matrix_of, fold, points, spots, n, geometry, tol, cycles, completed);
  if (!completed || singular) {
    result.ok = false;
    return result;
  }
  double m[9];
  matrix_of(p, m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) at(*om, i, j) = static_cast<float>(m[3 * i + j]);
  if (out != nullptr) {
    cell_of(p, out->cell);
    for (int i = 3; i < 6; ++i) out->cell[i] *= 57.29577951308232;
    out->free = ties.free;
  }
  return result;
}

}  // namespace kyp
