// Row-by-row cells, rotation decomposition with its tolerance check,
// B-matrix derivatives, and the goniostat and detector-geometry routines.
#include "cryst_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "basic_math.hpp"

namespace {

// Feeds the routines small inputs whose answers follow by hand, or undoes a forward step and
// checks that the start comes back. Matrices are nine floats row by row, except for getrot_, which
// fills doubles column by column. Angles are radians, turned from degrees with kDeg, while
// util_getang reports degrees. Failures are checked by return code, by message or by the exit of a
// child process, and the one global the tests touch, kyp::log_file_ptr, is set back to null by the
// test that sets it.
constexpr double kDeg = M_PI / 180.0;
const float kE1[3] = {1, 0, 0}, kE2[3] = {0, 1, 0}, kE3[3] = {0, 0, 1};

TEST(SinCosCheck, ToleranceTable) {
  struct Case {
    float s, c;
    int result;
    float s_after, c_after;
  };
  // Values a little beyond 1 in size are pulled back to exactly 1 or -1 and accepted: 1.005
  // becomes 1. At 1.01 the result is 1 and both values stay as they were. The pair 0.5, 0.5 passes
  // too, so the sum of the squares is not tested.
  const std::vector<Case> cases = {
      {0.5f, 0.5f, 0, 0.5f, 0.5f},       {1.005f, 0.1f, 0, 1.0f, 0.1f},
      {1.01f, 0.1f, 1, 1.01f, 0.1f},     {0.1f, -1.009f, 0, 0.1f, -1.0f},
      {-1.009f, 1.005f, 0, -1.0f, 1.0f}, {0.2f, -1.5f, 1, 0.2f, -1.5f},
  };
  for (const auto& c : cases) {
    // The routine corrects its arguments in place, so it gets copies and the table row stays
    // readable for the messages.
    float s = c.s, co = c.c;
    EXPECT_EQ(kyp::check_sin_and_cos(&s, &co), c.result) << c.s << " " << c.c;
    EXPECT_EQ(s, c.s_after);
    EXPECT_EQ(co, c.c_after);
  }
}

TEST(Decomposition, RecoversTheThreeAngles) {
  struct Case {
    double x, y, z;  // degrees
  };
  // The middle angles stay inside -90 to 90 degrees, where the split into three turns is unique;
  // at 90 degrees the first and third turns would act about the same line and could not be told
  // apart.
  for (const Case& c : std::vector<Case>{{10, 20, 30}, {0, 0, 0}, {-75, 40, 160}, {5, -60, -90}}) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
    float rx[9], ry[9], rz[9], r[9];
    kyp::get_rot_mat(kE1, static_cast<float>(c.x * kDeg), rx);
    kyp::get_rot_mat(kE2, static_cast<float>(c.y * kDeg), ry);
    kyp::get_rot_mat(kE3, static_cast<float>(c.z * kDeg), rz);
    // The order Rx Ry Rz matters: e1 . R e3 then depends on the middle angle alone, with size |sin
    // y|, 0.342 for 20 degrees.
    kyp::mat33xmat33xmat33(rx, ry, rz, r);
    // 99 radians cannot pass for any of the answers, so an output left unwritten fails the checks.
    float p1 = 99, p2 = 99, p3 = 99;
    kyp::setangles_from_rot_mat(r, kE1, kE2, kE3, &p1, &p2, &p3);
    EXPECT_NEAR(p1, c.x * kDeg, 2e-5);
    EXPECT_NEAR(p2, c.y * kDeg, 2e-5);
    EXPECT_NEAR(p3, c.z * kDeg, 2e-5);
    // The fixed-axes variant undoes the first rotation with
    // get_rot_mat_1(-p1, -1), which turns by +p1: its third angle agrees
    // only when the first one is zero.
    float q1 = 99, q2 = 99, q3 = 99;
    kyp::setangles_from_rot_mat_XQV(r, kE1, kE2, kE3, &q1, &q2, &q3);
    EXPECT_NEAR(q1, p1, 1e-5);
    EXPECT_NEAR(q2, p2, 1e-5);
    if (c.x == 0) {
      EXPECT_NEAR(q3, p3, 1e-5);
    }
  }
  // With no first rotation, R = Ry Rz, the XQV variant must return all three angles, the first as
  // zero.
  float ry[9], rz[9], r[9], q1, q2, q3;
  kyp::get_rot_mat(kE2, static_cast<float>(35 * kDeg), ry);
  kyp::get_rot_mat(kE3, static_cast<float>(-120 * kDeg), rz);
  kyp::mat33xmat33(ry, rz, r);
  kyp::setangles_from_rot_mat_XQV(r, kE1, kE2, kE3, &q1, &q2, &q3);
  EXPECT_NEAR(q1, 0, 1e-5);
  EXPECT_NEAR(q2, 35 * kDeg, 1e-5);
  EXPECT_NEAR(q3, -120 * kDeg, 1e-5);
}

