// PREREF: first orientation matrix and beam vector from the spots' integer
// indices by linear least squares (with the index origin settled over shifts
// of -2 .. 2 and 2.5-sigma rejection, three passes); SOLVSYM, the packed
// symmetric solver it uses (the elimination of SYMSOLVD with its own rules),
// and AXROT, the rotation about an axis. Print nothing.
#pragma once

#include <cstdint>
#include <span>

#include "refix_helpers.hpp"

namespace rav::autoindex {

// a (packed upper triangle, destroyed), r (m x nrhs, receives X). ier 0
// solved; -1 m < 1 or a zero pivot; k > 0 solved, but the pivot of
// elimination step k + 1 was not above eps x the largest input diagonal
// (first such step). aux: m - 1 doubles.
void SOLVSYM(std::span<double> r, std::span<double> a, int m, int nrhs, double eps, int& ier,
             std::span<double> aux);
// r := cos I + (1 - cos) u u^T + sin [u]x, u = axis / |axis|; ier -1 (r
// untouched) for a zero axis.
void AXROT(const V3& axis, float cosv, float sinv, M3& r, int& ier);

// ed: detector X axis, Y axis, normal (columns); x, y, phi per spot; ih/ik/il
// in from GRIDIDX, out shifted by the chosen origin (rejected 0 0 0); res:
// 3 x nspot index residuals (out); s0 in: starting beam, out: refined; a out:
// orientation matrix (reciprocal axes as columns, 1/Angstrom). nacc: spots
// accepted in the last pass; 0 fewer than 25; -1 illegal parameters; -2 no
// solution; -3 lost significance.
void PREREF(float qx, float orgx, float orgy, float dist, const M3& ed, float wave, const V3& axis,
            int nspot, std::span<const std::int16_t> x, std::span<const std::int16_t> y,
            std::span<const std::int16_t> phi, std::span<std::int16_t> ih,
            std::span<std::int16_t> ik, std::span<std::int16_t> il, std::span<float> res,
            V3& rmean, V3& rsig, V3& s0, M3& a, int& nacc);

}  // namespace rav::autoindex
