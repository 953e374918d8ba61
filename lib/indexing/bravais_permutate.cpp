// Candidate cells of the Bravais-lattice search: every basis of short
// lattice vectors close in length to the reduced cell's axes.
#include <cmath>
#include <string>

#include "bravais.hpp"
#include "lattice_error.hpp"

namespace kyp {

namespace {

using lattice_math::Basis;
using lattice_math::Vec;

Vec combination(const Basis& cell, int i, int j, int k) {
  Vec v{};
  for (size_t d = 0; d < 3; ++d) v[d] = static_cast<float>(i) * cell[0][d] + static_cast<float>(j) * cell[1][d] + static_cast<float>(k) * cell[2][d];
  return v;
}

// Whether a vector's length lies strictly between 0.9 and 1.1 times `len`.
bool close_in_length(const Vec& v, float len) {
  const float l = lattice_math::length(v);
  return l < static_cast<float>(1.1 * len) && l > static_cast<float>(0.9 * len);
}

}  // namespace

int gen_permutations(const Basis& cell, std::vector<Basis>& candidates) {
  candidates.clear();
  candidates.reserve(MAX_CANDIDATES);
  const float l1 = lattice_math::length(cell[0]), l2 = lattice_math::length(cell[1]),
              l3 = lattice_math::length(cell[2]);
  const float v = lattice_math::volume(cell[0], cell[1], cell[2]);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        const Vec a = combination(cell, i, j, k);
        if (!close_in_length(a, l1)) continue;
        for (int l = -1; l <= 1; ++l)
          for (int m = -1; m <= 1; ++m)
            for (int n = -1; n <= 1; ++n) {
              const Vec b = combination(cell, l, m, n);
              if (!close_in_length(b, l2)) continue;
              for (int o = -1; o <= 1; ++o)
                for (int p = -1; p <= 1; ++p)
                  for (int q = -1; q <= 1; ++q) {
                    const Vec c = combination(cell, o, p, q);
                    if (!close_in_length(c, l3)) continue;
                    if (std::fabs(lattice_math::volume(a, b, c) - v) >= 0.1f) continue;
                    if (static_cast<int>(candidates.size()) >= MAX_CANDIDATES)
                      throw LatticeInputError(
                          "Bravais-lattice search",
                          "more than " + std::to_string(MAX_CANDIDATES) +
                              " candidate cells (limit MAX_CANDIDATES exceeded)");
                    candidates.push_back({a, b, c});
                  }
            }
      }
  return static_cast<int>(candidates.size());
}

}  // namespace kyp
