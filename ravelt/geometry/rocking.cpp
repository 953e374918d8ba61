/*
 * Treats the rocking curve as a Gaussian cut off at kRockSpan standard deviations and rescaled so
 * that the part inside counts as the whole. rocking_fraction turns a position across that span
 * into the share recorded, and rocking_position goes back through the normal quantile; both rest
 * on the same two constants, which keeps them inverse to each other. rocking_sigma stands apart
 * and gives the curve's width.
 */
#include "rocking.hpp"

#include <algorithm>
#include <cmath>

namespace rav::geometry {

namespace {

constexpr double kSqrt1_2 = 0.70710678118654752440;

// erfc keeps its relative accuracy far out in the lower tail, where 1 + erf would cancel.
double normal_cdf(double x) { return 0.5 * std::erfc(-x * kSqrt1_2); }

// The normal quantile (P. J. Acklam's rational approximation, relative
// error below 1.2e-9), 0 < p < 1.
double normal_quantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                 -2.759285104469687e+02, 1.383577518672690e+02,
                                 -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                 -1.556989798598866e+02, 6.680131188771972e+01,
                                 -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                 -2.400758277161838e+00, -2.549732539343734e+00,
                                 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                 2.445134137142996e+00, 3.754408661907416e+00};
  // Below lo, and above 1 - lo by symmetry with the sign turned, the fit is in sqrt(-2 ln p); p
  // must be strictly inside (0, 1) for the logarithm.
  constexpr double lo = 0.02425;
  if (p < lo) {
    const double q = std::sqrt(-2.0 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  if (p > 1.0 - lo) {
    const double q = std::sqrt(-2.0 * std::log(1.0 - p));
    return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  // The central fit is odd in q, so p = 0.5 gives exactly 0.
  const double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

// The curve's tail beyond -kRockSpan and the part within [-R, R].
const double kTail = normal_cdf(-kRockSpan);
// Must stay below kTail, since these constants are initialised in order of definition; about
// 0.9973.
const double kInside = 1.0 - 2.0 * kTail;

}  // namespace

double rocking_sigma(double dst2, double eta, double dv, double disp, double rlp2) {
  // Goes negative for dst2 above 4, beyond the reach of the Ewald sphere, hence the floor; dst2 =
  // 1 gives 0.75.
  const double c2 = std::max(0.0, dst2 - 0.25 * dst2 * dst2);  // (d* cos theta)^2
  const double w = 0.5 * disp * dst2;
  const double var = ((eta * eta + dv * dv) * c2 + w * w) / kFwhm2PerVar + std::max(0.0, rlp2);
  return std::sqrt(var);
}

double rocking_fraction(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return (normal_cdf(kRockSpan * (2.0 * v - 1.0)) - kTail) / kInside;
}

double rocking_position(double f) {
  f = std::clamp(f, 0.0, 1.0);
  // The ends are returned exactly, free of the approximation's error; f = 0.5 gives p = 0.5, x = 0
  // and position 0.5.
  if (f <= 0.0) return 0.0;
  if (f >= 1.0) return 1.0;
  const double x = normal_quantile(kTail + f * kInside);
  return std::clamp(0.5 * (x / kRockSpan + 1.0), 0.0, 1.0);
}

}  // namespace rav::geometry
