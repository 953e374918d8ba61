// BASIDX: the orientations in which a given cell explains an observed
// reciprocal basis (candidate vectors of matching length, right-handed
// triples, one per Laue-equivalent class, each fitted by BESTROT); BESTROT:
// the weighted least-squares rotation (and translation) between two sets of
// vectors. Print nothing.
#pragma once

#include <cstdint>
#include <span>

#include "refix_helpers.hpp"

namespace rav::autoindex {

inline constexpr int MAXBASCAND = 124;  // candidate vectors of BASIDX

// Minimises sum w_i |U x_i + T - y_i|^2 (x, y: 3 x n, column per vector).
// mode 0: e only; 2: no translation (T = 0), U; other: centroids, U and T.
// ier 0; -1 n < 1 or a rotation that is not unique; -2 a negative weight or
// zero weight sum (centroid modes).
void BESTROT(std::span<const float> w, std::span<const float> x, std::span<const float> y, int n,
             int mode, float& e, M3& u, V3& t, int& ier);

// icen: centring code of the given lattice (CENCHK); nrot rotations (nine
// integers each, column by column, acting on index triples); rcell: given
// reciprocal cell; obs: observed direct cell, one axis per row; tol (0.1);
// maxsol solutions at most. Out per solution (sorted, best first): qual =
// sqrt(E), cards (observed indices -> given cell's, t = 0), umat (carries
// the given cell's reciprocal axes onto the observed). nbest -1 for a
// singular or left-handed obs, 0 for none.
void BASIDX(int icen, int nrot, std::span<const std::int32_t> rots, const C6& rcell, const M3& obs,
            float tol, int maxsol, int& nbest, std::span<float> qual, std::span<Card> cards,
            std::span<M3> umat);

}  // namespace rav::autoindex
