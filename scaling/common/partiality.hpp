// Partiality calculation: whether reflection (h, k, l) is recorded fully,
// partially or not at all on one frame (rotation from phi_1 to phi_2
// degrees about the second laboratory axis, beam along the third), the
// recorded fraction, the resolution term and the derivatives of the
// fraction with respect to mosaicity, setting angles and cell parameters.
//
// Model: the reflection is a sphere of radius `delta` (radians / lambda) in
// reciprocal space swept by the Ewald sphere; D in [-1, 1] is the normalised
// height of the sphere's cut, P(q) = 3q^2 - 2q^3 the volume fraction.
//
// Class codes: 0 not recorded, 1 full, 2 to 4 partial while entering (further
// parts in the half degree before, after, both), 12 to 14 while leaving.
#pragma once

#include <cstdio>

#include "kyp_merge_struct.hpp"

namespace kyp::scaling {

// What the linking program hands to every evaluation: its table of refined
// cell parameters per crystal system and the stream for the one warning.
struct PartialityEnv {
  NparCell npar_cell = NPAR_CELL_MERGE;
  std::FILE* log = nullptr;  // null: standard error
};

void zero_derivatives(p_derivatives& der);

// The rotation matrices of one frame at phi_1 - 0.5, phi_1, phi_2 and
// phi_2 + 0.5 degrees, so that the evaluations of a frame's observations
// need no trigonometry. Passing them gives the same results as without.
struct FrameRotations {
  float at[4][9];
};
FrameRotations frame_rotations(float phi_1, float phi_2, int rot_dir);

// One rotation range. key 0: the frame, -1 the half degree before, +1 the
// half degree after, 2 only the resolution term. Returns 0 (no passage),
// 1 (full) or 2 (partial); enter_leave 0, 1 (entering) or 2 (leaving).
int ewald(const PartialityEnv& env, int key, int& enter_leave, int rot_dir, float phi_1,
          float phi_2, const matrix_3x3& aa_mat, const auxiliary_matrices& aaux_mat, float lambda,
          float delta, int h1, int h2, int h3, float& partiality, float& resolution,
          p_derivatives& der_part, const sw& ref_switch, int key_postref, int crystal_system,
          const FrameRotations* rots = nullptr);

// The class code of one observation (frame and both half-degree margins).
int partiality_check(const PartialityEnv& env, const matrix_3x3& aa_mat,
                     const auxiliary_matrices& aaux_mat, float lambda, float delta, int rot_dir,
                     float phi_1, float phi_2, int h1, int h2, int h3, float& partiality,
                     float& resolution, p_derivatives& der_part, const sw& ref_switch,
                     int key_postref, int crystal_system, const FrameRotations* rots = nullptr);

}  // namespace kyp::scaling
