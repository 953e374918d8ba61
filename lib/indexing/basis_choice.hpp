// Candidate orientation matrices from triples of trial vectors, choice of
// the matrix that indexes most spots, and its positional statistics.
#pragma once

#include "index_types.hpp"
#include "vector_math.hpp"

namespace kyp {

// Capacity of the candidate and selection tables of one indexing.
inline constexpr int MAX_CANDIDATE_OMS = 30;
inline constexpr float INDEX_TOLERANCE = 0.2f;
// File of the indexed spots with their predicted rotation angles.
inline constexpr const char* PEAKS_WITH_PHIS_FILE = "PEAKS_WITH_PHIS";

// Builds up to `max` orientation matrices from the non-coplanar triples
// among entries 0..last (triples among the first vectors first), each the
// reciprocal basis of its direct basis shortest, middle, longest. Returns
// the number built.
int choose_non_lin(int last, const t_vector* list, int max, matrix3* out);

// Selects up to `wanted` candidates by the number of spots they index
// (smaller cells win small gains), skipping duplicates of those already
// selected. Writes candidate index, indexed count and RMS positional
// deviation (pixels) per selection; returns the number selected.
int choose_best_om(int count, const matrix3* matrices, int n, const vector3* points,
                   const index_spot* spots, int wanted, int* index, int* indexed, float* rms,
                   const index_geometry* geometry);

// Number of points whose three fractional indices all lie strictly within
// tol of the integers.
int num_ok_hkl(const float* frac, int n, const int* ints, float tol);

// RMS distance (pixels) between observed and predicted positions of the
// spots the matrix indexes; writes them to PEAKS_WITH_PHIS_FILE (a failed
// write is reported and fails the program at its end: note_output_failure).
float posn_error_indexed_ref(matrix3 om, int n, const vector3* points, const index_spot* spots,
                             float tol, index_geometry geometry, float wavelength);

// Mean absolute x and y differences and the sum of squared distances over
// the pairs whose calculated position is not (0, 0); all 0 without pairs.
// Records are four floats, x and y first.
void calc_dr_ds(const float* observed, const float* calculated, int n, float* mean_dx,
                float* mean_dy, float* sum_sq);

}  // namespace kyp
