// Goodness of fit of a candidate cell to the 44 lattice characters of the
// reduced cell (the rows of the table of reduced-cell lattice characters in
// International Tables for Crystallography, Volume A, section 9.2).
//
// A candidate cell is three direct-space vectors a, b, c stored one after
// the other (nine floats). Every condition of a character is expressed in
// the size-free "normalised tensor" (a/b, a/c, b/c, cos alpha, cos beta,
// cos gamma), so the penalty does not depend on the scale of the cell. The
// penalty is 0 for a cell that meets the character's conditions exactly.
#pragma once

#include <array>

namespace kyp {

// Number of lattice characters of the reduced cell.
inline constexpr int NUM_LATTICE_CHARACTERS = 44;

// Two-letter Bravais symbol of each lattice character; entry 0 is "00".
extern const std::array<const char*, NUM_LATTICE_CHARACTERS + 1> BRAVAIS_SYMBOLS;

// Metric tensor A = a.a, B = b.b, C = c.c, D = b.c, E = a.c, F = a.b and the
// normalised tensor a/b, a/c, b/c, cos alpha, cos beta, cos gamma of a cell.
// Ratios stay 0 when their denominator is not positive, cosines stay 0 when
// their dot product is exactly 0, so a degenerate cell gives no NaN.
void calc_tensor(const float* cell, float* tensor, float* normalised);

// Penalty of the axis-order and reduced-cell main conditions: `order` 0 none,
// 1 a<=b<=c, 2 a<=b, 3 a<=c, 4 b<=c; `cell_type` 1 all angles acute, 2 all
// non-acute. An unknown cell_type ends the program (status 2, "POST_ERROR").
float goof_general(int order, int cell_type, const float* normalised);

// Penalty of equal cell lengths: group 1 a=b=c, 2 a=b, 3 b=c, 4 none.
// An unknown group ends the program (status 2, "POST_ERROR").
float goof_group(int group, const float* normalised);

// Penalty (times 10) of one candidate cell for lattice character 1..44.
// Any other character ends the program (status 2, "POST_ERROR").
float get_goof(int character, const float* cell);
// The same from the cell's normalised tensor (calc_tensor), for a search
// that scores one cell against every character.
float goof_of_normalised(int character, const float* normalised);

}  // namespace kyp
