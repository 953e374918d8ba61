// Refinement spots of an image, measured on the image in memory:
//   CENTRS  strong fully recorded spots of the central square of the
//           detector (selection by stride), with criteria relaxed step by
//           step when too few are found;
//   NEXT    re-measures the spots of the current list (LIST) or picks the
//           strongest reflection of each of 60 detector bins from the
//           intensities of the reflection list;
//   SEEKRS  adds spots over the whole image from the sorted measurement
//           list, eight bins along X with an I/sigma threshold per bin.
// All fill p.block<RefinementSpots>() (positions in 10-micrometre scanner
// units) for RDIST. Boxes that would leave the image are never read.
// How to use:
//   SpotContext ctx = spot_context(p, /*summed=*/false);
//   CentrsIO io{...};  int n = CENTRS(p, ctx, io);
//   int st = 0; NEXT(p, ctx, true, 0, 0, false, st, false, false, false);
//   SEEKRS(p, ctx, imin, incr, 0, 0, false, false);
#pragma once

#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/centroid.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/refinement_spots.hpp"

namespace rav::core {
struct Program;
}

namespace rav::integrate {

// What the spot routines need of the image and the detector, gathered once
// per call site.
struct SpotContext {
  const images::PEL* pel = nullptr;
  geometry::CentroidEnv cen;
  geometry::BoxShape box{};    // measurement box (pixels)
  float FACT = 0;    // pixels per 10 micrometres
  geometry::ScanCentre centre;
  const geometry::FilmCon* film = nullptr;  // a precession photograph's film model
  int novpix = 0;    // NOVPIX of the run
  bool summed = false;  // partials summed over the two image slots
};
SpotContext spot_context(rav::core::Program& p, bool summed);

// CENTRS's values that persist from image to image (the callers keep them
// in their run state): changed in place when criteria are relaxed.
struct CentrsIO {
  // Also sum the boxes of the accepted spots into the average spot profile
  // (ChkrasState::IBOX, box order, cleared on entry): the spots of the
  // current refinement list are measured again (a new selection once
  // overloads had to be allowed), without the separation test.
  bool DOPROFILE = false;
  int NSIGMA = 6;  // NSIG of REFINEMENT (NSIG is a macro of <signal.h>)
  int IXSHIFT = 0, IYSHIFT = 0;
  int NPROF = 0;         // out: boxes summed into the average profile
  int LIMIT = 4500;      // half-width of the central square (0.01 mm)
  float SEPAR = 2.0f;    // spot separation test (mm)
  bool MATCH = false;
  bool PARTLS = false;   // partials may be used
  bool OVRLDS = false;   // overloads may be used
  int NREF = 20;
  bool USEBOX = true;
  bool ADDPART = false;
  float PTMIN = 0.5f;
  float XMAX = 1e9f;     // largest LIMIT the region may grow to (0.01 mm)
};

// Returns the number of spots stored. Stops the run (fatal) when no spot
// can be found however far the criteria are relaxed, or the box exceeds
// MAXBOX.
int CENTRS(rav::core::Program& p, const SpotContext& ctx, CentrsIO& io);

// NEXT's bin extents, kept from call to call (they only grow).
struct NextState {
  float XMAX = 0.0f, YMAX = 0.0f;
};

// NXTSTAT is -1 when too few candidates were found. ISDR is the REFINEMENT
// value, lowered in place.
void NEXT(rav::core::Program& p, const SpotContext& ctx, bool LIST, int IXSHIFT, int IYSHIFT,
          bool STOREHKL, int& NXTSTAT, bool PARTIALS, bool SUMMED, bool MARKNULL, int& ISDR);

// IMIN and INCR are the REFINEMENT IMIN values, lowered in place.
void SEEKRS(rav::core::Program& p, const SpotContext& ctx, int& IMIN, int& INCR, int IXSHIFT,
            int IYSHIFT, bool OVERLD, bool SUMMED);

// Bins of SEEKRS over n sorted entries: the stride IADD and the bin size
// SBIN (edge cases of the selection).
void seekrs_bins(int n, int& iadd, int& sbin);
// The threshold reduction of SEEKRS after `nrs` spots: false when the
// thresholds stay (enough spots, or IMIN below 3).
bool seekrs_reduce(int nrs, int& imin, int& incr);

}  // namespace rav::integrate
