#include "refix_small.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace rav::autoindex {

namespace {

inline float& at(M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }
inline float at(const M3& m, int i, int j) { return m[static_cast<size_t>(i + 3 * j)]; }

// The quicksort of qsort2 / qsort2h over `less` (an explicit stack of 32
// pending ranges; the larger part is pushed, so log2(n) suffice).
template <class Rec, class Less>
void quicksort(int n, Rec* rec, float* keys, Less less) {
  if (n < 2) return;
  // The larger part is pushed and the smaller handled first, so at most
  // log2(n) < 32 ranges are ever pending; the guards below never refuse.
  std::array<std::pair<int, int>, 32> stack{};
  int top = 0;
  stack[static_cast<size_t>(top++)] = {0, n - 1};
  while (top > 0) {
    auto [L, R] = stack[static_cast<size_t>(--top)];
    while (L < R) {
      int i = L, j = R;
      const float pivot = keys[(L + R) / 2];
      for (;;) {
        while (less(keys[i], pivot)) {
          if (++i > R) {
            i = R;
            break;
          }
        }
        while (less(pivot, keys[j])) {
          if (--j < L) {
            j = L;
            break;
          }
        }
        if (j < i) break;
        std::swap(keys[i], keys[j]);
        for (int c = 0; c < 3; ++c) std::swap(rec[3 * i + c], rec[3 * j + c]);
        ++i;
        --j;
        if (j < i) break;
      }
      if (j - L < R - i) {
        if (i < R && top < 32) stack[static_cast<size_t>(top++)] = {i, R};
        R = j;
      } else {
        if (L < j && top < 32) stack[static_cast<size_t>(top++)] = {L, j};
        L = i;
      }
    }
  }
}

}  // namespace

int CENCHK(int code, int h, int k, int l) {
  switch (code) {
    case 1:
      return (h + k) % 2;
    case 2:
      return (h + l) % 2;
    case 3:
      return (k + l) % 2;
    case 4:
      return (h + k + l) % 2;
    case 5:
      return (k + l - h) % 3;
    case 6:
      return (h + k) % 2 != 0 ? (h + k) % 2 : (h + l) % 2;
    default:
      return 0;
  }
}

void INVDET3(const M3& a, M3& ai, float& det) {
  // row i of the adjugate: column i+1 x column i+2 (cyclic)
  M3 adj{};
  for (int i = 0; i < 3; ++i) {
    const int p = (i + 1) % 3, q = (i + 2) % 3;
    const double c0 = double(at(a, 1, p)) * at(a, 2, q) - double(at(a, 2, p)) * at(a, 1, q);
    const double c1 = double(at(a, 2, p)) * at(a, 0, q) - double(at(a, 0, p)) * at(a, 2, q);
    const double c2 = double(at(a, 0, p)) * at(a, 1, q) - double(at(a, 1, p)) * at(a, 0, q);
    at(adj, i, 0) = static_cast<float>(c0);
    at(adj, i, 1) = static_cast<float>(c1);
    at(adj, i, 2) = static_cast<float>(c2);
  }
  const double d = double(at(a, 0, 0)) * at(adj, 0, 0) + double(at(a, 0, 1)) * at(adj, 1, 0) +
                   double(at(a, 0, 2)) * at(adj, 2, 0);
  det = static_cast<float>(d);
  ai = adj;
  if (d != 0.0)
    for (float& v : ai) v = static_cast<float>(v / d);
}

