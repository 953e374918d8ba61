// Bravais-lattice search over the 44 lattice characters of the reduced cell.
#include "bravais.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bravais_goof.hpp"
#include "cryst_matrix.hpp"
#include "lattice_error.hpp"

namespace kyp {

namespace {

bool lengths_ascending(const cell6& c) { return !(c.a > c.b || c.b > c.c); }

// Direct vectors of reciprocal rows, and their cell.
void direct_of(const matrix3& rec, matrix3& dir, cell6& cell) {
  om_from_vectors(rec.col[0], rec.col[1], rec.col[2], &dir);
  dircell_from_om(rec, &cell);
}

}  // namespace

void bravais(float* om, float* matrices, float* penalties, char* symbols, int quiet) {
  const bool print = quiet == 0;
  matrix3 rec = matrix3_from_floats(om);
  const float vol = vec_volumef(rec.col[0], rec.col[1], rec.col[2]);
  if (!(vol > 0.0f) || !std::isfinite(vol))
    throw LatticeInputError("orientation matrix", "degenerate (zero-length or coplanar axes)");
  // step 1: reduce the reciprocal axes
  reduce_cell(rec.col);
  matrix3_to_floats(rec, om);
  // step 2
  if (print) {
    std::printf("Original Orientation Matrix:\n");
    print_3x3(rec);
  }
  // step 3: direct axes, in ascending length where the reduction allows
  matrix3 dir;
  cell6 cell;
  direct_of(rec, dir, cell);
  if (!lengths_ascending(cell)) {
    const double keys[3] = {cell.a, cell.b, cell.c};
    resort_cell_vectors(rec.col, keys);
    matrix3_to_floats(rec, om);
    direct_of(rec, dir, cell);
    if (!lengths_ascending(cell))
      std::printf("Warning, can't get cell conforming with convention!\n");
  }
  // step 4
  if (print) print_cell(cell);
  // step 5: candidate cells, each as nine floats for the penalty function,
  // and their normalised tensors, computed once for all 44 characters
  std::vector<matrix3> candidates;
  const int count = gen_permutations(dir, candidates);
  std::vector<float> normalised(static_cast<size_t>(6 * count));
  for (int i = 0; i < count; ++i) {
    float flat[9], tensor[6];
    matrix3_to_floats(candidates[static_cast<size_t>(i)], flat);
    calc_tensor(flat, tensor, &normalised[static_cast<size_t>(6 * i)]);
  }
  if (print) {
    std::printf(" number of om generated: %d\n", count);
    std::printf("Final Results:\n");
  }
  // step 6: best candidate of each character
  for (int n = 1; n <= NUM_LATTICE_CHARACTERS; ++n) {
    float best = 1.0e11f;
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
      const float p = goof_of_normalised(n, &normalised[static_cast<size_t>(6 * i)]);
      if (p < best) {
        best = p;
        chosen = i;
      }
    }
    const char* symbol = BRAVAIS_SYMBOLS[static_cast<size_t>(n)];
    if (print)
      std::printf("Lattice: %2d System: %s crit: %10.3f \n", n, symbol, static_cast<double>(best));
    const matrix3 t = transform_om(n, candidates[static_cast<size_t>(chosen)]);
    matrix3 result;
    om_from_vectors(t.col[0], t.col[1], t.col[2], &result);
    if (print) {
      print_3x3(result);
      print_cell_from_om(result);
    } else {
      std::memcpy(symbols + 3 * n, symbol, 3);
      matrix3_to_floats(result, matrices + 9 * n);
      penalties[n] = best;
    }
  }
}

}  // namespace kyp

extern "C" float bravais_fortran_(float* om, float* matrices, float* penalties, char* symbols,
                                  int /*symbols_len*/) {
  float copy[9];
  std::memcpy(copy, om, sizeof copy);
  try {
    kyp::bravais(copy, matrices, penalties, symbols, 1);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1.0f;
  }
  return 0.0f;
}
