// Gauss-Jordan elimination with full pivoting (after the classic method of
// Press et al., Numerical Recipes, section 2.1), keeping the determinant and
// a relative pivot tolerance.
#include "matinv.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace kyp::postcheck {

namespace {

void xfubar(const char* msg1, int ival, const char* msg2) {
  std::printf(" xfubar called with ival: %5d\n msg1: %s\n msg2: %s\n", ival, msg1, msg2);
}

}  // namespace

double matinv0(double* a, int lda, int n, double* b, int m, Matinv0State& state) {
  auto A = [&](int r, int c) -> double& { return a[r + c * lda]; };
  auto B = [&](int r, int c) -> double& { return b[r + c * lda]; };
  const double detmax = std::numeric_limits<double>::infinity();
  std::vector<int> used(static_cast<size_t>(n), 0), irow_of(static_cast<size_t>(n)),
      icol_of(static_cast<size_t>(n));
  double det = 1.0, eps = 0.0, first_pivot = 0.0;
  int icol = 0, type = 0;
  for (int i = 0; i < n && type == 0; ++i) {
    // step a: largest element over unused rows and columns
    double big = 0.0;
    int irow = -1;
    icol = -1;
    for (int j = 0; j < n; ++j) {
      if (used[static_cast<size_t>(j)]) continue;
      for (int k = 0; k < n; ++k) {
        if (used[static_cast<size_t>(k)]) continue;
        if (std::fabs(A(j, k)) > big) {
          big = std::fabs(A(j, k));
          irow = j;
          icol = k;
        }
      }
    }
    if (irow < 0) {
      type = 1;
      icol = 0;
      break;
    }
    // step b: bring the pivot onto the diagonal
    used[static_cast<size_t>(icol)] = 1;
    if (irow != icol) {
      det = -det;
      for (int c = 0; c < n; ++c) std::swap(A(irow, c), A(icol, c));
      for (int c = 0; c < m; ++c) std::swap(B(irow, c), B(icol, c));
    }
    irow_of[static_cast<size_t>(i)] = irow;
    icol_of[static_cast<size_t>(i)] = icol;
    // step c: tolerance relative to the first pivot
    const double pivot = A(icol, icol);
    if (i == 0) {
      first_pivot = pivot;
      eps = std::fabs(pivot) * static_cast<double>(Matinv0State::EPSNUM);
    } else if (std::fabs(pivot) < eps) {
      type = 3;
      break;
    }
    // step d: determinant, saturating at the largest value
    if (det <= detmax / pivot)
      det *= pivot;
    else
      det = detmax;
    // step e: normalise the pivot row
    A(icol, icol) = 1.0;
    for (int c = 0; c < n; ++c) A(icol, c) /= pivot;
    for (int c = 0; c < m; ++c) B(icol, c) /= pivot;
    // step f: eliminate the pivot column from every other row
    for (int l = 0; l < n; ++l) {
      if (l == icol) continue;
      const double dum = A(l, icol);
      A(l, icol) = 0.0;
      for (int c = 0; c < n; ++c) A(l, c) -= dum * A(icol, c);
      for (int c = 0; c < m; ++c) B(l, c) -= dum * B(icol, c);
    }
  }
  if (type != 0) {
    ++state.nsing;
    std::printf(" ??????*** ERROR (MATINV): Singular matrix !!!!!!\n");
    std::printf(" ?????? n,icolum,pivot,eps = %d %d %g %g\n", n, icol + 1, first_pivot, eps);
    std::printf(" ?????? Error no.,type: %d %d\n", state.nsing, type);
    if (state.nsing >= Matinv0State::MSING)
      xfubar("* Too many singular matrices *", 0, "MATINV0 ");
    return 0.0;
  }
  // step 3: undo the pivot exchanges on the columns
  for (int i = n - 1; i >= 0; --i) {
    const int r = irow_of[static_cast<size_t>(i)], c = icol_of[static_cast<size_t>(i)];
    if (r != c)
      for (int k = 0; k < n; ++k) std::swap(A(k, r), A(k, c));
  }
  return det;
}

bool MATINV(double* a, int n, double* v, int nmax, Matinv0State& state) {
  std::vector<double> copy;
  if (n < 11) {
    copy.resize(static_cast<size_t>(n * n));
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) copy[static_cast<size_t>(r + c * n)] = a[r + c * nmax];
  }
  const double det = matinv0(a, nmax, n, v, 1, state);
  if (det == 0.0) {
    std::printf(
        " Matrix inversion routine detected a singular\n"
        " or nearly singular matrix. This can result from use\n"
        " of a synthetic (already perfectly scaled) dataset\n"
        " or a dataset with errors in the crystal information\n"
        " which result in no reflections being selected.\n"
        " It could also result from a partial dataset with\n"
        " no overlap, or a partial dataset where the standard\n"
        " film has no overlaps with other films.\n"
        " Shifts have been set to 0.0\n");
    if (n < 11) {
      std::printf(" ********** matrix on input **********\n");
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) std::printf("%12.3E", copy[static_cast<size_t>(r + c * n)]);
        std::printf("\n");
      }
      std::printf(" *************************************\n");
    }
    for (int i = 0; i < n; ++i) v[i] = 0.0;
    return false;
  }
  // The right-hand side is scaled by the refinement's damping factor, which
  // is 0 here: the caller forms its shifts from the inverse itself.
  for (int i = 0; i < n; ++i) v[i] *= 0.0;
  return true;
}

}  // namespace kyp::postcheck
