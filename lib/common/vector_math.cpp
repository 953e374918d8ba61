// Value-style vector and matrix arithmetic; a matrix3 holds columns.
#include "vector_math.hpp"

#include <cmath>
#include <cstdio>

#include "mat_inversion.hpp"

namespace kyp {

// Element (row i, column j) goes to out9[3 * j + i], so row 0 of column 2 lands in out9[6].
void matrix3_to_floats(const matrix3& m, float* out9) {
  for (int j = 0; j < 3; ++j) {
    out9[3 * j] = m.col[j].x;
    out9[3 * j + 1] = m.col[j].y;
    out9[3 * j + 2] = m.col[j].z;
  }
}

matrix3 matrix3_from_floats(const float* in9) {
  matrix3 m;
  for (int j = 0; j < 3; ++j) m.col[j] = {in9[3 * j], in9[3 * j + 1], in9[3 * j + 2]};
  return m;
}

// The arguments are copies, so out may point at the caller's a or b. The order matters for the
// sign: (1,0,0) with (0,1,0) gives (0,0,1), swapped it gives (0,0,-1).
void cross_prodf(vector3 a, vector3 b, vector3* out) {
  *out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float scalar_prodf(vector3 a, vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double scalar_prod(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float vec_lenf(vector3 v) {
  // Squares are summed in double: a component of 1e20 has a square beyond the float range, yet its
  // length still fits a float.
  return static_cast<float>(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
}

float vec_len(const double* v) { return static_cast<float>(std::sqrt(scalar_prod(v, v))); }

void cp_vectorf(float x, float y, float z, vector3* out) { *out = {x, y, z}; }

void add_vecf(vector3 a, vector3 b, vector3* out) { *out = {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Absolute value of a . (b x c), so the order and handedness of the vectors do not matter. Vectors
// lying in one plane give 0, apart from rounding.
float vec_volumef(vector3 a, vector3 b, vector3 c) {
  vector3 bc;
  cross_prodf(b, c, &bc);
  return std::fabs(scalar_prodf(a, bc));
}

// Element (i, j) is row i of a times column j of b. Both factors are copies, so out may be either
// of the caller's matrices.
void mat_mul_3x3(matrix3 a, matrix3 b, matrix3* out) {
  matrix3 at;
  transpose_3x3(a, &at);  // the rows of a as columns
  matrix3 r;
  for (int j = 0; j < 3; ++j)
    r.col[j] = {scalar_prodf(at.col[0], b.col[j]), scalar_prodf(at.col[1], b.col[j]),
                scalar_prodf(at.col[2], b.col[j])};
  *out = r;
}

void mat_vec_mul_3x3(matrix3 a, vector3 v, vector3* out) {
  *out = {v.x * a.col[0].x + v.y * a.col[1].x + v.z * a.col[2].x,
          v.x * a.col[0].y + v.y * a.col[1].y + v.z * a.col[2].y,
          v.x * a.col[0].z + v.y * a.col[1].z + v.z * a.col[2].z};
}

// a is a local copy and serves as the accumulator; the caller's matrix changes only if out points
// at it.
void mat_add_3x3(matrix3 a, matrix3 b, matrix3* out) {
  for (int j = 0; j < 3; ++j) add_vecf(a.col[j], b.col[j], &a.col[j]);
  *out = a;
}

void transpose_3x3(matrix3 a, matrix3* out) {
  matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) at(r, i, j) = at(a, j, i);
  *out = r;
}

void copy_3x3(matrix3 a, matrix3* out) { *out = a; }

void clear_3x3(matrix3* out) { *out = matrix3{}; }

int invert_3x3(matrix3 a, matrix3* out) {
  // invert_ reads and writes column after column, the matrix3 order.
  float in[9], inv[9];
  // The matrix is flattened for invert and rebuilt afterwards; its status goes back to the caller
  // unchanged.
  matrix3_to_floats(a, in);
  const int status = invert(in, inv);
  *out = matrix3_from_floats(inv);
  return status;
}

// The angle is in radians. At a quarter turn c is about 0 and n is 1, so element (2, 1) is 1 and
// (1, 2) is -1.
void rotmatX_from_angle(float angle, matrix3* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(std::sin(double(angle)));
  // Only five elements are set below, so the other four must be zeroed first.
  clear_3x3(out);
  at(*out, 0, 0) = 1;
  at(*out, 1, 1) = c;
  at(*out, 1, 2) = -n;
  at(*out, 2, 1) = n;
  at(*out, 2, 2) = c;
}

void rotmatY_from_angle(float angle, matrix3* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(std::sin(double(angle)));
  clear_3x3(out);
  at(*out, 0, 0) = c;
  at(*out, 0, 2) = n;
  at(*out, 1, 1) = 1;
  // The minus sign sits below the diagonal here, unlike the X and Z matrices, which have it above.
  at(*out, 2, 0) = -n;
  at(*out, 2, 2) = c;
}

void rotmatZ_from_angle(float angle, matrix3* out) {
  const float c = static_cast<float>(std::cos(double(angle)));
  const float n = static_cast<float>(std::sin(double(angle)));
  clear_3x3(out);
  at(*out, 0, 0) = c;
  at(*out, 0, 1) = -n;
  at(*out, 1, 0) = n;
  at(*out, 1, 1) = c;
  at(*out, 2, 2) = 1;
}

void print_3x3(matrix3 a) {
  for (int i = 0; i < 3; ++i)
    std::printf(" % 10.6f % 10.6f % 10.6f\n", at(a, i, 0), at(a, i, 1), at(a, i, 2));
}

// A count of zero or less prints the heading alone.
void print_vector_list(int count, const vector3* list) {
  std::printf("     X          Y          Z\n");
  for (int i = 0; i < count; ++i)
    std::printf("% 10.8f % 10.8f % 10.8f\n", list[i].x, list[i].y, list[i].z);
}

}  // namespace kyp
