/*
 * Finds how an observed basis can be indexed on a known cell, and the rotation that goes with each
 * indexing. BASIDX inverts the observed matrix, lists small-index lattice vectors whose lengths
 * match the three resulting vectors, and tries triples of them. Each triple is reduced to one
 * representative under the supplied rotations, then fitted by BESTROT, which relies on sym_eigen
 * for its decomposition. The best fits are kept sorted by misfit, trimmed against the best one and
 * written to the caller's spans. Matrices are stored by columns, except the index triples, which
 * are held by rows.
 */
#include "basidx.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "refix_small.hpp"
#include "triples.hpp"

namespace rav::autoindex {

namespace {

using D33 = std::array<double, 9>;  // column by column
inline double& e(D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline double e(const D33& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

// Eigenvalues (descending) and orthonormal eigenvectors (columns) of a
// symmetric 3x3 matrix by cyclic Jacobi rotations; robust for repeated
// eigenvalues, where any orthonormal basis of the eigenspace is returned.
void sym_eigen(D33 a, std::array<double, 3>& val, D33& vec) {
  vec = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = e(a, 0, 1) * e(a, 0, 1) + e(a, 0, 2) * e(a, 0, 2) + e(a, 1, 2) * e(a, 1, 2);
    const double dia = e(a, 0, 0) * e(a, 0, 0) + e(a, 1, 1) * e(a, 1, 1) + e(a, 2, 2) * e(a, 2, 2);
    // Both sums are of squares, so the loop stops once the off-diagonal part is about 1e-15 of the
    // diagonal.
    if (off <= 1e-30 * dia || off == 0) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = e(a, p, q);
        if (apq == 0) continue;
        const double theta = (e(a, q, q) - e(a, p, p)) / (2 * apq);
        // Taking the smaller root keeps |t| at most 1, a turn of 45 degrees or less. For the block
        // [2 1; 1 2], theta is 0 and t is 1, which leaves 1 and 3 on the diagonal.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = e(a, k, p), akq = e(a, k, q);
          e(a, k, p) = c * akp - s * akq;
          e(a, k, q) = s * akp + c * akq;
        }
        // The rows are turned after the columns and read what that loop wrote; both passes are
        // needed to keep the matrix symmetric and clear element (p, q).
        for (int k = 0; k < 3; ++k) {
          const double apk = e(a, p, k), aqk = e(a, q, k);
          e(a, p, k) = c * apk - s * aqk;
          e(a, q, k) = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = e(vec, k, p), vkq = e(vec, k, q);
          e(vec, k, p) = c * vkp - s * vkq;
          e(vec, k, q) = s * vkp + c * vkq;
        }
      }
  }
  int ord[3] = {0, 1, 2};
  std::sort(ord, ord + 3, [&](int i, int j) { return e(a, i, i) > e(a, j, j); });
  // The columns are reordered from a copy, since writing in place would overwrite vectors still to
  // be moved.
  D33 v = vec;
  for (int k = 0; k < 3; ++k) {
    val[static_cast<size_t>(k)] = e(a, ord[k], ord[k]);
    for (int i = 0; i < 3; ++i) e(vec, i, k) = e(v, i, ord[k]);
  }
}

// c must not overlap a or b, because components are stored while the inputs are still being read.
void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// Finds the proper rotation u and shift t that minimise the weighted sum of |u x + t - y|^2,
// returned in E. Mode 0 computes E alone and leaves u and t untouched; mode 2 fits about the
// origin with t zero; other modes centre both sets first. ier is 0 for a unique rotation, -1 for
// no points or an ambiguous one, and -2 for a negative weight or a weight sum that isn't positive.
// The early returns leave E, u and t unset.
void BESTROT(std::span<const float> w, std::span<const float> x, std::span<const float> y, int n,
             int mode, float& E, M3& u, V3& t, int& ier) {
  // step 1
  ier = -1;
  if (n < 1) return;
  double xc[3] = {0, 0, 0}, yc[3] = {0, 0, 0};
  const bool centre = mode != 2;
  if (centre) {
    ier = -2;
    double ws = 0;
    for (int i = 0; i < n; ++i) {
      if (w[static_cast<size_t>(i)] < 0) return;
      ws += w[static_cast<size_t>(i)];
      for (int c = 0; c < 3; ++c) {
        xc[c] += double(w[static_cast<size_t>(i)]) * x[static_cast<size_t>(3 * i + c)];
        yc[c] += double(w[static_cast<size_t>(i)]) * y[static_cast<size_t>(3 * i + c)];
      }
    }
    if (!(ws > 0)) return;
    for (int c = 0; c < 3; ++c) {
      xc[c] /= ws;
      yc[c] /= ws;
    }
  }
  // step 2
  D33 R{};
  double S = 0;
  for (int i = 0; i < n; ++i) {
    double dx[3], dy[3];
    for (int c = 0; c < 3; ++c) {
      dx[c] = x[static_cast<size_t>(3 * i + c)] - xc[c];
      dy[c] = y[static_cast<size_t>(3 * i + c)] - yc[c];
    }
    const double wi = w[static_cast<size_t>(i)];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) e(R, a, b) += wi * dy[a] * dx[b];
    S += wi * (dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2] + dy[0] * dy[0] + dy[1] * dy[1] + dy[2] * dy[2]);
  }
  // The sign of this determinant tells whether the best orthogonal match is a rotation or would
  // need a reflection.
  const double d = e(R, 0, 0) * (e(R, 1, 1) * e(R, 2, 2) - e(R, 2, 1) * e(R, 1, 2)) -
                   e(R, 0, 1) * (e(R, 1, 0) * e(R, 2, 2) - e(R, 2, 0) * e(R, 1, 2)) +
                   e(R, 0, 2) * (e(R, 1, 0) * e(R, 2, 1) - e(R, 2, 0) * e(R, 1, 1));
  // step 3: eigen-decomposition of R^T R
  D33 RtR{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) e(RtR, a, b) += e(R, k, a) * e(R, k, b);
  std::array<double, 3> ev{};
  D33 vec{};
  sym_eigen(RtR, ev, vec);
  double sq[3];
  // Rounding can push a zero eigenvalue slightly below zero, hence the guard before the root.
  for (int k = 0; k < 3; ++k) sq[k] = std::sqrt(ev[static_cast<size_t>(k)] > 0 ? ev[static_cast<size_t>(k)] : 0.0);
  // step 4
  if (mode != 0) {
    double a1[3], a2[3], a3[3], b[3][3];
    for (int i = 0; i < 3; ++i) {
      a1[i] = e(vec, i, 0);
      a2[i] = e(vec, i, 1);
    }
    // The third axis comes from a cross product here and again for b, so u is a proper rotation
    // even when the determinant is negative.
    cross(a1, a2, a3);
    const double* ak[2] = {a1, a2};
    for (int k = 0; k < 2; ++k) {
      double l = 0;
      for (int i = 0; i < 3; ++i) {
        b[k][i] = e(R, i, 0) * ak[k][0] + e(R, i, 1) * ak[k][1] + e(R, i, 2) * ak[k][2];
        l += b[k][i] * b[k][i];
      }
      l = std::sqrt(l);
      if (l > 0)
        for (int i = 0; i < 3; ++i) b[k][i] /= l;
    }
    cross(b[0], b[1], b[2]);
    const double* av[3] = {a1, a2, a3};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += b[k][i] * av[k][j];
        // u is the sum of b_k a_k^T, which carries each axis a_k onto b_k.
        u[static_cast<size_t>(i + 3 * j)] = static_cast<float>(s);
      }
    for (int i = 0; i < 3; ++i) {
      double s = yc[i];
      for (int j = 0; j < 3; ++j) s -= double(u[static_cast<size_t>(i + 3 * j)]) * xc[j];
      t[static_cast<size_t>(i)] = centre ? static_cast<float>(s) : 0.0f;
    }
  }
  // step 5
  ier = sq[1] <= 1e-5 * sq[0] ? -1 : 0;
  double sigma = 1;
  if (!(d > 0)) {
    sigma = -1;
    // With a reflection ruled out, the smallest axis is the one reversed; if the two smallest
    // values are equal, that choice is arbitrary.
    if (sq[1] - sq[2] <= 1e-5 * sq[0]) ier = -1;
  }
  // For values 3, 2, 1 and a negative determinant, 2 * (3 + 2 - 1) = 8 is subtracted instead of
  // 12. Rounding may take a perfect fit below zero, so E is floored.
  const double ee = S - 2 * (sq[0] + sq[1] + sigma * sq[2]);
  E = static_cast<float>(ee > 0 ? ee : 0.0);
}

