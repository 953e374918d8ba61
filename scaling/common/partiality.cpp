/*
 * Computes how much of a reflection is recorded while a frame rotates from phi_1 to phi_2, and how
 * that fraction changes with mosaicity, setting angles and cell. partiality_check calls ewald for
 * the frame itself and, only if the reflection is cut, again for half a degree on either side to
 * classify the cut. ewald reduces each end of the rotation to one number, D1 or D2, on which both
 * the passage test and the fraction rest. Derivatives follow the same route by the chain rule:
 * parameter to D, then D to fraction.
 */
#include "partiality.hpp"

#include <cmath>

#include "basic_math.hpp"

namespace kyp::scaling {

namespace {

// Derivatives of a single D. The zero defaults matter: get_derivatives_for_Ds fills only what the
// switches and key_postref ask for, and the rest is still read when the fraction's derivatives are
// formed.
struct DerD {
  float mos = 0;
  float rot[3] = {0, 0, 0};
  float cell[6] = {0, 0, 0, 0, 0, 0};
};

// Derivatives of D1 and D2 (one end each) with respect to the parameters.
void get_derivatives_for_Ds(const PartialityEnv& env, const sw& ref_switch, float D1, float D2,
                            float eta_1, float eta_2, const float* rot_mat_1,
                            const float* rot_mat_2, float temp1, float temp2, float /*delta*/,
                            float lambda, const float* p, const float* p1, const float* p2,
                            const float* h, const auxiliary_matrices& aaux, DerD& d1, DerD& d2,
                            int key_postref, int crystal_system) {
  // step 1: mosaicity, whatever key_postref holds (eta is delta times t)
  if (ref_switch.mos > 0) {
    // eta is delta times temp, so this is -D / (lambda * delta): the derivative of D for a delta
    // equal to mosaicity (radians) over lambda.
    d1.mos = (-D1 * temp1) / (lambda * eta_1);
    d2.mos = (-D2 * temp2) / (lambda * eta_2);
  }
  if (key_postref == 0) return;  // step 2
  // step 3: gradients with respect to the rotated vectors
  const float t1sq = temp1 * temp1, t2sq = temp2 * temp2;
  // D is (D_SQ + 2 p_z / lambda) / eta. The x and y terms come from eta, which grows with the
  // distance from the z axis; the z term comes from the numerator. D_SQ is left out here because
  // rotation does not change it; its share is added below in the unrotated frame.
  const float g1r[3] = {-4 * D1 * p1[0] / t1sq, -4 * D1 * p1[1] / t1sq, 2 / (lambda * eta_1)};
  const float g2r[3] = {-4 * D2 * p2[0] / t2sq, -4 * D2 * p2[1] / t2sq, 2 / (lambda * eta_2)};
  // step 4: back to the unrotated vector, plus the D_SQ term
  float rt1[9], rt2[9], g1[3], g2[3];
  // The transpose of a rotation is its inverse, so it carries the gradient back to the frame of p,
  // where the auxiliary matrices apply.
  transpose_mat33(rot_mat_1, rt1);
  transpose_mat33(rot_mat_2, rt2);
  mat33xvec3(rt1, g1r, g1);
  mat33xvec3(rt2, g2r, g2);
  for (int i = 0; i < 3; ++i) {
    g1[i] += 2 * p[i] / eta_1;
    g2[i] += 2 * p[i] / eta_2;
  }
  float v[3];
  if (ref_switch.rot_ref > 0) {  // step 5
    for (int i = 0; i < 3; ++i) {
      // der_rot times h is the change of p per unit of the angle; its dot product with the
      // gradient gives the change of D.
      mat33xvec3(flat(aaux.der_rot[i]), h, v);
      vec3_dot_vec3(g1, v, &d1.rot[i]);
      vec3_dot_vec3(g2, v, &d2.rot[i]);
    }
  }
  if (ref_switch.cell > 0) {  // step 6
    // The crystal system sets how many independent cell parameters there are, at most the six that
    // der_cell holds; a count of zero leaves the cell derivatives at zero.
    for (int j = 0; j < env.npar_cell[crystal_system]; ++j) {
      mat33xvec3(flat(aaux.der_cell[j]), h, v);
      vec3_dot_vec3(g1, v, &d1.cell[j]);
      vec3_dot_vec3(g2, v, &d2.cell[j]);
    }
  }
}

// The partial fraction and its derivatives for one of the six cases.
void get_q_part_der(const PartialityEnv& env, const sw& ref_switch, int q_case,
                    const int coef[2][2], float D1, float D2, const DerD& d1, const DerD& d2,
                    float& partiality, p_derivatives& der_part, const float* h,
                    int crystal_system, float phi_1, float phi_2) {
  // The coefficients (1, 0 or -1) choose which D enters and with what sign, so that w runs from 0
  // to 1 as D crosses the range -1 to 1.
  const float w1 = (1 + coef[0][0] * D1 + coef[0][1] * D2) / 2;
  const float w2 = (1 + coef[1][0] * D1 + coef[1][1] * D2) / 2;
  // The smooth step 3w^2 - 2w^3 is 0 at w = 0, 0.5 at w = 0.5 and 1 at w = 1.
  const float P1 = 3 * w1 * w1 - 2 * w1 * w1 * w1;
  const float P2 = q_case == 1 ? 3 * w2 * w2 - 2 * w2 * w2 * w2 : 0.0f;
  // Slope of the step with respect to D: 6w(1 - w) times the 1/2 from w. It vanishes at w = 0 and
  // w = 1, so derivatives fade out smoothly where a partial becomes full or absent.
  const float F1 = 3 * w1 * (1 - w1);
  const float F2 = q_case == 1 ? 3 * w2 * (1 - w2) : 0.0f;
  partiality = P1 - P2;
  // This only warns; the negative value is still handed to the caller.
  if (partiality < 0) {
    std::fprintf(env.log ? env.log : stderr,
                 "\n ***  WARNING: Partiality less than zero for reflection (%d %d %d) "
                 "phi_1=%f, phi_2=%f\n\n",
                 static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]), phi_1,
                 phi_2);
  }
  auto der = [&](float a, float b) {
    float r = F1 * (coef[0][0] * a + coef[0][1] * b);
    if (q_case == 1) r -= F2 * (coef[1][0] * a + coef[1][1] * b);
    return r;
  };
  if (ref_switch.mos == 1) der_part.mos = der(d1.mos, d2.mos);
  if (ref_switch.rot_ref == 1)
    for (int i = 0; i < 3; ++i) der_part.rot.vec[i] = der(d1.rot[i], d2.rot[i]);
  if (ref_switch.cell == 1)
    for (int j = 0; j < env.npar_cell[crystal_system]; ++j)
      der_part.cell[j] = der(d1.cell[j], d2.cell[j]);
}

}  // namespace

