/*
 * Turns a cell, a space group and axis-alignment strings into the orientation matrix and detector
 * terms of a PredHeader. fixhd drives the first part: crystal_system picks the constraints, ucell
 * fills the reciprocal cell, gtrec lays it on the laboratory axes and rot9 turns the result by the
 * crystal setting. chdbinit works from the detector entries and the swing alone. apply_denzo_rots
 * turns recmat in place, so it has to follow a successful fixhd, and a second call turns the
 * matrix further.
 */
#include "predict/geometry.hpp"

#include <cmath>

namespace viewer::predict {

namespace {

constexpr float HALF_PI_F = 1.5707964f;

// Accepts a string of four or more characters with a letter in second place and a blank in fourth,
// such as "-Y  "; the letter need not be X, Y or Z, so callers still test it with axis_of.
bool along(const std::string& s, char* letter) {
  if (s.size() < 4) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[1])) || s[3] != ' ') return false;
  *letter = s[1];
  return true;
}

int axis_of(char c) {
  switch (c) {
    case 'X':
    case 'x':
      return 0;
    case 'Y':
    case 'y':
      return 1;
    case 'Z':
    case 'z':
      return 2;
    default:
      return -1;
  }
}

int letters(const std::string& s) {
  int n = 0;
  for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
    if (axis_of(s[i]) >= 0) ++n;
  return n;
}

void print_mat(std::FILE* f, const char* title, const Mat3& m) {
  if (!f) return;
  std::fprintf(f, "%s", title);
  for (int i = 0; i < 3; ++i)
    std::fprintf(f, "%12.6f  %12.6f  %12.6f\n", m[3 * i], m[3 * i + 1], m[3 * i + 2]);
}

}  // namespace

// Trigonal and hexagonal groups (143 to 194) share code 6 and cubic groups take 5, so the codes do
// not rise with the group number; 96 gives 4 and 152 gives 6.
int crystal_system(int sg) {
  if (sg >= 1 && sg <= 2) return 1;
  if (sg >= 3 && sg <= 15) return 2;
  if (sg >= 16 && sg <= 74) return 3;
  if (sg >= 75 && sg <= 142) return 4;
  if (sg >= 143 && sg <= 194) return 6;
  if (sg >= 195 && sg <= 230) return 5;
  return 0;
}

// Works in radians inside and turns the angles back to degrees only in the last loop, so after a
// -1 they may still be in radians.
int ucell(float* len, float* ang, float* rl, float* ra, int isys) {
  for (int i = 0; i < 3; ++i) ang[i] = static_cast<float>(ang[i] * DEG);
  auto ortho = [&] {
    for (int i = 0; i < 3; ++i) {
      ang[i] = HALF_PI_F;
      rl[i] = static_cast<float>(1.0 / len[i]);
      ra[i] = HALF_PI_F;
    }
  };
  switch (isys) {
    case 1: {
      double c[3], s[3];
      for (int i = 0; i < 3; ++i) {
        c[i] = std::cos(static_cast<double>(ang[i]));
        s[i] = std::sin(static_cast<double>(ang[i]));
      }
      const double F = 1 + 2 * c[0] * c[1] * c[2] - c[0] * c[0] - c[1] * c[1] - c[2] * c[2];
      // F is the squared volume of the cell with unit edges, 1 for three right angles; written as
      // a negation, the test also refuses NaN, before the square root and the division by V.
      if (!(F > 0)) return -1;
      const double V = static_cast<double>(len[0]) * len[1] * len[2] * std::sqrt(F);
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        rl[i] = static_cast<float>(s[i] * len[j] * len[k] / V);
        // Cosine of the reciprocal angle; the range test below keeps acos from returning NaN.
        const double cr = (c[j] * c[k] - c[i]) / (s[j] * s[k]);
        if (!(cr >= -1 && cr <= 1)) return -1;
        ra[i] = static_cast<float>(std::acos(cr));
      }
      break;
    }
    case 2: {
      ang[0] = ang[2] = HALF_PI_F;
      const double sb = std::sin(static_cast<double>(ang[1]));
      if (!(std::fabs(sb) > 0)) return -1;
      rl[0] = static_cast<float>(1.0 / (len[0] * sb));
      rl[1] = static_cast<float>(1.0 / len[1]);
      rl[2] = static_cast<float>(1.0 / (len[2] * sb));
      ra[0] = ra[2] = HALF_PI_F;
      ra[1] = static_cast<float>(3.1415926536 - ang[1]);
      break;
    }
    case 3:
      ortho();
      break;
    case 4:
      len[1] = len[0];
      ortho();
      break;
    case 5:
      len[1] = len[2] = len[0];
      ortho();
      break;
    case 6:
      len[1] = len[0];
      ang[0] = ang[1] = HALF_PI_F;
      ang[2] = 2.0943952f;
      // The factor is 1 / sin 120, so an edge of 100 gives a* = b* = 0.011547.
      rl[0] = rl[1] = static_cast<float>(1.1547005 / len[0]);
      rl[2] = static_cast<float>(1.0 / len[2]);
      ra[0] = ra[1] = HALF_PI_F;
      ra[2] = 1.0471976f;
      break;
    default:
      return -1;
  }
  for (int i = 0; i < 3; ++i) {
    // The lengths are tested only here, after the reciprocals were formed; a zero edge gives an
    // infinity above and is refused now.
    if (!(len[i] > 0)) return -1;
    float d = static_cast<float>(ang[i] / DEG);
    // The trip through float radians leaves 90 or 120 slightly off, so angles within 0.005 degree
    // are set exactly.
    if (std::fabs(d - 120.0f) < 0.005f) d = 120.0f;
    if (std::fabs(d - 90.0f) < 0.005f) d = 90.0f;
    ang[i] = d;
  }
  return 0;
}

