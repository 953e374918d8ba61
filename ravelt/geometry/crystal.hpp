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
  int ISYS = 0;            // crystal-system code 1..8 (LATCODE), 0 unset
  std::array<int, 6> LCON{-1, -1, -1, -1, -1, -1};  // constraint code per cell parameter
  Mat3 GMAT{};             // metric tensor of the reciprocal lattice, A^T A (wavelength units)
  // Lattice centring of the prediction: modulus N (0 P, 2 A B C I, 3 R, 4 F)
  // and three coefficients; (h, k, l) is kept when c1 h + c2 k + c3 l is
  // divisible by N (F: h + k and k + l even). Set from LATT.
  std::array<int, 4> CENTDESC{0, 1, 1, 1};
  char LATT = 'P';         // centring letter of the space group
  int NSPGRP = 0;          // space-group number (0 unset)
  int NLAUE = 0;           // CCP4 Laue-group code 1..16
  // Cell edges read with the orientation matrix (matrix-file line 8), for
  // ORISET's wavelength check; ORISET clears them once used.
  std::array<float, 3> CELLREAD{0.0f, 0.0f, 0.0f};
  bool AMATSET = false;    // an orientation matrix was given (MATRIX, autoindexing)
  bool UMATSET = false;    // a U matrix was given (UMATRIX)
  int CELLSET = 0;         // 1 real cell given, -1 reciprocal cell given, 0 none
  // The post-refinement's cell-fixed switch: set when the user keeps the
  // cell of the autoindexing ("Do you want to update cell parameters"
  // answered N), cleared by any other answer. While it is set the
  // post-refinement refines no cell parameter (postref_cell_fixed).
  bool CELLFIXED = false;
};

}  // namespace rav::geometry
