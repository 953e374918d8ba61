// Linear solvers: known inverses and solutions, and singular matrices that
// must either end the program (eliminations) or come back with a failure
// status and no usable inverse (small inverses, general inverse).
#include "mat_inversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "basic_math.hpp"
#include "nrutil.hpp"
#include "vector_math.hpp"

namespace {

// Checks each solver in two ways: regular matrices must give known answers or multiply back to the
// identity, and singular ones must be refused in that solver's own manner. The eliminations work
// in place, leaving the inverse where the matrix was and the solutions where the right-hand sides
// were, so each check by multiplication uses a copy kept from before the call. gaussj and its two
// variants end the process on a singular matrix, which is why those cases run in death tests. The
// small and general inverses return a status and fill the output with NaN, while matinv0 returns a
// determinant of 0 and adds to a count held by its caller.
TEST(GaussJordan, KnownInverseAndSolution) {
  // Rows (0, 2) and (3, 0): both diagonal entries are zero, so elimination works only if pivots
  // are sought off the diagonal. 2y = 4 and 3x = 9 give x = 3, y = 2.
  double a[4] = {0, 2, 3, 0};
  float b[2] = {4, 9};
  kyp::gaussj(a, 2, b, 1);
  EXPECT_DOUBLE_EQ(a[0], 0);
  EXPECT_DOUBLE_EQ(a[1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(a[2], 0.5);
  EXPECT_DOUBLE_EQ(a[3], 0);
  EXPECT_FLOAT_EQ(b[0], 3);
  EXPECT_FLOAT_EQ(b[1], 2);

  // The three storage forms agree on a 3x3 system with two right-hand sides.
  const double m[9] = {4, -2, 1, -2, 4, -2, 1, -2, 4};
  // The two right-hand sides are interleaved, entry i of system col being at 2 * i + col. The
  // first system is (11, -16, 17), solved by (1, -2, 3), and the second is (1, 2, 3).
  const float rhs[6] = {11, 1, -16, 2, 17, 3};
  double a1[9], s2[3][3];
  float a3[3][3], b1[6], b2[6], b3[6];
  // gaussj_mat takes row pointers; these lead into s2, so its inverse can be read from there
  // afterwards.
  double* rows[3] = {s2[0], s2[1], s2[2]};
  for (int i = 0; i < 9; ++i) {
    a1[i] = m[i];
    s2[i / 3][i % 3] = m[i];
    a3[i / 3][i % 3] = static_cast<float>(m[i]);
  }
  for (int i = 0; i < 6; ++i) b1[i] = b2[i] = b3[i] = rhs[i];
  kyp::gaussj(a1, 3, b1, 2);
  kyp::gaussj_mat(rows, 3, b2, 2);
  kyp::gaussj_33(a3, 3, b3, 2);
  // Each solution checked by substitution.
  for (int col = 0; col < 2; ++col)
    for (int i = 0; i < 3; ++i) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m[3 * i + k] * b1[2 * k + col];
      EXPECT_NEAR(s, rhs[2 * i + col], 1e-5);
      EXPECT_NEAR(b2[2 * i + col], b1[2 * i + col], 1e-6);
      // Looser than the line above because gaussj_33 eliminates in a float matrix, the other two
      // in double.
      EXPECT_NEAR(b3[2 * i + col], b1[2 * i + col], 1e-5);
    }
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a1[i], s2[i / 3][i % 3], 1e-12);

  float inv[9] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5f};
  kyp::invert_matrix33(inv);
  EXPECT_FLOAT_EQ(inv[0], 0.5f);
  EXPECT_FLOAT_EQ(inv[4], 0.25f);
  EXPECT_FLOAT_EQ(inv[8], 2.0f);
}

void singular_gaussj() {
  double a[4] = {1, 0, 0, 0};
  float b[2] = {1, 1};
  kyp::gaussj(a, 2, b, 1);
}

void singular_gaussj_33() {
  float a[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 0}};
  float b[3] = {1, 1, 1};
  // The death test runs this in a child process, so the parent's log_file_ptr keeps its value.
  kyp::log_file_ptr = nullptr;  // unset: the message goes to standard error
  kyp::gaussj_33(a, 3, b, 1);
}

TEST(GaussJordanDeathTest, SingularMatricesEndTheProgram) {
  // The text is a regular expression searched for in the child's standard error: other output may
  // surround it, and its dots match any character.
  EXPECT_EXIT(singular_gaussj(), testing::ExitedWithCode(1),
              "Numerical Recipes run-time error...\ngaussj: Singular Matrix-2\n"
              "...now exiting to system");
  EXPECT_EXIT(singular_gaussj_33(), testing::ExitedWithCode(1),
              "\nNORMAL EQUATIONS MATRIX IS SINGULAR\n\nPROBLEM ENCOUNTERED DURING REFINEMENT\n");
}

