// Row-by-row cells of an orientation matrix, decomposition of a rotation
// into three rotations about given axes, and the derivatives of B with
// respect to the free cell parameters of each crystal system.
#include "cryst_math.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "basic_math.hpp"

namespace kyp {

namespace {

void column(const float* m, int j, float* out) {
  out[0] = m[j];
  out[1] = m[3 + j];
  out[2] = m[6 + j];
}

[[noreturn]] void fatal_on_log(const char* message) {
  std::FILE* log = log_stream();
  std::fputs(message, log);
  std::fflush(log);
  std::exit(1);
}

// Removes from v its component along the unit vector e.
void remove_along(const float* e, float* v) {
  float d;
  vec3_dot_vec3(v, e, &d);
  for (int i = 0; i < 3; ++i) v[i] -= d * e[i];
}

}  // namespace

void cell_from_om(const float* om, float* rec6, float* dir6) {
  float as[3], bs[3], cs[3];
  column(om, 0, as);
  column(om, 1, bs);
  column(om, 2, cs);
  // step 1
  vec3_length(as, &rec6[0]);
  vec3_length(bs, &rec6[1]);
  vec3_length(cs, &rec6[2]);
  ang_vec3_vec3(bs, cs, &rec6[3]);
  ang_vec3_vec3(as, cs, &rec6[4]);
  ang_vec3_vec3(as, bs, &rec6[5]);
  // step 2
  float vs;
  vec3_dot_vec3xvec3(as, bs, cs, &vs);
  float a[3], b[3], c[3];
  vec3xvec3(bs, cs, a);
  vec3xvec3(cs, as, b);
  vec3xvec3(as, bs, c);
  scalxvec3(1.0f / vs, a, a);
  scalxvec3(1.0f / vs, b, b);
  scalxvec3(1.0f / vs, c, c);
  // step 3
  vec3_length(a, &dir6[0]);
  vec3_length(b, &dir6[1]);
  vec3_length(c, &dir6[2]);
  ang_vec3_vec3(b, c, &dir6[3]);
  ang_vec3_vec3(a, c, &dir6[4]);
  ang_vec3_vec3(a, b, &dir6[5]);
}

int check_sin_and_cos(float* s, float* c) {
  // step 1
  if (std::fabs(*s) <= 1.0f && std::fabs(*c) <= 1.0f) return 0;
  // step 2: s above 1, c above 1, s below -1, c below -1. "Beyond by 0.01
  // or more" is taken against the float 1.01, so that 1.01 itself fails.
  constexpr float kLimit = 1.01f;
  float* order[4] = {s, c, s, c};
  for (int k = 0; k < 4; ++k) {
    float& v = *order[k];
    if (k < 2 && v > 1.0f) {
      if (v >= kLimit) return 1;
      v = 1.0f;
    }
    if (k >= 2 && v < -1.0f) {
      if (v <= -kLimit) return 1;
      v = -1.0f;
    }
  }
  return 0;
}

namespace {

// The decomposition shared by both variants. `fixed_axes` selects the
// rotations about y and x of the variant, with its own messages on
// standard output and without ending the program.
void decompose(const float* r, const float* e1, const float* e2, const float* e3, float* p1,
               float* p2, float* p3, bool fixed_axes) {
  // step 1
  float v[3], d;
  mat33xvec3(r, e3, v);
  vec3_dot_vec3(e1, v, &d);
  if (std::fabs(d) > 1.0f) {
    std::FILE* out = fixed_axes ? stdout : log_stream();
    std::fprintf(out,
                 "Error: rotation matrix cannot be decomposed. Inconsistensy in lhs expr. (4) \n");
    std::fflush(out);
    return;
  }
  // step 2
  float e2xe3[3], t;
  vec3xvec3(e2, e3, e2xe3);
  vec3_dot_vec3(e1, e2xe3, &t);
  const double s = double(d) / t;
  const float q2 = static_cast<float>(std::atan2(s, std::sqrt(1.0 - s * s)));
  // step 3
  float r2[9], w[3];
  if (fixed_axes)
    get_rot_mat_2(q2, -1, r2);
  else
    get_rot_mat(e2, q2, r2);
  mat33xvec3(r2, e3, w);
  remove_along(e1, v);
  remove_along(e1, w);
  // step 4
  float ww, vv, wv, vxe1[3], wvxe1;
  vec3_dot_vec3(w, w, &ww);
  vec3_dot_vec3(v, v, &vv);
  vec3_dot_vec3(w, v, &wv);
  vec3xvec3(v, e1, vxe1);
  vec3_dot_vec3(w, vxe1, &wvxe1);
  const float m = static_cast<float>(std::sqrt(double(ww) * vv));
  float cosine = wv / m, sine = wvxe1 / m;
  // step 5
  if (fixed_axes) {
    if (std::fabs(cosine) > 1.0f || std::fabs(sine) > 1.0f) {
      std::printf(
          "Error: rotation matrix cannot be decomposed. Inconsistency in expression for phi_1\n");
      std::fflush(stdout);
      *p2 = q2;
      return;
    }
  } else if (check_sin_and_cos(&sine, &cosine) == 1) {
    fatal_on_log(
        "ERROR: rotation matrix cannot be decomposed. Inconsistency in expression for phi_1\n");
  }
  // step 6
  float q1;
  angle_from_sin_and_cos(sine, cosine, &q1);
  // step 7: the remaining rotation about e3
  float r1[9], r2m[9], tmp[9], mm[9];
  if (fixed_axes) {
    get_rot_mat_1(-q1, -1, r1);
    get_rot_mat_2(-q2, -1, r2m);
  } else {
    get_rot_mat(e1, -q1, r1);
    get_rot_mat(e2, -q2, r2m);
  }
  mat33xmat33(r1, r, tmp);
  mat33xmat33(r2m, tmp, mm);
  // step 8
  float x[3], y[3], yxe3[3];
  vec3xvec3(e1, e3, x);
  mat33xvec3(mm, x, y);
  vec3_dot_vec3(x, y, &cosine);
  vec3xvec3(y, e3, yxe3);
  vec3_dot_vec3(x, yxe3, &sine);
  // step 9
  if (fixed_axes) {
    if (std::fabs(cosine) > 1.0f || std::fabs(sine) >= 1.0f) {
      std::printf(
          "Error: rotation matrix cannot be decomposed. Inconsistency in expression for phi_3\n");
      std::fflush(stdout);
      *p1 = q1;
      *p2 = q2;
      return;
    }
  } else if (check_sin_and_cos(&sine, &cosine) == 1) {
    fatal_on_log(
        "ERROR: rotation matrix cannot be decomposed. Inconsistency in expression for phi_3\n");
  }
  // step 10
  float q3;
  angle_from_sin_and_cos(sine, cosine, &q3);
  *p1 = q1;
  *p2 = q2;
  *p3 = q3;
}

}  // namespace

void setangles_from_rot_mat(const float* r, const float* e1, const float* e2, const float* e3,
                            float* p1, float* p2, float* p3) {
  decompose(r, e1, e2, e3, p1, p2, p3, false);
}

void setangles_from_rot_mat_XQV(const float* r, const float* e1, const float* e2, const float* e3,
                                float* p1, float* p2, float* p3) {
  decompose(r, e1, e2, e3, p1, p2, p3, true);
}

void get_b_der(const float* t, float* d1, float* d2, float* d3, float* d4, float* d5, float* d6,
               int system) {
  float* d[6] = {d1, d2, d3, d4, d5, d6};
  for (float* m : d) cop_mat33(t, m);
  // Positions counted from 1, row by row, of the upper triangle of B.
  auto set = [&](int k, int pos, float v) { d[k][pos - 1] = v; };
  switch (system) {
    case KYP_TRICLINIC:
      set(0, 1, 1);
      set(1, 2, 1);
      set(2, 3, 1);
      set(3, 5, 1);
      set(4, 6, 1);
      set(5, 9, 1);
      break;
    case KYP_MONOCLINIC:
      set(0, 1, 1);
      set(1, 3, 1);
      set(2, 5, 1);
      set(3, 9, 1);
      break;
    case KYP_ORTHORHOMBIC:
      set(0, 1, 1);
      set(1, 5, 1);
      set(2, 9, 1);
      break;
    case KYP_TETRAGONAL:
      set(0, 1, 1);
      set(0, 5, 1);
      set(1, 9, 1);
      break;
    case KYP_HEXAGONAL:
      set(0, 1, 1);
      set(0, 2, 0.5f);
      set(0, 5, 0.8660254f);
      set(1, 9, 1);
      break;
    case KYP_CUBIC:
      set(0, 1, 1);
      set(0, 5, 1);
      set(0, 9, 1);
      break;
    default:
      fatal_on_log("ERROR: crystal system is not recognized in function get_b_der\n");
  }
}

void print_3x3mat(const float* m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) std::printf("%f ", m[3 * i + j]);
    std::printf("\n");
  }
}

void print_6vec(const float* cell6) {
  for (int i = 0; i < 3; ++i) std::printf("%f ", cell6[i]);
  std::printf("\n");
  for (int i = 3; i < 6; ++i) std::printf("%f ", cell6[i] * 180.0 / 3.141592653589793);
  std::printf("\n");
}

}  // namespace kyp