TEST(Decomposition, InconsistentMatrices) {
  // |e1 . R e3| > 1: message on the log stream, angles untouched.
  const float scaled[9] = {1, 0, 2, 0, 1, 0, 0, 0, 1};
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // The message goes to this global stream. It is set back to null before the file is closed, or
  // later messages would be written to a closed stream.
  kyp::log_file_ptr = log;
  float p1 = 7, p2 = 8, p3 = 9;
  // Here R e3 is the third column (2, 0, 1), so e1 . R e3 = 2, which no sine can reach.
  kyp::setangles_from_rot_mat(scaled, kE1, kE2, kE3, &p1, &p2, &p3);
  kyp::log_file_ptr = nullptr;
  EXPECT_EQ(p1, 7);
  EXPECT_EQ(p2, 8);
  EXPECT_EQ(p3, 9);
  // A stream that was written must be repositioned before it is read.
  std::rewind(log);
  char buf[200] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, log), nullptr);
  EXPECT_STREQ(buf,
               "Error: rotation matrix cannot be decomposed. Inconsistensy in lhs expr. (4) \n");
  std::fclose(log);
  // Unset log stream: standard error.
  testing::internal::CaptureStderr();
  kyp::setangles_from_rot_mat(scaled, kE1, kE2, kE3, &p1, &p2, &p3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Inconsistensy in lhs expr. (4) \n"),
            std::string::npos);
}

// Kept as a function so that the death test can run it as one statement; the call does not return,
// so the unset angles are never read.
void decompose_scaled() {
  // R e3 is fine, but the third angle's cosine comes out as 2.
  const float r[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  float p1, p2, p3;
  kyp::setangles_from_rot_mat(r, kE1, kE2, kE3, &p1, &p2, &p3);
}

TEST(DecompositionDeathTest, AngleOutOfRangeEndsTheProgram) {
  // EXPECT_EXIT runs the statement in a child process and matches the text, as a regular
  // expression, against its standard error.
  EXPECT_EXIT(decompose_scaled(), testing::ExitedWithCode(1),
              "ERROR: rotation matrix cannot be decomposed. Inconsistency in expression for "
              "phi_3\n");
}

TEST(CellsRowByRow, CellFromOm) {
  // A diagonal matrix makes the direct lengths plain inverses: 1/0.02 = 50, 1/0.025 = 40, 1/0.01 =
  // 100.
  const float om[9] = {0.02f, 0, 0, 0, 0.025f, 0, 0, 0, 0.01f};
  float rec[6], dir[6];
  kyp::cell_from_om(om, rec, dir);
  const float want_rec[6] = {0.02f,           0.025f,          0.01f,
                             float(M_PI / 2), float(M_PI / 2), float(M_PI / 2)};
  const float want_dir[6] = {50, 40, 100, float(M_PI / 2), float(M_PI / 2), float(M_PI / 2)};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(rec[i], want_rec[i]) << i;
    EXPECT_NEAR(dir[i], want_dir[i], 1e-4) << i;
  }
  testing::internal::CaptureStdout();
  // Angles go in as radians and are printed in degrees. The float nearest to pi/2 lies about
  // 4.4e-8 above it, which is 2.5e-6 degrees, hence 90.000003.
  const float cell[6] = {10, 20, 30, float(M_PI / 2), float(M_PI / 2), float(2 * M_PI / 3)};
  kyp::print_6vec(cell);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "10.000000 20.000000 30.000000 \n90.000003 90.000003 120.000003 \n");
}

