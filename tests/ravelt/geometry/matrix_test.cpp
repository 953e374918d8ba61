// Vector and matrix routines and the missetting-angle rotations.
#include "ravelt/geometry/matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ravelt/geometry/rotmat.hpp"

using namespace rav::geometry;

namespace {

// Column-major matrix from rows.
Mat3 rows(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  // The initializer lists a, d, g first because storage runs down the columns: element (row i,
  // column j), counted from 0, sits at index i + 3 * j. Tests can then write matrices as they look
  // on paper.
  return {a, d, g, b, e, h, c, f, i};
}

void expect_near(const Mat3& x, const Mat3& y, float tol) {
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(x[k], y[k], tol) << "element " << k;
}

// The result is a fresh matrix, so calls can be nested and an argument never overlaps the output
// of MATMUL3.
Mat3 product(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  MATMUL3(c, a, b);
  return c;
}

}  // namespace

TEST(Matrix, ProductsAndTransposeFollowColumnStorage) {
  const Mat3 a = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
  const Mat3 b = rows(0, 1, 0, 0, 0, 1, 1, 0, 0);
  // a b permutes the columns of a: (col3, col1, col2)
  expect_near(product(a, b), rows(3, 1, 2, 6, 4, 5, 10, 7, 8), 0);
  Vec3 v{};
  // Column 1 minus column 3 of a: (1-3, 4-6, 7-10) = (-2, -2, -3). Reading the storage by rows
  // would give (-6, -6, -7), so the case tells the two layouts apart.
  MATVEC3(v, a, Vec3{1, 0, -1});
  EXPECT_EQ(v, (Vec3{-2, -2, -3}));
  Mat3 t{};
  TRANS3(t, a);
  // el counts rows and columns from 1: t(1,3) is a(3,1) = 7.
  EXPECT_EQ(el(t, 1, 3), 7);
  EXPECT_EQ(el(t, 3, 1), 3);
  Vec3 c{};
  CROSS(c, Vec3{1, 0, 0}, Vec3{0, 1, 0});
  EXPECT_EQ(c, (Vec3{0, 0, 1}));
  EXPECT_EQ(DOT(Vec3{1, 2, 3}, Vec3{4, 5, 6}), 32);
}

TEST(Matrix, Minv3InverseDeterminantAndSingular) {
  // Determinant by the first row: 2 * (3*4 - 1*1) - 1 * (1*4 - 1*0) = 18.
  const Mat3 a = rows(2, 1, 0, 1, 3, 1, 0, 1, 4);
  Mat3 inv{};
  float det = 0;
  MINV3(inv, a, det);
  EXPECT_NEAR(det, 18, 1e-5);
  expect_near(product(a, inv), kIdentity3, 1e-6f);

  Mat3 same = a;  // the inverse may overwrite its argument
  MINV3(same, same, det);
  expect_near(same, inv, 1e-7f);

  Mat3 r{};
  // For a rotation the inverse is the transpose and the determinant is 1, which gives a reference
  // that does not depend on MINV3.
  ROTMAT3(10, -20, 35, r);
  MINV3(inv, r, det);
  Mat3 rt{};
  TRANS3(rt, r);
  expect_near(inv, rt, 1e-6f);
  EXPECT_NEAR(det, 1, 1e-6);

  // 1e-31 is still an ordinary float, so the zero determinant expected below comes from a cutoff
  // in MINV3 and not from underflow. The output matrix must then keep its old contents, here the
  // 7s.
  const Mat3 tiny = rows(1e-11f, 0, 0, 0, 1e-10f, 0, 0, 0, 1e-10f);  // det 1e-31
  Mat3 untouched;
  untouched.fill(7);
  MINV3(untouched, tiny, det);
  EXPECT_EQ(det, 0);
  for (float x : untouched) EXPECT_EQ(x, 7);
}

TEST(Matrix, MinvnAgainstKnownInverses) {
  // 4x4 with a known inverse; pivoting is needed (zero leading element)
  std::vector<float> a = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 4, 0, 0, 3, 1};
  // MINVN inverts in place, so the check of original times inverse needs this copy.
  const std::vector<float> orig = a;
  std::vector<int> l(4), m(4);
  float d = 0;
  MINVN(a, 4, d, l, m);
  // d is a success flag here, not the determinant: this matrix has determinant 24, and the ones
  // below with 4 and -1 also give 1. Singular input gives 0.
  ASSERT_EQ(d, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k)
        s += orig[static_cast<size_t>(i + 4 * k)] * a[static_cast<size_t>(k + 4 * j)];
      EXPECT_NEAR(s, i == j ? 1 : 0, 1e-6) << i << "," << j;
    }

  std::vector<float> one = {4};
  MINVN(one, 1, d, l, m);
  EXPECT_EQ(d, 1);
  EXPECT_FLOAT_EQ(one[0], 0.25f);

  // A row exchange has zeros on its whole diagonal and is its own inverse, so the rows or columns
  // must be swapped and the result put back in order.
  std::vector<float> exch = {0, 1, 1, 0};
  MINVN(exch, 2, d, l, m);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(exch, (std::vector<float>{0, 1, 1, 0}));

  std::vector<float> sing = {1, 2, 2, 4};  // rows (1, 2) and (2, 4)
  MINVN(sing, 2, d, l, m);
  EXPECT_EQ(d, 0);

  std::vector<float> zero(9, 0.0f);
  MINVN(zero, 3, d, l, m);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(zero, std::vector<float>(9, 0.0f));
}

