// Bravais-lattice search: for each of the 44 lattice characters of the
// reduced cell, how well the lattice of an orientation matrix fits it (the
// penalty of bravais_goof.hpp) and the orientation matrix of the
// conventional cell of that character.
//
// An orientation matrix here is nine floats holding a*, b*, c* one after
// the other (in reciprocal Angstrom, laboratory frame).
#pragma once

#include <vector>

#include "vector_math.hpp"

namespace kyp {

// Capacity of the candidate-cell stack of one search.
inline constexpr int MAX_CANDIDATES = 1000;

// Transformation of a cell fitting character n into the conventional cell
// of its Bravais lattice (row-major; entry 0 unused).
extern const float tm[45][9];

// Cells are three direct vectors a, b, c held as the columns of a matrix3.
//
// All cells made of sums of -1, 0, 1 times the three vectors whose lengths
// lie within 10% of the original ones and whose unsigned volume is within
// 0.1 cubic Angstrom of the original volume, in generation order. Returns
// their number; throws LatticeInputError beyond MAX_CANDIDATES.
int gen_permutations(const matrix3& cell, std::vector<matrix3>& candidates);

// Row j of the result = tm[n][j][0] a + tm[n][j][1] b + tm[n][j][2] c.
matrix3 transform_om(int n, const matrix3& cell);

// Runs the search on `om` (reduced and length-ordered in place). With quiet
// 0 (print mode) everything goes to standard output as the lattice log and
// the three arrays are not touched; otherwise element n (1..44) of
// `matrices` (nine floats each), `penalties` and `symbols` (three
// characters each) receives the results. Throws LatticeInputError for a
// degenerate matrix (zero-length or coplanar axes).
void bravais(float* om, float* matrices, float* penalties, char* symbols, int quiet);

}  // namespace kyp

// By-reference entry of the integration program: searches a copy of `om`
// (left unchanged) in table mode. `symbols_len`, the separate length of the
// symbol array in that calling convention, is ignored. Returns 0, or 1 for a
// degenerate matrix (the arrays are then untouched).
extern "C" float bravais_fortran_(float* om, float* matrices, float* penalties, char* symbols,
                                  int symbols_len);
