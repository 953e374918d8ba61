// Gauss-Jordan elimination with full pivoting (after Press et al.,
// Numerical Recipes in C, 2nd ed., section 2.1), the small 3x3 and 2x2
// inverses and the general inverse.
#include "mat_inversion.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "basic_math.hpp"
#include "nrutil.hpp"

namespace kyp {

// The run-long count of singular matrices met by the general inverter; its
// by-reference entry MATINV0 shares it.
int matinv0_singular_count = 0;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A pivot chosen by the elimination: its step, row and column, its value,
// and whether the search found a column used twice (or no usable element).
struct Pivot {
  int step, row, col;
  double value;
  bool reused;
};

// Gauss-Jordan elimination with full pivoting on any element access:
// a(i, j) and b(i, j) return references, indices from 0. Among equal
// magnitudes the last one found wins when `last_on_ties`, else the first.
// `accept(pivot)` judges each pivot (a reused one is never usable); when it
// refuses, the elimination stops with `a` partly reduced and returns false.
template <class A, class B, class Accept>
bool gauss_jordan(int n, int m, A a, B b, bool last_on_ties, Accept accept) {
  int* indxc = ivector(1, n - 1);
  int* indxr = ivector(1, n - 1);
  int* ipiv = ivector(1, n - 1);
  bool ok = true;
  // step 1
  for (int j = 0; j < n; ++j) ipiv[j] = 0;
  for (int i = 0; i < n && ok; ++i) {
    // step 2: the largest remaining element
    double big = -1.0;
    int irow = -1, icol = -1;
    bool reused = false;
    for (int j = 0; j < n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (ipiv[k] == 0) {
          const double v = std::fabs(double(a(j, k)));
          if (last_on_ties ? v >= big : v > big) {
            big = v;
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          reused = true;
        }
      }
    }
    if (reused || irow < 0) {
      accept(Pivot{i, irow, icol, 0.0, true});
      ok = false;
      break;
    }
    // step 3
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(a(irow, l), a(icol, l));
      for (int l = 0; l < m; ++l) std::swap(b(irow, l), b(icol, l));
    }
    // step 4
    indxr[i] = irow;
    indxc[i] = icol;
    if (!accept(Pivot{i, irow, icol, double(a(icol, icol)), false})) {
      ok = false;
      break;
    }
    const double pivinv = 1.0 / a(icol, icol);
    a(icol, icol) = 1.0;
    for (int l = 0; l < n; ++l) a(icol, l) *= pivinv;
    for (int l = 0; l < m; ++l) b(icol, l) *= pivinv;
    // step 5
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      const double dum = a(ll, icol);
      a(ll, icol) = 0.0;
      for (int l = 0; l < n; ++l) a(ll, l) -= a(icol, l) * dum;
      for (int l = 0; l < m; ++l) b(ll, l) -= b(icol, l) * dum;
    }
  }
  // step 6: undo the column exchanges
  for (int l = n - 1; ok && l >= 0; --l) {
    if (indxr[l] != indxc[l])
      for (int k = 0; k < n; ++k) std::swap(a(k, indxr[l]), a(k, indxc[l]));
  }
  free_ivector(ipiv, 1, n - 1);
  free_ivector(indxr, 1, n - 1);
  free_ivector(indxc, 1, n - 1);
  return ok;
}

// The eliminations of the refinement: a singular matrix ends the program.
template <class Fail>
auto fatal_when_singular(Fail fail) {
  return [fail](const Pivot& p) {
    if (p.reused) fail(1);
    if (p.value == 0.0) fail(2);
    return true;
  };
}

[[noreturn]] void nr_singular(int kind) {
  nrerror(kind == 1 ? "gaussj: Singular Matrix-1" : "gaussj: Singular Matrix-2");
}

}  // namespace

void gaussj(double* a, int n, float* b, int m) {
  gauss_jordan(
      n, m, [&](int i, int j) -> double& { return a[i * n + j]; },
      [&](int i, int j) -> float& { return b[i * m + j]; }, true, fatal_when_singular(nr_singular));
}

void gaussj_mat(double** a, int n, float* b, int m) {
  gauss_jordan(
      n, m, [&](int i, int j) -> double& { return a[i][j]; },
      [&](int i, int j) -> float& { return b[i * m + j]; }, true, fatal_when_singular(nr_singular));
}

void gaussj_33(float (*a)[3], int n, float* b, int m) {
  gauss_jordan(
      n, m, [&](int i, int j) -> float& { return a[i][j]; },
      [&](int i, int j) -> float& { return b[i * m + j]; }, true,
      fatal_when_singular([](int) { gauss_error(); }));
}

void gauss_error() {
  std::FILE* log = log_stream();
  std::fprintf(log, "\nNORMAL EQUATIONS MATRIX IS SINGULAR\n");
  std::fprintf(log, "\nPROBLEM ENCOUNTERED DURING REFINEMENT\n");
  std::fflush(log);
  std::exit(1);
}

void cop_mat_33_1(const float* a, double** rows) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = a[3 * i + j];
}

void cop_mat_33_2(double** rows, float* a) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[3 * i + j] = static_cast<float>(rows[i][j]);
}

