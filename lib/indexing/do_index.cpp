// Autoindexing driver: vector search, list merge and cut, basis cycles and
// the choice of the best matrix.
#include "do_index.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "basis_choice.hpp"
#include "cryst_matrix.hpp"
#include "tvector_list.hpp"
#include "vector_search.hpp"

namespace kyp {

// The steps hand on one list: the value a call returns is the limit for the next one, so merging,
// sorting and cutting must keep this order. Step 5 turns the list into candidate matrices and step
// 6 picks among them. A return of 0 means that nothing was written to om_out.
int do_index(int count, const vector3* points, const index_spot* spots, float max_cell,
             int /*spare*/, int wanted, float* om_out, const index_geometry* geometry,
             int target_count, target_vector* targets) {
  if (wanted < 1) return 0;
  // The arrays for matrices and their scores below hold MAX_CANDIDATE_OMS entries, so a larger
  // request is lowered to fit.
  if (wanted > MAX_CANDIDATE_OMS) wanted = MAX_CANDIDATE_OMS;
  t_vector list[NUM_TRIAL_VECTORS];
  // step 1
  int last = gen_direct_lattice_vectors(NUM_TRIAL_VECTORS, max_cell, points, &count, list,
                                        target_count, targets);
  std::printf("t_vectors after gen_direct_lattice_vectors\n");
  print_tvector_list(last, list);
  // step 2
  last = merge_tvectors_same_n(last, list);
  std::printf("t_vectors after merge\n");
  print_tvector_list(last, list);
  // step 3
  sort_tvectors_on_n_and_l(last, list);
  std::printf("t_vectors after sort\n");
  print_tvector_list(last, list);
  // step 4
  int cut = cut_tvector_list(last, 0.05f, list);
  std::printf("t_vectors after cut\n");
  print_tvector_list(cut, list);
  // step 5: basis cycles
  matrix3 matrices[MAX_CANDIDATE_OMS];
  int candidates = 0;
  while (candidates < wanted) {
    // A cycle that gives too few matrices is followed by one with one more vector. Once cut has
    // passed last there is none left to add: matrices of the latest cycle are still used, even if
    // fewer than wanted, and 0 is returned when there are none.
    if (cut > last) {
      if (candidates > 0) break;
      std::printf(
          "DIRECT SPACE VECTORS DID NOT RESULT IN AN ORIENTATION MATRIX\n\n"
          "Try changing maximum cell edge, resolution limits, or peak search parameters,\n"
          "or use a different image. Or, try REFIX-style indexing.");
      std::fflush(stdout);
      return 0;
    }
    std::printf("NEW CYCLE with %d t_vectors out of %d\n", cut + 1, last);
    sort_tvectors_on_l(cut, list);
    std::printf("t_vectors after sort\n");
    print_tvector_list(cut, list);
    // The result replaces the candidates of the cycle before; it does not add to them.
    candidates = choose_non_lin(cut, list, MAX_CANDIDATE_OMS, matrices);
    ++cut;
  }
  // step 6
  int index[MAX_CANDIDATE_OMS];
  int indexed[MAX_CANDIDATE_OMS];
  float rms[MAX_CANDIDATE_OMS];
  const int selected = choose_best_om(candidates, matrices, count, points, spots, wanted, index,
                                      indexed, rms, geometry);
  if (selected == 0) return 0;
  // step 7
  for (int i = 0; i < selected; ++i) {
    std::printf("Selected OM %d\n", index[i]);
    std::printf("   Refls indexed: %d, RMS positional deviation (pixels) %f\n", indexed[i], rms[i]);
    // A copy is sorted and reduced, so matrices stays as it was. Result i fills om_out[9*i] to
    // om_out[9*i + 8], and the caller needs room for nine floats per matrix.
    matrix3 om = matrices[index[i]];
    sort_cell_vectors(om.col);
    reduce_cell(om.col);
    matrix3_to_floats(om, om_out + 9 * i);
  }
  std::fflush(stdout);
  return selected;
}

}  // namespace kyp

// flag is read as a print switch before the search and then overwritten with the outcome, so a
// caller that wants the print has to set it again before the next call.
extern "C" void index_fortran_(int* n, float* x, float* y, float* z, float* max_cell, short* spare,
                               float* om, float* xs, float* ys, float* phi1, float* phi2,
                               float* geometry, int* target_count, float* targets, int* flag) {
  using namespace kyp;
  for (int i = 0; i < 9; ++i) om[i] = 0.0f;
  const int count = *n;
  if (count < 0 || count > MAX_INDEX_SPOTS) {
    std::printf("index_fortran: %d spots, more than the limit MAX_INDEX_SPOTS = %d\n", count,
                MAX_INDEX_SPOTS);
    *flag = 1;
    return;
  }
  // step 1: the geometry block, beam in pixels
  float block[20];
  std::memcpy(block, geometry, sizeof block);
  const float pixel = block[4];
  block[2] = geometry[2] / pixel;
  // The y of the spots gets the same shift of -1 below, which keeps their offset from the beam.
  // With 0.1 mm pixels a beam y of 10 mm becomes 99.
  block[3] = geometry[3] / pixel - 1.0f;
  index_geometry g;
  std::memcpy(static_cast<void*>(&g), block, 19 * sizeof(float));
  // The last value of the block arrives as a float but is kept as an integer, so it is converted
  // here and left out of the copy of 19 floats above.
  g.geometry_code = static_cast<std::int32_t>(geometry[19]);
  // step 2
  const int ntargets = *target_count > 0 ? *target_count : 0;
  // The extra element keeps data() pointing at a real element when there are no targets.
  std::vector<target_vector> tv(static_cast<std::size_t>(ntargets) + 1);
  for (int i = 0; i < ntargets; ++i) tv[i].d = targets[i];
  // steps 3 and 4
  std::vector<index_spot> spots(static_cast<std::size_t>(count));
  std::vector<vector3> points(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    spots[i].x = xs[i] / pixel;
    spots[i].y = ys[i] / pixel - 1.0f;
    spots[i].phi_start = phi1[i] * 0.0174533f;
    spots[i].phi_end = phi2[i] * 0.0174533f;
    points[i] = {x[i], y[i], z[i]};
  }
  // step 5
  if (*flag > 0) print_vector_list(count, points.data());
  // step 6
  float out[9] = {0};
  const int found = do_index(count, points.data(), spots.data(), *max_cell, *spare, 1, out, &g,
                             ntargets, tv.data());
  // step 7
  *flag = found > 0 ? 0 : 1;
  if (found > 0) std::memcpy(om, out, sizeof out);
}
