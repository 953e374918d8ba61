// Small double-precision 3x3 matrices (rows of columns, m[i][j] = row i,
// column j) for composing rotations: products and the rotations about the
// three axes with their derivatives.
#pragma once

#include <array>
#include <cmath>

namespace kyp {

using M3d = std::array<std::array<double, 3>, 3>;
using V3d = std::array<double, 3>;

inline M3d mul(const M3d& a, const M3d& b) {
  M3d c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline V3d mul(const M3d& a, const V3d& v) {
  V3d r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
  return r;
}

// Right-handed rotation by t (radians) about axis 0, 1 or 2, or, with
// deriv, its derivative with respect to t.
inline M3d rot(int axis, double t, bool deriv = false) {
  const double c = std::cos(t), s = std::sin(t);
  M3d r{};
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  if (deriv) {
    r[a][a] = -s;
    r[a][b] = -c;
    r[b][a] = c;
    r[b][b] = -s;
  } else {
    r[axis][axis] = 1;
    r[a][a] = c;
    r[a][b] = -s;
    r[b][a] = s;
    r[b][b] = c;
  }
  return r;
}

}  // namespace kyp
