// The two 3x3 families: their storage orders, rotations, and the scalar
// helpers on the values where rounding rules matter.
#include "vector_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "basic_math.hpp"

namespace {

constexpr float kPi = static_cast<float>(M_PI);

TEST(MatrixFamilies, RowAndColumnOrdersAreTransposes) {
  // The same nine floats read row by row and as columns: the pointer product
  // p q equals the value product q p, element for element.
  const float p[9] = {1, 2, 3, -4, 5, 0.5f, 7, -8, 9};
  const float q[9] = {0.25f, -1, 2, 3, 0, -6, 1.5f, 4, -2};
  float rows[9];
  kyp::mat33xmat33(p, q, rows);
  kyp::matrix3 cols;
  // The factors change places because the same floats read as columns are the transposed matrix,
  // and the transpose of p q is the transpose of q times the transpose of p.
  kyp::mat_mul_3x3(kyp::matrix3_from_floats(q), kyp::matrix3_from_floats(p), &cols);
  float cols9[9];
  kyp::matrix3_to_floats(cols, cols9);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(rows[i], cols9[i]) << i;
  // Row-by-row element (1, 2) of p q, by hand: 1*(-1) + 2*0 + 3*4.
  EXPECT_FLOAT_EQ(rows[1], 11.0f);
  float det;
  kyp::determinant_3_3(p, &det);
  // Expansion along the first row: 49 + 79 - 9 = 119.
  EXPECT_FLOAT_EQ(det, 1 * (45 + 4) - 2 * (-36 - 3.5f) + 3 * (32 - 35));
}

TEST(MatrixFamilies, RotationsMapTheAxes) {
  struct Case {
    const char* name;
    float axis[3];
    float angle;
    float in[3], out[3];
  };
  // Gives the diagonal axis length one, since three times the square of r3 is 1.
  const float r3 = 1.0f / std::sqrt(3.0f);
  const std::vector<Case> cases = {
      {"quarter turn about z", {0, 0, 1}, kPi / 2, {1, 0, 0}, {0, 1, 0}},
      {"third turn about the diagonal", {r3, r3, r3}, 2 * kPi / 3, {1, 0, 0}, {0, 1, 0}},
      {"half turn about x", {1, 0, 0}, kPi, {0, 1, 0}, {0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float r[9], v[3];
    kyp::get_rot_mat(c.axis, c.angle, r);
    kyp::mat33xvec3(r, c.in, v);
    // A tolerance is needed because kPi is rounded to float, so the cosine of a quarter turn is
    // about -4e-8 instead of 0.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.out[i], 1e-6);
  }
  const float ex[3] = {1, 0, 0};
  float d[9];
  kyp::get_rot_mat_der(ex, 0.0f, d);
  // At angle zero the derivative of the cosine terms is 0 and that of the sine terms is 1 or -1,
  // which leaves two entries off the diagonal.
  const float expect[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(d[i], expect[i]);

  // Coordinate-axis rotations: get_rot_mat_2 turns the other way.
  const float t = 0.3f;
  float r1[9], r2[9], r3m[9], cols[9];
  kyp::matrix3 mx, my, mz;
  kyp::get_rot_mat_1(t, 1, r1);
  // The sense is -1 here, against 1 for the other two axes, so that all three match the rotmat
  // functions.
  kyp::get_rot_mat_2(t, -1, r2);
  kyp::get_rot_mat_3(t, 1, r3m);
  kyp::rotmatX_from_angle(t, &mx);
  kyp::rotmatY_from_angle(t, &my);
  kyp::rotmatZ_from_angle(t, &mz);
  const std::pair<const float*, kyp::matrix3> pairs[3] = {{r1, mx}, {r2, my}, {r3m, mz}};
  for (const auto& [rows, m] : pairs)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(rows[3 * i + j], kyp::at(m, i, j));
  // And both agree with Rodrigues' formula about the same axis.
  const float ey[3] = {0, 1, 0};
  kyp::get_rot_mat(ey, t, cols);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(cols[i], r2[i], 1e-7);
}

TEST(ScalarHelpers, RoundingAndSignRules) {
  struct AngleCase {
    float s, c, expect;
  };
  const float h = std::sqrt(0.5f);
  for (const AngleCase& a : std::vector<AngleCase>{{0, -1, kPi},
                                                   {-1, 0, -kPi / 2},
                                                   {-h, -h, -3 * kPi / 4},
                                                   {h, -h, 3 * kPi / 4},
                                                   {-h, h, -kPi / 4},
                                                   {0, 1, 0},
                                                   {0, 0, -kPi / 2}}) {
    float t;
    kyp::angle_from_sin_and_cos(a.s, a.c, &t);
    // Near pi neighbouring floats are about 2.4e-7 apart, so this tolerance allows no full step
    // there. The sign counts: a sine of 0 with cosine -1 must give +pi, and 0 with 0 gives -pi/2.
    EXPECT_NEAR(t, a.expect, 2e-7) << a.s << " " << a.c;
  }
  // Halves are rounded away from zero, unlike std::nearbyint in its default mode, which gives 2
  // for 2.5.
  EXPECT_EQ(kyp::nearint(2.5f), 3.0f);
  EXPECT_EQ(kyp::nearint(-2.5f), -3.0f);
  EXPECT_EQ(kyp::nearint(-0.4f), 0.0f);
  EXPECT_EQ(kyp::dsign(3, 0), 3.0);
  // Negative zero counts as positive, while NaN below counts as negative. The value -1e-300 would
  // become zero as a float, so the sign has to be taken from a double.
  EXPECT_EQ(kyp::dsign(-3, -0.0), 3.0);
  EXPECT_EQ(kyp::dsign(3, -1e-300), -3.0);
  EXPECT_EQ(kyp::dsign(3, NAN), -3.0);
  EXPECT_EQ(kyp::maximum_of_3_integers(4, 9, -2), 9);
  EXPECT_EQ(kyp::imin(4, -2), -2);

  float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(kyp::UnityMatrix(id), 1);
  // The smallest float above 1 is already refused: the comparison is exact, without tolerance.
  id[4] = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(kyp::UnityMatrix(id), 0);
}

TEST(VectorFamily, VolumesAndPrinting) {
  const kyp::vector3 a{2, 0, 0}, b{0, 3, 0}, c{1, 1, -4};
  // b x c is (-12, 0, -3), and its product with a is -24. vec_volumef returns the size without the
  // sign, while vec3_dot_vec3xvec3 below keeps it.
  EXPECT_FLOAT_EQ(kyp::vec_volumef(a, b, c), 24.0f);
  float pa[3] = {2, 0, 0}, pb[3] = {0, 3, 0}, pc[3] = {1, 1, -4}, v;
  kyp::vec3_dot_vec3xvec3(pa, pb, pc, &v);
  EXPECT_FLOAT_EQ(v, -24.0f);
  float ang;
  kyp::ang_vec3_vec3(pa, pb, &ang);
  EXPECT_FLOAT_EQ(ang, kPi / 2);
  kyp::matrix3 m;
  kyp::rotmatZ_from_angle(kPi / 2, &m);
  testing::internal::CaptureStdout();
  kyp::print_3x3(m);
  // The minus signs on the zeros come from the cosine of the rounded kPi / 2, a tiny negative
  // number that prints as -0.000000.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  -0.000000  -1.000000   0.000000\n"
            "   1.000000  -0.000000   0.000000\n"
            "   0.000000   0.000000   1.000000\n");
}

}  // namespace
