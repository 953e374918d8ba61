// The whole of a partial estimated from its parts at once, weighed by their
// calculated fractions (partjoint.hpp).
#include "ravelt/integrate/partjoint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

using namespace rav::integrate;

namespace {

JointParts run(const std::vector<PartObs>& obs, double frac_err, std::vector<PartShare>& share) {
  share.assign(obs.size(), PartShare{});
  return joint_parts(obs, frac_err, share);
}

double share_sum(const std::vector<PartShare>& s) {
  return std::accumulate(s.begin(), s.end(), 0.0, [](double a, const PartShare& p) { return a + p.z; });
}

double share_var(const std::vector<PartShare>& s) {
  return std::accumulate(s.begin(), s.end(), 0.0, [](double a, const PartShare& p) { return a + p.sd * p.sd; });
}

}  // namespace

// Known answers: the weighted estimate of the whole, its variance, and the
// parts' shares summing to it.
TEST(PartJoint, KnownWeightsAndShares) {
  std::vector<PartShare> share;
  // equal noise, fractions 0.2 / 0.8 (given as 0.1 / 0.4: normalised):
  // J = (0.2 * 30 + 0.8 * 70) / 0.68, var J = 100 / 0.68
  {
    const JointParts j = run({{30, 100, 0.1}, {70, 100, 0.4}}, 0.0, share);
    ASSERT_TRUE(j.ok);
    EXPECT_NEAR(j.joint, 62.0 / 0.68, 1e-9);
    EXPECT_NEAR(j.total, j.joint, 1e-9);  // no fraction error: the joint estimate alone
    EXPECT_NEAR(j.var, 100 / 0.68, 1e-9);
    // each part keeps its deviation from its share of the plain sum 100
    EXPECT_NEAR(share[0].z, 30 + 0.2 * (j.total - 100), 1e-9);
    EXPECT_NEAR(share[1].z, 70 + 0.8 * (j.total - 100), 1e-9);
    EXPECT_NEAR(share[0].sd * share[0].sd, 100 * j.var / 200, 1e-9);
    EXPECT_NEAR(share_var(share), j.var, 1e-9);
  }
  // two equal halves: J is the plain sum, and the fractions' error changes
  // nothing (their sum held at 1 leaves J without an error)
  {
    const JointParts j = run({{40, 60, 0.5}, {60, 60, 0.5}}, 0.05, share);
    ASSERT_TRUE(j.ok);
    EXPECT_NEAR(j.total, 100.0, 1e-9);
    EXPECT_NEAR(j.var, 120.0, 1e-9);
    EXPECT_NEAR(j.lambda, 0.0, 1e-12);
    EXPECT_NEAR(share[0].z, 40.0, 1e-9);
  }
  // a strong set with an error in its fractions: mostly the plain sum
  {
    const JointParts j = run({{2000, 2500, 0.1}, {18000, 19000, 0.9}}, 0.02, share);
    ASSERT_TRUE(j.ok);
    EXPECT_GT(j.lambda, 0.6);
    EXPECT_NEAR(share_sum(share), j.total, 1e-6 * j.total);
    EXPECT_NEAR(share_var(share), j.var, 1e-6 * j.var);
    // the shares keep the parts' own values for the most part
    EXPECT_NEAR(share[0].z, 2000, 0.35 * 2000);
  }
  // a weak set: the whole from the fractions, a tail part carrying its share
  {
    const JointParts j = run({{25, 900, 0.02}, {30, 900, 0.96}, {-20, 900, 0.02}}, 0.02, share);
    ASSERT_TRUE(j.ok);
    EXPECT_LT(j.lambda, 1e-3);
    EXPECT_NEAR(share_sum(share), j.total, 1e-9);
    EXPECT_NEAR(j.total, j.joint, 0.01);
    EXPECT_NEAR(share[0].z - 0.02 * j.total, 25 - 0.02 * 35, 1e-9);
    EXPECT_NEAR(share[2].z - 0.02 * j.total, -20 - 0.02 * 35, 1e-9);
    EXPECT_LT(j.var, 0.4 * 2700);  // far below the plain sum's 2700
    EXPECT_NEAR(share_var(share), j.var, 1e-9);
  }
  // no estimate: one part, a variance of 0, fractions of 0, a negative fraction
  EXPECT_FALSE(run({{10, 10, 1.0}}, 0.02, share).ok);
  EXPECT_FALSE(run({{10, 0, 0.5}, {10, 10, 0.5}}, 0.02, share).ok);
  EXPECT_FALSE(run({{10, 10, 0.0}, {10, 10, 0.0}}, 0.02, share).ok);
  EXPECT_FALSE(run({{10, 10, -0.1}, {10, 10, 1.1}}, 0.02, share).ok);
  EXPECT_FALSE(run({{NAN, 10, 0.5}, {10, 10, 0.5}}, 0.02, share).ok);
}