void invert_matrix33(float* a) {
  // Fixed-size work space: there is no allocation that could fail.
  float b[3] = {1.0f, 1.0f, 1.0f};
  double store[3][3] = {};
  double* rows[3] = {store[0], store[1], store[2]};
  cop_mat_33_1(a, rows);
  gaussj_mat(rows, 3, b, 1);
  cop_mat_33_2(rows, a);
}

int invert_2x2(const float* src, float* dst) {
  const double det = double(src[3]) * src[0] - double(src[1]) * src[2];
  const double scale = std::fabs(double(src[3]) * src[0]) + std::fabs(double(src[1]) * src[2]);
  if (!std::isfinite(det) || std::fabs(det) <= 1.0e-12 * scale || det == 0.0) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<float>(kNaN);
    return 1;
  }
  const float d[4] = {static_cast<float>(src[3] / det), static_cast<float>(-src[1] / det),
                      static_cast<float>(-src[2] / det), static_cast<float>(src[0] / det)};
  for (int i = 0; i < 4; ++i) dst[i] = d[i];
  return 0;
}

int invert(const float* a, float* ainv) {
  // w(i, j): rows 0..2, columns 0..5 = [A | I]; A held column after column.
  double w[3][6];
  double row_scale[3];
  for (int i = 0; i < 3; ++i) {
    row_scale[i] = 0.0;
    for (int j = 0; j < 3; ++j) {
      w[i][j] = a[i + 3 * j];
      w[i][j + 3] = (i == j) ? 1.0 : 0.0;
      row_scale[i] = std::fmax(row_scale[i], std::fabs(w[i][j]));
    }
  }
  int used[3] = {0, 0, 0};
  int prow[3];
  for (int col = 0; col < 3; ++col) {
    // The largest remaining element of the column, the first on ties.
    int r = -1;
    double big = -1.0;
    for (int i = 0; i < 3; ++i) {
      if (used[i]) continue;
      if (std::fabs(w[i][col]) > big) {
        big = std::fabs(w[i][col]);
        r = i;
      }
    }
    // No comparable element (the column holds only NaN), or a pivot that
    // vanishes against its row's original size: singular.
    if (r < 0 || !(std::fabs(w[r][col]) > 1.0e-12 * row_scale[r])) {
      for (int i = 0; i < 9; ++i) ainv[i] = static_cast<float>(kNaN);
      return 1;
    }
    const double piv = w[r][col];
    used[r] = 1;
    prow[col] = r;
    for (int j = 0; j < 6; ++j) w[r][j] /= piv;
    for (int i = 0; i < 3; ++i) {
      if (i == r) continue;
      const double f = w[i][col];
      for (int j = 0; j < 6; ++j) w[i][j] -= f * w[r][j];
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ainv[i + 3 * j] = static_cast<float>(w[prow[i]][j + 3]);
  return 0;
}

double matinv0(double* a, int lda, int n, double* b, int m, int& nsing) {
  constexpr double kEpsNum = 1.0e-12;  // later pivots relative to the first
  constexpr int kMaxSingular = 10;     // from this count on, xfubar_ reports too
  double det = 1.0, first = 0.0, eps = 0.0;
  // Error types: 1 no usable pivot (a zero or incomparable remainder), 3 a
  // later pivot below kEpsNum times the first.
  auto report = [&](int type, int col) {
    ++nsing;
    std::printf(" ??????*** ERROR (MATINV): Singular matrix !!!!!!\n");
    std::printf(" ?????? n,icolum,pivot,eps = %d %d %g %g\n", n, col + 1, first, eps);
    std::printf(" ?????? Error no.,type: %d %d\n", nsing, type);
    std::fflush(stdout);
    if (nsing >= kMaxSingular) {
      int ival = 0;
      xfubar_("* Too many singular matrices *", &ival, "MATINV0 ", 30, 8);
    }
    return false;
  };
  const bool ok = gauss_jordan(
      n, m, [&](int i, int j) -> double& { return a[i + static_cast<long>(j) * lda]; },
      [&](int i, int j) -> double& { return b[i + static_cast<long>(j) * lda]; }, false,
      [&](const Pivot& p) {
        if (p.reused || p.value == 0.0) return report(1, p.col < 0 ? p.step : p.col);
        if (p.step == 0) {
          first = p.value;
          eps = std::fabs(p.value) * kEpsNum;
        } else if (std::fabs(p.value) < eps) {
          return report(3, p.col);
        }
        if (p.row != p.col) det = -det;
        det *= p.value;
        return true;
      });
  return ok ? det : 0.0;
}

int linrg(int n, double* a, int lda, double* ainv, int ldainv) {
  double scratch = 0.0;
  const double det = matinv0(a, lda, n, &scratch, 0, matinv0_singular_count);
  const bool ok = det != 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      ainv[i + static_cast<long>(j) * ldainv] = ok ? a[i + static_cast<long>(j) * lda] : kNaN;
  return ok ? 0 : 1;
}

}  // namespace kyp

extern "C" int invert_(float* a, float* ainv) { return kyp::invert(a, ainv); }

extern "C" int linrg_(int* n, double* a, int* lda, double* ainv, int* ldainv) {
  return kyp::linrg(*n, a, *lda, ainv, *ldainv);
}
