/*
 * Small dense linear algebra, mostly in single precision: vector products, 3x3 products and
 * inverses, and a general in-place inversion. MINV3 is built on CROSS and DOT, while solve_normal
 * wraps MINVN for least-squares steps, scaling the system in double precision before the float
 * inversion and scaling the answer back afterwards. No state is kept between calls. A singular
 * matrix shows up as a zero determinant argument or a false return, which the caller has to test
 * before using the result.
 */
#include "matrix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace rav::geometry {

void CLEAR(Mat3& m) { m.fill(0.0f); }

void CROSS(Vec3& c, const Vec3& a, const Vec3& b) {
  c[0] = a[1] * b[2] - b[1] * a[2];
  c[1] = a[2] * b[0] - b[2] * a[0];
  c[2] = a[0] * b[1] - b[0] * a[1];
}

float DOT(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void MATMUL3(Mat3& c, const Mat3& a, const Mat3& b) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += el(a, i, k) * el(b, k, j);
      el(c, i, j) = s;
    }
}

void MATVEC3(Vec3& v, const Mat3& m, const Vec3& x) {
  for (int i = 1; i <= 3; ++i) {
    float s = 0.0f;
    for (int j = 1; j <= 3; ++j) s += el(m, i, j) * x[static_cast<size_t>(j - 1)];
    v[static_cast<size_t>(i - 1)] = s;
  }
}

void TRANS3(Mat3& b, const Mat3& a) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) el(b, i, j) = el(a, j, i);
}

void MINV3(Mat3& ainv, const Mat3& a, float& det) {
  // step 1: rows of the inverse are cross products of the columns
  const Vec3 a1{a[0], a[1], a[2]}, a2{a[3], a[4], a[5]}, a3{a[6], a[7], a[8]};
  Vec3 r1, r2, r3;
  // r1 is perpendicular to a2 and a3, and its product with a1 is the determinant, so r1 / det is
  // the first row of the inverse. The cyclic order (a3 before a1 in the second product) gives the
  // rows their right signs.
  CROSS(r1, a2, a3);
  CROSS(r2, a3, a1);
  CROSS(r3, a1, a2);
  // step 2
  det = DOT(a1, r1);
  // step 3
  if (!(std::fabs(det) > 1e-30f)) {
    // Callers such as ORISET compare det with exactly 0, so a tiny value or a NaN becomes a plain
    // 0 here.
    det = 0.0f;
    return;
  }
  // step 4
  const Vec3* rows[3] = {&r1, &r2, &r3};
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) el(ainv, k, j) = (*rows[k - 1])[static_cast<size_t>(j - 1)] / det;
}

// Each pass k brings the largest remaining element to (k, k) and eliminates with it, storing the
// inverse where the matrix was. For the rows (0, 2) and (4, 0), pass 1 takes p = 4 from row 2,
// pass 2 takes p = -2, and undoing the exchange gives the rows (0, 0.25) and (0.5, 0).
void MINVN(std::span<float> a, int n, float& d, std::span<int> l, std::span<int> m) {
  auto A = [&](int i, int j) -> float& { return a[static_cast<size_t>((i - 1) + n * (j - 1))]; };
  auto L = [&](int k) -> int& { return l[static_cast<size_t>(k - 1)]; };
  auto M = [&](int k) -> int& { return m[static_cast<size_t>(k - 1)]; };
  // A success flag, not the determinant: the pivots are not multiplied into it.
  d = 1.0f;  // step 1
  for (int k = 1; k <= n; ++k) {
    // step 2.1 and 2.2: the largest element of the remaining square
    L(k) = k;
    M(k) = k;
    float p = A(k, k);
    for (int j = k; j <= n; ++j)
      for (int i = k; i <= n; ++i)
        if (std::fabs(p) - std::fabs(A(i, j)) < 0.0f) {
          p = A(i, j);
          L(k) = i;
          M(k) = j;
        }
    // step 2.3: rows, the old row k entering negated
    if (L(k) > k)
      for (int c = 1; c <= n; ++c) {
        const float t = -A(k, c);
        A(k, c) = A(L(k), c);
        A(L(k), c) = t;
      }
    // step 2.4: columns
    if (M(k) > k)
      for (int r = 1; r <= n; ++r) {
        const float t = -A(r, k);
        A(r, k) = A(r, M(k));
        A(r, M(k)) = t;
      }
    // step 2.5
    if (p == 0.0f) {
      d = 0.0f;
      return;
    }
    // step 2.6
    for (int i = 1; i <= n; ++i)
      if (i != k) A(i, k) = A(i, k) / (-p);
    // step 2.7
    for (int i = 1; i <= n; ++i) {
      // Column k already holds the factors divided by -p while row k is still undivided, so the
      // product is the full elimination term. Dividing row k first would apply 1 / p twice.
      if (i == k) continue;
      for (int j = 1; j <= n; ++j)
        if (j != k) A(i, j) = A(i, k) * A(k, j) + A(i, j);
    }
    // step 2.8
    for (int j = 1; j <= n; ++j)
      if (j != k) A(k, j) = A(k, j) / p;
    // step 2.9
    A(k, k) = 1.0f / p;
  }
  // step 3: undo the interchanges
  for (int k = n - 1; k >= 1; --k) {
    // A row exchange of the matrix is a column exchange of its inverse, and the reverse, so L now
    // acts on columns and M on rows. The exchanges are undone last first, and the minus sign
    // cancels the negation made on the way in.
    if (L(k) > k)
      for (int r = 1; r <= n; ++r) {
        const float t = A(r, k);
        A(r, k) = -A(r, L(k));
        A(r, L(k)) = t;
      }
    if (M(k) > k)
      for (int c = 1; c <= n; ++c) {
        const float t = A(k, c);
        A(k, c) = -A(M(k), c);
        A(M(k), c) = t;
      }
  }
}

