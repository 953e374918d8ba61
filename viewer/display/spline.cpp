/*
 * Fits a cubic to each interval between knots and evaluates the result. spline must fill b, c and
 * d first; seval then needs them with the same n, x and y. The knots must be strictly increasing,
 * because the fit divides by their differences and the lookup is a binary search.
 */
#include "display/spline.hpp"

namespace viewer {

template <typename T>
void spline(int n, const T* x, const T* y, T* b, T* c, T* d) {
  if (n < 2) return;
  if (n < 3) {
    b[0] = (y[1] - y[0]) / (x[1] - x[0]);
    c[0] = d[0] = 0;
    b[1] = b[0];
    c[1] = d[1] = 0;
    return;
  }
  const int nm1 = n - 1;
  // step 1: tridiagonal system (b diagonal, d off-diagonal, c right side)
  d[0] = x[1] - x[0];
  c[1] = (y[1] - y[0]) / d[0];
  for (int i = 1; i < nm1; ++i) {
    d[i] = x[i + 1] - x[i];
    b[i] = 2 * (d[i - 1] + d[i]);
    c[i + 1] = (y[i + 1] - y[i]) / d[i];
    c[i] = c[i + 1] - c[i];
  }
  // step 2: end conditions
  b[0] = -d[0];
  b[nm1] = -d[n - 2];
  c[0] = 0;
  c[nm1] = 0;
  // With three knots both end right sides stay 0, which makes neighbouring second derivatives
  // equal and so yields a parabola.
  if (n > 3) {
    c[0] = c[2] / (x[3] - x[1]) - c[1] / (x[2] - x[0]);
    c[nm1] = c[n - 2] / (x[nm1] - x[n - 3]) - c[n - 3] / (x[n - 2] - x[n - 4]);
    c[0] = c[0] * d[0] * d[0] / (x[3] - x[0]);
    c[nm1] = -c[nm1] * d[n - 2] * d[n - 2] / (x[nm1] - x[n - 4]);
  }
  // step 3: forward elimination
  for (int i = 1; i < n; ++i) {
    const T t = d[i - 1] / b[i - 1];
    b[i] = b[i] - t * d[i - 1];
    c[i] = c[i] - t * c[i - 1];
  }
  // step 4: back substitution
  c[nm1] = c[nm1] / b[nm1];
  for (int i = nm1 - 1; i >= 0; --i) c[i] = (c[i] - d[i] * c[i + 1]) / b[i];
  // step 5: polynomial coefficients
  b[nm1] = (y[nm1] - y[n - 2]) / d[n - 2] + d[n - 2] * (c[n - 2] + 2 * c[nm1]);
  // Ascending order matters: b[i] needs c[i + 1] before it is tripled and d[i] while it is still
  // the interval's width.
  for (int i = 0; i < nm1; ++i) {
    b[i] = (y[i + 1] - y[i]) / d[i] - d[i] * (c[i + 1] + 2 * c[i]);
    d[i] = (c[i + 1] - c[i]) / d[i];
    c[i] = 3 * c[i];
  }
  c[nm1] = 3 * c[nm1];
  // The last knot repeats the last cubic, so evaluation beyond it continues that curve.
  d[nm1] = d[n - 2];
}

template <typename T>
T seval(int n, T u, const T* x, const T* y, const T* b, const T* c, const T* d) {
  int i = 0;
  // Anything below x[1], even left of x[0], uses the first cubic. For knots 0, 1, 2, 3 and u = 2.5
  // the search ends at i = 2, dx = 0.5.
  if (n > 1 && u >= x[1]) {
    int lo = 0, hi = n;  // binary search for x[i] <= u < x[i + 1]
    while (hi > lo + 1) {
      const int k = (lo + hi) / 2;
      if (u < x[k])
        hi = k;
      else
        lo = k;
    }
    i = lo;
  }
  const T dx = u - x[i];
  return y[i] + dx * (b[i] + dx * (c[i] + dx * d[i]));
}

// The template bodies are visible only here, so another type needs its own instantiation line.
template void spline<float>(int, const float*, const float*, float*, float*, float*);
template void spline<double>(int, const double*, const double*, double*, double*, double*);
template float seval<float>(int, float, const float*, const float*, const float*, const float*,
                            const float*);

}  // namespace viewer
