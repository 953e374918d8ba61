// A standard experiment of the kernel tests (REFIX conventions: beam along
// laboratory x, spindle along z, detector normal along the beam, its X axis
// along y and Y axis along z) with a crystal in a general orientation, and
// the conversions from the truth to the kernels' inputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "diffraction_truth.hpp"
#include "ravelt/autoindex/refix_helpers.hpp"
#include "ravelt/autoindex/refix_small.hpp"

namespace truth {

struct Setup {
  Experiment ex;
  std::array<double, 6> cell;
  M rot;               // crystal rotation
  rav::autoindex::C6 rcell;  // reciprocal cell (1/Angstrom, degrees)
  rav::autoindex::M3 U;      // A = U CELLAXES(rcell)
  rav::autoindex::M3 ED;     // detector axes as columns
  rav::autoindex::V3 axis, s0;
  std::vector<Spot> spots;
};

inline Setup make_setup(std::array<double, 6> cell, double phi0, double phi1, int hmax) {
  using namespace rav::autoindex;
  Setup s;
  s.cell = cell;
  const V u0{0.3, -0.5, 0.81};
  const double n = std::sqrt(dot(u0, u0));
  s.rot = rot(V{u0[0] / n, u0[1] / n, u0[2] / n}, 0.7);
  s.ex.A = mm(s.rot, reciprocal_axes(cell));
  C6 dc{};
  for (size_t k = 0; k < 6; ++k) dc[k] = static_cast<float>(cell[k]);
  float vol = 0;
  RECIPCEL(dc, s.rcell, vol);
  M3 B{}, Bi{}, A{};
  CELLAXES(s.rcell, B);
  float det = 0;
  INVDET3(B, Bi, det);
  for (size_t k = 0; k < 9; ++k) A[k] = static_cast<float>(s.ex.A[k]);
  MATPROD(A, Bi, s.U);
  s.ED = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  s.axis = {0, 0, 1};
  s.s0 = {static_cast<float>(1 / s.ex.wave), 0, 0};
  s.spots = spots(s.ex, hmax, phi0, phi1);
  return s;
}

// Per-spot arrays as the kernels take them.
struct Records {
  std::vector<std::int16_t> X, Y, PHI, H, K, L;
};
inline Records records(const std::vector<Spot>& sp) {
  Records r;
  for (const auto& s : sp) {
    r.X.push_back(s.X);
    r.Y.push_back(s.Y);
    r.PHI.push_back(s.PHI);
    r.H.push_back(static_cast<std::int16_t>(s.h));
    r.K.push_back(static_cast<std::int16_t>(s.k));
    r.L.push_back(static_cast<std::int16_t>(s.l));
  }
  return r;
}

// Angle (degrees) between two rotations, from |a - b| (Frobenius norm
// 2 sqrt(2) sin(angle / 2)), which stays accurate for small angles.
inline double angle_between(const rav::autoindex::M3& a, const rav::autoindex::M3& b) {
  double s = 0;
  for (size_t k = 0; k < 9; ++k) s += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return 2 * std::asin(std::min(1.0, std::sqrt(s) / (2 * std::sqrt(2.0)))) * 180 / M_PI;
}

}  // namespace truth