int leftov(int i, int j) {
  for (int k = 0; k < 3; ++k)
    if (k != i && k != j) return k;
  return -1;
}

// Builds the matrix from two usable strings: reciprocal axis p goes exactly along laboratory axis
// P, q lies in the plane of P and Q, and r takes what is left. It fails with -3 when no string is
// usable, -2 or -1 when the letter of the first or a later one is not X, Y or Z, and -6 when there
// is no second string or both name one laboratory axis.
int gtrec(const float* L, const float* A, const std::array<std::string, 3>& spec, float* out) {
  int near90 = 0;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(A[i] - 1.5707960f) < 0.05f) ++near90;
  int order[3] = {2, 1, 0};
  // With no angle within 0.05 radian of 90, the string naming one axis is taken first and the one
  // naming two second; otherwise the order is c*, b*, a*.
  if (near90 == 0) {
    int first = 2, second = 1;
    for (int i = 0; i < 3; ++i) {
      if (letters(spec[i]) == 1) first = i;
      if (letters(spec[i]) == 2) second = i;
    }
    order[0] = first;
    order[1] = second;
    order[2] = leftov(first, second);
    if (order[2] < 0) order[2] = first == second ? leftov(first, -1) : 0;
  }
  int p = -1, P = -1, q = -1, Q = -1;
  double sP = 1, sQ = 1;
  for (int n = 0; n < 3; ++n) {
    const int i = order[n];
    char letter;
    if (!along(spec[i], &letter)) continue;
    const int ax = axis_of(letter);
    const double sign = spec[i][0] == '-' ? -1 : 1;
    if (p < 0) {
      if (ax < 0) return -2;
      p = i;
      P = ax;
      sP = sign;
    } else {
      if (ax < 0) return -1;
      q = i;
      Q = ax;
      sQ = sign;
    }
  }
  if (p < 0) return -3;
  if (q < 0 || q == p || Q == P) return -6;
  const int Q3 = leftov(Q, P), r = leftov(q, p);
  if (Q3 < 0 || r < 0) return -6;
  double s3 = sP * sQ;
  const int dp = ((p - P) % 3 + 3) % 3, dq = ((q - Q) % 3 + 3) % 3;
  // Keeps the axes right-handed. The default strings give p = 1 on X and q = 0 on Y, shifts 1 and
  // 2, so the third sign flips: a* on -Y, b* on -X and c* on -Z.
  if (dp != dq) s3 = -s3;
  double m[3][3] = {};
  m[p][P] = sP * L[p];
  m[q][P] = sP * L[q] * std::cos(static_cast<double>(A[r]));
  m[q][Q] = sQ * L[q] * std::sin(static_cast<double>(A[r]));
  m[r][P] = sP * L[r] * std::cos(static_cast<double>(A[q]));
  // Follows from the dot product of axes q and r, whose angle is A[p], once their parts along P
  // are taken away.
  m[r][Q] = sQ * L[r] *
            (std::cos(static_cast<double>(A[p])) -
             std::cos(static_cast<double>(A[q])) * std::cos(static_cast<double>(A[r]))) /
            std::sin(static_cast<double>(A[r]));
  const double rest = static_cast<double>(L[r]) * L[r] - m[r][P] * m[r][P] - m[r][Q] * m[r][Q];
  // The third component is whatever restores the length L[r]; rounding can leave a tiny negative
  // remainder, which counts as 0.
  m[r][Q3] = s3 * std::sqrt(rest > 0 ? rest : 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = static_cast<float>(m[i][j]);
  return 0;
}

void rot9(std::array<float, 9>& M, double t0, double t1, double t2) {
  const double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1),
               c2 = std::cos(t2), s2 = std::sin(t2);
  const double R[9] = {c1,       c0 * s1,                  -s0 * s1,
                       -s1 * c2, c0 * c1 * c2 + s0 * s2,   -s0 * c1 * c2 + c0 * s2,
                       s1 * s2,  -c0 * c1 * s2 + s0 * c2,  s0 * c1 * s2 + c0 * c2};
  // The product goes to a separate array because each row of M is read three times before it may
  // be replaced.
  std::array<float, 9> out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(M[3 * i + k]) * R[3 * k + j];
      out[3 * i + j] = static_cast<float>(s);
    }
  M = out;
}

