// Test helpers: compares a found orientation matrix with the simulated
// truth, independently of the suite's cell routines.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "index_types.hpp"
#include "sim_internal.hpp"
#include "simulate.hpp"

namespace index_test {

using M3 = std::array<std::array<double, 3>, 3>;  // row-major
using V3 = std::array<double, 3>;

// The simulator's own 3x3 arithmetic (row-major, the types above).
using kyp::sim::det;
using kyp::sim::dot;
using kyp::sim::inverse;
using kyp::sim::mat_mul;

// Nine floats in column order (a*, b*, c*) as a row-major matrix.
inline M3 from_columns(const float* om9) {
  M3 m{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) m[i][j] = om9[3 * j + i];
  return m;
}

// Reduced direct cell (lengths ascending, angles as acute |cos| in degrees)
// of the lattice whose reciprocal basis is the columns of ub: the three
// shortest independent lattice vectors found by a search over small
// integer combinations.
// Lattice translations of a centring letter in fractions of a, b, c.
inline std::vector<V3> centring_translations(char centring) {
  switch (centring) {
    case 'A':
      return {{0, 0, 0}, {0, 0.5, 0.5}};
    case 'B':
      return {{0, 0, 0}, {0.5, 0, 0.5}};
    case 'C':
      return {{0, 0, 0}, {0.5, 0.5, 0}};
    case 'I':
      return {{0, 0, 0}, {0.5, 0.5, 0.5}};
    case 'F':
      return {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    case 'R':
      return {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}};
    default:
      return {{0, 0, 0}};
  }
}

inline std::array<double, 6> reduced_cell(const M3& ub, char centring = 'P') {
  const M3 direct_rows = inverse(ub);  // rows are a, b, c
  std::vector<V3> vs;
  const int lim = 3;
  for (const V3& t : centring_translations(centring))
    for (int i = -lim; i <= lim; ++i)
      for (int j = -lim; j <= lim; ++j)
        for (int k = -lim; k <= lim; ++k) {
          const double fi = i + t[0], fj = j + t[1], fk = k + t[2];
          if (fi == 0 && fj == 0 && fk == 0) continue;
          V3 v{};
          for (int c = 0; c < 3; ++c)
            v[c] = fi * direct_rows[0][c] + fj * direct_rows[1][c] + fk * direct_rows[2][c];
          vs.push_back(v);
        }
  std::sort(vs.begin(), vs.end(), [](const V3& a, const V3& b) { return dot(a, a) < dot(b, b); });
  std::vector<V3> basis{vs[0]};
  for (const V3& v : vs) {
    if (basis.size() == 1) {
      const V3& a = basis[0];
      const V3 x{a[1] * v[2] - a[2] * v[1], a[2] * v[0] - a[0] * v[2], a[0] * v[1] - a[1] * v[0]};
      if (dot(x, x) > 1e-6 * dot(a, a) * dot(v, v)) basis.push_back(v);
    } else if (basis.size() == 2) {
      const M3 m{basis[0], basis[1], v};
      if (std::fabs(det(m)) >
          1e-6 * std::sqrt(dot(basis[0], basis[0]) * dot(basis[1], basis[1]) * dot(v, v)))
        basis.push_back(v);
    }
    if (basis.size() == 3) break;
  }
  std::array<double, 6> cell{};
  for (int i = 0; i < 3; ++i) cell[i] = std::sqrt(dot(basis[i], basis[i]));
  auto angle = [&](int p, int q) {
    const double c = std::fabs(dot(basis[p], basis[q])) / (cell[p] * cell[q]);
    return std::acos(std::min(1.0, c)) * 180.0 / M_PI;
  };
  cell[3] = angle(1, 2);
  cell[4] = angle(0, 2);
  cell[5] = angle(0, 1);
  return cell;
}

struct Comparison {
  double max_index_error = 1e9;   // of inverse(UB_true) UB_found from integers
  double det_m = 0;               // determinant of the rounded transformation
  double rotation_deg = 1e9;      // residual rotation after the basis change
  double max_length_error = 1e9;  // relative, reduced cells
  double max_angle_error = 1e9;   // degrees, reduced cells
};

// ub_true is the conventional cell's matrix with the given centring; om9
// is expected to be a primitive basis of the same lattice, so that
// inverse(ub_true) om is an integer matrix of determinant +-(centring
// multiplicity).
inline Comparison compare(const kyp::sim::Mat3& ub_true, char centring, const float* om9) {
  Comparison r;
  const M3 t{ub_true[0], ub_true[1], ub_true[2]};
  const M3 f = from_columns(om9);
  const M3 m = mat_mul(inverse(t), f);
  M3 mi{};
  r.max_index_error = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      mi[i][j] = std::nearbyint(m[i][j]);
      r.max_index_error = std::max(r.max_index_error, std::fabs(m[i][j] - mi[i][j]));
    }
  r.det_m = det(mi);
  if (std::fabs(r.det_m) > 0.5) {
    const M3 rot = mat_mul(f, inverse(mat_mul(t, mi)));
    // rot = (I + strain) R; for small errors the antisymmetric part of rot
    // holds the rotation and the cell errors stay in its symmetric part.
    const double wx = (rot[2][1] - rot[1][2]) / 2.0;
    const double wy = (rot[0][2] - rot[2][0]) / 2.0;
    const double wz = (rot[1][0] - rot[0][1]) / 2.0;
    const double trace = rot[0][0] + rot[1][1] + rot[2][2];
    const double w = std::sqrt(wx * wx + wy * wy + wz * wz);
    // Beyond 90 degrees the trace turns negative; report such a matrix as
    // far off rather than as a small angle.
    r.rotation_deg = trace < 1.0 ? 180.0 : std::asin(std::min(1.0, w)) * 180.0 / M_PI;
  }
  // Angles compared as sorted sets: equal lengths leave their order open.
  auto a = reduced_cell(t, centring);
  auto b = reduced_cell(f);
  std::sort(a.begin() + 3, a.end());
  std::sort(b.begin() + 3, b.end());
  r.max_length_error = 0;
  r.max_angle_error = 0;
  for (int i = 0; i < 3; ++i) {
    r.max_length_error = std::max(r.max_length_error, std::fabs(a[i] - b[i]) / a[i]);
    r.max_angle_error = std::max(r.max_angle_error, std::fabs(a[3 + i] - b[3 + i]));
  }
  return r;
}

