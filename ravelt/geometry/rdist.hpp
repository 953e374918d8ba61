// RDIST: least-squares refinement of the detector parameters (beam position,
// detector rotation, Y scale, distance factor, tilt, twist, offsets) from the
// measured centroids of the refinement spots of the image. Outliers are
// rejected one per pass, at most NRS/10 of them. The refined values stay in
// DetPar; the residuals are left in the spot list, the camera constants in
// FilmCon.
// How to use:
//   RdistArgs a; a.CENTRE = true; a.WEIGHT = settings.REFWEIGHT;
//   RDIST(p, a);                 // prints the result block and camera constants
//   const auto& s = p.block<RefinementSpots>();   // s.RMS, s.WRMS, s.RMS0 ...
#pragma once

#include "blocks.hpp"
#include "mmtoscan.hpp"
#include "refinement_spots.hpp"
#include "reflist.hpp"

namespace rav::core {
struct Program;
struct Units;
}

namespace rav::geometry {

struct RdistArgs {
  bool CENTRE = false;   // central-region spots: the sinusoidal amplitudes stay fixed
  bool LASTCYC = false;  // last refinement cycle of the image
  float RESLIMW = 2.0f, RESLIM0 = 3.0f, RESLIM1 = 1.5f;  // residual limits (10 micrometres)
  bool RESBAD = false;   // the caller found the residual of this image too large
  bool WEIGHT = true;    // weight by the spots' standard deviations
  float REJECT = 3.0f;   // outlier factor
  // DEBUG RDIS: the refinement's listing (entry, spots of every pass,
  // rejections, normal matrices, offsets) goes to these units when set.
  rav::core::Units* debug = nullptr;
};

// The refinement itself: refines `d` from the spots of `s` (positions of the
// reflections of `list`), leaves RMS, WRMS, their starting values and the
// rejected count in `s`. Returns the residual-too-large flag. A singular
// normal matrix leaves the parameters of that cycle unchanged.
bool rdist_fit(DetPar& d, const ScanCentre& c, RefinementSpots& s, const RefList& list,
               const RdistArgs& a);

// rdist_fit on the program's blocks, the result block in the log (terminal
// when online) and the camera constants CCX, CCY, CCOMEGA of film A.
void RDIST(rav::core::Program& p, const RdistArgs& a);

}  // namespace rav::geometry