void REDZEL(int code, const M3& basis, M3& red, int& ier) {
  ier = -1;
  std::array<float, MAXREDCAND> len2{};
  std::array<std::int16_t, 3 * MAXREDCAND> hkl{};
  M3 cur = basis;  // pass 1: vectors as columns
  M3 next{};
  for (int pass = 1; pass <= 2; ++pass) {
    const int nc = pass == 1 ? NCENPT[static_cast<size_t>(code >= 0 && code <= 6 ? code : 0)] : 1;
    // step 2: the candidates h b1 + k b2 + l b3 (pass 2: over the rows)
    int n = 0;
    for (int h = 0; h <= 5; ++h)
      for (int k = -5; k <= 5; ++k)
        for (int l = -5; l <= 5; ++l) {
          if ((h == 0 && k < 0) || (h == 0 && k == 0 && l <= 0)) continue;
          if (pass == 1 && CENCHK(code, h, k, l) != 0) continue;
          double v2 = 0;
          for (int c = 0; c < 3; ++c) {
            const double v = pass == 1 ? h * at(cur, c, 0) + k * at(cur, c, 1) + l * at(cur, c, 2)
                                       : h * at(cur, 0, c) + k * at(cur, 1, c) + l * at(cur, 2, c);
            v2 += v * v;
          }
          int slot = n;
          if (n == MAXREDCAND) {
            if (!(v2 < len2[MAXREDCAND - 1])) continue;
            slot = MAXREDCAND - 1;
          } else {
            ++n;
          }
          len2[static_cast<size_t>(slot)] = static_cast<float>(v2);
          hkl[static_cast<size_t>(3 * slot)] = static_cast<std::int16_t>(h);
          hkl[static_cast<size_t>(3 * slot + 1)] = static_cast<std::int16_t>(k);
          hkl[static_cast<size_t>(3 * slot + 2)] = static_cast<std::int16_t>(l);
        }
    // step 3
    qsort2h(n, hkl.data(), len2.data());
    // step 4: the first triple of determinant NC in list order
    int t[3] = {-1, -1, -1};
    auto idx = [&](int e, int c) { return int(hkl[static_cast<size_t>(3 * e + c)]); };
    for (int i1 = 0; i1 < n - 2 && t[0] < 0; ++i1)
      for (int i2 = i1 + 1; i2 < n - 1 && t[0] < 0; ++i2) {
        const int c0 = idx(i1, 1) * idx(i2, 2) - idx(i1, 2) * idx(i2, 1);
        const int c1 = idx(i1, 2) * idx(i2, 0) - idx(i1, 0) * idx(i2, 2);
        const int c2 = idx(i1, 0) * idx(i2, 1) - idx(i1, 1) * idx(i2, 0);
        if (c0 == 0 && c1 == 0 && c2 == 0) continue;
        for (int i3 = i2 + 1; i3 < n; ++i3)
          if (std::abs(c0 * idx(i3, 0) + c1 * idx(i3, 1) + c2 * idx(i3, 2)) == nc) {
            t[0] = i1;
            t[1] = i2;
            t[2] = i3;
            break;
          }
      }
    // No triple of the required determinant: the basis is degenerate (its
    // vectors do not span the lattice they were said to). Reported as -2 so
    // that the caller can name it; a failed autoindexing must not end an
    // interactive session.
    if (t[0] < 0) {
      ier = -2;
      return;
    }
    // step 5: the new basis (pass 1 columns, pass 2 rows)
    M3 nb{};
    for (int e = 0; e < 3; ++e) {
      const int h = idx(t[e], 0), k = idx(t[e], 1), l = idx(t[e], 2);
      for (int c = 0; c < 3; ++c) {
        const float v = pass == 1 ? h * at(cur, c, 0) + k * at(cur, c, 1) + l * at(cur, c, 2)
                                  : h * at(cur, 0, c) + k * at(cur, 1, c) + l * at(cur, 2, c);
        if (pass == 1)
          at(nb, c, e) = v;
        else
          at(nb, e, c) = v;
      }
    }
    float det = 0;
    INVDET3(nb, next, det);
    if (pass == 1) {
      if (det == 0.0f) return;
      cur = next;  // its rows span the direct lattice
      continue;
    }
    // step 7
    if (det == 0.0f) return;
    red = nb;
    if (det < 0)
      for (float& v : red) v = -v;
    ier = 0;
  }
}

void qsort2(int n, float* records, float* keys) {
  quicksort(n, records, keys, [](float a, float b) { return a > b; });
}

void qsort2h(int n, std::int16_t* records, float* keys) {
  quicksort(n, records, keys, [](float a, float b) { return a < b; });
}

void INTSCORE(int maxidx, float tol, const float* x, int* n, float& g) {
  double G = 0;
  for (int c = 0; c < 3; ++c) {
    // Far beyond any index (or not a number) the score is 0 whatever the
    // integer: held at 1e6 so that the rounding cannot overflow.
    const float xc = std::fabs(x[c]) <= 1e6f ? x[c] : std::copysign(1e6f, x[c]);
    n[c] = static_cast<int>(std::lround(xc));
    const double a = std::abs(xc - n[c]) - tol;
    if (a > 0) G += (a / tol) * (a / tol);
    const int d = std::abs(n[c]) - maxidx;
    if (d > 0) G += double(d) * d;
  }
  if (G == 0)
    g = 1.0f;
  else
    g = G > 6.9 ? 0.0f : static_cast<float>(std::exp(-2 * G));
}

void DETMAT(float pixel, float dist, const M3& frame, M3& m) {
  for (int c = 0; c < 3; ++c) {
    at(m, c, 0) = pixel * at(frame, c, 0);
    at(m, c, 1) = pixel * at(frame, c, 1);
    at(m, c, 2) = dist * at(frame, c, 2);
  }
}

void CROSSROW(const M3& m, float* v1, float* v2, float* v3, float p, float q) {
  auto cross_rows = [&](int r1, int r2, float* v) {
    v[0] = (at(m, r1, 1) * at(m, r2, 2) - at(m, r1, 2) * at(m, r2, 1)) * q * p;
    v[1] = (at(m, r1, 2) * at(m, r2, 0) - at(m, r1, 0) * at(m, r2, 2)) * q * p;
    v[2] = (at(m, r1, 0) * at(m, r2, 1) - at(m, r1, 1) * at(m, r2, 0)) * q * p;
  };
  cross_rows(1, 2, v1);
  cross_rows(2, 0, v2);
  cross_rows(0, 1, v3);
}

}  // namespace rav::autoindex