// The indexing's geometry block of a simulated run (beam and spots in
// pixels).
inline kyp::index_geometry geometry_of(const kyp::sim::SimulationParams& p) {
  kyp::index_geometry g;
  g.wavelength = static_cast<float>(p.wavelength);
  g.distance = static_cast<float>(p.distance_mm);
  g.beam_x = static_cast<float>(p.beam_x_mm / p.pixel_size);
  g.beam_y = static_cast<float>(p.beam_y_mm / p.pixel_size);
  g.pixel_size = static_cast<float>(p.pixel_size);
  g.y_scale = 1.0f;
  return g;
}

// Spots of every reflection of the run, each with the rotation range of the
// image its centre falls on.
inline std::vector<kyp::index_spot> spots_of(const kyp::sim::Truth& truth) {
  const auto& p = truth.params;
  std::vector<kyp::index_spot> spots;
  for (const auto& r : truth.reflections) {
    const double n = std::floor((r.phi_deg - p.phi_start_deg) / p.osc_width_deg);
    const double start = p.phi_start_deg + n * p.osc_width_deg;
    kyp::index_spot s;
    s.x = static_cast<float>(r.x_px);
    s.y = static_cast<float>(r.y_px);
    s.phi_start = static_cast<float>(start * M_PI / 180.0);
    s.phi_end = static_cast<float>((start + p.osc_width_deg) * M_PI / 180.0);
    spots.push_back(s);
  }
  return spots;
}

}  // namespace index_test
