// Singular value decomposition, the cut shift, parameter updates, the
// robust mean and the smoothing fit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "average.hpp"
#include "refine.hpp"
#include "smoothing.hpp"

namespace {

using namespace kyp::scaling;

NormalEquations random_normal_matrix(int n, int rank_drop, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::MatrixXd J(3 * n, n);
  for (int i = 0; i < J.rows(); ++i)
    for (int j = 0; j < n; ++j) J(i, j) = u(rng);
  // exact dependencies: the last parameter has no observations at all,
  // the ones before it repeat the first columns
  J.col(n - 1).setZero();
  for (int d = 1; d < rank_drop; ++d) J.col(n - 1 - d) = J.col(d);
  const Eigen::MatrixXd M = J.transpose() * J;
  NormalEquations ne;
  ne.reset(n);
  for (int i = 0; i < n; ++i) {
    ne.r[i] = float(u(rng));
    for (int j = 0; j < n; ++j) ne.at(i, j) = M(i, j);
  }
  return ne;
}

TEST(Dsvd, RebuildsTheMatrixAndMatchesTheCutSolution) {
  for (int n : {5, 40, 120}) {
    const NormalEquations ne = random_normal_matrix(n, 2, 11u + n);
    std::vector<double> u = ne.M, w, v;
    dsvd(u, n, n, w, v, nullptr);
    Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> U(u.data(), n, n),
        V(v.data(), n, n), M(const_cast<double*>(ne.M.data()), n, n);
    const Eigen::MatrixXd rebuilt = U * Eigen::VectorXd::Map(w.data(), n).asDiagonal() * V.transpose();
    EXPECT_LT((rebuilt - M).cwiseAbs().maxCoeff(), 1e-12 * std::max(1.0, M.cwiseAbs().maxCoeff())) << n;
    for (double x : w) EXPECT_GE(x, 0.0);
    // the cut shift against Eigen's decomposition with the same absolute cut-off
    const Solution sol = solve_normal_equations(ne, 1.0, nullptr);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::VectorXd r(n);
    for (int i = 0; i < n; ++i) r(i) = ne.r[i];
    Eigen::VectorXd utb = svd.matrixU().transpose() * r;
    const Eigen::VectorXd s = svd.singularValues();
    int cut = 0;
    for (int i = 0; i < n; ++i) {
      if (s(i) < 0.01) {
        utb(i) = 0;
        ++cut;
      } else {
        utb(i) /= s(i);
      }
    }
    const Eigen::VectorXd x = svd.matrixV() * utb;
    EXPECT_EQ(sol.n_cut, cut);
    EXPECT_EQ(cut, 2);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(sol.shift[i], x(i), 1e-4 * (1 + std::fabs(x(i)))) << i;
    // the parameter without observations lies wholly in the dropped
    // vectors; an independent one not at all
    EXPECT_EQ(sol.determined[n - 1], 0);
    EXPECT_EQ(sol.determined[2], 1);
  }
}

// M_ii (M^-1)_ii against Eigen's inverse on well-conditioned matrices, and
// the hand value 1 / (1 - r^2) of two parameters correlated by r.
TEST(VarianceInflation, MatchesTheInverse) {
  for (double r : {0.0, 0.5, 0.99}) {
    NormalEquations ne;
    ne.reset(2);
    ne.at(0, 0) = 4, ne.at(1, 1) = 9, ne.at(0, 1) = ne.at(1, 0) = r * 6;
    const auto f = variance_inflation(ne, {0, 1}, nullptr);
    ASSERT_EQ(f.size(), 2u);
    for (double x : f) EXPECT_NEAR(x, 1 / (1 - r * r), 1e-9 / (1 - r * r)) << r;
  }
  NormalEquations ne = random_normal_matrix(12, 0, 5u);
  ne.at(11, 11) = 1;  // the last parameter's own observation (none else has it)
  Eigen::MatrixXd M(12, 12);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) M(i, j) = ne.at(i, j);
  const Eigen::MatrixXd inv = M.inverse();
  const auto f = variance_inflation(ne, {0, 5, 11}, nullptr);
  const int idx[3] = {0, 5, 11};
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(f[k], M(idx[k], idx[k]) * inv(idx[k], idx[k]), 1e-8 * f[k]) << idx[k];
}

