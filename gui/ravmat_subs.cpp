// Matrix-file revision: decomposition of the A matrix into U and the
// Busing-Levy B matrix, rebuild with new cell or rotations, rewrite.
#include "ravmat_subs.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include "basic_math.hpp"
#include "cryst_math.hpp"
#include "cryst_matrix.hpp"
#include "matrix_file.hpp"

namespace kyg {

namespace {

// Takes an orientation matrix A = wavelength x U x B apart and puts it together again with another
// cell, extra rotations or both. update_ravelt_mat drives this for a file: read, ravmat_decomp,
// choice of cell and angles, ravmat_tweak, write back. Matrices are nine floats row by row, and
// cells are three lengths followed by three angles. Angles are radians inside the matrix routines
// but degrees in the file and in the callers' arguments, and kDeg converts between them.
constexpr double kDeg = 0.017453292519444445;  // 3.1415926535 / 180

// B from the reciprocal cell (radians) and the direct alpha and c.
void b_matrix(const float* rec, float alpha, float c, float* b) {
  // B is upper triangular. rec[3] to rec[5] are the reciprocal angles, while the last diagonal
  // term comes from the direct c, so both cells must describe the same lattice.
  b[0] = rec[0];
  b[1] = rec[1] * std::cos(rec[5]);
  b[2] = rec[2] * std::cos(rec[4]);
  b[3] = 0;
  b[4] = rec[1] * std::sin(rec[5]);
  b[5] = -rec[2] * std::sin(rec[4]) * std::cos(alpha);
  b[6] = 0;
  b[7] = 0;
  b[8] = 1.0f / c;
}

bool finite_all(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A cell whose lengths are positive and whose angles (radians) lie
// strictly between 0 and pi.
bool sound_cell(const float* cell) {
  // Must come first: comparisons with NaN are false, so a NaN would pass both range tests below.
  if (!finite_all(cell, 6)) return false;
  for (int i = 0; i < 3; ++i)
    if (cell[i] <= 0) return false;
  // The bound lies just under pi, so 180 degrees, 3.1415927 as a float, is refused.
  for (int i = 3; i < 6; ++i)
    if (cell[i] <= 0 || cell[i] >= 3.14159f) return false;
  return true;
}

// Gives an empty optional after printing the reason, so callers need only return their error code.
std::optional<kyp::MatrixFile> read_whole_matrix(const std::string& path) {
  std::string err;
  auto file = kyp::read_matrix_file(path, &err);
  if (!file)
    std::fprintf(stderr, "update_ravelt_mat: Cannot open %s as matrix file (%s)\n", path.c_str(),
                 err.c_str());
  return file;
}

}  // namespace

void rav_rotx(float* m, double c, double s) {
  const float C = static_cast<float>(c), S = static_cast<float>(s);
  const float r[9] = {1, 0, 0, 0, C, -S, 0, S, C};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}
void rav_roty(float* m, double c, double s) {
  const float C = static_cast<float>(c), S = static_cast<float>(s);
  const float r[9] = {C, 0, S, 0, 1, 0, -S, 0, C};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}
void rav_rotz(float* m, double c, double s) {
  const float C = static_cast<float>(c), S = static_cast<float>(s);
  const float r[9] = {C, -S, 0, S, C, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}
// The transpose of rav_rotz: the same angle turned in the opposite sense.
void denzo_rotz(float* m, double c, double s) {
  const float C = static_cast<float>(c), S = static_cast<float>(s);
  const float r[9] = {C, S, 0, -S, C, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void axb(const float* a, const float* b, float* c) {
  // The product is gathered in t first, so c may be the same array as a or b; ravmat_tweak relies
  // on this when it multiplies in place.
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += a[3 * i + k] * b[3 * k + j];
      t[3 * i + j] = s;
    }
  for (int i = 0; i < 9; ++i) c[i] = t[i];
}

// Divides out the wavelength, derives the cell from what is left, builds B from that cell and gets
// U as M times the inverse of B. cell and b are filled before the last checks, so the outputs
// count only when the result is true.
bool ravmat_decomp(const float* a, double wavelength, float* u, float* b, float* cell,
                   const RavmatTrace& trace) {
  const bool tr = trace.decomp;
  if (tr) {
    std::printf("Original ub matrix:\n");
    kyp::print_3x3mat(a);
  }
  float m[9];
  // Leaves U x B alone: with wavelength 1.5 an element of 0.03 becomes 0.02.
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(a[i] / wavelength);
  float rec[6], dir[6];
  kyp::cell_from_om(m, rec, dir);
  if (!sound_cell(dir) || !finite_all(rec, 6)) return false;
  for (int i = 0; i < 6; ++i) cell[i] = dir[i];
  if (tr) {
    std::printf("direct cell:\n");
    kyp::print_6vec(dir);
  }
  b_matrix(rec, dir[3], dir[2], b);
  float binv[9];
  // A B that cannot be inverted, or whose inverse overflows, ends the work before U is formed.
  if (kyp::do_inverse(b, binv) != 0 || !finite_all(binv, 9)) return false;
  axb(m, binv, u);
  if (tr) {
    std::printf("u = ub * binv:\n");
    kyp::print_3x3mat(u);
  }
  return finite_all(u, 9);
}

// Keeps the orientation U and replaces the cell beneath it. The cell must already have been
// checked, since nothing here can report failure.
void ravmat_tweak(const float* cell, const float* u, const float* angles, double wavelength,
                  float* a_out, float* u_out, const RavmatTrace& trace) {
  const bool tr = trace.tweak;
  float rec[6];
  kyp::do_invertcell(cell, rec);
  if (tr) {
    std::printf("direct cell:\n");
    kyp::print_6vec(cell);
    std::printf("reciprocal (calculated) cell:\n");
    kyp::print_6vec(rec);
  }
  float b[9];
  b_matrix(rec, cell[3], cell[2], b);
  float rx[9], ry[9], rz[9];
  rav_rotx(rx, std::cos(angles[0] * kDeg), std::sin(angles[0] * kDeg));
  rav_roty(ry, std::cos(angles[1] * kDeg), std::sin(angles[1] * kDeg));
  rav_rotz(rz, std::cos(angles[2] * kDeg), std::sin(angles[2] * kDeg));
  float t[9];
  axb(u, b, t);
  // Each factor goes on from the left, so X acts first, then Y, then Z. Rotations do not commute,
  // and another order would give a different orientation for the same three angles.
  axb(rx, t, t);
  axb(ry, t, t);
  axb(rz, t, t);
  for (int i = 0; i < 9; ++i) a_out[i] = static_cast<float>(t[i] * wavelength);
  if (tr) {
    std::printf("new_ub:\n");
    kyp::print_3x3mat(a_out);
  }
  float v[9];
  // U is turned on its own, without B, by the same three matrices in the same order, so u_out and
  // a_out stay consistent.
  axb(rx, u, v);
  axb(ry, v, v);
  axb(rz, v, v);
  for (int i = 0; i < 9; ++i) u_out[i] = v[i];
  if (tr) {
    std::printf("new_u:\n");
    kyp::print_3x3mat(u_out);
  }
}

// Changes axes first and decomposes afterwards. With wavelength 1 a column (1, 2, 3) becomes (2,
// -3, -1). This is a pure rotation, so the cell and the handedness stay the same. m is already
// overwritten when the result is false.
bool ravmat_to_dzmat(float* m, double wavelength, float* u_out, const RavmatTrace& trace) {
  const bool tr = trace.ravmat;
  // Collected apart because every row of m is still needed while the new rows are formed.
  float n[9];
  for (int j = 0; j < 3; ++j) {
    n[j] = static_cast<float>(m[3 + j] / wavelength);
    n[3 + j] = static_cast<float>(-m[6 + j] / wavelength);
    n[6 + j] = static_cast<float>(-m[j] / wavelength);
  }
  for (int i = 0; i < 9; ++i) m[i] = n[i];
  if (tr) {
    std::printf("Original ub matrix:\n");
    kyp::print_3x3mat(m);
  }
  float rec[6], dir[6];
  kyp::cell_from_om(m, rec, dir);
  if (!sound_cell(dir)) return false;
  if (tr) {
    std::printf("direct cell:\n");
    kyp::print_6vec(dir);
    std::printf("recip cell:\n");
    kyp::print_6vec(rec);
  }
  float b[9], binv[9], r[9];
  b_matrix(rec, dir[3], dir[2], b);
  if (kyp::do_inverse(b, binv) != 0) return false;
  if (tr) {
    std::printf("B-matrix:\n");
    kyp::print_3x3mat(b);
    std::printf("Binv-matrix:\n");
    kyp::print_3x3mat(binv);
  }
  axb(m, binv, r);
  if (tr) {
    std::printf("ub_rot = ub * binv:\n");
    kyp::print_3x3mat(r);
  }
  // Transposes r into u_out.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u_out[3 * i + j] = r[3 * j + i];
  if (tr) {
    float check[9];
    // u_out is the transpose of r, so this prints the unit matrix, up to rounding, when r is a
    // true rotation.
    axb(u_out, r, check);
    kyp::print_3x3mat(check);
  }
  return true;
}

// Each check returns before write_matrix_file is reached, so a refused request leaves the file as
// it was. cell is used only in modes 0 and 2, angles only in modes 1 and 2.
int update_ravelt_mat(const std::string& path, const float* cell, const float* angles,
                      double wavelength, int mode, const RavmatTrace& trace) {
  auto file = read_whole_matrix(path);
  if (!file) return -1;
  if (mode < 0 || mode > 2) {
    std::fprintf(stderr, "update_ravelt_mat: unknown mode flag: %d\n", mode);
    return -1;
  }
  // Written as a negated test so that NaN is refused along with zero and negative values.
  if (!(wavelength > 0) || !std::isfinite(wavelength)) {
    std::fprintf(stderr, "update_ravelt_mat: wavelength %g is not positive; %s not revised\n",
                 wavelength, path.c_str());
    return -1;
  }
  float u[9], b[9], own[6];
  if (!ravmat_decomp(file->a.data(), wavelength, u, b, own, trace)) {
    std::fprintf(stderr, "update_ravelt_mat: the matrix of %s gives no sound cell\n", path.c_str());
    return -1;
  }
  float use_cell[6];
  float rot[3] = {0, 0, 0};
  // Starting from a copy carries over whatever the revision does not set.
  kyp::MatrixFile out = *file;
  if (mode == 0 || mode == 2) {
    // Lengths pass unchanged and angles turn into radians: 90 becomes about 1.5708.
    for (int i = 0; i < 6; ++i) use_cell[i] = static_cast<float>(i < 3 ? cell[i] : cell[i] * kDeg);
    if (!sound_cell(use_cell)) {
      std::fprintf(stderr, "update_ravelt_mat: the new cell is not sound; %s not revised\n",
                   path.c_str());
      return -1;
    }
    for (int i = 0; i < 6; ++i) out.cell[static_cast<size_t>(i)] = cell[i];
  } else {
    // Mode 1 takes the cell found in the matrix itself, and the cell line is rewritten from it in
    // degrees, so the two agree.
    for (int i = 0; i < 6; ++i) use_cell[i] = own[i];
    for (int i = 0; i < 6; ++i)
      out.cell[static_cast<size_t>(i)] = static_cast<float>(i < 3 ? own[i] : own[i] / kDeg);
  }
  if (mode == 1 || mode == 2) {
    for (int i = 0; i < 3; ++i) rot[i] = angles[i];
    // The angles are now part of the orientation; keeping them in the file as well would count
    // them twice. Mode 0 leaves this line alone.
    out.misset = {0, 0, 0};
  }
  // In mode 0 rot is all zero, so U stays as it is and only the cell changes.
  ravmat_tweak(use_cell, u, rot, wavelength, out.a.data(), out.u.data(), trace);
  out.extra = {0, 0, 0};
  // The finite test stands before the write, so a matrix with NaN or infinity never replaces the
  // old file.
  if (!finite_all(out.a.data(), 9) || !kyp::write_matrix_file(path, out)) {
    std::fprintf(stderr, "update_ravelt_mat: Cannot create %s as revised matrix file\n",
                 path.c_str());
    return -1;
  }
  return 0;
}

// The angles come from the file's extra line, not from misset, and update_ravelt_mat sets that
// line to zero on each revision. On -1 neither output is touched.
int get_params_from_matfile(const std::string& path, float* cell, float* angles) {
  auto file = read_whole_matrix(path);
  if (!file) return -1;
  for (int i = 0; i < 6; ++i) cell[i] = file->cell[static_cast<size_t>(i)];
  for (int i = 0; i < 3; ++i) angles[i] = file->extra[static_cast<size_t>(i)];
  return 0;
}

}  // namespace kyg
