// Vector and 3x3 matrix routines of the integration program, and the general
// in-place N x N inversion used by its least-squares steps.
//
// Convention: a 3x3 matrix is nine floats stored column by column, element
// (i, j) (row i, column j, both from 1) at index (i - 1) + 3 (j - 1); an
// N x N matrix of MINVN the same way with leading dimension N. The result's
// place among the arguments follows each routine's historical interface.
// Element-wise vector routines allow the result to be an operand; MATMUL3,
// MATVEC3, TRANS3 and CROSS need a distinct result; MINV3 may overwrite A.
#pragma once

#include <array>
#include <span>

#include "crystal.hpp"

namespace rav::geometry {

using Vec2 = std::array<float, 2>;

// Element (i, j), 1-based, of a column-major 3x3 matrix.
inline float& el(Mat3& m, int i, int j) { return m[static_cast<size_t>((i - 1) + 3 * (j - 1))]; }
inline float el(const Mat3& m, int i, int j) {
  return m[static_cast<size_t>((i - 1) + 3 * (j - 1))];
}

void CLEAR(Mat3& m);
void CROSS(Vec3& c, const Vec3& a, const Vec3& b);
float DOT(const Vec3& a, const Vec3& b);
void MATMUL3(Mat3& c, const Mat3& a, const Mat3& b);
void MATVEC3(Vec3& v, const Mat3& m, const Vec3& x);
void TRANS3(Mat3& b, const Mat3& a);
// Inverse by cross products of the columns; DET = 0 and AINV untouched when
// |det| <= 1e-30 (or not a number).
void MINV3(Mat3& ainv, const Mat3& a, float& det);
// Gauss-Jordan inversion in place with complete pivoting; D = 1 on success,
// 0 when a pivot is exactly zero (A is then partly transformed). L and M are
// work arrays of N integers.
void MINVN(std::span<float> a, int n, float& d, std::span<int> l, std::span<int> m);
// The shifts of a least-squares step: solves N shift = b for the npar x npar
// normal matrix `n` (row-major, leading dimension `ld`, at most 16 x 16) with
// MINVN after scaling N to unit diagonal (the parameters may differ by many
// orders of magnitude). False, `shift` untouched, when a diagonal element is
// not positive, the matrix is singular or a shift is not finite.
bool solve_normal(std::span<const double> n, std::span<const double> b, int npar, int ld,
                  std::span<double> shift);
void ROTMATZ(float angle_rad, Mat3& r);
void VNORM(Vec3& v);
void VUNIT3(const Vec3& a, Vec3& b, int& status);
void VADD3(Vec3& c, const Vec3& a, const Vec3& b);
void VSUB3(Vec3& c, const Vec3& a, const Vec3& b);
void VSCAL3(Vec3& c, const Vec3& a, float s);
void VSUB2(const Vec2& a, const Vec2& b, Vec2& c);
void CROSS2(const Vec2& a, const Vec2& b, float& c);

}  // namespace rav::geometry