TEST(Update, DampingAndConvergence) {
  ScaleJob job;
  job.frames.resize(2);
  job.ref_res.value.assign(2, parameter{});
  job.ref_res.shift.assign(2, parameter{});
  job.ref_res.error.assign(2, parameter{});
  job.aff.par = {0, 1};
  job.frame_groups.par.limits_of_groups = {{0, 0}, {1, 1}};
  job.frame_groups.par.number_of_groups = 2;
  job.ref_res.value[0].scale = 2.0f;
  job.ref_res.value[1].scale = 2.0f;
  job.ref_res.value[0].B = 1.0f;
  sw c;
  c.scale = 1;
  c.B = 1;
  NparLS np;
  Offsets off;
  job.fixed_frames = 0;
  count_parameters(job, c, np, off);
  ASSERT_EQ(np.tot, 4);
  Solution sol;
  sol.shift = {-1.6f, -1.38f, -5.0f, 0.0f};  // -0.8 and -0.69 times the scale; B never damped
  sol.e_svd = {0.1f, 0.1f, 0.1f, 0.1f};
  sol.determined = {1, 1, 1, 1};
  job.log = std::tmpfile();
  update_all_refined_parameters(job, c, np, off, sol);
  EXPECT_FLOAT_EQ(job.ref_res.value[0].scale, 0.6f);
  EXPECT_FLOAT_EQ(job.ref_res.shift[0].scale, -1.6f);
  EXPECT_NEAR(job.ref_res.value[1].scale, 0.62f, 1e-6);
  EXPECT_FLOAT_EQ(job.ref_res.value[0].B, -4.0f);
  job.threshold = 16.0f;
  EXPECT_EQ(end_iteration_loop(job, c), 1);  // |-1.6/0.1| = 16 ... -5/0.1 = 50
  job.threshold = 50.0f;
  EXPECT_EQ(end_iteration_loop(job, c), 0);  // equal to the threshold: converged
  job.aff.par = {-1, -1};                     // fixed frames never hold it back
  job.threshold = 0.0f;
  EXPECT_EQ(end_iteration_loop(job, c), 0);
  std::fclose(job.log);
}

struct MeanCase {
  const char* name;
  std::vector<float> I, sig;
  int rej;
  float c0, c5;
  int flag, used;
  std::vector<int> outliers;
  float mean;
};

TEST(EstimateMean, HandTable) {
  const std::vector<MeanCase> cases = {
      {"100/102/500, C0 3", {100, 102, 500}, {5, 5, 5}, 1, 3, 0, 0, 2, {0, 0, 1}, 101},
      {"pair 100/400, rej 2", {100, 400}, {10, 10}, 2, 3, 3, 2, 0, {1, 1}, 0},
      {"pair 100/400, rej 1", {100, 400}, {10, 10}, 1, 3, 3, 0, 2, {0, 0}, 250},
      {"single", {42}, {2}, 1, 3, 3, 0, 1, {0}, 42},
      // of three, the distance from the median (a mate) carries both errors:
      // 164 below it is within 4 sqrt(38^2 + 43^2), and 3.5 sigma from the
      // other two it stays; 4.2 sigma from them it goes
      {"93/257/269, C0 4", {93, 257, 269}, {38, 43, 43}, 1, 4, 0, 0, 3, {0, 0, 0}, 206.3333f},
      {"60/257/269, C0 4", {60, 257, 269}, {38, 43, 43}, 1, 4, 0, 0, 2, {1, 0, 0}, 263},
  };
  for (const MeanCase& c : cases) {
    sw_aver av;
    av.rej = c.rej;
    av.coef[0] = c.c0;
    av.coef[5] = c.c5;
    std::vector<full_reflex> e(c.I.size());
    for (std::size_t i = 0; i < e.size(); ++i) e[i].rint = c.I[i], e[i].sig = c.sig[i];
    std::vector<int> flags(e.size(), 0), out;
    const MeanResult r = estimate_mean(av, e, flags, out, stderr);
    EXPECT_EQ(r.flag, c.flag) << c.name;
    EXPECT_EQ(r.used, c.used) << c.name;
    EXPECT_EQ(out, c.outliers) << c.name;
    EXPECT_NEAR(r.mean, c.mean, 1e-3) << c.name;
  }
  // unit weights: the plain mean; the error the root of the summed
  // variances over the count
  sw_aver av;
  std::vector<full_reflex> e(2);
  e[0].rint = 10, e[0].sig = 3, e[1].rint = 20, e[1].sig = 4;
  std::vector<int> flags = {0, 0}, out;
  MeanResult r = estimate_mean(av, e, flags, out, stderr);
  EXPECT_FLOAT_EQ(r.mean, 15);
  EXPECT_FLOAT_EQ(r.error, 2.5f);
  EXPECT_NEAR(r.spread, std::sqrt(25.0 * 2), 1e-4);
  // inverse-variance weights: 1 / sqrt(sum 1/sigma^2)
  av.weight = 1;
  r = estimate_mean(av, e, flags, out, stderr);
  EXPECT_NEAR(r.error, 1 / std::sqrt(1 / 9.0 + 1 / 16.0), 1e-5);
  // bad entries take no part; all bad: rejected
  flags = {2, 2};
  EXPECT_EQ(estimate_mean(av, e, flags, out, stderr).flag, 2);
}