TEST(CellsRowByRow, BDerivativesPerSystem) {
  float t[9];
  // The template holds -1 to -9, all different and none a derivative value, so each output element
  // shows whether it was copied from t or set.
  for (int i = 0; i < 9; ++i) t[i] = -1.0f - i;
  struct Case {
    int system;
    // Positions count from 1 along the rows, so 5 is the middle element. An empty list means the
    // output is a plain copy of t, as for parameters the system does not have. In the hexagonal
    // row, 0.5 and 0.866 are the cosine and sine of gamma* = 60 degrees.
    std::vector<std::vector<std::pair<int, float>>> set;  // per output: (position, value)
  };
  const std::vector<Case> cases = {
      {kyp::KYP_TRICLINIC, {{{1, 1}}, {{2, 1}}, {{3, 1}}, {{5, 1}}, {{6, 1}}, {{9, 1}}}},
      {kyp::KYP_MONOCLINIC, {{{1, 1}}, {{3, 1}}, {{5, 1}}, {{9, 1}}, {}, {}}},
      {kyp::KYP_ORTHORHOMBIC, {{{1, 1}}, {{5, 1}}, {{9, 1}}, {}, {}, {}}},
      {kyp::KYP_TETRAGONAL, {{{1, 1}, {5, 1}}, {{9, 1}}, {}, {}, {}, {}}},
      {kyp::KYP_HEXAGONAL, {{{1, 1}, {2, 0.5f}, {5, 0.8660254f}}, {{9, 1}}, {}, {}, {}, {}}},
      {kyp::KYP_CUBIC, {{{1, 1}, {5, 1}, {9, 1}}, {}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    float d[6][9];
    kyp::get_b_der(t, d[0], d[1], d[2], d[3], d[4], d[5], c.system);
    for (int k = 0; k < 6; ++k) {
      float want[9];
      for (int i = 0; i < 9; ++i) want[i] = t[i];
      for (const auto& [pos, v] : c.set[k]) want[pos - 1] = v;
      for (int i = 0; i < 9; ++i) EXPECT_EQ(d[k][i], want[i]) << k << " " << i;
    }
  }
  float d[6][9];
  EXPECT_EXIT(kyp::get_b_der(t, d[0], d[1], d[2], d[3], d[4], d[5], 6), testing::ExitedWithCode(1),
              "ERROR: crystal system is not recognized in function get_b_der\n");
}

TEST(Goniostat, AlignmentAngles) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    float gonio[3];
    float want[3];
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 25}, {0, 0, 25}}}) {
    float out[3];
    testing::internal::CaptureStdout();
    // util_getang prints its matrices and angles, so standard output is captured around each call.
    kyp::util_getang(id, c.gonio, out);
    const std::string text = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.want[i], 1e-5);
    // The input and the rebuilt product print the same.
    const auto in = text.find("input rot:\n"), prod = text.find("multiplied product:\n");
    ASSERT_NE(in, std::string::npos);
    ASSERT_NE(prod, std::string::npos);
    // 11 and 20 are the lengths of the two labels with their line ends. The second piece runs to
    // the end of the output, so any text printed after the product would break the match.
    EXPECT_EQ(text.substr(in + 11, prod - in - 11), text.substr(prod + 20));
    EXPECT_NE(text.find("Alignment angles:\n"), std::string::npos);
  }
  // A general rotation: the rebuilt product Rz(g2) Rx(-phi0) Rz(-chi0)
  // Rx(omega0) equals the input.
  float rz[9], rx[9], rz2[9], rx2[9], r[9];
  kyp::get_rot_mat_3(static_cast<float>(15 * kDeg), 1, rz);
  kyp::get_rot_mat_1(static_cast<float>(-40 * kDeg), 1, rx);
  kyp::get_rot_mat_3(static_cast<float>(-25 * kDeg), 1, rz2);
  kyp::get_rot_mat_1(static_cast<float>(70 * kDeg), 1, rx2);
  kyp::mat33xmat33xmat33xmat33(rz, rx, rz2, rx2, r);
  const float gonio[3] = {0, 15, 0};
  float out[3];
  testing::internal::CaptureStdout();
  kyp::util_getang(r, gonio, out);
  testing::internal::GetCapturedStdout();
  // The factors were built with -25 and -40 degrees, and the angles come back as +25 and +40,
  // since the product holds chi0 and phi0 with a minus sign.
  EXPECT_NEAR(out[0], 70, 1e-3);
  EXPECT_NEAR(out[1], 25, 1e-3);
  EXPECT_NEAR(out[2], 40, 1e-3);
}

