// The partiality unit: passages sum to one over consecutive frames, the
// class codes and boundary cases, the derivative switches.
#include <gtest/gtest.h>

#include <cmath>

#include "basic_math.hpp"
#include "partiality.hpp"

namespace {

using namespace kyp::scaling;

matrix_3x3 cubic(float a) {
  matrix_3x3 m{};
  // a tilted cubic lattice so that reflections cross at general angles
  const float ax[3] = {1, 0, 0}, az[3] = {0, 0, 1};
  float Rx[9], Rz[9], R[9], B[9] = {1 / a, 0, 0, 0, 1 / a, 0, 0, 0, 1 / a};
  kyp::get_rot_mat(ax, 0.3f, Rx);
  kyp::get_rot_mat(az, -0.7f, Rz);
  kyp::mat33xmat33(Rx, Rz, R);
  kyp::mat33xmat33(R, B, flat(m));
  return m;
}

// A reflection whose centre crosses the Ewald sphere exactly at the boundary
// of two frames is recorded half on each, whatever the width of its sphere
// and its resolution: the model's half-way point is the Ewald condition
// |p|^2 + 2 p_z / lambda = 0 itself (a bias there shifts the post-refined
// cell).
TEST(Partiality, CentreOnTheSphereAtABoundaryGivesHalves) {
  const matrix_3x3 a = cubic(40);
  const auxiliary_matrices aux{};
  PartialityEnv env;
  sw s;
  const float lambda = 1.0f;
  int tested = 0;
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = 1; l <= 2; ++l) {
        const float hv[3] = {float(h), float(k), float(l)};
        float pv[3];
        kyp::mat33xvec3(flat(a), hv, pv);
        // the rotation of the unit with sign -1 turns p to
        // (cos t p_x + sin t p_z, p_y, -sin t p_x + cos t p_z)
        const double d2 = double(pv[0]) * pv[0] + double(pv[1]) * pv[1] + double(pv[2]) * pv[2];
        const double R = std::hypot(double(pv[0]), double(pv[2])), target = -lambda * d2 / 2;
        if (std::fabs(target / R) > 0.99) continue;
        const double t0 = std::atan2(-double(pv[0]), double(pv[2]));
        const double phi = (t0 + std::acos(target / R)) / DEG2RAD;
        for (float half : {0.1f, 0.5f}) {
          const float delta = half * DEG2RAD / lambda;
          float p1, p2, res;
          p_derivatives der;
          const int c1 = partiality_check(env, a, aux, lambda, delta, -1, float(phi - 5), float(phi), h, k, l, p1,
                                          res, der, s, 0, 5);
          const int c2 = partiality_check(env, a, aux, lambda, delta, -1, float(phi), float(phi + 5), h, k, l, p2,
                                          res, der, s, 0, 5);
          float whole;
          // only passages that lie inside the ten degrees (a full over both)
          if (c1 == 0 || c2 == 0 ||
              partiality_check(env, a, aux, lambda, delta, -1, float(phi - 5), float(phi + 5), h, k, l, whole,
                               res, der, s, 0, 5) != 1)
            continue;
          EXPECT_NEAR(p1, 0.5, 2e-3) << h << " " << k << " " << l << " half width " << half;
          EXPECT_NEAR(p2, 0.5, 2e-3) << h << " " << k << " " << l << " half width " << half;
          ++tested;
        }
      }
  EXPECT_GT(tested, 20);
}