// nbest is -1 if the determinant of obs isn't positive, 0 if nothing fits, otherwise the number of
// solutions written. qual, cards and umat need room for maxsol entries.
void BASIDX(int icen, int nrot, std::span<const std::int32_t> rots, const C6& rcell, const M3& obs,
            float tol, int maxsol, int& nbest, std::span<float> qual, std::span<Card> cards,
            std::span<M3> umat) {
  // step 1
  const double tol2 = 2.0 * tol;
  nbest = -1;
  M3 inv{};
  float det = 0;
  INVDET3(obs, inv, det);
  if (!(det > 0)) return;
  double L[3];
  for (int k = 0; k < 3; ++k)
    L[k] = double(inv[static_cast<size_t>(3 * k)]) * inv[static_cast<size_t>(3 * k)] +
           double(inv[static_cast<size_t>(3 * k + 1)]) * inv[static_cast<size_t>(3 * k + 1)] +
           double(inv[static_cast<size_t>(3 * k + 2)]) * inv[static_cast<size_t>(3 * k + 2)];
  M3 G{};
  CELLAXES(rcell, G);
  // step 2: candidates
  struct Cand {
    double s;
    int n[3];
  };
  Cand list[MAXBASCAND];
  int nl = 0;
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l) {
        if ((h == 0 && k == 0 && l == 0) || CENCHK(icen, h, k, l) != 0) continue;
        double v[3];
        for (int c = 0; c < 3; ++c)
          v[c] = G[static_cast<size_t>(c)] * h + G[static_cast<size_t>(3 + c)] * k + G[static_cast<size_t>(6 + c)] * l;
        const double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        bool match = false;
        // Matching any one observed length is enough here; which of the three a candidate may
        // stand for is tested again when triples are formed.
        for (int i = 0; i < 3 && !match; ++i) match = std::fabs(s - L[i]) <= tol2 * L[i];
        if (!match) continue;
        // When the list is full, a shorter vector replaces the last entry. That entry is the
        // longest only because the list is re-sorted after each insertion.
        if (nl < MAXBASCAND)
          list[nl++] = {s, {h, k, l}};
        else if (s < list[MAXBASCAND - 1].s)
          list[MAXBASCAND - 1] = {s, {h, k, l}};
        else
          continue;
        for (bool sw = true; sw;) {
          sw = false;
          for (int p = 0; p + 1 < nl; ++p)
            if (list[p].s > list[p + 1].s) {
              std::swap(list[p], list[p + 1]);
              sw = true;
            }
        }
      }
  // step 3
  nbest = 0;
  if (nl < 3) return;
  struct Sol {
    double E;
    int T[9];  // rows
    M3 U;
  };
  std::vector<Sol> sols;
  // A negative maxsol would turn into a huge size_t, so it is raised to 0.
  sols.reserve(static_cast<size_t>(std::max(maxsol, 0)));
  const float bobs[9] = {inv[0], inv[1], inv[2], inv[3], inv[4], inv[5], inv[6], inv[7], inv[8]};
  // step 4
  for_each_triple(
      list, nl, [&](int w, const Cand& c) { return std::fabs(c.s - L[w]) <= tol2 * L[w]; }, false,
      [&](int i, int j, int k) {
        const int* N[3] = {list[i].n, list[j].n, list[k].n};
        // a: canonical form over the Laue group
        int T[9] = {};
        // Every rotation is applied to all three index vectors and the lexicographically largest
        // result is kept. With the identity and (-h, -k, l), the triples (1 0 0)(0 1 0)(0 0 1) and
        // (-1 0 0)(0 -1 0)(0 0 1) both give the first. Equivalent triples meet this way only if
        // rots holds a whole group.
        for (int r = 0; r < nrot; ++r) {
          const std::int32_t* op = &rots[static_cast<size_t>(9 * r)];
          int TR[9];
          for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
              TR[3 * row + c] = op[c] * N[row][0] + op[c + 3] * N[row][1] + op[c + 6] * N[row][2];
          // The first result is taken unconditionally, as the initial zeros would otherwise beat
          // triples with a negative leading index.
          if (r == 0 || std::lexicographical_compare(T, T + 9, TR, TR + 9)) std::copy(TR, TR + 9, T);
        }
        if (nrot < 1)
          for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c) T[3 * row + c] = N[row][c];
        // b
        bool seen = false;
        for (const auto& s : sols) seen = seen || std::equal(T, T + 9, s.T);
        if (seen) return;
        // c
        float X[9];
        // The vectors are built from T rather than the original triple, so that U belongs to the
        // indices stored with it.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            X[3 * r + c] = G[static_cast<size_t>(c)] * T[3 * r] + G[static_cast<size_t>(3 + c)] * T[3 * r + 1] +
                           G[static_cast<size_t>(6 + c)] * T[3 * r + 2];
        const float W[3] = {1, 1, 1};
        float E = 0;
        M3 U{};
        V3 tr{};
        int ier = 0;
        BESTROT(W, X, bobs, 3, 2, E, U, tr, ier);
        // Triples that don't fix a unique rotation, such as collinear ones, are dropped.
        if (ier != 0) return;
        // d
        Sol sol{E, {}, U};
        std::copy(T, T + 9, sol.T);
        // sols stays sorted, so its last entry is the worst and gives way only to a smaller E.
        // With maxsol 0 nothing is ever stored.
        if (static_cast<int>(sols.size()) < maxsol)
          sols.push_back(sol);
        else if (!sols.empty() && E < sols.back().E)
          sols.back() = sol;
        else
          return;
        std::stable_sort(sols.begin(), sols.end(), [](const Sol& a, const Sol& b) { return a.E < b.E; });
      });
  // step 5
  nbest = static_cast<int>(sols.size());
  for (int s = 1; s < nbest; ++s)
    if (sols[static_cast<size_t>(s)].E > 4 * sols[0].E) {
      nbest = s;
      break;
    }
  // step 6
  for (int s = 0; s < nbest; ++s) {
    const Sol& so = sols[static_cast<size_t>(s)];
    qual[static_cast<size_t>(s)] = static_cast<float>(std::sqrt(so.E));
    Card c{};
    for (int r = 0; r < 3; ++r) {
      // The triple is transposed: group r of the card holds index r of all three vectors, then a
      // zero. Rows (1 0 0)(0 1 0)(-1 0 1) give 1 0 -1 0 as the first group.
      for (int m = 0; m < 3; ++m) c[static_cast<size_t>(4 * r + m)] = static_cast<std::int16_t>(so.T[3 * m + r]);
      c[static_cast<size_t>(4 * r + 3)] = 0;
    }
    cards[static_cast<size_t>(s)] = c;
    umat[static_cast<size_t>(s)] = so.U;
  }
}

}  // namespace rav::autoindex
