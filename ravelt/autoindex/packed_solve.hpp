// The one symmetric elimination behind SYMSOLVD and SOLVSYM: Gauss
// elimination on a packed upper triangle (element (i, j), i <= j, 0-based,
// at i + j (j + 1) / 2) with pivoting on the largest remaining |diagonal|
// (the first of equal ones), symmetric row and column exchanges, and back
// substitution that undoes them. The two callers differ only in what a small
// pivot means.
#pragma once

#include <span>

namespace rav::autoindex {

enum class PivotRule {
  // a pivot not above tol sets its unknown to 0 (it drops out); the result is
  // the number of pivots used, 0 with r unchanged when tol <= 0.
  drop_small,
  // a zero pivot fails (-1); the result is 0, or k >= 1 when the pivot of
  // step k + 1 (1-based) was the first not above tol.
  fail_on_zero,
};

int packed_eliminate(std::span<double> r, std::span<double> a, int m, int nrhs, double eps,
                     PivotRule rule, std::span<double> aux);

}  // namespace rav::autoindex
