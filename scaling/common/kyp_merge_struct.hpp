// kyp_merge_struct: the records shared by the scaling programs
// (kyp_merge_setup and kyp_merge).
//
// Conventions: single-precision reals unless a member says otherwise; 3x3
// matrices are row-major (matrix_3x3 is nine floats, row after row, so that
// `flat(m)` hands it to the row-major helpers of basic_math.hpp); frames are
// numbered from 0 in the order of the control file's frame list; angles in
// `frame` are degrees, in `parameter` radians; `mos` is HALF the full mosaic
// width in degrees; refinable cell parameters are reciprocal-cell values in
// inverse Angstrom.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace kyp::scaling {

inline constexpr float DEG2RAD = 0.0174532925f;
inline constexpr float E_BASE = 2.718281828f;  // base of every exponential of the model

struct vector_3 {
  float vec[3];
};
struct matrix_3x3 {
  vector_3 mat[3];
};
inline float* flat(matrix_3x3& m) { return &m.mat[0].vec[0]; }
inline const float* flat(const matrix_3x3& m) { return &m.mat[0].vec[0]; }

// Derivatives of one value with respect to the mosaicity (radians), the
// three setting angles and up to six cell parameters.
struct p_derivatives {
  float mos;
  vector_3 rot;
  float cell[6];
};

// d(orientation matrix)/d(setting angle k) and /d(cell parameter c).
struct auxiliary_matrices {
  matrix_3x3 der_rot[3];
  matrix_3x3 der_cell[6];
};

// One refinement cycle's switches (also the partiality unit's settings).
struct sw {
  int scale = 0, B = 0, mos = 0;
  int rot[3] = {0, 0, 0};
  int cell = 0, niter = 0, addp = 0, calcp = 0, rot_ref = 0, krat = 1;
  float sigma_crit = 0;
  int weight = 0;
  float part_toler = 0, part_lim = 0;
  float res_limits[2] = {0, 10000};
};

// Crystal-system codes: 0 triclinic, 1 monoclinic, 2 orthorhombic,
// 3 tetragonal, 4 trigonal or hexagonal, 5 cubic.
using NparCell = std::array<int, 6>;
inline constexpr NparCell NPAR_CELL_MERGE = {6, 4, 3, 2, 2, 1};
inline constexpr NparCell NPAR_CELL_SETUP = {0, 0, 0, 0, 0, 0};

// One frame of the frame list.
struct frame {
  std::string name;
  int rot_dir = -1;
  float phi_1 = 0, phi_2 = 0, mos = 0, lambda = 0, delta = 0;
  matrix_3x3 a_mat{};   // orientation matrix: times (h, k, l) gives the vector in 1/A
  float cell[6] = {};   // a, b, c (A), alpha, beta, gamma (degrees)
  vector_3 rot{};       // setting angles, degrees
  float cell_shift[6] = {};
};

// Refined per-frame values (or their shifts or errors).
struct parameter {
  float scale = 0, B = 0, mos = 0;
  float rot[3] = {0, 0, 0};
  float cell[6] = {0, 0, 0, 0, 0, 0};
};

struct refinement_results {
  std::vector<parameter> value, shift, error;
};

struct limits {
  int first = 0, last = 0;
};

struct groups {
  int number_of_groups = 0;
  std::vector<limits> limits_of_groups;
  int total_number_of_gr_frames = 0;
};

struct groups_with_mat33 : groups {
  std::vector<matrix_3x3> tran_oper;
  std::vector<int> key;
};

struct all_groups {
  groups_with_mat33 reindex;
  groups addp, par, mos, cell, rot;
};

// Per frame the index of its group of each kind, -1 for none.
struct frame_affiliation {
  std::vector<int> par, addp, mos, cell, rot, reindex;
};

// One line of "SORTED_REF".
struct reflection {
  int hr = 0, kr = 0, lr = 0;  // reduced indices
  char centr = '+';            // '+', '-' or 'C'
  int h = 0, k = 0, l = 0;     // indices as measured
  float rint = 0, sig = 0;     // intensity and its error
  int flag1 = 0;               // partiality class code
  int flag2 = 0;               // status
  int frame = 0;               // frame number from 0
  // The integration program's calculated fraction of the reflection on this
  // frame (ravelt's FRACTIONCALC; 1 for a fully recorded one), -1 when the
  // file gives none. It tells whether a set of partials is complete.
  float fcalc = -1;
  // The integration program's numbering of the parts of a partial (ravelt's
  // MPART: 100 n + i for part i of n, 0 for a fully recorded reflection), -1
  // when the file gives none.
  int mpart = -1;
};

// One full reflection handed to the robust mean.
struct full_reflex {
  float rint = 0, sig = 0;
  int n_pieces = 0;
  std::vector<int> fr_involved;
  float sum_part = 0;
  int refer = 0;
};

// Per-frame rejection counters of the averaging.
struct rejection_type {
  int list = 0, res = 0, hkl = 0, flag2 = 0, nonpred = 0, notadd = 0, el = 0, sump = 0,
      part_lim = 0, rej_01 = 0, rej = 0, sig = 0, total = 0;
};

struct symop {
  int number_general_transl = 0;
  std::vector<vector_3> general_transl;
  int number_sym_op = 0;
  std::vector<matrix_3x3> matrix;
  std::vector<int> flag_transl;
  std::vector<vector_3> transl;
};

}  // namespace kyp::scaling
