// The blend of a spot's profile fit and its summation by their errors.
#include "ravelt/integrate/fitblend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace rav::integrate;

// The weight of summation from the two errors: the shape error's variance
// (e I)^2 against summation's excess counting variance.
TEST(FitBlend, SummationWeightFollowsTheShapeErrorAgainstTheCountingExcess) {
  struct Case {
    const char* what;
    double fit, sum, var_fit, var_sum, e;
    double lambda;  // expected weight of summation
  };
  const Case cases[] = {
      // I = 1e4, M = (0.01 * 1e4)^2 = 1e4, Delta = 1e4: half each
      {"shape error equals the excess", 1e4, 1.01e4, 2e4, 3e4, 0.01, 0.5},
      {"no shape error: the fit", 1e4, 1.01e4, 2e4, 3e4, 0.0, 0.0},
      // M = 1e6 against Delta = 1e4
      {"large shape error: mostly summation", 1e4, 1.01e4, 2e4, 3e4, 0.1, 1e6 / (1e6 + 1e4)},
      // a weak spot on a strong background: M = 1, Delta = 500
      {"weak spot: mostly the fit", 100, 130, 1500, 2000, 0.01, 1.0 / 501.0},
      // the fit's counting variance above summation's: Delta floored at 1 % of var_sum
      {"fit variance above summation's", 1e4, 1.0e4, 3e4, 2e4, 0.01, 1e4 / (1e4 + 200)},
      {"negative fit: the fit", -50, 20, 1000, 1200, 0.05, 0.0},
      // a weak spot 4.9 sigmas of the difference off: still the blend (here the fit)
      {"weak spot far off within the guard", 0, 4.9 * std::sqrt(1000.0), 1000, 2000, 0.0, 0.0},
      // fits the standard profile did not hold (a strong part near the spindle,
      // measured on rendered images): below zero, or a tenth of the sum, far
      // beyond the difference's error: summation
      {"strong part fitted below zero", -13923.2, 44481.2, 450003.7, 5700253.3, 0.0125, 1.0},
      {"strong part fitted at a tenth", 1430.9, 12724.8, 151668.5, 475903.9, 0.0125, 1.0},
      {"weak spot beyond the guard", 0, 5.3 * std::sqrt(1000.0), 1000, 2000, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const FitSumBlend b = blend_fit_sum(c.fit, c.sum, c.var_fit, c.var_sum, c.e);
    EXPECT_NEAR(b.lambda, c.lambda, 1e-12) << c.what;
    EXPECT_NEAR(b.intensity, c.fit + c.lambda * (c.sum - c.fit), 1e-9 * std::fabs(c.fit) + 1e-12) << c.what;
    const double delta = std::max(c.var_sum - c.var_fit, 0.01 * c.var_sum);
    EXPECT_NEAR(b.variance, c.var_fit + c.lambda * delta, 1e-9 * c.var_sum) << c.what;
  }
  // the weight grows with the shape error and with the intensity
  double last = -1;
  for (double e : {0.0, 0.001, 0.003, 0.01, 0.03, 0.1}) {
    const double l = blend_fit_sum(1e4, 1e4, 2e4, 3e4, e).lambda;
    EXPECT_GT(l, last) << e;
    last = l;
  }
  EXPECT_LT(blend_fit_sum(1e2, 1e2, 1e3, 2e3, 0.01).lambda, blend_fit_sum(1e5, 1e5, 1.01e5, 1.02e5, 0.01).lambda);
}

// On draws with known errors (the fit's counting noise, summation's excess
// noise independent of it, a shape error of the fit) the blend has the
// variance it states, less than either estimate's and less than any other
// mixture's.
TEST(FitBlend, LeastVarianceMixtureOnKnownErrors) {
  const double I = 2e4, var_fit = 2.2e4, var_sum = 2.6e4, e = 0.004;  // lambda 0.62
  const double M = e * e * I * I, delta = var_sum - var_fit;
  std::mt19937_64 rng(38);
  std::normal_distribution<double> n01(0.0, 1.0);
  const int N = 400000;
  // squared errors of mixtures with summation weight lam + k * 0.15
  double s2[5] = {0, 0, 0, 0, 0}, sfit = 0, ssum = 0, sblend = 0, lambda = 0;
  for (int i = 0; i < N; ++i) {
    const double np = std::sqrt(var_fit) * n01(rng);
    const double fit = I + np + std::sqrt(M) * n01(rng);
    const double sum = I + np + std::sqrt(delta) * n01(rng);
    const FitSumBlend b = blend_fit_sum(fit, sum, var_fit, var_sum, e);
    lambda = b.lambda;
    sblend += (b.intensity - I) * (b.intensity - I);
    sfit += (fit - I) * (fit - I);
    ssum += (sum - I) * (sum - I);
    for (int k = -2; k <= 2; ++k) {
      const double l = M / (M + delta) + 0.15 * k, x = fit + l * (sum - fit) - I;
      s2[k + 2] += x * x;
    }
  }
  const double vblend = sblend / N;
  const double expected = blend_fit_sum(I, I, var_fit, var_sum, e).variance;
  EXPECT_NEAR(vblend / expected, 1.0, 0.01);
  EXPECT_NEAR(expected, var_fit + M * delta / (M + delta), 1e-6 * expected);
  EXPECT_LT(vblend, 0.9 * sfit / N);
  EXPECT_LT(vblend, 0.95 * ssum / N);
  EXPECT_GT(lambda, 0.1);  // a real mixture, not an end point
  EXPECT_LT(lambda, 0.9);
  for (int k : {0, 1, 3, 4}) EXPECT_GT(s2[k], s2[2]) << k;
}
