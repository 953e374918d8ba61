// Pointer-style 3-vector and 3x3 matrix arithmetic in single precision.
//
// Convention: a matrix is nine floats stored ROW BY ROW, element (i, j)
// (from 1) at position 3(i-1) + (j-1). Vectors are three floats x, y, z.
// Results are written through the last argument; in- and outputs may not
// overlap unless a function says so. Angles are radians. Sines, cosines and
// square roots are evaluated in double precision and stored as floats.
//
// The value-style companion (columns, records by value) is vector_math.hpp;
// the same nine floats read by the two families are transposed matrices.
#pragma once

#include <cstdio>

namespace kyp {

// The program's log stream for the error messages of the maths library.
// Each program may set it; while it is null the messages go to standard
// error (see log_stream()).
extern std::FILE* log_file_ptr;

// log_file_ptr when set, otherwise standard error.
std::FILE* log_stream();

void vec3_dot_vec3(const float* a, const float* b, float* out);
void vec3xvec3(const float* a, const float* b, float* out);
void vec3_minus_vec3(const float* a, const float* b, float* out);
void scalxvec3(float s, const float* v, float* out);
void vec3_length(const float* v, float* out);
// Angle between a and b: atan2(sqrt(1 - c^2), c) with c the unclamped
// cosine in double, so rounding beyond 1 gives a NaN.
void ang_vec3_vec3(const float* a, const float* b, float* out);
// Determinant of the matrix with rows a, b, c: a . (b x c).
void vec3_dot_vec3xvec3(const float* a, const float* b, const float* c, float* out);

void mat33xmat33(const float* a, const float* b, float* out);
void mat33xvec3(const float* a, const float* v, float* out);
void mat33xmat33xmat33(const float* a, const float* b, const float* c, float* out);
void mat33xmat33xmat33xmat33(const float* a, const float* b, const float* c, const float* d,
                             float* out);
void scalxmat33(float s, const float* a, float* out);
void add_3_mat33(const float* a, const float* b, const float* c, float* out);
void cop_mat33(const float* a, float* out);
void transpose_mat33(const float* a, float* out);
void determinant_3_3(const float* a, float* out);

// Right-handed rotation by `angle` about the unit axis u (Rodrigues); u is
// not normalised.
void get_rot_mat(const float* u, float angle, float* out);
// Derivative of get_rot_mat with respect to the angle.
void get_rot_mat_der(const float* u, float angle, float* out);
// Rotations about x, y, z with c = cos t, n = sign sin t. get_rot_mat_1 and
// _3 are right-handed by sign*t; get_rot_mat_2 is right-handed by -sign*t.
void get_rot_mat_1(float angle, int sign, float* out);
void get_rot_mat_2(float angle, int sign, float* out);
void get_rot_mat_3(float angle, int sign, float* out);
// Angle in (-pi, pi] from a sine and a cosine (no check of s^2 + c^2 = 1).
void angle_from_sin_and_cos(float s, float c, float* out);
// 1 when a is exactly the identity, else 0.
int UnityMatrix(const float* a);

int maximum_of_2_integers(int a, int b);
int maximum_of_3_integers(int a, int b, int c);
int imin(int a, int b);
// Nearest integer as a real, halves away from zero.
float nearint(float x);
float sqr(float x);
double dsqr(double x);
// The larger double; b when equal.
double dmax(double a, double b);
// abs(a) when b >= 0 (negative zero included), else -abs(a).
double dsign(double a, double b);

}  // namespace kyp
