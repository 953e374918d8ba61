// Lattice basis of the REFIX autoindexing: DIFBAS picks and refines a
// reciprocal basis from the difference-vector clusters of DIFVEC and reduces
// it; GRIDIDX indexes the spot vectors against such a basis along a spanning
// tree of the spots. Neither prints anything.
//
// Matrices are M3 (column by column); vec[3 k + c], xyz[3 i + c]; per-spot
// arrays 0-based.
#pragma once

#include <cstdint>

#include "refix_small.hpp"

namespace rav::autoindex {

// basis (out): the reciprocal basis of the reduced cell (columns); ndim 3
// when one was found, else 0 (basis then undefined).
void DIFBAS(float vmin, float tol, int maxidx, int ncl, const float* vec, const float* freq,
            M3& basis, int& ndim);

// Indices ih/ik/il of the n spot vectors against `basis` (reciprocal basis
// vectors as columns); parent, spotat, cost are work lists of n entries.
// nacc (out): spots indexed (the others get 0 0 0), -1 for n < 2, n > 32767
// or a basis whose determinant is not positive.
void GRIDIDX(int n, const float* xyz, const M3& basis, float tol, int maxidx, std::int16_t* parent,
             std::int16_t* spotat, std::int16_t* cost, std::int16_t* ih, std::int16_t* ik,
             std::int16_t* il, int& nacc);

}  // namespace rav::autoindex