// For every reflection that passes the sphere between 5 and 355 degrees,
// the fractions of consecutive frames sum to one.
TEST(Partiality, PassageSumsToOne) {
  const matrix_3x3 a = cubic(40);
  const auxiliary_matrices aux{};
  PartialityEnv env;
  sw s;
  for (float width : {0.1f, 0.5f, 2.0f}) {
    for (float half : {0.05f, 0.2f, 0.5f}) {
      const float delta = half * DEG2RAD / 1.0f;
      int tested = 0;
      for (int h = -4; h <= 4; ++h)
        for (int k = -4; k <= 4; ++k)
          for (int l = -2; l <= 2; ++l) {
            if (!h && !k && !l) continue;
            double sum = 0;
            bool edge = false;
            const int frames = int(40 / width);
            for (int f = 0; f < frames; ++f) {
              float p, res;
              p_derivatives der;
              const int c = partiality_check(env, a, aux, 1.0f, delta, -1, 10 + f * width,
                                             10 + (f + 1) * width, h, k, l, p, res, der, s, 0, 5);
              if (c != 0 || p > 0) {
                if (f == 0 || f == frames - 1) edge = true;
                sum += p;
              }
            }
            if (edge || sum == 0) continue;
            ++tested;
            EXPECT_NEAR(sum, 1.0, 1e-5) << h << k << l << " width " << width << " half " << half;
          }
      EXPECT_GT(tested, 5);
    }
  }
}

// A reflection fully inside one frame is class 1 with zero derivatives;
// key 2 gives only the resolution term.
TEST(Partiality, ClassesAndResolution) {
  matrix_3x3 a{};
  a.mat[0].vec[0] = a.mat[1].vec[1] = a.mat[2].vec[2] = 0.02f;
  const auxiliary_matrices aux{};
  PartialityEnv env;
  sw s;
  s.mos = 1;
  float p, res;
  p_derivatives der;
  // (1 0 0): p = (0.02, 0, 0); crosses where its rotated z equals -lambda D_SQ/2
  int cls = -1;
  float found_phi = 0;
  for (float phi = -5; phi < 5; phi += 0.01f) {
    cls = partiality_check(env, a, aux, 1.0f, 0.0001f, -1, phi, phi + 2, 1, 0, 0, p, res, der, s, 0, 2);
    if (cls == 1) {
      found_phi = phi;
      break;
    }
  }
  ASSERT_EQ(cls, 1);
  EXPECT_FLOAT_EQ(p, 1.0f);
  EXPECT_FLOAT_EQ(der.mos, 0.0f);
  EXPECT_FLOAT_EQ(res, 0.0002f);
  // far from the passage: not recorded, resolution still written
  res = 0;
  cls = partiality_check(env, a, aux, 1.0f, 0.0001f, -1, found_phi + 40, found_phi + 41, 1, 0, 0, p,
                         res, der, s, 0, 2);
  EXPECT_EQ(cls, 0);
  EXPECT_FLOAT_EQ(p, 0.0f);
  EXPECT_FLOAT_EQ(res, 0.0002f);
  int dir = 0;
  EXPECT_EQ(ewald(env, 2, dir, -1, 0, 1, a, aux, 1.0f, 0.001f, 1, 0, 0, p, res, der, s, 0, 2), 0);
  EXPECT_FLOAT_EQ(p, 0.0f);
  EXPECT_FLOAT_EQ(res, 0.0002f);
}

// Partial classes: the margins of half a degree decide 2, 3, 4 (12, 13, 14),
// and with key_postref 0 only the mosaicity derivative is filled.
TEST(Partiality, MarginsAndDerivativeSwitches) {
  const matrix_3x3 a = cubic(40);
  const auxiliary_matrices aux{};
  PartialityEnv env;
  sw s;
  s.mos = 1;
  s.rot_ref = 1;
  s.cell = 1;
  const float delta = 0.3f * DEG2RAD;
  bool seen[15] = {};
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int f = 0; f < 1440; ++f) {
        float p, res;
        p_derivatives der;
        const int c = partiality_check(env, a, aux, 1.0f, delta, -1, f * 0.25f, (f + 1) * 0.25f,
                                       h, k, 1, p, res, der, s, 0, 5);
        if (c >= 0 && c < 15) seen[c] = true;
        EXPECT_EQ(der.rot.vec[0], 0.0f);
        EXPECT_EQ(der.cell[0], 0.0f);
        if (c >= 2) {
          EXPECT_NE(der.mos, 0.0f) << "partial class " << c;
        }
        EXPECT_TRUE(c == 0 || c == 1 || (c >= 2 && c <= 4) || (c >= 12 && c <= 14)) << c;
      }
  for (int c : {2, 3, 4, 12, 13, 14}) EXPECT_TRUE(seen[c]) << "class " << c;
}

}  // namespace
