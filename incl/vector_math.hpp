// Value-style 3-vectors and 3x3 matrices in single precision.
//
// Convention: a matrix3 is three COLUMN vectors, first column first, so
// element (row i, column j) is component i of column j; as nine floats that
// is position 3(j-1) + (i-1), the order of the integration program's
// by-reference arrays. Angles are radians.
#pragma once

namespace kyp {

struct vector3 {
  float x = 0, y = 0, z = 0;
};

struct matrix3 {
  vector3 col[3];  // col[0] = first column
};

// Element (row i, column j), both from 0.
inline float& at(matrix3& m, int i, int j) {
  vector3& c = m.col[j];
  return i == 0 ? c.x : (i == 1 ? c.y : c.z);
}
inline float at(const matrix3& m, int i, int j) {
  const vector3& c = m.col[j];
  return i == 0 ? c.x : (i == 1 ? c.y : c.z);
}

// The nine floats of a matrix3 in its column order, and back.
void matrix3_to_floats(const matrix3& m, float* out9);
matrix3 matrix3_from_floats(const float* in9);

void cross_prodf(vector3 a, vector3 b, vector3* out);
float scalar_prodf(vector3 a, vector3 b);
double scalar_prod(const double* a, const double* b);
float vec_lenf(vector3 v);
// Length of three doubles, rounded to float.
float vec_len(const double* v);
void cp_vectorf(float x, float y, float z, vector3* out);
void add_vecf(vector3 a, vector3 b, vector3* out);
// abs(a . (b x c)).
float vec_volumef(vector3 a, vector3 b, vector3 c);

void mat_mul_3x3(matrix3 a, matrix3 b, matrix3* out);
void mat_vec_mul_3x3(matrix3 a, vector3 v, vector3* out);
void mat_add_3x3(matrix3 a, matrix3 b, matrix3* out);
void transpose_3x3(matrix3 a, matrix3* out);
void copy_3x3(matrix3 a, matrix3* out);
void clear_3x3(matrix3* out);
// Inverse through the 3x3 elimination invert_ (mat_inversion.hpp). Returns
// 0 on success and 1 for a singular matrix, whose output is then all NaN.
int invert_3x3(matrix3 a, matrix3* out);

void rotmatX_from_angle(float angle, matrix3* out);
void rotmatY_from_angle(float angle, matrix3* out);
void rotmatZ_from_angle(float angle, matrix3* out);

// Standard output, row by row, " % 10.6f % 10.6f % 10.6f\n".
void print_3x3(matrix3 a);
// Standard output: a title line and "% 10.8f % 10.8f % 10.8f\n" per vector.
void print_vector_list(int count, const vector3* list);

}  // namespace kyp
