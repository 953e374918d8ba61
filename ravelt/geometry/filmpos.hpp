// The film model of a film scanned on a film scanner: FILMPOS turns an
// ideal detector position into scan coordinates with two scale constants,
// a skew angle, a rotation angle and the beam position; FIDREF refines the
// six constants of the model by least squares from the refinement spots of
// the image (in place of RDIST's detector model).
//
// Units: positions in 10-micrometre units (detector positions relative to
// the beam, scan positions from the scanner origin); A1, A2 in degrees.
// The model (FilmCon: D1, D2, A1, A2, SCALE1, SCALE2; DetPar: XCEN, YCEN),
// with c1, s1 the cosine and sine of A1, c2, s2 those of A2 and
// F = SCALE1 x 0.1 x SCALE2:
//   XC = F c2 (X D1 + Y D2 c1) - F s2 Y D2 s1 + XCEN
//   YC = F c2 Y D2 s1 + F s2 (X D1 + Y D2 c1) + YCEN
//
// How to use:
//   float xc, yc;  FILMPOS(film, det, xc, yc, x, y);
//   FIDREF(p);  // refines XCEN, YCEN, A2, D1, D2, A1 from p.block<RefinementSpots>()
#pragma once

#include "blocks.hpp"
#include "refinement_spots.hpp"
#include "reflist.hpp"

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::geometry {

void FILMPOS(const FilmCon& f, const DetPar& d, float& xc, float& yc, float x, float y);

// The refinement alone: refines the model in `f` and `d` from the spots of
// `s` (ideal positions of the reflections of `list`, truncated toward zero)
// without weights, rejecting one outlier per pass (a residual at least 3 x
// RMS), at most NRS/10 of them; the overall scale stays fixed. Leaves RMS,
// its starting value RMS0 and the rejected count NREJ in `s`. The refined
// angles are the model's own: FILMPOS uses them from then on. With `debug`
// set the spots and each normal matrix are listed there.
void fidref_fit(FilmCon& f, DetPar& d, RefinementSpots& s, const RefList& list,
                rav::core::Units* debug = nullptr);

// fidref_fit on the program's blocks with its report (log, terminal when
// online) and the camera constants CCX, CCY of film A from the reference
// position. DEBUG PRDI lists the spots and the normal matrix.
void FIDREF(rav::core::Program& p);

}  // namespace rav::geometry