TEST(Goniostat, AxisRotationByReference) {
  // getrot_ takes every argument by address. For axis 2 it turns in the opposite sense to a
  // right-handed rotation, which would have +1 at the top right.
  double rot[9];
  const double angle = M_PI / 2;
  int axis = 2;
  getrot_(&angle, rot, &axis);
  // Rows (0, 0, -1), (0, 1, 0), (1, 0, 0); ROT(i, j) at (i-1) + 3(j-1).
  const double rows[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rot[i + 3 * j], rows[i][j], 1e-15);
  // An axis number outside the known ones gives messages on standard output, and the call still
  // returns.
  axis = 4;
  testing::internal::CaptureStdout();
  getrot_(&angle, rot, &axis);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " xfubar called with ival:     0\n"
            " msg1: * Unrecognized rotation number *\n"
            " msg2: GETROT  \n");
}

TEST(Goniostat, CylinderAndFlatDetector) {
  const float det[6] = {0, 0, 1000, 1200, 0.1f, 0.12f};
  const float radius = 150;
  struct Spot {
    float x, y;
  };
  for (const Spot& s : std::vector<Spot>{{1500, 1700}, {400, 100}, {1000, 1900}, {2100, 1200}}) {
    // Only the first two of a spot's four floats are coordinates; the other two must pass through
    // unchanged. The spots lie on both sides of x0 = 1000 and on it.
    float spot[4] = {s.x, s.y, 5, 6};
    kyp::do_flat_2_cyl(det, radius, spot);
    kyp::do_cyl_2_flat(det, radius, spot);
    EXPECT_NEAR(spot[0], s.x, 2e-3);
    EXPECT_NEAR(spot[1], s.y, 2e-3);
    EXPECT_EQ(spot[2], 5);
    EXPECT_EQ(spot[3], 6);
  }
  // On the line x = x0 nothing moves; off it the flat x follows tan().
  float spots[8] = {1000, 1500, 0, 0, 1000 + 150 / 0.1f * 0.5f, 1200, 0, 0};
  const int count = 2;
  kyp::cyl_2_flat(det, &radius, &count, spots);
  EXPECT_EQ(spots[0], 1000);
  EXPECT_FLOAT_EQ(spots[1], 1500);
  // The spot lies 750 pixels of 0.1 from x0, an arc of 75 on radius 150, so 0.5 radian. On the
  // flat plane that is 1500 tan(0.5) = 819.5 pixels, giving x near 1819.5.
  EXPECT_NEAR(spots[4], 1000 + 150 * std::tan(0.5) / 0.1, 1e-2);
  EXPECT_FLOAT_EQ(spots[5], 1200);
}

}  // namespace
