// Pointer-style vector and matrix arithmetic; matrices row by row.
#include "basic_math.hpp"

#include <cmath>

namespace kyp {

std::FILE* log_file_ptr = nullptr;

// Looks at the pointer on every call, so a log file set later takes effect at once; until then
// messages go to stderr.
std::FILE* log_stream() { return log_file_ptr ? log_file_ptr : stderr; }

void vec3_dot_vec3(const float* a, const float* b, float* out) {
  *out = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The locals let out be the same array as a or b; writing out[0] directly would spoil the later
// components.
void vec3xvec3(const float* a, const float* b, float* out) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void vec3_minus_vec3(const float* a, const float* b, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

void scalxvec3(float s, const float* v, float* out) {
  for (int i = 0; i < 3; ++i) out[i] = s * v[i];
}

// Squares and sums in double, so components whose squares would overflow or vanish in float still
// give a usable length.
void vec3_length(const float* v, float* out) {
  *out = static_cast<float>(
      std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]));
}

// The sine is taken as the non-negative root, so the angle lies in 0 to pi and carries no sense of
// rotation: (1,0,0) and (0,2,0) give c = 0 and pi/2. A vector of zero length makes c 0/0 and the
// result NaN.
void ang_vec3_vec3(const float* a, const float* b, float* out) {
  float la, lb, d;
  vec3_length(a, &la);
  vec3_length(b, &lb);
  vec3_dot_vec3(a, b, &d);
  const double c = double(d) / (double(la) * double(lb));
  *out = static_cast<float>(std::atan2(std::sqrt(1.0 - c * c), c));
}

void vec3_dot_vec3xvec3(const float* a, const float* b, const float* c, float* out) {
  float bc[3];
  vec3xvec3(b, c, bc);
  vec3_dot_vec3(a, bc, out);
}

// Builds the product in r and copies it at the end, so out may be a or b.
void mat33xmat33(const float* a, const float* b, float* out) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  cop_mat33(r, out);
}

void mat33xvec3(const float* a, const float* v, float* out) {
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = a[3 * i] * v[0] + a[3 * i + 1] * v[1] + a[3 * i + 2] * v[2];
  for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// Multiplies from the right, b c first and then a. The order of the factors is kept; only the
// rounding depends on the grouping.
void mat33xmat33xmat33(const float* a, const float* b, const float* c, float* out) {
  float bc[9];
  mat33xmat33(b, c, bc);
  mat33xmat33(a, bc, out);
}

void mat33xmat33xmat33xmat33(const float* a, const float* b, const float* c, const float* d,
                             float* out) {
  float bcd[9];
  mat33xmat33xmat33(b, c, d, bcd);
  mat33xmat33(a, bcd, out);
}

void scalxmat33(float s, const float* a, float* out) {
  for (int i = 0; i < 9; ++i) out[i] = s * a[i];
}

void add_3_mat33(const float* a, const float* b, const float* c, float* out) {
  for (int i = 0; i < 9; ++i) out[i] = a[i] + b[i] + c[i];
}

void cop_mat33(const float* a, float* out) {
  for (int i = 0; i < 9; ++i) out[i] = a[i];
}

void transpose_mat33(const float* a, float* out) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * j + i] = a[3 * i + j];
  cop_mat33(r, out);
}

void determinant_3_3(const float* a, float* out) {
  const float a11 = a[0], a12 = a[1], a13 = a[2];
  const float a21 = a[3], a22 = a[4], a23 = a[5];
  const float a31 = a[6], a32 = a[7], a33 = a[8];
  *out = a11 * a22 * a33 + a12 * a23 * a31 + a21 * a32 * a13 - a13 * a22 * a31 - a33 * a12 * a21 -
         a23 * a11 * a32;
}

namespace {

// The three parts of Rodrigues' formula: identity, u u^T and the skew
// matrix K of u (K v = u x v).
void rodrigues_parts(const float* u, float* id, float* uut, float* k) {
  for (int i = 0; i < 9; ++i) id[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) uut[3 * i + j] = u[i] * u[j];
  const float kk[9] = {0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0};
  cop_mat33(kk, k);
}

}  // namespace