void zero_derivatives(p_derivatives& der) { der = p_derivatives{}; }

// The order of the four angles is fixed by the indexing in ewald: neighbouring pairs are the
// margin before, the frame and the margin after. For a frame from 10 to 11 degrees they are 9.5,
// 10, 11 and 11.5.
FrameRotations frame_rotations(float phi_1, float phi_2, int rot_dir) {
  FrameRotations r;
  const float angles[4] = {phi_1 - 0.5f, phi_1, phi_2, phi_2 + 0.5f};
  for (int i = 0; i < 4; ++i) get_rot_mat_2(angles[i] * DEG2RAD, rot_dir, r.at[i]);
  return r;
}

// Returns 0 when the reflection does not pass in the range, 1 when it passes completely and 2 when
// it is cut. key picks the range: 0 the frame, -1 and 1 the half degree before and after, 2 none
// (resolution only). The fraction of a cut reflection and its derivatives are worked out for key 0
// only.
int ewald(const PartialityEnv& env, int key, int& enter_leave, int rot_dir, float phi_1,
          float phi_2, const matrix_3x3& aa_mat, const auxiliary_matrices& aaux_mat, float lambda,
          float delta, int h1, int h2, int h3, float& partiality, float& resolution,
          p_derivatives& der_part, const sw& ref_switch, int key_postref, int crystal_system,
          const FrameRotations* rots) {
  // step 1
  enter_leave = 0;
  partiality = 0;
  zero_derivatives(der_part);
  int coef[2][2] = {{0, 0}, {0, 0}};
  int q_case = 0;
  // step 2
  const float h[3] = {float(h1), float(h2), float(h3)};
  float p[3];
  mat33xvec3(flat(aa_mat), h, p);
  const float D_SQ = float(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  // Half of 1/d^2, not a spacing in Angstrom: d = 2 gives 0.125. It is set before any return, so
  // it holds for reflections that miss the frame too.
  resolution = D_SQ / 2;
  if (key == 2) return 0;  // step 3
  // step 4
  float a = phi_1, b = phi_2;
  if (key == -1) {
    a = phi_1 - 0.5f;
    b = phi_1;
  } else if (key == 1) {
    a = phi_2;
    b = phi_2 + 0.5f;
  }
  // step 5
  float rot_mat_1[9], rot_mat_2[9], p1[3], p2[3];
  // Given matrices replace the angles, so they must come from frame_rotations with the same phi_1,
  // phi_2 and rot_dir.
  if (rots) {
    const int first = key == -1 ? 0 : key == 0 ? 1 : 2;
    cop_mat33(rots->at[first], rot_mat_1);
    cop_mat33(rots->at[first + 1], rot_mat_2);
  } else {
    get_rot_mat_2(a * DEG2RAD, rot_dir, rot_mat_1);
    get_rot_mat_2(b * DEG2RAD, rot_dir, rot_mat_2);
  }
  mat33xvec3(rot_mat_1, p, p1);
  mat33xvec3(rot_mat_2, p, p2);
  // steps 6 to 8
  const float temp1 = float(2 * std::sqrt(double(p1[0]) * p1[0] + double(p1[1]) * p1[1]));
  const float temp2 = float(2 * std::sqrt(double(p2[0]) * p2[0] + double(p2[1]) * p2[1]));
  const float eta_1 = delta * temp1, eta_2 = delta * temp2;
  // D: how far the Ewald sphere has cut into the reflection's sphere, 0
  // when it passes through the centre (half recorded): the Ewald condition
  // |p|^2 + 2 p_z / lambda = 0 over eta. Measured from the plane of the two
  // spheres' intersection instead (a term delta^2 in the numerator), the
  // half-way point would lie delta^2 lambda / 2 inside the sphere, and the
  // post-refined cell would grow by about (delta d)^2.
  const float D1 = (D_SQ + 2 * p1[2] / lambda) / eta_1;
  const float D2 = (D_SQ + 2 * p2[2] / lambda) / eta_2;
  // step 9
  DerD d1, d2;
  get_derivatives_for_Ds(env, ref_switch, D1, D2, eta_1, eta_2, rot_mat_1, rot_mat_2, temp1, temp2,
                         delta, lambda, p, p1, p2, h, aaux_mat, d1, d2, key_postref,
                         crystal_system);
  auto partial = [&](int c11, int c12, int c21, int c22, int qc) {
    coef[0][0] = c11;
    coef[0][1] = c12;
    coef[1][0] = c21;
    coef[1][1] = c22;
    q_case = qc;
    get_q_part_der(env, ref_switch, q_case, coef, D1, D2, d1, d2, partiality, der_part, h,
                   crystal_system, phi_1, phi_2);
  };
  auto in = [](float d) { return d >= -1 && d <= 1; };
  if (p2[2] <= p1[2]) {  // step 10: moving into the Ewald sphere
    enter_leave = 1;
    // D above 1 is wholly outside the Ewald sphere and below -1 wholly inside. Here the reflection
    // was already inside at the start, or is still outside at the end.
    if (D1 < -1 || D2 > 1) return 0;
    if (D1 >= 1 && D2 <= -1) {
      partiality = 1.0f;
      return 1;
    }
    if (key == 0) {
      // Cut at the start, cut at the end, or cut at both. With both, the part already inside at
      // the start is subtracted: D1 = 0.5 and D2 = -0.5 give w of 0.75 and 0.25, hence 0.84375 -
      // 0.15625 = 0.6875.
      if (in(D1) && D2 <= -1) partial(1, 0, 0, 0, 0);
      else if (in(D2) && D1 >= 1) partial(0, -1, 0, 0, 0);
      else if (in(D1) && in(D2)) partial(0, -1, -1, 0, 1);
    }
    return 2;
  }
  if (p2[2] > p1[2]) {  // step 11: moving out
    enter_leave = 2;
    if (D1 > 1 || D2 < -1) return 0;
    if (D2 >= 1 && D1 <= -1) {
      partiality = 1.0f;
      return 1;
    }
    if (key == 0) {
      // The mirror image of the entering cases: D now rises, so the signs of the coefficients are
      // reversed.
      if (in(D2) && D1 <= -1) partial(0, 1, 0, 0, 0);
      else if (in(D1) && D2 >= 1) partial(-1, 0, 0, 0, 0);
      else if (in(D1) && in(D2)) partial(0, 1, 1, 0, 1);
    }
    return 2;
  }
  return 0;  // step 12: not comparable
}

// Returns 0 for no passage, 1 for fully recorded, else 2 (cut at the start), 3 (at the end) or 4
// (at both), plus 10 when the reflection is leaving the sphere.
int partiality_check(const PartialityEnv& env, const matrix_3x3& aa_mat,
                     const auxiliary_matrices& aaux_mat, float lambda, float delta, int rot_dir,
                     float phi_1, float phi_2, int h1, int h2, int h3, float& partiality,
                     float& resolution, p_derivatives& der_part, const sw& ref_switch,
                     int key_postref, int crystal_system, const FrameRotations* rots) {
  int dir = 0, scratch_dir = 0;
  const int r0 = ewald(env, 0, dir, rot_dir, phi_1, phi_2, aa_mat, aaux_mat, lambda, delta, h1, h2,
                       h3, partiality, resolution, der_part, ref_switch, key_postref,
                       crystal_system, rots);
  if (r0 == 0) return 0;
  if (r0 == 1) return 1;
  // The margins only need the passage test: no derivatives are asked for.
  float sp, sr;
  // ewald clears its outputs on entry, so the margin calls need scratch variables to keep the
  // frame's own results.
  p_derivatives sd;
  sw plain = ref_switch;
  // The mosaicity derivative does not depend on key_postref, so passing 0 for that would not
  // switch it off.
  plain.mos = 0;
  const int before = ewald(env, -1, scratch_dir, rot_dir, phi_1, phi_2, aa_mat, aaux_mat, lambda,
                           delta, h1, h2, h3, sp, sr, sd, plain, 0, crystal_system, rots);
  const int after = ewald(env, 1, scratch_dir, rot_dir, phi_1, phi_2, aa_mat, aaux_mat, lambda,
                          delta, h1, h2, h3, sp, sr, sd, plain, 0, crystal_system, rots);
  // The margins share an end angle with the frame, so a cut there shows up in both. Entering with
  // D1 = 0 and D2 = -3, the margin before is hit and the one after is not, giving 2; leaving with
  // D1 = 0 and D2 = 3 gives 12.
  const int base = dir == 1 ? 0 : 10;
  if (before > 0 && after > 0) return base + 4;
  if (before > 0) return base + 2;
  if (after > 0) return base + 3;
  return 0;
}

}  // namespace kyp::scaling
