// Prediction of one reciprocal-lattice point (PREDPOS) and indexing of the
// observed spots against refined diffraction parameters (SPOTIDX). PREDPOS is
// the one rotation-onto-the-Ewald-sphere step of CELREF, SPOTIDX and REFINE.
// Both print nothing.
//
// Spot records: X, Y in tenths of a pixel, PHI in hundredths of a degree,
// indices 16-bit; a spot not indexed has indices 0 0 0.
#pragma once

#include <cstdint>
#include <span>

#include "refix_helpers.hpp"

namespace rav::autoindex {

// Rotates r about the spindle (frame f: e1, e2 along the spindle, e3 along the
// beam's perpendicular part; columns) onto the Ewald sphere. p, q: cosine and
// sine of the observed spindle angle (choose the branch); s0 the beam in the
// laboratory, s0f in the frame. Out: rf (r in the frame), rlab (rotated
// vector, laboratory), rrot (rotated vector, frame), diff (s0 + rlab),
// cospsi, sinpsi, r2 = |r|^2, rho2 (squared distance from the axis); ier 0,
// or -1 when s0f(3) = 0 or the point never reaches the sphere.
void PREDPOS(const M3& f, float p, float q, const V3& s0, const V3& s0f, const V3& r, V3& rf,
             V3& rlab, V3& rrot, V3& diff, float& cospsi, float& sinpsi, float& r2, float& rho2,
             int& ier);

// Indexes spots ((start + i) mod maxspot, i = 0 .. nspot-1) by the best of
// the eight lattice points round each spot's fractional indices (centring
// code icen for CENCHK). ed: detector X axis, Y axis, normal as columns;
// rcell: reciprocal cell (1/Angstrom, degrees); u: orientation (A = U B).
// nacc: spots indexed, or 0 / -1 / -2 / -3 / -4 for empty input, pixel size,
// distance, orientation, frame. rmsphi / rmspos: in expected errors (degrees,
// pixels; 0.1 and 3 when not positive), out r.m.s. residuals.
void SPOTIDX(int icen, float qx, float orgx, float orgy, float dist, const M3& ed, const V3& axis,
             const V3& s0, const C6& rcell, const M3& u, int maxspot, int start, int nspot,
             std::span<const std::int16_t> x, std::span<const std::int16_t> y,
             std::span<const std::int16_t> phi, std::span<std::int16_t> ih,
             std::span<std::int16_t> ik, std::span<std::int16_t> il, int& nacc, int& nambig,
             int& nnone, float& rmsphi, float& rmspos);

}  // namespace rav::autoindex