// With the defaults' coefficients (C0 4, C4 1) the test about the median
// lets an entry far off its two mates pass (their spread, which it widens,
// sets the limit: 19 below the median against 19.2); against the mean of the
// other two, with both errors, it lies 8.8 sigma off and goes. Entries that
// agree within their errors all stay.
TEST(EstimateMean, AnEntryFarOffItsFewMatesGoes) {
  struct Case {
    std::vector<float> I;
    std::vector<int> outliers;
    float mean;
  } cases[] = {{{78, 97, 102}, {1, 0, 0}, 99.5f},
               {{96, 97, 102}, {0, 0, 0}, 98.3333f},
               {{97, 140, 96, 98}, {0, 1, 0, 0}, 97}};
  for (const Case& c : cases) {
    sw_aver av;
    av.rej = 1;
    av.weight = 1;
    av.coef[0] = 4;
    av.coef[4] = 1;
    std::vector<full_reflex> e(c.I.size());
    for (std::size_t i = 0; i < e.size(); ++i) e[i].rint = c.I[i], e[i].sig = 2;
    std::vector<int> flags(e.size(), 0), out;
    const MeanResult r = estimate_mean(av, e, flags, out, stderr);
    EXPECT_EQ(out, c.outliers) << c.I[0];
    EXPECT_EQ(r.flag, 0);
    EXPECT_NEAR(r.mean, c.mean, 1e-3) << c.I[0];
    for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].sig < 0, c.outliers[i] == 1);
  }
}

TEST(EstimateMean, CriticalValues) {
  EXPECT_FLOAT_EQ(get_zcrit(1), 1.0f);
  EXPECT_FLOAT_EQ(get_zcrit(2), 1.15f);
  EXPECT_FLOAT_EQ(get_zcrit(11), 2.0f);  // between (10, 1.96) and (12, 2.04)
  EXPECT_FLOAT_EQ(get_zcrit(1000), 3.48f);
  EXPECT_FLOAT_EQ(get_zcrit(5000), 3.5f);
}

TEST(Smoothing, ReproducesAQuarticAndPinsFixedFrames) {
  std::vector<float> y, s;
  auto quartic = [](double x) { return 1.0 + 0.01 * x - 0.002 * x * x + 3e-5 * x * x * x + 1e-7 * x * x * x * x; };
  for (int i = 1; i <= 30; ++i) {
    y.push_back(float(quartic(i)));
    s.push_back(0.01f);
  }
  std::FILE* log = std::tmpfile();
  ASSERT_TRUE(lfit(y, s, log));
  for (int i = 1; i <= 30; ++i) EXPECT_NEAR(y[i - 1], quartic(i), 1e-5) << i;
  // noisy values with one pinned frame
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 0.05);
  y.clear();
  s.assign(20, 1.0f);
  for (int i = 0; i < 20; ++i) y.push_back(float(2 + g(rng)));
  const float pinned = y[7];
  s[7] = -99.9f;
  ASSERT_TRUE(lfit(y, s, log));
  EXPECT_NEAR(y[7], pinned, 1e-4);
  std::vector<float> few = {1, 2, 3, 4}, fs = {1, 1, 1, 1};
  EXPECT_FALSE(lfit(few, fs, log));
  EXPECT_EQ(few[2], 3.0f);
  std::fclose(log);
}

}  // namespace
