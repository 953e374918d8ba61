// The geometric half of the reflection prediction: the prediction header,
// its completion from the cell and space group (crystal system, reciprocal
// cell, reciprocal-space orientation matrix from axis-alignment strings,
// crystal-setting rotations), the detector channel table and the missetting
// rotations of the parameter file. Pure: no X, no globals.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace viewer::predict {

inline constexpr double DEG = 0.0174532925;  // radians per degree
inline constexpr int MAX_DETECTORS = 4;      // detector entries of a header

using Mat3 = std::array<double, 9>;  // row-major

struct DetEntry {
  int flags = 0;  // bit 0: in use
  int ch = 0;     // channel index
  float distance = 0, tilt_x = 0, x_off = 0, y_off = 0, tilt_y = 0;  // mm, degrees
};

// Channel record of a detector entry (chdbinit).
struct Channel {
  float x0 = 0, y0 = 0, ix0 = 0, iy0 = 0, rot_x = 0, rot_y = 0, distance = 0;
};

struct PredHeader {
  std::array<std::string, 3> axis_spec{"-Y  ", "-X  ", "    "};
  int isys = 0;   // crystal system 1..6
  int ispgp = 0;  // space group 1..230
  std::array<float, 6> cell{};   // a, b, c (A), alpha, beta, gamma (degrees)
  std::array<float, 6> rcell{};  // a*, b*, c* (1/A), alpha*, beta*, gamma* (radians)
  std::array<float, 3> setting{};
  std::array<float, 9> recmat{};  // row i: laboratory components of reciprocal axis i
  int osc_centideg = 0;           // oscillation per image, 0.01 degree
  int n_images = 1;
  float phi_start = 0, phi_lo = 0, phi_hi = 0;  // degrees
  float dmin = 0;                               // resolution in use (A)
  float swing = 0;  // detector swing (two-theta, degrees): the detector turned about Y
  int jsys = 1;
  int npred = 0;        // reflections predicted by the last engine call
  int npred_short = 0;  // the count before the records were handed on
  int npred_spare = 0;  // cleared by the engine
  // Terms the engine writes for its active detector: sine, cosine and
  // squared cosine of the swing, (wavelength / dmin)^2, the rotation about X
  // (radians) and the air-absorption term.
  float swing_sin = 0, swing_cos = 1, swing_cos2 = 1, res_term = 0, rot_x_term = 0, air_term = 0;
  std::string title, orientation_label;  // the engine's banner (empty here)
  float wavelength = 0;  // A; 0 means 1.5418
  std::array<DetEntry, MAX_DETECTORS> det{};
  std::array<Channel, MAX_DETECTORS> ch{};  // filled by chdbinit
};

// Crystal system of a space-group number (1..230); 0 outside.
int crystal_system(int space_group);
// Reciprocal cell of a cell in crystal system `isys`; the angles are given
// in degrees and rewritten (constrained by the system, 90 and 120 snapped).
// 0, or -1 for an impossible cell or an unknown system.
int ucell(float* lengths, float* angles, float* rlengths, float* rangles, int isys);
// Orientation matrix from reciprocal lengths, angles (radians) and the three
// axis strings; 0 or a negative code.
int gtrec(const float* rlengths, const float* rangles, const std::array<std::string, 3>& spec,
          float* recmat);
// The first of 0, 1, 2 that is neither i nor j; -1 when none.
int leftov(int i, int j);
// Post-multiplies the matrix by the setting rotation of the three angles (radians).
void rot9(std::array<float, 9>& m, double t0, double t1, double t2);
// Completes the header: system, range, reciprocal cell, matrix, settings.
// False with the message in `error` when the cell or matrix cannot be made.
bool fixhd(PredHeader& hd, std::string& error);
// Fills the channel records of the entries in use.
void chdbinit(PredHeader& hd);
// Missetting rotations (degrees) applied to the header's matrix; the
// matrices are printed on `trace` when it is given.
void apply_denzo_rots(PredHeader& hd, double rot_x, double rot_y, double rot_z, double phi,
                      std::FILE* trace);

// 3 x 3 helpers.
using Vec3 = std::array<double, 3>;
Mat3 mat3_mul(const Mat3& a, const Mat3& b);
Mat3 mat3_transpose(const Mat3& m);
Vec3 mat3_vec_mul(const Mat3& m, const Vec3& v);
// Rotation builders from a cosine and a sine. The missetting rotations use
// rotx_mat, roty_mat, rotz_mat; the prediction engine uses pr_rotx_mat and
// pr_roty_mat, the transposes of rotx_mat and roty_mat.
Mat3 rotx_mat(double c, double s);
Mat3 roty_mat(double c, double s);
Mat3 rotz_mat(double c, double s);
Mat3 pr_rotx_mat(double c, double s);  // rows (1, 0, 0), (0, c, -s), (0, s, c)
Mat3 pr_roty_mat(double c, double s);  // rows (c, 0, -s), (0, 1, 0), (s, 0, c)

}  // namespace viewer::predict
