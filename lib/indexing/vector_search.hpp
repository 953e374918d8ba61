// Direct-space vector search of the autoindexing (after the method of
// Steller, Bolotovsky and Rossmann, J. Appl. Cryst. 30 (1997) 1036-1040).
//
// For a unit direction u parallel to a direct-lattice vector of length L the
// projections of all reciprocal-lattice points on u take the values n/L, so
// their histogram is periodic and its Fourier transform peaks at the
// corresponding harmonic. The search scans a hemisphere of directions, keeps
// the local maxima of the fit, refines them and returns direct-lattice
// vectors of length L along u.
//
// Direction of polar angle th and azimuth ph:
//   (sin(ph) sin(th), cos(ph) sin(th), cos(th)).
#pragma once

#include <vector>

#include "index_types.hpp"
#include "vector_math.hpp"

namespace kyp {

// Longest transform the work area holds; a direction whose histogram needs
// more bins is not scored (fit 0).
inline constexpr int MAX_FFT_LENGTH = 8192;
inline constexpr int FFT_WORK_SIZE = 30000;
// Fit map of the scan: rows of polar angle 0.03 r, columns of azimuth
// -pi + 0.03 c / sin(0.03 r).
inline constexpr int FIT_MAP_ROWS = 54;
inline constexpr int FIT_MAP_COLUMNS = 211;
inline constexpr float SCAN_STEP = 0.03f;
// get_fitting: the highest multiple of a direction's fundamental frequency
// checked, and the share of the best power its fundamental must hold to be
// taken in its place.
inline constexpr int kMaxHarmonic = 8;
inline constexpr float kFundamentalShare = 0.5f;

// Side files of get_fitting's debug listing (level 2 and above), written in
// the current directory: the histogram, its power spectrum and the
// projections of the last direction listed.
inline constexpr const char* FIT_DEBUG_FFT_FILE = "fft.out";
inline constexpr const char* FIT_DEBUG_PROJ_FILE = "proj.out";
inline constexpr const char* FIT_DEBUG_BIN_FILE = "bin.out";

// Debug level of the vector search for the whole process (0 by default).
// At 2 and above the check of each refined direction prints get_fitting's
// listing and writes the three side files, and the scan of the hemisphere
// lists each target length that a direction wins; at 3 it adds the harmonic
// of the best peak.
void set_vector_search_debug(int level);
int vector_search_debug();

// The transform work area: histogram and spectrum, the transform's factor
// and twiddle table, and the exponent it was last initialised for.
struct FitWorkArea {
  std::vector<float> data = std::vector<float>(FFT_WORK_SIZE, 0.0f);
  std::vector<float> wsave = std::vector<float>(FFT_WORK_SIZE, 0.0f);
  int exponent = 0;
  // Directions refused because their transform would exceed MAX_FFT_LENGTH.
  long refused = 0;
};

// out[i] = points[i] . u, then the largest moved to out[0] and the smallest
// to out[n-1] by exchanges.
void get_projections_unsorted(const vector3* points, int n, float ux, float uy, float uz,
                              float* out);

// Fit and reciprocal length d of one direction from its projection list.
// Targets within 2 % of d win a factor 100 when the fit beats 10 sigma of
// the spectrum. A list of fewer than two distinct projections, or one that
// needs a transform beyond MAX_FFT_LENGTH, gives fit 0 and d 0. debug 2 and
// above prints the listing and writes the side files above.
void get_fitting(FitWorkArea& work, int oversampling, float stretch_factor, float max_cell,
                 const float* projections, int n, float* d_out, float* fit_out, int target_count,
                 target_vector* targets, int debug = 0);

// Pattern-search refinement of the direction (th, ph) with 5 x 5 patterns
// whose steps halve as the search settles (from half the given steps down
// to 1e-4). projections is work storage of n + 1 floats.
void ref_n_vector(FitWorkArea& work, const vector3* points, int n, float max_cell,
                  float* projections, int target_count, target_vector* targets, float th, float ph,
                  float th_step, float ph_step, vector3* direction_out, float* fit_out,
                  float* d_out);

// Scans the hemisphere, refines the strongest local maxima and fills up to
// `count` records of list. Returns the index of the last record filled
// (count - 1 normally; less, down to -1, when the map holds fewer maxima).
int gen_direct_lattice_vectors(int count, float max_cell, const vector3* points, const int* n,
                               t_vector* list, int target_count, target_vector* targets);

}  // namespace kyp