TEST(Matrix, VectorRoutines) {
  Vec3 b{9, 9, 9};
  int st = 0;
  // A zero vector has no direction: the status is -1 and the output keeps its 9s.
  VUNIT3(Vec3{0, 0, 0}, b, st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(b, (Vec3{9, 9, 9}));
  VUNIT3(Vec3{3, 0, 4}, b, st);
  EXPECT_EQ(st, 0);
  EXPECT_FLOAT_EQ(b[0], 0.6f);
  Vec3 z{0, 0, 0};
  // VNORM has no status argument, so a zero vector must come back as zeros; a division by its
  // length would give NaN, which fails the comparison.
  VNORM(z);
  EXPECT_EQ(z, (Vec3{0, 0, 0}));
  Vec3 v{0, 3, 4};
  VNORM(v);
  EXPECT_FLOAT_EQ(v[2], 0.8f);
  Vec3 c{1, 2, 3};
  VADD3(c, c, Vec3{1, 1, 1});  // result may be an operand
  EXPECT_EQ(c, (Vec3{2, 3, 4}));
  VSUB3(c, c, Vec3{2, 2, 2});
  EXPECT_EQ(c, (Vec3{0, 1, 2}));
  // The first element may become -0, which still compares equal to 0.
  VSCAL3(c, c, -2);
  EXPECT_EQ(c, (Vec3{0, -2, -4}));
  Vec2 d{};
  VSUB2(Vec2{5, 1}, Vec2{2, 3}, d);
  EXPECT_EQ(d, (Vec2{3, -2}));
  float x = 0;
  // The sign is opposite to the z component of CROSS, which would be 1 * -1 - 0 * 0 = -1 for these
  // vectors.
  CROSS2(Vec2{1, 0}, Vec2{0, -1}, x);
  EXPECT_EQ(x, 1);
  Mat3 r{};
  // ROTMATZ takes radians, whereas ROTMAT3 takes degrees. A positive angle turns x towards y.
  ROTMATZ(static_cast<float>(M_PI / 2), r);
  MATVEC3(v, r, Vec3{1, 0, 0});
  EXPECT_NEAR(v[0], 0, 1e-7);
  EXPECT_NEAR(v[1], 1, 1e-7);
}

TEST(Rotmat, ComposesRzRyRxAndMatangInvertsIt) {
  // Rz(c) Ry(b) Rx(a) built from single-axis rotations
  auto rx = [](double a) {
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    return rows(1, 0, 0, 0, c, -s, 0, s, c);
  };
  auto ry = [](double a) {
    // The sign of s is mirrored compared with rx, because a positive turn about y takes z towards
    // x.
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    return rows(c, 0, s, 0, 1, 0, -s, 0, c);
  };
  const double d = M_PI / 180;
  // Angle 2 stays strictly between -90 and 90 in these cases; outside that range another angle
  // triple describes the same rotation and MATANG could not be expected to return the input.
  const float cases[][3] = {
      {0, 0, 0}, {10, 20, 30}, {-45, 60, 170}, {3, -80, -120}, {0.5f, 0, -0.25f}};
  for (const auto& a : cases) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    Mat3 r{}, rz{};
    ROTMAT3(a[0], a[1], a[2], r);
    ROTMATZ(static_cast<float>(a[2] * d), rz);
    expect_near(r, product(rz, product(ry(a[1] * d), rx(a[0] * d))), 2e-6f);
    float b1, b2, b3;
    MATANG(r, b1, b2, b3);
    EXPECT_NEAR(b1, a[0], 2e-4);
    EXPECT_NEAR(b2, a[1], 2e-4);
    EXPECT_NEAR(b3, a[2], 2e-4);
  }
  // gimbal lock: angle 2 = 90 takes angle 1 to 0 and keeps the rotation
  Mat3 r{}, back{};
  ROTMAT3(0, 90, 25, r);
  float b1, b2, b3;
  MATANG(r, b1, b2, b3);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, 90);
  // At angle 2 = 90 the matrix depends only on angle 3 minus angle 1, so the rebuilt rotation is
  // what counts, not b3 alone.
  ROTMAT3(b1, b2, b3, back);
  expect_near(back, r, 1e-5f);
}