// On simulated sets (a reflection shared by a Gaussian rocking curve among
// three images, each part with a background's counting noise, the
// calculated fractions in error by 0.02 with their sum 1): the estimate is
// unbiased, has the variance it states, and beats the plain sum of the
// parts for weak reflections while staying as good as it for strong ones.
TEST(PartJoint, SimulatedSetsUnbiasedWithTheStatedVariance) {
  std::mt19937_64 rng(46);
  std::normal_distribution<double> n01(0.0, 1.0);
  const double true_f[3] = {0.03, 0.9, 0.07};
  for (double I : {30.0, 300.0, 30000.0}) {
    const double bgvar = 900;  // each part's background noise
    double s_sum = 0, s_joint = 0, bias = 0, stated = 0, z2 = 0;
    const int N = 40000;
    for (int t = 0; t < N; ++t) {
      // the calculated fractions: the true ones with errors summing to 0
      double d[3] = {0.02 * n01(rng), 0.02 * n01(rng), 0};
      d[2] = -d[0] - d[1];
      std::vector<PartObs> obs(3);
      double S = 0;
      for (int i = 0; i < 3; ++i) {
        const double mean = I * true_f[i];
        const double v = bgvar + std::max(mean, 0.0);
        const double y = mean + std::sqrt(v) * n01(rng);
        obs[static_cast<std::size_t>(i)] = {y, v, std::max(1e-4, true_f[i] + d[i])};
        S += y;
      }
      std::vector<PartShare> share;
      const JointParts j = run(obs, 0.02, share);
      ASSERT_TRUE(j.ok);
      s_sum += (S - I) * (S - I);
      s_joint += (j.total - I) * (j.total - I);
      bias += j.total - I;
      stated += j.var;
      z2 += (j.total - I) * (j.total - I) / j.var;
    }
    const double var_sum = s_sum / N, var_joint = s_joint / N;
    EXPECT_NEAR(bias / N, 0.0, 4 * std::sqrt(var_joint / N) + 1e-3 * I) << I;
    EXPECT_NEAR(z2 / N, 1.0, 0.05) << I;  // the stated variance describes the error
    if (I < 1000) EXPECT_LT(var_joint, 0.5 * var_sum) << I;
    else EXPECT_LT(var_joint, 1.02 * var_sum) << I;
    (void)stated;
  }
}

// Sets whose parts state variances from their own counts (as measured
// parts do): with the parts' background variance and their variance per
// count given, the whole is weighed by the counting variance at each part's
// share and stays unbiased however wrong the fractions; and the scatter of
// strong sets about their shares gives the fractions' error back.
TEST(PartJoint, CountingWeightsAndTheFractionsErrorFromTheSets) {
  std::mt19937_64 rng(4646);
  std::normal_distribution<double> n01(0.0, 1.0);
  const double true_f[3] = {0.05, 0.85, 0.10}, frac_sd = 0.03;
  FractionScatter scatter;
  for (double I : {300.0, 3e4}) {
    double bias_model = 0, bias_own = 0;
    const int N = 20000;
    for (int t = 0; t < N; ++t) {
      // errors of sd frac_sd each, less their mean (the fractions sum to 1)
      double d[3] = {frac_sd * n01(rng), frac_sd * n01(rng), frac_sd * n01(rng)};
      const double mean_d = (d[0] + d[1] + d[2]) / 3;
      for (double& x : d) x -= mean_d;
      std::vector<PartObs> model(3), own(3);
      for (int i = 0; i < 3; ++i) {
        const double mean = I * true_f[i], bgvar = 400;
        const double y = mean + std::sqrt(bgvar + mean + 9e-4 * mean * mean) * n01(rng);
        const double f = std::max(1e-3, true_f[i] + d[i]);
        // from the part's own counts, with a detector error of 3 %
        const double v = bgvar + std::max(y, 0.0) + 9e-4 * y * y;
        own[static_cast<std::size_t>(i)] = {y, v, f};
        model[static_cast<std::size_t>(i)] = {y, v, f, bgvar, 1.0};
      }
      std::vector<PartShare> share;
      bias_model += run(model, 0.02, share).total - I;
      bias_own += run(own, 0.02, share).total - I;
      scatter.add(model);
    }
    EXPECT_LT(std::fabs(bias_model / N), 0.005 * I) << I << " own " << bias_own / N;
    if (I > 1e4) {
      EXPECT_GT(std::fabs(bias_own / N), 3 * std::fabs(bias_model / N)) << "weights from the parts' own values pull the whole";
    }
  }
  EXPECT_NEAR(scatter.sd(0.0), frac_sd, 0.004);
  EXPECT_DOUBLE_EQ(FractionScatter{}.sd(0.02), 0.02);  // nothing seen: the floor
}