TEST(SmallInverses, KnownAnswersAndSingularStatus) {
  // A permutation matrix inverts to its transpose (column order in and out).
  float p[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0}, pinv[9];
  // This cyclic permutation is not symmetric, so handing the input back unchanged would fail. Its
  // entries are 0 and 1, which allows exact comparison.
  ASSERT_EQ(invert_(p, pinv), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(pinv[i + 3 * j], p[j + 3 * i]);

  // A general matrix: A A^-1 = I.
  float a[9] = {0.02f, 0.001f, -0.003f, 0.0004f, 0.017f, 0.002f, 0.005f, -0.001f, 0.014f};
  float ainv[9];
  ASSERT_EQ(invert_(a, ainv), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Summed in double so that the check adds next to no rounding of its own to the float
      // inverse.
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(a[i + 3 * k]) * ainv[k + 3 * j];
      EXPECT_NEAR(s, i == j ? 1 : 0, 1e-5);
    }

  struct Singular {
    const char* name;
    float m[9];
  };
  for (const Singular& s :
       std::vector<Singular>{{"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                             {"rank 2", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                             {"equal rows", {1, 1, 0, 2, 2, 0, 3, 3, 1}},
                             {"tiny scale rank 1",
                              {1e-3f, 2e-3f, 3e-3f, 2e-3f, 4e-3f, 6e-3f, 3e-3f, 6e-3f, 9e-3f}},
                             {"not a number", {NAN, NAN, NAN, 0, 1, 0, 0, 0, 1}}}) {
    SCOPED_TRACE(s.name);
    // out is left unset on purpose: the NaN check below then shows that all nine elements are
    // written on failure.
    float m[9], out[9];
    std::copy(s.m, s.m + 9, m);
    // The tiny rank 1 case may leave a rounding remainder instead of an exact zero, and NaN makes
    // every ordered comparison false, so a plain test for a zero or small determinant could miss
    // either one.
    EXPECT_EQ(invert_(m, out), 1);
    for (float v : out) EXPECT_TRUE(std::isnan(v));
    kyp::matrix3 mm = kyp::matrix3_from_floats(s.m), inv;
    EXPECT_EQ(kyp::invert_3x3(mm, &inv), 1);
    EXPECT_TRUE(std::isnan(inv.col[0].x));
  }
  // A badly scaled but regular matrix is not singular.
  float scaled[9] = {1e6f, 0, 0, 0, 1, 0, 0, 0, 1e-6f}, sinv[9];
  // The determinant is about 1 although the diagonal spans twelve powers of ten; a singularity
  // test that compared the smallest entry with the largest would wrongly refuse this matrix.
  ASSERT_EQ(invert_(scaled, sinv), 0);
  EXPECT_FLOAT_EQ(sinv[8], 1e6f);

  // m2 has determinant 4 * 6 - 7 * 2 = 10, hence 0.6, -0.7, -0.2, 0.4; sing2 has 1 * 4 - 2 * 2 =
  // 0.
  const float id2[4] = {1, 0, 0, 1}, sing2[4] = {1, 2, 2, 4}, m2[4] = {4, 7, 2, 6};
  float out2[4];
  EXPECT_EQ(kyp::invert_2x2(id2, out2), 0);
  EXPECT_EQ(out2[0], 1);
  EXPECT_EQ(out2[1], 0);
  EXPECT_EQ(kyp::invert_2x2(m2, out2), 0);
  EXPECT_FLOAT_EQ(out2[0], 0.6f);
  EXPECT_FLOAT_EQ(out2[1], -0.7f);
  EXPECT_FLOAT_EQ(out2[2], -0.2f);
  EXPECT_FLOAT_EQ(out2[3], 0.4f);
  EXPECT_EQ(kyp::invert_2x2(sing2, out2), 1);
  EXPECT_TRUE(std::isnan(out2[0]));
}

TEST(GeneralInverse, LeadingDimensionsAndSingularMatrices) {
  // N = 2 inside arrays of leading dimension 3 (A) and 2 (AINV).
  double a[9] = {4, 2, -99, 7, 6, -99, -99, -99, -99};
  double ainv[4] = {0, 0, 0, 0};
  // Column order with leading dimension 3 puts the second column at a[3], so A is (4, 7), (2, 6)
  // and the -99 entries are padding. AINV is packed with leading dimension 2, so its second column
  // starts at ainv[2].
  int n = 2, lda = 3, ldainv = 2;
  ASSERT_EQ(linrg_(&n, a, &lda, ainv, &ldainv), 0);
  EXPECT_NEAR(ainv[0], 0.6, 1e-14);
  EXPECT_NEAR(ainv[1], -0.2, 1e-14);
  EXPECT_NEAR(ainv[2], -0.7, 1e-14);
  EXPECT_NEAR(ainv[3], 0.4, 1e-14);
  EXPECT_EQ(a[2], -99);  // outside the leading block: untouched
  EXPECT_EQ(a[8], -99);

  // A 4x4 with a right-hand side through MATINV0: A x = b.
  double m[16] = {4, 1, 0.5, 2, 1, 3, 0.2, 1, 0.5, 0.2, 5, 0.3, 2, 1, 0.3, 6};
  double m0[16];
  std::copy(m, m + 16, m0);
  double b[4] = {1, 2, 3, 4}, det = 0;
  int n4 = 4, ld4 = 4, one = 1;
  MATINV0(m, &ld4, &n4, b, &one, &det);
  EXPECT_NE(det, 0.0);
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += m0[i + 4 * k] * b[k];
    // b started as 1, 2, 3, 4, so row i of the original matrix times the solution must give i + 1.
    EXPECT_NEAR(s, i + 1, 1e-12);
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m0[i + 4 * k] * m[k + 4 * j];
      EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12);
    }
  // Determinant of a triangular matrix with one row exchange.
  double t[4] = {0, 3, 2, 5};  // rows (0, 2), (3, 5)
  // With no right-hand sides, scratch merely supplies an address for that argument.
  int n2 = 2, ld2 = 2, zero = 0;
  double scratch = 0;
  MATINV0(t, &ld2, &n2, &scratch, &zero, &det);
  // 0 * 5 - 2 * 3 = -6. Without the sign change for the row exchange the result would be +6.
  EXPECT_NEAR(det, -6.0, 1e-12);

  testing::internal::CaptureStdout();
  double s3[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  double s3inv[9];
  int n3 = 3;
  // The second column is twice the first. n3 serves as order and as both leading dimensions.
  EXPECT_EQ(linrg_(&n3, s3, &n3, s3inv, &n3), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" ??????*** ERROR (MATINV): Singular matrix !!!!!!\n", 0), 0u);
  for (double v : s3inv) EXPECT_TRUE(std::isnan(v));
}

