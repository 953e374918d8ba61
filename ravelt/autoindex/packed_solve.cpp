/*
 * Solves a symmetric system in place, in three stages: elimination with diagonal pivots, back
 * substitution, and reversal of the exchanges. Both r and a are overwritten, and aux needs room
 * for m - 1 values.
 */
#include "packed_solve.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace rav::autoindex {

namespace {

// Either index order reaches the same element: (2, 1) and (1, 2) both give 1 + 2 * 3 / 2 = 4.
inline size_t pk(int i, int j) {
  if (i > j) std::swap(i, j);
  return static_cast<size_t>(i + j * (j + 1) / 2);
}

}  // namespace

int packed_eliminate(std::span<double> r, std::span<double> a, int m, int nrhs, double eps,
                     PivotRule rule, std::span<double> aux) {
  const bool drop = rule == PivotRule::drop_small;
  if (m < 1) return drop ? 0 : -1;
  double dmax = 0;
  int piv = 0;
  for (int i = 0; i < m; ++i)
    if (std::fabs(a[pk(i, i)]) > dmax) {
      dmax = std::fabs(a[pk(i, i)]);
      piv = i;
    }
  const double tol = dmax * eps;
  if (drop && !(tol > 0)) return 0;
  const size_t ld = static_cast<size_t>(m);
  auto R = [&](int i, int c) -> double& { return r[static_cast<size_t>(i) + ld * static_cast<size_t>(c)]; };
  // The pivot of each step, for the back substitution (kept in the
  // eliminated diagonal slot, as a distance).
  int result = 0;
  for (int k = 0; k < m; ++k) {
    // exchange row and column k with the pivot's, over the whole triangle
    if (piv != k) {
      std::swap(a[pk(k, k)], a[pk(piv, piv)]);
      // Rows above k are included, since their stored multipliers must follow the new order of
      // unknowns for the back substitution.
      for (int i = 0; i < m; ++i)
        if (i != k && i != piv) std::swap(a[pk(i, k)], a[pk(i, piv)]);
      for (int c = 0; c < nrhs; ++c) std::swap(R(k, c), R(piv, c));
    }
    const double d = a[pk(k, k)];
    // With f left at 0, row k and its right-hand side are cleared below, so the unknown becomes 0
    // and the other rows stay unchanged.
    double f = 0;
    if (drop) {
      if (std::fabs(d) > tol) {
        f = 1.0 / d;
        ++result;
      }
    } else {
      if (d == 0) return -1;
      if (result == 0 && !(std::fabs(d) > tol)) result = k;
      f = 1.0 / d;
    }
    a[pk(k, k)] = static_cast<double>(piv - k);
    for (int c = 0; c < nrhs; ++c) R(k, c) *= f;
    if (k == m - 1) break;
    for (int j = k + 1; j < m; ++j) {
      // The unscaled row is saved because the update needs both it and the scaled one.
      aux[static_cast<size_t>(j - k - 1)] = a[pk(k, j)];
      a[pk(k, j)] *= f;
    }
    double best = -1;
    int next = k + 1;
    for (int i = k + 1; i < m; ++i) {
      const double ai = aux[static_cast<size_t>(i - k - 1)];
      if (ai != 0) {
        for (int j = i; j < m; ++j) a[pk(i, j)] -= ai * a[pk(k, j)];
        for (int c = 0; c < nrhs; ++c) R(i, c) -= ai * R(k, c);
      }
      if (std::fabs(a[pk(i, i)]) > best) {
        best = std::fabs(a[pk(i, i)]);
        next = i;
      }
    }
    piv = next;
  }
  for (int k = m - 2; k >= 0; --k)
    for (int c = 0; c < nrhs; ++c) {
      double s = R(k, c);
      for (int j = k + 1; j < m; ++j) s -= a[pk(k, j)] * R(j, c);
      R(k, c) = s;
    }
  // Exchanges are undone last to first. For rows (1 1), (1 4) and r = (3, 6), the solved order is
  // (1, 2) and the swap returns (2, 1).
  for (int k = m - 1; k >= 0; --k) {
    const int p = k + static_cast<int>(std::lround(a[pk(k, k)]));
    if (p != k)
      for (int c = 0; c < nrhs; ++c) std::swap(R(k, c), R(p, c));
  }
  return result;
}

}  // namespace rav::autoindex
