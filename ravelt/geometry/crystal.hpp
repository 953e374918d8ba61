// The cell and orientation values of the integration program.
//
// Matrices are nine floats stored column by column: element (i, j), both from
// 1, at index (i - 1) + 3 (j - 1). AMAT is dimensionless and equals UMAT x B.
#pragma once

#include <array>

namespace rav::geometry {

using Mat3 = std::array<float, 9>;
using Vec3 = std::array<float, 3>;
using Cell = std::array<float, 6>;  // a, b, c (Angstrom), alpha, beta, gamma (degrees)

inline constexpr Mat3 kIdentity3{1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Crystal {
  Cell CELL{};             // real cell
  Cell RCELL{};            // reciprocal cell: lengths times wavelength, angles in degrees
  Mat3 UMAT = kIdentity3;  // crystal orientation (a rotation)
  Mat3 AMAT{};             // orientation matrix U x B
  Mat3 BMAT{};             // B matrix
  int ISYS = 0;            // crystal-system code 1..8, 0 unset
  std::array<int, 6> LCON{-1, -1, -1, -1, -1, -1};  // constraint code per cell parameter
};

}  // namespace rav::geometry
