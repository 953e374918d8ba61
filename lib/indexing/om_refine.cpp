// Least-squares orientation matrix: UB = (sum p h^T) (sum h h^T)^-1.
#include "om_refine.hpp"

#include <cmath>

namespace kyp {
namespace {

using D3 = double[3][3];

bool invert(const D3 m, D3 out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-12)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      out[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  return true;
}

double comp(const vector3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

}  // namespace

OmRefinement refine_om_from_points(matrix3* om, const vector3* points, int n, float tol,
                                   int cycles) {
  OmRefinement result;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    D3 ub;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ub[i][j] = at(*om, i, j);
    D3 inv;
    if (!invert(ub, inv)) return result;
    D3 ph = {{0}};  // sum p h^T
    D3 hh = {{0}};  // sum h h^T
    int used = 0;
    for (int k = 0; k < n; ++k) {
      double f[3];
      double h[3];
      bool good = true;
      for (int i = 0; i < 3; ++i) {
        f[i] = inv[i][0] * points[k].x + inv[i][1] * points[k].y + inv[i][2] * points[k].z;
        h[i] = std::nearbyint(f[i]);
        good = good && std::fabs(f[i] - h[i]) < tol;
      }
      if (!good || (h[0] == 0 && h[1] == 0 && h[2] == 0)) continue;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          ph[i][j] += comp(points[k], i) * h[j];
          hh[i][j] += h[i] * h[j];
        }
      ++used;
    }
    D3 hinv;
    if (used < 4 || !invert(hh, hinv)) return result;
    D3 next = {{0}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) next[i][j] += ph[i][k] * hinv[k][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) at(*om, i, j) = static_cast<float>(next[i][j]);
    result.indexed = used;
    result.ok = true;
  }
  // RMS residual with the final matrix over the points it indexes.
  D3 ub;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ub[i][j] = at(*om, i, j);
  D3 inv;
  if (!invert(ub, inv)) return result;
  double sum = 0.0;
  int used = 0;
  for (int k = 0; k < n; ++k) {
    double h[3];
    bool good = true;
    for (int i = 0; i < 3; ++i) {
      const double f = inv[i][0] * points[k].x + inv[i][1] * points[k].y + inv[i][2] * points[k].z;
      h[i] = std::nearbyint(f);
      good = good && std::fabs(f - h[i]) < tol;
    }
    if (!good || (h[0] == 0 && h[1] == 0 && h[2] == 0)) continue;
    for (int i = 0; i < 3; ++i) {
      const double r = comp(points[k], i) - (ub[i][0] * h[0] + ub[i][1] * h[1] + ub[i][2] * h[2]);
      sum += r * r;
    }
    ++used;
  }
  result.indexed = used;
  result.rms = used > 0 ? std::sqrt(sum / used) : 0.0;
  return result;
}

}  // namespace kyp
