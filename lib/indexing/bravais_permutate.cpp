// Candidate cells of the Bravais-lattice search: every basis of short
// lattice vectors close in length to the reduced cell's axes.
#include <cmath>
#include <string>

#include "bravais.hpp"
#include "lattice_error.hpp"

namespace kyp {

namespace {

// Enumerates every triple of lattice vectors with coefficients -1, 0 and 1 and keeps those that
// resemble the input cell in axis lengths and volume. gen_permutations builds each vector with
// combination, screens it with close_in_length against the axis it would replace, and tests the
// volume once all three are chosen.
vector3 combination(const matrix3& cell, int i, int j, int k) {
  const float fi = static_cast<float>(i), fj = static_cast<float>(j), fk = static_cast<float>(k);
  const vector3 &a = cell.col[0], &b = cell.col[1], &c = cell.col[2];
  return {fi * a.x + fj * b.x + fk * c.x, fi * a.y + fj * b.y + fk * c.y,
          fi * a.z + fj * b.z + fk * c.z};
}

// Whether a vector's length lies strictly between 0.9 and 1.1 times `len`.
bool close_in_length(const vector3& v, float len) {
  // Both limits are exclusive: for len 10 a vector of length 9.5 passes, and the zero vector
  // always fails.
  const float l = vec_lenf(v);
  return l < static_cast<float>(1.1 * len) && l > static_cast<float>(0.9 * len);
}

}  // namespace

// The input cell is itself among the combinations, so a non-degenerate cell yields at least one
// candidate; bravais relies on this when it starts from candidate 0. Loop order matters too,
// because bravais keeps the first of equal penalties.
int gen_permutations(const matrix3& cell, std::vector<matrix3>& candidates) {
  candidates.clear();
  candidates.reserve(MAX_CANDIDATES);
  const float l1 = vec_lenf(cell.col[0]), l2 = vec_lenf(cell.col[1]), l3 = vec_lenf(cell.col[2]);
  const float v = vec_volumef(cell.col[0], cell.col[1], cell.col[2]);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        const vector3 a = combination(cell, i, j, k);
        // Rejecting a here skips 729 pairs of b and c at once.
        if (!close_in_length(a, l1)) continue;
        for (int l = -1; l <= 1; ++l)
          for (int m = -1; m <= 1; ++m)
            for (int n = -1; n <= 1; ++n) {
              const vector3 b = combination(cell, l, m, n);
              if (!close_in_length(b, l2)) continue;
              for (int o = -1; o <= 1; ++o)
                for (int p = -1; p <= 1; ++p)
                  for (int q = -1; q <= 1; ++q) {
                    const vector3 c = combination(cell, o, p, q);
                    if (!close_in_length(c, l3)) continue;
                    // Integer combinations have a volume that is a whole multiple of v, apart from
                    // rounding, so this drops coplanar triples and larger supercells.
                    if (std::fabs(vec_volumef(a, b, c) - v) >= 0.1f) continue;
                    // Tested before the push, so exactly MAX_CANDIDATES cells are accepted and the
                    // next one throws.
                    if (static_cast<int>(candidates.size()) >= MAX_CANDIDATES)
                      throw LatticeInputError(
                          "Bravais-lattice search",
                          "more than " + std::to_string(MAX_CANDIDATES) +
                              " candidate cells (limit MAX_CANDIDATES exceeded)");
                    candidates.push_back(matrix3{{a, b, c}});
                  }
            }
      }
  return static_cast<int>(candidates.size());
}

}  // namespace kyp
