// Dense linear solvers: Gauss-Jordan elimination with full pivoting, small
// in-place inverses, the general double-precision inverse and BLAS product
// wrappers.
//
// Storage: gaussj takes n x n doubles row by row; gaussj_mat n row pointers;
// gaussj_33 floats with a row length of 3; right-hand sides are n x m floats
// row by row. invert_, linrg_ and MATINV0 hold matrices column after column.
// A singular matrix never comes back as a valid inverse: the small inverses
// and linrg_ return a non-zero status and fill their output with NaN.
#pragma once

namespace kyp {

// Gauss-Jordan with full pivoting (Numerical Recipes' gaussj). A singular
// matrix ends the program through nrerror.
void gaussj(double* a, int n, float* b, int m);
void gaussj_mat(double** a, int n, float* b, int m);
// The same on floats of row length 3; singular: gauss_error.
void gaussj_33(float (*a)[3], int n, float* b, int m);
// Singular normal equations: message on log_stream(), exit status 1.
[[noreturn]] void gauss_error();

// In-place inverse of nine floats row by row (through gaussj_mat).
void invert_matrix33(float* a);
void cop_mat_33_1(const float* a, double** rows);
void cop_mat_33_2(double** rows, float* a);
// src, dst: a11, a12, a21, a22. Returns 0, or 1 (dst all NaN) when the
// determinant is 0 or not finite.
int invert_2x2(const float* src, float* dst);

// Inverse of a 3x3 float matrix by partial pivoting on an augmented array.
// Returns 0, or 1 for a singular matrix (ainv then all NaN).
int invert(const float* a, float* ainv);

// Gauss-Jordan inversion with full pivoting of the n x n double matrix a
// (column order, leading dimension lda) in place, applying the row
// operations to the m columns of b (leading dimension lda). Returns the
// determinant value, 0 for a singular matrix (three report lines on
// standard output; a is left partly reduced). The run-long count of
// singular matrices lives in `nsing`; from the 10th on, xfubar_ reports too.
double matinv0(double* a, int lda, int n, double* b, int m, int& nsing);

// ainv (leading dimension ldainv) = inverse of the n x n matrix a (leading
// dimension lda, overwritten). Returns 0, or 1 for a singular matrix (the
// leading n x n block of ainv is then NaN).
int linrg(int n, double* a, int lda, double* ainv, int ldainv);

// C = A^T A (A: m x n column order, C: n x n) and y = A^T x, through BLAS.
void mat_mul_matT(const float* a, int m, int n, float* c);
void matT_mul_vec(const float* a, int m, int n, const float* x, float* y);

}  // namespace kyp

// By-reference entries (every argument by address).
extern "C" {
// 0 on success, 1 for a singular matrix (AINV all NaN).
int invert_(float* a, float* ainv);
// 0 on success, 1 for a singular matrix.
int linrg_(int* n, double* a, int* lda, double* ainv, int* ldainv);
// DETERM receives the determinant value, 0 for a singular matrix. The
// count of singular matrices lasts for the whole run.
void MATINV0(double* a, int* lda, int* n, double* b, int* m, double* determ);
}
