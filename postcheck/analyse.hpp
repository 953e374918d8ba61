// Least-squares constraint of an orientation matrix to a crystal system:
// the observed matrix (columns a*, b*, c*) is replaced by R B, with B built
// from the observed cell with the system's constraints imposed and R a
// rotation about the three laboratory axes refined so that R B fits the
// observed matrix element by element.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "matinv.hpp"

namespace kyp::postcheck {

// Build-time limit of the matrix store (this program uses one matrix).
inline constexpr int MAXFILM = 300;

// A 3x3 matrix, m[r][c] = row r, column c.
struct Mat3 {
  double m[3][3] = {};
};

// One matrix ("film") of the refinement.
struct Film {
  Mat3 aobs;            // observed matrix; replaced by the constrained one at the end
  double start = -0.5;  // rotation range of the film, degrees
  double end = 0.5;
  double p[9] = {};  // P1..P3 rotation angles (degrees), P4..P9 cell values for B
  int partner = 0;   // film whose parameters it shares (itself)
};

// Shared state of the constraint code.
struct ClampState {
  // crystal system and setting
  double dsign = 1.0;  // -1 when the observed matrix is left-handed
  int code = 0;        // lattice code = system * 10 + setting - 1
  int jsyst = 0;       // crystal system: 1 triclinic, 2 monoclinic, 3 trigonal, 4 tetragonal,
                       // 5 pentagonal (refused), 6 hexagonal, 7 cubic, other triclinic
  int ksyst = 0;       // setting
  // constants and counts
  double dtor = 0.017453292519943295;  // degrees to radians
  int ncyc = 1;
  // cells of the current matrix, written by UNITCLL
  double cell[6] = {};      // direct a, b, c (Angstrom), alpha, beta, gamma (degrees)
  double triclin[6] = {};   // reciprocal a*, b*, c* (1/Angstrom), alpha*, beta*, gamma* (degrees)
  std::vector<Film> films;  // at most MAXFILM
  int nsing = 0;            // singular matrices met by the inverter in this run
};

// The program stops on a crystal system it cannot handle; carries the stop text.
class ClampStop : public std::runtime_error {
 public:
  explicit ClampStop(const std::string& text) : std::runtime_error(text) {}
};

// Model matrix ACALC = RX RY RZ B of a film and its derivatives with respect
// to the three angles (per radian). Sets state.dsign from the observed matrix.
// Throws ClampStop for the pentagonal system and the rhombohedral setting 2.
void MATALG(ClampState& state, int film, Mat3& acalc, Mat3& da1, Mat3& da2, Mat3& da3, int mode);

// row1' = C row1 + S row3, row3' = C row3 - S row1 (a turn about the second axis).
void ROTATE(Mat3& m, double c, double s);
// c = a b
void MATMPY(Mat3& c, const Mat3& a, const Mat3& b);

// Direct and reciprocal cell of a film's matrix into state.cell / state.triclin.
void UNITCLL(ClampState& state, int film);

// Starting rotation angles (degrees) of AOBS = R ACALC; ACALC is replaced by
// its inverse.
void QROT(ClampState& state, const Mat3& aobs, Mat3& acalc, double* p1, double* p2, double* p3,
          double qm, double qq);

// Refines every film; returns false when a film did not converge (its matrix
// is then left as observed).
bool ANALYSE(ClampState& state, int flag);

// A lattice code names a crystal system this program knows: 10 to 79
// (system 1 triclinic to 7 cubic, the pentagonal 5 refused later by
// MATALG), or -1 for a lattice without a code of its own, fitted as
// triclinic. Any other code would be fitted as triclinic too, passing the
// matrix through unconstrained.
bool known_lattice_code(int code);

// Constrains one matrix (nine values row by row, row r = r-th laboratory
// component of a*, b*, c*) to the crystal system of `code`. Returns false
// when the refinement did not converge; `out` then holds the input.
bool ANALYSE_SUB(const float* in, float* out, float* cell, int code);

}  // namespace kyp::postcheck
