// Crystal-system model matrix of the matrix-constraint program.
#include <cassert>
#include <cmath>
#include <cstdio>

#include "analyse.hpp"

namespace kyp::postcheck {

namespace {

double det3(const Mat3& a) {
  const auto& m = a.m;
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c;
  MATMPY(c, a, b);
  return c;
}

// General (triclinic) form from the reciprocal cell p4..p9 (angles in
// degrees): b* along the second axis, c* in the plane of the second and third.
Mat3 general_b(double p4, double p5, double p6, double p7, double p8, double p9, double dtor) {
  const double al = p7 * dtor, be = p8 * dtor, ga = p9 * dtor;
  const double cosb = (std::cos(be) - std::cos(al) * std::cos(ga)) / (std::sin(al) * std::sin(ga));
  const double sinb = std::sin(std::acos(cosb));
  Mat3 b;
  b.m[0][0] = p4 * std::sin(ga) * sinb;
  b.m[1][0] = p4 * std::cos(ga);
  b.m[1][1] = p5;
  b.m[1][2] = p6 * std::cos(al);
  b.m[2][0] = p4 * std::sin(ga) * cosb;
  b.m[2][2] = p6 * std::sin(al);
  return b;
}

Mat3 diagonal(double x, double y, double z) {
  Mat3 b;
  b.m[0][0] = x;
  b.m[1][1] = y;
  b.m[2][2] = z;
  return b;
}

}  // namespace

void ROTATE(Mat3& m, double c, double s) {
  for (int k = 0; k < 3; ++k) {
    const double r1 = m.m[0][k], r3 = m.m[2][k];
    m.m[0][k] = c * r1 + s * r3;
    m.m[2][k] = c * r3 - s * r1;
  }
}

void MATMPY(Mat3& c, const Mat3& a, const Mat3& b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a.m[i][k] * b.m[k][j];
      c.m[i][j] = s;
    }
}

void MATALG(ClampState& state, int film, Mat3& acalc, Mat3& da1, Mat3& da2, Mat3& da3, int mode) {
  Film& f = state.films[static_cast<size_t>(film)];
  // step 1: handedness of the observed matrix
  state.dsign = det3(f.aobs) < 0.0 ? -1.0 : 1.0;
  const double D = state.dsign, dtor = state.dtor;
  const double* p = f.p;
  // step 2: rotations and their derivatives per radian
  const double c1 = std::cos(p[0] * dtor), s1 = std::sin(p[0] * dtor);
  const double c2 = std::cos(p[1] * dtor), s2 = std::sin(p[1] * dtor);
  const double c3 = std::cos(p[2] * dtor), s3 = std::sin(p[2] * dtor);
  const Mat3 rx{{{1, 0, 0}, {0, c1, -s1}, {0, s1, c1}}};
  const Mat3 ry{{{c2, 0, -s2}, {0, 1, 0}, {s2, 0, c2}}};
  const Mat3 rz{{{c3, s3, 0}, {-s3, c3, 0}, {0, 0, 1}}};
  const Mat3 drx{{{0, 0, 0}, {0, -s1, -c1}, {0, c1, -s1}}};
  const Mat3 dry{{{-s2, 0, -c2}, {0, 0, 0}, {c2, 0, -s2}}};
  const Mat3 drz{{{-s3, c3, 0}, {-c3, -s3, 0}, {0, 0, 0}}};
  // step 3: B of the crystal system
  const double p4 = p[3], p5 = p[4], p6 = p[5], p7 = p[6];
  Mat3 b;
  switch (state.jsyst) {
    case 2:
      if (state.ksyst == 2) {
        const double sg = std::sin(p7 * dtor), cg = std::cos(p7 * dtor);
        b.m[0][0] = D / p4;
        b.m[1][0] = -D * cg / (p4 * sg);
        b.m[1][1] = 1.0 / (p5 * sg);
        b.m[2][2] = 1.0 / p6;
      } else if (state.ksyst == 3) {
        b = diagonal(D / p4, 1.0 / p5, 1.0 / p6);
      } else {
        const double sb = std::sin(p7 * dtor), cb = std::cos(p7 * dtor);
        b.m[0][0] = D / (p4 * sb);
        b.m[0][2] = -D * cb / (p6 * sb);
        b.m[1][1] = 1.0 / p5;
        b.m[2][2] = 1.0 / p6;
      }
      break;
    case 3:
    case 6:
      if (state.ksyst == 2) {
        std::printf(" rombohedral code not ready, crash generated\n");
        throw ClampStop("rombohedral code still absent");
      } else if (state.ksyst == 3) {
        const double len = (p[3] + p[4] + p[5]) / 3.0, ang = (p[6] + p[7] + p[8]) / 3.0;
        b = general_b(len, len, len, ang, ang, ang, dtor);
      } else {
        const double r3 = std::sqrt(3.0);
        b.m[0][0] = 1.0 / p4;
        b.m[1][0] = 1.0 / (r3 * p4);
        b.m[1][1] = 2.0 / (r3 * p4);
        b.m[2][2] = D / p5;
      }
      break;
    case 4:
      b = diagonal(D / p4, 1.0 / p4, 1.0 / p5);
      break;
    case 5:
      std::printf(" The pentagonal system cannot be handled\n");
      throw ClampStop("pentagonal system");
    case 7:
      b = diagonal(D / p4, 1.0 / p4, 1.0 / p4);
      break;
    default:
      b = general_b(p[3], p[4], p[5], p[6], p[7], p[8], dtor);
      break;
  }
  // step 4: the model and its derivatives
  const Mat3 rzb = mul(rz, b);
  const Mat3 ryrzb = mul(ry, rzb);
  acalc = mul(rx, ryrzb);
  da1 = mul(drx, ryrzb);
  da2 = mul(rx, mul(dry, rzb));
  da3 = mul(rx, mul(ry, mul(drz, b)));
  // step 5: the model is taken at the middle of the film's rotation range
  // and turned on to its start or end by the mode; this program's one film
  // spans -0.5 to +0.5 degrees and uses mode 0, for which every turn is the
  // identity, so only that case is built.
  assert(mode <= 0 && f.start + f.end == 0.0);
  (void)mode;
}

}  // namespace kyp::postcheck
