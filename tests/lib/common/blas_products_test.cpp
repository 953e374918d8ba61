// Products through BLAS: the normal matrix A^T A and the projection A^T x.
#include <gtest/gtest.h>

#include "mat_inversion.hpp"

namespace {

TEST(BlasWrappers, NormalMatrixAndProjection) {
  // A is 3 rows by 2 columns, column after column.
  const float a[6] = {1, 2, 3, 4, 5, 6};
  float c[4];
  kyp::mat_mul_matT(a, 3, 2, c);
  EXPECT_FLOAT_EQ(c[0], 14);  // (1,2,3).(1,2,3)
  EXPECT_FLOAT_EQ(c[1], 32);
  EXPECT_FLOAT_EQ(c[2], 32);
  EXPECT_FLOAT_EQ(c[3], 77);
  const float x[3] = {1, 0, -1};
  float y[2];
  kyp::matT_mul_vec(a, 3, 2, x, y);
  EXPECT_FLOAT_EQ(y[0], -2);
  EXPECT_FLOAT_EQ(y[1], -2);
}

}  // namespace
