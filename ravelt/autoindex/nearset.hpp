// NEARSET: among the settings of an orientation matrix that the Laue group
// makes equivalent, the one whose rotation is closest to a previous
// orientation (REFIX keeps the axes of an earlier solution with it, the
// TARGET keyword brings a matrix to a target's setting). Prints its table of
// candidates through RefixPar::out.
#pragma once

#include "refix_helpers.hpp"
#include "refixpar.hpp"

namespace rav::autoindex {

// U and B of an orientation matrix a (columns: reciprocal axes x wave).
// false when its metric is singular (message written) or the derived U is
// not a rotation (within 0.001).
bool UBSPLIT(RefixPar& rp, const M3& a, M3& u, M3& b);

// a (in/out): the columns of the new orientation matrix; on return those of
// the chosen equivalent setting. Reads rp.NSG, CELL, WAVE, UOLD, UFROMA;
// UOLD holds the previous rotation afterwards. a is left alone when there
// are no Laue operators for NSG and CELL or the matrices cannot be split.
void NEARSET(RefixPar& rp, M3& a);

}  // namespace rav::autoindex