TEST(GeneralInverse, TenthSingularMatrixCallsTheReport) {
  int count = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) {
    // Set afresh in each pass because matinv0 works in place; only count carries over between the
    // calls.
    double z[4] = {0, 0, 0, 0}, scratch = 0;
    EXPECT_EQ(kyp::matinv0(z, 2, 2, &scratch, 0, count), 0.0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 10);
  const auto at = out.find(" xfubar called with ival:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.find(" xfubar called", at + 1), std::string::npos);  // once only
  EXPECT_NE(out.find(" xfubar called with ival:     0\n"
                     " msg1: * Too many singular matrices *\n msg2: MATINV0 \n"),
            std::string::npos)
      << out;
  // Every further singular matrix is reported again.
  testing::internal::CaptureStdout();
  double z[4] = {0, 0, 0, 0}, scratch = 0;
  // count enters at 10 here, so the report depends on having reached the limit, not on hitting it
  // exactly.
  EXPECT_EQ(kyp::matinv0(z, 2, 2, &scratch, 0, count), 0.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" xfubar called with ival:"),
            std::string::npos);
}

TEST(GeneralInverse, SingularReportGivesSizeColumnFirstPivotAndType) {
  struct Case {
    const char* name;
    double m[4];  // column order
    const char* lines;
  };
  // eps is 1e-12 times the first pivot: 4 gives 4e-12, 1 gives 1e-12. In the second case the
  // remainder is 1 - 2 * 2 / 4 = 0, so there is nothing left to pick (type 1). In the third, 1e-13
  // can be picked but lies below eps (type 3).
  const std::vector<Case> cases = {
      {"all zero: no pivot in the first pass",
       {0, 0, 0, 0},
       " ?????? n,icolum,pivot,eps = 2 1 0 0\n ?????? Error no.,type: 1 1\n"},
      {"zero remainder after the first pass",
       {1, 2, 2, 4},
       " ?????? n,icolum,pivot,eps = 2 1 4 4e-12\n ?????? Error no.,type: 1 1\n"},
      {"second pivot below 1e-12 of the first",
       {1, 0, 0, 1e-13},
       " ?????? n,icolum,pivot,eps = 2 2 1 1e-12\n ?????? Error no.,type: 1 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double m[4], scratch = 0;
    std::copy(c.m, c.m + 4, m);
    // A fresh count keeps the report for ten singular matrices out of the output, which is
    // compared in full.
    int count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kyp::matinv0(m, 2, 2, &scratch, 0, count), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(" ??????*** ERROR (MATINV): Singular matrix !!!!!!\n") + c.lines);
  }
}

}  // namespace
