// Gauss-Jordan inverter: known inverses, determinant signs and singular cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matinv.hpp"

namespace {

using kyp::postcheck::matinv0;
using kyp::postcheck::Matinv0State;

// Column-major n x n product.
std::vector<double> multiply(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> c(static_cast<size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        c[static_cast<size_t>(i + j * n)] +=
            a[static_cast<size_t>(i + k * n)] * b[static_cast<size_t>(k + j * n)];
  return c;
}

struct InverseCase {
  const char* name;
  int n;
  std::vector<double> a;  // column-major
  double det;             // expected determinant value
};

TEST(Matinv0, InvertsAndReportsDeterminant) {
  const std::vector<InverseCase> cases = {
      {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
      // largest element off the diagonal: one row exchange flips the sign
      {"swap", 2, {1, 5, 2, 1}, -9.0},
      {"diag", 3, {2, 0, 0, 0, 4, 0, 0, 0, 8}, 64.0},
      {"dense4", 4, {4, 1, 0.5, 2, 1, 3, 0.2, 1, 0.5, 0.2, 5, 0.3, 2, 1, 0.3, 6}, NAN},
  };
  for (const InverseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> inv = c.a;
    Matinv0State state;
    const double det = matinv0(inv.data(), c.n, c.n, nullptr, 0, state);
    EXPECT_NE(det, 0.0);
    if (!std::isnan(c.det)) {
      EXPECT_DOUBLE_EQ(det, c.det);
    }
    const std::vector<double> prod = multiply(c.a, inv, c.n);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j)
        EXPECT_NEAR(prod[static_cast<size_t>(i + j * c.n)], i == j ? 1.0 : 0.0, 1e-12);
    EXPECT_EQ(state.nsing, 0);
  }
}

TEST(Matinv0, AppliesRowOperationsToRightHandSide) {
  // A x = b with x = (1, -2, 3)
  std::vector<double> a = {3, 1, 2, 1, 4, 0, 2, 1, 5};
  const std::vector<double> x = {1, -2, 3};
  std::vector<double> b(3, 0.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) b[static_cast<size_t>(r)] += a[static_cast<size_t>(r + 3 * c)] * x[static_cast<size_t>(c)];
  Matinv0State state;
  ASSERT_NE(matinv0(a.data(), 3, 3, b.data(), 1, state), 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-12);
}

TEST(Matinv0, SingularMatricesAreReportedAndCounted) {
  struct SingularCase {
    const char* name;
    std::vector<double> a;
    const char* type;
  };
  const std::vector<SingularCase> cases = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, "type: 1 1"},
      {"tiny later pivot", {1, 0, 0, 0, 1e-13, 0, 0, 0, 1}, "type: 2 3"},
  };
  Matinv0State state;  // the count runs over both matrices
  for (const SingularCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    testing::internal::CaptureStdout();
    EXPECT_EQ(matinv0(a.data(), 3, 3, nullptr, 0, state), 0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("??????*** ERROR (MATINV): Singular matrix !!!!!!"), std::string::npos);
    EXPECT_NE(out.find(c.type), std::string::npos) << out;
  }
  EXPECT_EQ(state.nsing, 2);
}

TEST(Matinv0, TenthSingularMatrixAlsoCallsXfubar) {
  Matinv0State state;
  state.nsing = 9;
  std::vector<double> a(4, 0.0);
  testing::internal::CaptureStdout();
  matinv0(a.data(), 2, 2, nullptr, 0, state);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" msg1: * Too many singular matrices *"), std::string::npos) << out;
  EXPECT_NE(out.find(" msg2: MATINV0 "), std::string::npos);
}

}  // namespace
