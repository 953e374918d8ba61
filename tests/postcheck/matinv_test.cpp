// Normal-matrix inversion of the constraint refinement: a known inverse,
// and the report and zero shifts of a singular matrix.
#include "matinv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Matinv, InvertsInPlaceAndClearsTheVector) {
  // column order, leading dimension 4 (larger than the order 3)
  std::vector<double> a = {4, 1, 0.5, -1, 1, 3, 0.2, -1, 0.5, 0.2, 5, -1};
  const std::vector<double> orig = a;
  std::vector<double> v = {1, 2, 3};
  int nsing = 0;
  ASSERT_TRUE(kyp::postcheck::MATINV(a.data(), 3, v.data(), 4, nsing));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        s += orig[static_cast<size_t>(i + 4 * k)] * a[static_cast<size_t>(k + 4 * j)];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  EXPECT_EQ(a[3], -1.0);  // outside the matrix: untouched
  EXPECT_EQ(v, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(nsing, 0);
}

TEST(Matinv, SingularMatrixIsReportedWithZeroShifts) {
  std::vector<double> a = {1, 2, 3, 2, 4, 6, 0, 0, 0};
  std::vector<double> v = {1, 2, 3};
  int nsing = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(kyp::postcheck::MATINV(a.data(), 3, v.data(), 3, nsing));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Matrix inversion routine detected a singular"), std::string::npos) << out;
  EXPECT_NE(out.find(" Shifts have been set to 0.0"), std::string::npos);
  EXPECT_NE(
      out.find(" ********** matrix on input **********\n   1.000E+00   2.000E+00   0.000E+00\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(v, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(nsing, 1);
}

}  // namespace