void ROTMATZ(float angle, Mat3& r) {
  CLEAR(r);
  const float c = std::cos(angle), s = std::sin(angle);
  el(r, 1, 1) = c;
  el(r, 1, 2) = -s;
  el(r, 2, 1) = s;
  el(r, 2, 2) = c;
  el(r, 3, 3) = 1.0f;
}

void VNORM(Vec3& v) {
  const float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // A zero vector is left as it is and nothing tells the caller, unlike VUNIT3, which returns
  // status -1.
  if (s <= 0.0f) return;
  const float len = std::sqrt(s);
  for (float& x : v) x /= len;
}

void VUNIT3(const Vec3& a, Vec3& b, int& status) {
  status = -1;
  const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (len == 0.0f) return;
  for (int i = 0; i < 3; ++i) b[static_cast<size_t>(i)] = a[static_cast<size_t>(i)] / len;
  status = 0;
}

void VADD3(Vec3& c, const Vec3& a, const Vec3& b) {
  for (size_t i = 0; i < 3; ++i) c[i] = a[i] + b[i];
}
void VSUB3(Vec3& c, const Vec3& a, const Vec3& b) {
  for (size_t i = 0; i < 3; ++i) c[i] = a[i] - b[i];
}
void VSCAL3(Vec3& c, const Vec3& a, float s) {
  for (size_t i = 0; i < 3; ++i) c[i] = s * a[i];
}
void VSUB2(const Vec2& a, const Vec2& b, Vec2& c) {
  for (size_t i = 0; i < 2; ++i) c[i] = a[i] - b[i];
}
// The absolute value makes this the area of the parallelogram, so swapping a and b gives the same
// result.
void CROSS2(const Vec2& a, const Vec2& b, float& c) { c = std::fabs(a[0] * b[1] - b[0] * a[1]); }

bool solve_normal(std::span<const double> n, std::span<const double> b, int npar, int ld,
                  std::span<double> shift) {
  constexpr int kMax = 16;
  if (npar < 1 || npar > kMax) return false;
  std::array<double, kMax> scale{};
  for (int k = 0; k < npar; ++k) {
    const double dk = n[static_cast<size_t>(k * ld + k)];
    // Written as a negated test so that a NaN diagonal is refused too.
    if (!(dk > 0)) return false;
    scale[static_cast<size_t>(k)] = 1.0 / std::sqrt(dk);
  }
  std::array<float, kMax * kMax> a{};
  // The source is row-major with stride ld, the copy column-major with stride npar, so only the
  // leading npar x npar block is used.
  for (int k = 0; k < npar; ++k)
    for (int l = 0; l < npar; ++l)
      a[static_cast<size_t>(k + npar * l)] = static_cast<float>(
          n[static_cast<size_t>(k * ld + l)] * scale[static_cast<size_t>(k)] * scale[static_cast<size_t>(l)]);
  std::array<int, kMax> lw{}, mw{};
  float det = 0.0f;
  MINVN(std::span<float>(a.data(), static_cast<size_t>(npar * npar)), npar, det, lw, mw);
  if (det == 0.0f || !std::isfinite(det)) return false;
  std::array<double, kMax> out{};
  for (int k = 0; k < npar; ++k) {
    // The inverse belongs to the scaled matrix, so the scale enters twice, on b and on the result.
    // With N = diag(4, 1e8) and b = (8, 1e8) the scales are 0.5 and 1e-4, giving 8 * 0.5 * 0.5 = 2
    // and 1e8 * 1e-4 * 1e-4 = 1.
    double t = 0;
    for (int l = 0; l < npar; ++l)
      t += a[static_cast<size_t>(k + npar * l)] * scale[static_cast<size_t>(l)] * b[static_cast<size_t>(l)];
    out[static_cast<size_t>(k)] = t * scale[static_cast<size_t>(k)];
    if (!std::isfinite(out[static_cast<size_t>(k)])) return false;
  }
  std::copy(out.begin(), out.begin() + npar, shift.begin());
  return true;
}

}  // namespace rav::geometry