bool fixhd(PredHeader& hd, std::string& error) {
  // A space group outside 1 to 230 gives 0 and leaves the caller's isys in force.
  if (const int s = crystal_system(hd.ispgp)) hd.isys = s;
  hd.phi_lo = hd.phi_start;
  // The sign of the oscillation is dropped, so the range runs upward: 50 hundredths over 4 images
  // from 10 gives 10 to 12.
  hd.phi_hi = hd.phi_lo + static_cast<float>(std::abs(hd.osc_centideg) / 100.0 * hd.n_images);
  if (ucell(hd.cell.data(), hd.cell.data() + 3, hd.rcell.data(), hd.rcell.data() + 3, hd.isys) !=
      0) {
    error = "Cannot define unit cell parameters";
    return false;
  }
  if (gtrec(hd.rcell.data(), hd.rcell.data() + 3, hd.axis_spec, hd.recmat.data()) != 0) {
    error = "Cannot define recip-space matrix";
    return false;
  }
  // With the first angle 0, this turns about Z and then X; the second call turns about X alone.
  // Both work on the rows of recmat.
  rot9(hd.recmat, 0, -hd.setting[1] * DEG, hd.setting[0] * DEG);
  rot9(hd.recmat, 0, 0, -hd.setting[2] * DEG);
  return true;
}

void chdbinit(PredHeader& hd) {
  const double t = std::tan(hd.swing * DEG);
  for (int i = 0; i < MAX_DETECTORS; ++i) {
    const DetEntry& d = hd.det[static_cast<std::size_t>(i)];
    if (!(d.flags & 1)) continue;
    // A channel number out of range falls back to channel 0, so two entries can write the same
    // record and the later one wins.
    Channel& c = hd.ch[static_cast<std::size_t>(d.ch >= 0 && d.ch < MAX_DETECTORS ? d.ch : 0)];
    c.x0 = d.x_off;
    c.y0 = d.y_off;
    c.distance = d.distance;
    c.rot_y = static_cast<float>(d.tilt_y * DEG);
    c.rot_x = static_cast<float>(d.tilt_x * DEG);
    const double a = c.rot_y, b = c.rot_x;
    const double den = std::cos(b) * std::cos(a) - t * std::sin(a);
    // Without tilts or swing den is 1 and the pair is (-x0, -y0); a swing of 45 degrees at
    // distance 100 then moves ix0 by about -100.
    c.ix0 = static_cast<float>(-c.x0 - c.distance * (t * std::cos(a) + std::cos(b) * std::sin(a)) / den);
    c.iy0 = static_cast<float>(c.distance * std::sin(b) / den - c.y0);
  }
}

Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}

Mat3 mat3_transpose(const Mat3& m) {
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

Mat3 rotz_mat(double c, double s) { return {c, -s, 0, s, c, 0, 0, 0, 1}; }
// Acting on a column, this turns Y towards -Z, the opposite sense to the right-handed rotz_mat and
// roty_mat.
Mat3 rotx_mat(double c, double s) { return {1, 0, 0, 0, c, s, 0, -s, c}; }
Mat3 roty_mat(double c, double s) { return {c, 0, s, 0, 1, 0, -s, 0, c}; }
Mat3 pr_rotx_mat(double c, double s) { return {1, 0, 0, 0, c, -s, 0, s, c}; }
Mat3 pr_roty_mat(double c, double s) { return {c, 0, -s, 0, 1, 0, s, 0, c}; }

Vec3 mat3_vec_mul(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

void apply_denzo_rots(PredHeader& hd, double rx, double ry, double rz, double phi,
                      std::FILE* trace) {
  if (trace) {
    std::fprintf(trace, "denzo_apply_mats: rot_x,y,z, phi_start:\n");
    std::fprintf(trace, "%12.3f %12.3f %12.3f %12.3f\n", rx, ry, rz, phi);
  }
  Mat3 m{};
  for (int i = 0; i < 9; ++i) m[static_cast<std::size_t>(i)] = hd.recmat[static_cast<std::size_t>(i)];
  // The builders multiply from the left and act on columns, so the reciprocal axes are turned from
  // rows into columns here and back at the end.
  m = mat3_transpose(m);
  print_mat(trace, "m1 (rec transpose):\n", m);
  // The order is Z, Y, X and then phi, and changing it changes the orientation. phi shares the X
  // axis with rx, so the two simply add.
  m = mat3_mul(rotz_mat(std::cos(rz * DEG), std::sin(rz * DEG)), m);
  m = mat3_mul(roty_mat(std::cos(ry * DEG), std::sin(ry * DEG)), m);
  m = mat3_mul(rotx_mat(std::cos(rx * DEG), std::sin(rx * DEG)), m);
  m = mat3_mul(rotx_mat(std::cos(phi * DEG), std::sin(phi * DEG)), m);
  print_mat(trace, "m1 (rec transpose AFTER rotations):\n", m);
  m = mat3_transpose(m);
  for (int i = 0; i < 9; ++i) hd.recmat[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
}

}  // namespace viewer::predict
