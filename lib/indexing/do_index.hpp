// The suite's autoindexing driver and its by-reference entry.
#pragma once

#include "index_types.hpp"
#include "vector_math.hpp"

namespace kyp {

// Number of trial vectors the search delivers.
inline constexpr int NUM_TRIAL_VECTORS = 30;
// Largest spot list the by-reference entry takes.
inline constexpr int MAX_INDEX_SPOTS = 5000;

// Finds up to `wanted` (1..30) orientation matrices from `count`
// reciprocal-space points and their spots; writes nine floats per matrix
// (a*, b*, c* in turn, columns sorted and reduced) to om_out and returns
// their number, 0 when none was found. Progress goes to standard output.
int do_index(int count, const vector3* points, const index_spot* spots, float max_cell, int spare,
             int wanted, float* om_out, const index_geometry* geometry, int target_count,
             target_vector* targets);

}  // namespace kyp

// By-reference entry of the integration program: spots in reciprocal space
// (x, y, z), detector positions in mm, rotation ranges in degrees, the
// 20-value geometry block with the beam in mm. flag: in, > 0 prints the
// point list; out, 0 when a matrix was found, 1 when not (om then zero).
extern "C" void index_fortran_(int* n, float* x, float* y, float* z, float* max_cell, short* spare,
                               float* om, float* xs, float* ys, float* phi1, float* phi2,
                               float* geometry, int* target_count, float* targets, int* flag);