// Rodrigues' formula, cos I + (1 - cos) u u^T + sin K, for a right-handed rotation by angle in
// radians. The vector u must have unit length, since nothing here normalises it, and another
// length gives a matrix that is no rotation. The scaling steps work in place, which scalxmat33
// allows because it goes element by element.
void get_rot_mat(const float* u, float angle, float* out) {
  float id[9], uut[9], k[9];
  rodrigues_parts(u, id, uut, k);
  const float c = static_cast<float>(std::cos(double(angle)));
  const float s = static_cast<float>(std::sin(double(angle)));
  scalxmat33(c, id, id);
  scalxmat33(1.0f - c, uut, uut);
  scalxmat33(s, k, k);
  add_3_mat33(id, uut, k, out);
}

// Derivative of get_rot_mat with respect to the angle, term by term: cos becomes -sin, 1 - cos
// becomes sin, and sin becomes cos. A change to the formula there has to be repeated here.
void get_rot_mat_der(const float* u, float angle, float* out) {
  float id[9], uut[9], k[9];
  rodrigues_parts(u, id, uut, k);
  const float c = static_cast<float>(std::cos(double(angle)));
  const float s = static_cast<float>(std::sin(double(angle)));
  scalxmat33(-s, id, id);
  scalxmat33(s, uut, uut);
  scalxmat33(c, k, k);
  add_3_mat33(id, uut, k, out);
}

// Rotation about the first axis. With sign +1 it equals get_rot_mat for u = (1,0,0); sign -1 turns
// the other way.
void get_rot_mat_1(float angle, int sign, float* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(sign * std::sin(double(angle)));
  const float r[9] = {1, 0, 0, 0, c, -n, 0, n, c};
  cop_mat33(r, out);
}

// Here -n stands in the upper right corner, so it is sign -1 that equals get_rot_mat for u =
// (0,1,0), the opposite of the other two axes.
void get_rot_mat_2(float angle, int sign, float* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(sign * std::sin(double(angle)));
  const float r[9] = {c, 0, -n, 0, 1, 0, n, 0, c};
  cop_mat33(r, out);
}

void get_rot_mat_3(float angle, int sign, float* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(sign * std::sin(double(angle)));
  const float r[9] = {c, -n, 0, n, c, 0, 0, 0, 1};
  cop_mat33(r, out);
}

// The size of the angle comes from s alone; c only selects the quadrant. For s = 0.5 and c =
// -0.866, t starts as 0.524 and becomes pi - 0.524 = 2.618; with s = -0.5 it becomes -2.618. An s
// beyond 1 in size gives NaN unless c is exactly 0.
void angle_from_sin_and_cos(float s, float c, float* out) {
  constexpr double kPi = 3.141592654;
  // Each later rule overrides the result of an earlier one.
  double t = std::fabs(std::atan2(double(s), std::sqrt(1.0 - double(s) * s)));
  if (c > 0 && s < 0) t = -t;
  if (c < 0 && s < 0) t = t - kPi;
  if (c < 0 && s > 0) t = kPi - t;
  if (s == 0) t = (c > 0) ? 0.0 : M_PI;
  if (c == 0) t = (s > 0) ? M_PI / 2 : -M_PI / 2;
  *out = static_cast<float>(t);
}

// Compares exactly, without tolerance, so an identity that carries rounding errors returns 0.
int UnityMatrix(const float* a) {
  for (int i = 0; i < 9; ++i)
    if (a[i] != ((i % 4 == 0) ? 1.0f : 0.0f)) return 0;
  return 1;
}

int maximum_of_2_integers(int a, int b) { return a >= b ? a : b; }
int maximum_of_3_integers(int a, int b, int c) {
  return maximum_of_2_integers(a, maximum_of_2_integers(b, c));
}
int imin(int a, int b) { return a < b ? a : b; }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, unlike rint, which by default takes
// both to the even neighbour.
float nearint(float x) { return x >= 0 ? std::trunc(x + 0.5f) : std::trunc(x - 0.5f); }

float sqr(float x) { return x == 0.0f ? 0.0f : x * x; }
double dsqr(double x) { return x == 0.0 ? 0.0 : x * x; }
double dmax(double a, double b) { return a > b ? a : b; }
// A NaN b is not >= 0 and gives -abs(a).
double dsign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace kyp
