// Crystallographic helpers shared by the interactive autoindexing, its cell
// refinement CELREF and the REFIX kernels: 3x3 copies and products, the
// rotation frame of spindle and beam, conversions between a cell, its axis
// vectors and its reciprocal cell, the packed symmetric solver SYMSOLVD,
// ORDER3 / ROTAXANG (axis and angle of a rotation), LAUEOPS (the proper
// rotations of a Laue class) and the setting check CHKSETT.
//
// Matrices are nine floats column by column (element (i, j), 1-based, at
// (i - 1) + 3 (j - 1)), as in ravelt/geometry/matrix.hpp; angles in degrees
// unless stated. Packed symmetric matrices hold the upper triangle column by
// column: element (i, j), i <= j, 1-based, at i + j (j - 1) / 2 - 1.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>

#include "ravelt/geometry/crystal.hpp"

namespace rav::autoindex {

using M3 = std::array<float, 9>;
using V3 = std::array<float, 3>;
using C6 = std::array<float, 6>;
// A re-indexing card: 3 rows of 4 integers, row by row; (h, k, l) becomes
// C (h, k, l) + t, C the first three columns, t the fourth.
using Card = std::array<std::int16_t, 12>;
inline constexpr Card kIdentityCard{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

inline constexpr int MAXLAUEOPS = 24;  // operators of the largest Laue class (m-3m)
using LaueOps = std::array<std::int32_t, 9 * MAXLAUEOPS>;

inline void MATCOPY(const M3& a, M3& b) { b = a; }
// c := a b (c distinct from a and b).
void MATPROD(const M3& a, const M3& b, M3& c);
// (x, y, z) := r (x, y, z).
void ROTVEC(const M3& r, float& x, float& y, float& z);
// r := rotation by -phi degrees about the second axis.
void ROTPHI(float phi, M3& r);
// f := orthonormal right-handed frame from its columns 2 and 3 (column 2
// kept in direction, column 3 the part perpendicular to it, column 1 =
// 2 x 3); ier -1 when the new column 3 is shorter than 1e-6.
void ORTHFRM(M3& f, int& ier);
// f := frame of the rotation axis (column 2) and the beam (column 3);
// bf := the beam's components in f (also on failure).
void AXFRAME(const V3& axis, const V3& beam, V3& bf, M3& f, int& ier);
// rcell := reciprocal of cell (also direct from reciprocal), vol := volume;
// rcell untouched when vol <= 0. Angles within 0.0009 of a whole degree are
// rounded to it.
void RECIPCEL(const C6& cell, C6& rcell, float& vol);
// cell := lengths and angles of the three rows of m; ier -1 for a zero row or
// parallel rows (the values found so far stay written).
void AXESCELL(const M3& m, C6& cell, int& ier);
// m := the three axis vectors of cell as columns (c along the third axis).
void CELLAXES(const C6& cell, M3& m);
// Solves A X = R for nrhs right-hand sides (r: m x nrhs, column by column;
// receives X) by symmetric Gauss elimination on the packed matrix a
// (destroyed) with pivoting on the diagonal. An unknown whose pivot is not
// above eps x (largest |diagonal|) is set to 0 and drops out. ier := the
// number of pivots used (0 with r unchanged when m < 1 or the tolerance is
// not positive). aux: m - 1 doubles of work space.
void SYMSOLVD(std::span<double> r, std::span<double> a, int m, int nrhs, double eps, int& ier,
              std::span<double> aux);
// ord := component order of v: the largest |v(i)| first, then cyclic; with
// mode != 1 the last two ordered by size. Indices 1-based.
void ORDER3(int mode, const V3& v, std::array<int, 3>& ord);
// axis (unit) and angle (degrees, >= 0) of the rotation r. The one message it
// can write (" All P()s. are negative or zero") goes to `log` when given.
void ROTAXANG(const M3& r, V3& axis, float& angle, std::ostream* log = nullptr);
// The proper rotations of the Laue class of space group nsg with `cell`
// (tolerance 0.001): nop 0 .. 24, ops nine integers each, column by column.
void LAUEOPS(const C6& cell, int nsg, int& nop, LaueOps& ops);

// The setting check after a lattice choice of the interactive autoindexing:
// for latcode 1 .. 3 equal to savcode it clears idxabort and, for centring
// A, B or C, writes the two lines on `out`. cell, amat and flag are unused.
void CHKSETT(const C6& cell, const M3& amat, int latcode, char cent, int flag, int savcode,
             int& idxabort, std::ostream& out);

}  // namespace rav::autoindex
