// Real FFT against a direct double-precision DFT, in the package's
// half-complex coefficient layout.
#include "real_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

// Direct DFT in the layout r[0], (re_k, im_k) pairs, r[n-1] for even n.
std::vector<double> direct_dft(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n, 0.0);
  // For real input the terms above n/2 are complex conjugates of those below, so stopping at n/2
  // still yields exactly n stored numbers.
  for (int k = 0; 2 * k <= n; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (int j = 0; j < n; ++j) {
      // Reducing j * k modulo n first keeps the angle below one turn, where cos and sin lose no
      // accuracy: for n = 2048, j = 2047, k = 1024 the product 2096128 becomes 1024, an angle of
      // pi.
      const double a = 2.0 * M_PI * static_cast<double>((static_cast<long long>(j) * k) % n) / n;
      re += x[j] * std::cos(a);
      im -= x[j] * std::sin(a);
    }
    // Terms 0 and n/2 of real input have no imaginary part and take one slot each: n = 4 stores
    // re0, re1, im1, re2, while n = 5 stores re0 and two full pairs.
    if (k == 0) {
      out[0] = re;
    } else if (2 * k == n) {
      out[n - 1] = re;
    } else {
      out[2 * k - 1] = re;
      out[2 * k] = im;
    }
  }
  return out;
}

std::vector<float> random_data(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = d(gen);
  return x;
}

class RealFftLengths : public ::testing::TestWithParam<int> {};

TEST_P(RealFftLengths, ForwardMatchesDirectTransform) {
  int n = GetParam();
  std::vector<float> wsave(2 * n + 15, 0.0f);
  rffti_(&n, wsave.data());
  const std::vector<float> x = random_data(n, 17u + n);
  // The transforms overwrite their argument; x must stay intact for the reference and the round
  // trip.
  std::vector<float> r = x;
  rfftf_(&n, r.data(), wsave.data());
  const std::vector<double> ref = direct_dft(x);
  // Single-precision passes: error grows like sqrt(n) log n times epsilon.
  const double tol = 2e-5 * std::sqrt(static_cast<double>(n)) * (1.0 + std::log2(n));
  // The 1 added to log2(n) keeps the tolerance at 2e-5 for n = 1, where the logarithm is 0; at n =
  // 2048 it is about 0.011.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i], ref[i], tol) << "n=" << n << " i=" << i;

  // The backward transform undoes the forward one up to the factor n.
  rfftb_(&n, r.data(), wsave.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i] / n, x[i], 1e-4) << "n=" << n << " i=" << i;
}

INSTANTIATE_TEST_SUITE_P(PrimesAndPowers, RealFftLengths,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 25, 27,
                                           30, 32, 36, 49, 64, 81, 97, 100, 125, 128, 243, 256, 360,
                                           625, 1024, 2048));

TEST(RealFft, FactorTables) {
  struct Case {
    int n;
    std::vector<int> factors;
  };
  // Factors of 4 come before pairs of 2, and a leftover 2 goes to the front: 8 is 2, 4 and not 2,
  // 2, 2.
  const std::vector<Case> cases = {
      {8192, {2, 4, 4, 4, 4, 4, 4}}, {36, {4, 3, 3}}, {30, {2, 3, 5}}, {97, {97}},     {8, {2, 4}},
      {1024, {4, 4, 4, 4, 4}},       {2, {2}},        {50, {2, 5, 5}}, {63, {3, 3, 7}}};
  for (const Case& c : cases) {
    int n = c.n;
    std::vector<float> wsave(2 * n + 15);
    rffti_(&n, wsave.data());
    // The table lies behind the first 2n floats of the work array: n, the number of factors, then
    // the factors themselves.
    const float* ifac = wsave.data() + 2 * n;
    EXPECT_EQ(kyp::fft::factor_entry(ifac, 0), n);
    ASSERT_EQ(kyp::fft::factor_entry(ifac, 1), static_cast<int>(c.factors.size())) << n;
    for (std::size_t i = 0; i < c.factors.size(); ++i)
      EXPECT_EQ(kyp::fft::factor_entry(ifac, 2 + static_cast<int>(i)), c.factors[i]) << n;
  }
}

TEST(RealFft, KnownAnswers) {
  for (int n : {1, 16, 36, 8192}) {
    std::vector<float> wsave(2 * n + 15);
    rffti_(&n, wsave.data());
    std::vector<float> ones(n, 1.0f);
    rfftf_(&n, ones.data(), wsave.data());
    EXPECT_FLOAT_EQ(ones[0], static_cast<float>(n));
    for (int i = 1; i < n; ++i) EXPECT_NEAR(ones[i], 0.0f, 1e-3) << n << " " << i;

    std::vector<float> delta(n, 0.0f);
    delta[0] = 1.0f;
    rfftf_(&n, delta.data(), wsave.data());
    EXPECT_FLOAT_EQ(delta[0], 1.0f);
    // An impulse at sample 0 has all terms equal to 1 + 0i; the loop covers the full pairs only,
    // so for n = 16 it ends at k = 7.
    for (int k = 1; 2 * k < n; ++k) {
      EXPECT_NEAR(delta[2 * k - 1], 1.0f, 1e-6);
      EXPECT_NEAR(delta[2 * k], 0.0f, 1e-6);
    }
  }
}

TEST(RealFft, CosineTransformsOfLengthTwoAndMore) {
  int n = 2;
  std::vector<float> w(3 * 8 + 15);
  std::vector<float> x = {1.0f, 2.0f};
  // cosqi_ is not called until n is 8, so the length 2 results must come out right with w still
  // all zeros.
  cosqf_(&n, x.data(), w.data());
  EXPECT_NEAR(x[0], 1.0f + 1.4142135f * 2.0f, 1e-6);
  EXPECT_NEAR(x[1], 1.0f - 1.4142135f * 2.0f, 1e-6);
  x = {1.0f, 2.0f};
  cosqb_(&n, x.data(), w.data());
  // 4 * (1 + 2) = 12 and 2 * sqrt(2) * (1 - 2) = -2.828.
  EXPECT_NEAR(x[0], 12.0f, 1e-6);
  EXPECT_NEAR(x[1], -2.828427f, 1e-6);
  // Backward after forward multiplies by 4n.
  n = 8;
  cosqi_(&n, w.data());
  std::vector<float> y = random_data(8, 3), z = y;
  cosqf_(&n, z.data(), w.data());
  cosqb_(&n, z.data(), w.data());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(z[i] / (4 * n), y[i], 1e-5);
}

TEST(RealFft, SelfTestSucceeds) {
  testing::internal::CaptureStdout();
  // Starts nonzero so that the check for 0 passes only if the routine sets it.
  int ierror = -1;
  tfftpk_(&ierror);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ierror, 0);
  EXPECT_EQ(out, " FFTPACK TEST SUCCESSFUL\n");
}

}  // namespace
