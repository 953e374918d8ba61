// Small routines of the REFIX autoindexing: the reduced cell REDZEL, the
// centring test CENCHK with NCENPT, the 3x3 inverse with determinant
// INVDET3, the two quicksorts qsort2 / qsort2h, the integrality score
// INTSCORE, and DETMAT, CROSSROW. They print nothing and keep no state.
//
// Matrices are nine floats column by column (element (i, j) at i + 3 j,
// 0-based). Arrays of the sorts are 0-based here (keys[0 .. n-1]).
#pragma once

#include <array>
#include <cstdint>

namespace rav::autoindex {

using M3 = std::array<float, 9>;

inline constexpr int MAXREDCAND = 665;  // candidates of REDZEL (every triple it enumerates)
inline constexpr std::array<int, 7> NCENPT{1, 2, 2, 2, 2, 3, 4};  // P, C, B, A, I, R, F

// 0 when (h, k, l) is a lattice point of centring `code` (0..6), else the
// non-zero remainder (absent).
int CENCHK(int code, int h, int k, int l);
// ai := inverse of a (the undivided adjugate when det is 0), det := det a.
void INVDET3(const M3& a, M3& ai, float& det);
// The reduced, right-handed direct cell (one axis per row of `red`) of the
// lattice whose reciprocal basis vectors are the columns of `basis`, centred
// by `code`. ier 0; -1 when the reduced basis is singular; -2 when the
// candidates hold no triple of the lattice's determinant (a degenerate basis).
void REDZEL(int code, const M3& basis, M3& red, int& ier);
// Sort keys descending (qsort2, 3 float records per key) or ascending
// (qsort2h, 3 16-bit records per key), moving the records along.
void qsort2(int n, float* records, float* keys);
void qsort2h(int n, std::int16_t* records, float* keys);
// Nearest integers n of the fractional indices x and a score g in [0, 1].
void INTSCORE(int maxidx, float tol, const float* x, int* n, float& g);
// m's columns: pixel x frame X axis, pixel x Y axis, dist x normal.
void DETMAT(float pixel, float dist, const M3& frame, M3& m);
// v1 = (row 2 x row 3 of m) p q, v2 = (row 3 x row 1) p q, v3 = (row 1 x row 2) p q.
void CROSSROW(const M3& m, float* v1, float* v2, float* v3, float p, float q);

}  // namespace rav::autoindex
