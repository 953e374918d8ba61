// The intensity of a spot from its profile fit and its summation, weighed by
// their errors.
//
// The fit's error is its counting noise (variance var_fit) plus the error of
// the standard profile's shape, a fraction e of the intensity (variance
// M = (e I)^2); summation has no shape error but more counting noise
// (var_sum > var_fit: it takes the background under the peak as it comes).
// For a fit that is efficient under a correct profile, sum - fit is
// uncorrelated with the fit's counting noise, so
//   I = fit + lambda (sum - fit),  lambda = M / (M + Delta),
//   Delta = var_sum - var_fit,
// has the least variance of any such mixture: var_fit + lambda Delta. Weak
// spots (the background's noise dominating) keep their fit, strong spots
// (the shape error dominating) go over to summation smoothly. A fit far
// outside what the two errors allow gives way to summation altogether.
//
// How to use:
//   const FitSumBlend b = blend_fit_sum(fit, sum, var_fit, var_sum, e);
//   intensity = b.intensity;  variance = b.variance;  // b.lambda the weight of summation
#pragma once

#include <algorithm>
#include <cmath>

namespace rav::integrate {

struct FitSumBlend {
  double intensity = 0;
  double variance = 0;  // counting and shape variance of the blended intensity
  double lambda = 0;    // weight of the summation intensity, 0 ... 1
};

// Delta is taken as at least kMinExcess of var_sum: summation never has less
// noise than an efficient fit, though the counting variance a fit states
// from its weights can come out at or above summation's.
inline constexpr double kMinExcess = 0.01;

// A fit further from the sum than kFitSumSds times the error of their
// difference (Delta, and a shape error of kFitSumShare of the larger of the
// two) is not a measure of the spot: the standard profile does not hold it
// (a strong part near the spindle fitted at a tenth of its sum, or below
// zero, where the shape error scaled by a fit gone negative left the fit its
// whole weight). Summation is taken (lambda 1).
inline constexpr double kFitSumSds = 5.0;
inline constexpr double kFitSumShare = 0.05;

inline FitSumBlend blend_fit_sum(double fit, double sum, double var_fit, double var_sum, double shape_err) {
  FitSumBlend b;
  const double delta = std::max(var_sum - var_fit, kMinExcess * std::max(var_sum, 0.0));
  const double scaled = shape_err * std::max(fit, 0.0);
  const double m = scaled * scaled;
  b.lambda = m + delta > 0 ? m / (m + delta) : 0.0;
  const double share = kFitSumShare * std::max({std::fabs(fit), std::fabs(sum)});
  const double diff = sum - fit;
  if (diff * diff > kFitSumSds * kFitSumSds * (delta + share * share)) b.lambda = 1.0;
  b.intensity = fit + b.lambda * (sum - fit);
  b.variance = std::max(var_fit, 0.0) + b.lambda * delta;
  return b;
}

}  // namespace rav::integrate
