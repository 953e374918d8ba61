// Inversion of the normal matrix of the constraint refinement, with the
// report of a singular one. Matrices are held column after column (row
// index varying fastest) with a leading dimension.
#pragma once

namespace kyp::postcheck {

// Inverts the n x n normal matrix `a` (leading dimension nmax) in place
// through the maths library's Gauss-Jordan inverter; `nsing` is the run's
// count of singular matrices. Returns false (after a report on standard
// output) when it is singular; `v` is then set to zeros. The caller forms
// its shifts from the inverse.
bool MATINV(double* a, int n, double* v, int nmax, int& nsing);

}  // namespace kyp::postcheck
