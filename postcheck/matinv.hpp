// Gauss-Jordan inversion with full pivoting for the matrix-constraint
// program and the maths library's general inverter. Matrices are held
// column after column (row index varying fastest) with a leading dimension.
#pragma once

namespace kyp::postcheck {

// Run-long bookkeeping of the inverter: how many singular matrices it met.
struct Matinv0State {
  int nsing = 0;                            // singular matrices so far
  static constexpr int MSING = 10;          // from this count on, also call XFUBAR
  static constexpr float EPSNUM = 1.0e-12f; // relative pivot tolerance
};

// Inverts the n x n matrix `a` (leading dimension lda) in place and applies
// the same row operations to the m right-hand-side columns of `b` (leading
// dimension lda; none when m is 0). Returns the determinant value, 0 for a
// singular matrix, which is reported on standard output (`a` is then left
// partly reduced).
double matinv0(double* a, int lda, int n, double* b, int m, Matinv0State& state);

// Inverts the n x n normal matrix `a` (leading dimension nmax) in place.
// Returns false (after a report on standard output) when it is singular;
// `v` is then set to zeros. The caller forms its shifts from the inverse.
bool MATINV(double* a, int n, double* v, int nmax, Matinv0State& state);

}  // namespace kyp::postcheck
