// Bravais-lattice search over the 44 lattice characters of the reduced cell.
#include "bravais.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bravais_goof.hpp"
#include "lattice_error.hpp"

namespace kyp {

using lattice_math::Basis;

namespace {

Basis basis_of(const float* om) {
  Basis b{};
  for (size_t i = 0; i < 9; ++i) b[i / 3][i % 3] = om[i];
  return b;
}

void store(const Basis& b, float* om) {
  for (size_t i = 0; i < 9; ++i) om[i] = b[i / 3][i % 3];
}

bool lengths_ascending(const lattice_math::Cell& c) { return !(c[0] > c[1] || c[1] > c[2]); }

}  // namespace

void bravais(float* om, float* matrices, float* penalties, char* symbols, int quiet) {
  const bool print = quiet == 0;
  Basis rec = basis_of(om);
  const float vol = lattice_math::volume(rec[0], rec[1], rec[2]);
  if (!(vol > 0.0f) || !std::isfinite(vol))
    throw LatticeInputError("orientation matrix", "degenerate (zero-length or coplanar axes)");
  // step 1: reduce the reciprocal axes
  lattice_math::reduce_cell(rec);
  store(rec, om);
  // step 2
  if (print) {
    std::printf("Original Orientation Matrix:\n");
    lattice_math::print_3x3(rec);
  }
  // step 3: direct axes, in ascending length where the reduction allows
  Basis dir = lattice_math::om_from_vectors(rec[0], rec[1], rec[2]);
  lattice_math::Cell cell = lattice_math::dircell_from_reccell(lattice_math::reccell_from_om(rec));
  if (!lengths_ascending(cell)) {
    lattice_math::resort_cell_vectors(rec, cell.data());
    store(rec, om);
    dir = lattice_math::om_from_vectors(rec[0], rec[1], rec[2]);
    cell = lattice_math::dircell_from_reccell(lattice_math::reccell_from_om(rec));
    if (!lengths_ascending(cell)) std::printf("Warning, can't get cell conforming with convention!\n");
  }
  // step 4
  if (print) lattice_math::print_cell(cell);
  // step 5: candidate cells
  std::vector<Basis> candidates;
  const int count = gen_permutations(dir, candidates);
  if (print) {
    std::printf(" number of om generated: %d\n", count);
    std::printf("Final Results:\n");
  }
  // step 6: best candidate of each character
  for (int n = 1; n <= NUM_LATTICE_CHARACTERS; ++n) {
    float best = 1.0e11f;
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
      const float p = get_goof(n, candidates[static_cast<size_t>(i)][0].data());
      if (p < best) {
        best = p;
        chosen = i;
      }
    }
    const char* symbol = BRAVAIS_SYMBOLS[static_cast<size_t>(n)];
    if (print)
      std::printf("Lattice: %2d System: %s crit: %10.3f \n", n, symbol, static_cast<double>(best));
    const Basis t = transform_om(n, candidates[static_cast<size_t>(chosen)]);
    const Basis result = lattice_math::om_from_vectors(t[0], t[1], t[2]);
    if (print) {
      lattice_math::print_3x3(result);
      lattice_math::print_cell_from_om(result);
    } else {
      std::memcpy(symbols + 3 * n, symbol, 3);
      store(result, matrices + 9 * n);
      penalties[n] = best;
    }
  }
}

}  // namespace kyp

extern "C" float bravais_fortran_(float* om, float* matrices, float* penalties, char* symbols) {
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
