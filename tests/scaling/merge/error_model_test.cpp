// The error model against mates of known scatter: the factor it fits at each
// intensity is the ratio of the true errors to the given sigmas, and the
// mates' normalised deviations then spread by 1 in every bin.
#include "error_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace kyp::scaling;

// Reflections of mean intensity 10 to 10^5, each measured 2 to 5 times. The
// given sigma is sqrt(I + (0.05 I)^2) (a 5 % term as an integration
// program's own error model might claim); the data scatter by sqrt(I +
// (0.01 I)^2): f is about 1 for weak reflections and about 0.2 for strong.
MateData mates(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  MateData d;
  for (int r = 0; r < 6000; ++r) {
    const double I = std::pow(10.0, 1 + 4 * u(rng));
    const double given = std::sqrt(I + 0.0025 * I * I), real = std::sqrt(I + 1e-4 * I * I);
    d.begin_reflection();
    const int n = 2 + int(u(rng) * 4);
    for (int j = 0; j < n; ++j) {
      d.intensity.push_back(float(I + real * gauss(rng)));
      d.variance.push_back(float(given * given));
    }
    d.end_reflection();
  }
  return d;
}

TEST(ErrorModel, FollowsTheScatterOfTheMates) {
  const MateData d = mates(5);
  const ErrorModel m = fit_error_model(d);
  ASSERT_TRUE(m.on);
  for (double I : {30.0, 300.0, 3000.0, 30000.0}) {
    const double want = std::sqrt((I + 1e-4 * I * I) / (I + 0.0025 * I * I));
    EXPECT_NEAR(m.factor_at(I), want, 0.08 * want) << I;
  }
  for (const DeviationBin& b : mate_deviations(d, m, 10)) EXPECT_NEAR(b.sd, 1.0, 0.05) << b.mean_lo;
  for (const DeviationBin& b : mate_deviations(d, ErrorModel{}, 10))
    EXPECT_LT(b.sd, 1.0) << b.mean_lo;
  // the factor never goes below its floor, nor the model on with too few mates
  EXPECT_GE(m.factor_at(1e9), ERROR_MODEL_MIN_FACTOR);
  MateData few;
  few.begin_reflection();
  for (float x : {10.0f, 12.0f}) few.intensity.push_back(x), few.variance.push_back(4);
  few.end_reflection();
  EXPECT_FALSE(fit_error_model(few).on);
}

// Strong reflections measured twice, whose given sigma carries a 5 % term
// while they scatter by their counts alone: at 10^5 the factor is about
// 0.063, below a tenth, and the model follows it there (their deviations
// spread by 1 in the strongest bin too); the weights of the refinement take
// it no lower than ERROR_MODEL_MIN_WEIGHT_FACTOR.
TEST(ErrorModel, FollowsStrongPairsBelowATenth) {
  std::mt19937 rng(11);
  std::normal_distribution<double> gauss(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  MateData d;
  for (int r = 0; r < 4000; ++r) {
    const double I = std::pow(10.0, 3 + 2 * u(rng));
    const double given = std::sqrt(I + 0.0025 * I * I), real = std::sqrt(I);
    d.begin_reflection();
    for (int j = 0; j < 2; ++j) {
      d.intensity.push_back(float(I + real * gauss(rng)));
      d.variance.push_back(float(given * given));
    }
    d.end_reflection();
  }
  const ErrorModel m = fit_error_model(d);
  ASSERT_TRUE(m.on);
  for (double I : {1e4, 8e4}) {
    const double want = std::sqrt(I / (I + 0.0025 * I * I));
    EXPECT_NEAR(m.factor_at(I), want, 0.1 * want) << I;
  }
  EXPECT_LT(m.factor_at(8e4), 0.1);
  for (const DeviationBin& b : mate_deviations(d, m, 10)) EXPECT_NEAR(b.sd, 1.0, 0.08) << b.mean_lo;
  const double var = 2.5e7, f = m.factor_at(8e4);
  EXPECT_NEAR(m.variance(var, 8e4), f * f * var, 1e-6 * var);
  EXPECT_NEAR(m.weight_variance(var, 8e4),
              ERROR_MODEL_MIN_WEIGHT_FACTOR * ERROR_MODEL_MIN_WEIGHT_FACTOR * var, 1e-6 * var);
  EXPECT_NEAR(m.weight_variance(var, 1e3), m.variance(var, 1e3), 1e-6 * var);
  EXPECT_EQ(ErrorModel{}.weight_variance(var, 8e4), var);  // off: as given
}

// The free sets are judged in an inner and an outer half split at the
// median resolution. Each reflection here is a pair I -+ x of variance 1:
// its two normalised deviations are both 2x^2, so each half's mean squared
// deviation is known.
TEST(ErrorModel, MatesSplitAtTheMedianResolution) {
  MateData d;
  const double res[] = {5, 2, 4, 1, 3}, x[] = {1, 0.5, 2, 1.5, 1};
  for (int r = 0; r < 5; ++r) {
    d.begin_reflection();
    for (double s : {-1.0, 1.0}) d.intensity.push_back(float(100 + s * x[r])), d.variance.push_back(1);
    d.end_reflection();
    d.resolution.push_back(float(res[r]));
  }
  EXPECT_EQ(median_resolution(d), 3.0);
  const MateData inner = mates_by_resolution(d, 3, false), outer = mates_by_resolution(d, 3, true);
  ASSERT_EQ(inner.reflections(), 2);  // d 5 and 4
  ASSERT_EQ(outer.reflections(), 3);  // d 2, 1 and 3
  EXPECT_NEAR(mate_chi2(inner), (2 * 1.0 + 2 * 4.0) / 2, 1e-4);
  EXPECT_NEAR(mate_chi2(outer), (2 * 0.25 + 2 * 2.25 + 2 * 1.0) / 3, 1e-4);
  EXPECT_NEAR(mate_chi2(d), (2 + 8 + 0.5 + 4.5 + 2) / 5.0, 1e-4);
  // an even count takes the lower middle: both halves hold two
  d.resolution = {5, 2, 4, 1};
  d.start.pop_back();
  d.intensity.resize(8), d.variance.resize(8);
  EXPECT_EQ(median_resolution(d), 2.0);
  EXPECT_EQ(mates_by_resolution(d, 2, true).reflections(), 2);
  // no resolutions recorded: no cut, nothing in either half
  EXPECT_EQ(median_resolution(MateData{}), 0.0);
  EXPECT_EQ(mates_by_resolution(MateData{}, 3, false).reflections(), 0);
}

}  // namespace
