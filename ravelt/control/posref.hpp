// Positional refinement of one image before its reflections are measured:
// central-region cycles (CENTRS, NEXT on the saved list, RDIST), the
// initial-residual repeat, then the whole image (THINSPOT, GENSORT, SEEKRS,
// RDIST with one repeat), with the residual limits of REFINEMENT. In batch
// an image that fails is abandoned with a status for the pack report.
// With NOREFINE the central cycles are left out: the central spots are
// measured again (NEXT) and refined once as over the whole image.
// How to use (per image, after GENERATE, before the measurement sort):
//   auto r = refine_image_position(p, ipack, image);
//   if (r.abandoned) { ...skip the image... }
#pragma once

#include <array>

#include "ravelt/integrate/refspots.hpp"

namespace rav::core {
struct Program;
}

namespace rav::control {

// The run's refinement state: CENTRS's relaxed criteria, the lowered
// thresholds, the residual limits, the beam kept per pack for repeats and
// each pack's result. Reset by start_positional_run at the run start.
struct PositionalState {
  integrate::CentrsIO centrs;
  int ISDR = 8, IMIN = 40, IMININC = 10;
  float RESID = 50.0f, RESIDW = 5.0f;  // final residual limits (0.01 mm / weighted)
  // the four limits handed to RDIST: rms initial, rms second, rms final, weighted
  float LIMRMS0 = 8.0f, LIMRMS2 = 3.0f, LIMRMS1 = 1.5f, LIMW = 2.0f;
  bool weighted = false;
  std::array<float, 31> XCENKEPT{}, YCENKEPT{};  // first 30 packs (repeats)
  // result of the last image
  int nspots = 0;      // spots of the last refinement
  float rms = 0.0f;    // final rms residual (0.01 mm)
  float wrms = 0.0f;   // final weighted residual
  bool refined = false;
  // the measurement box was checked (and optimised) on the run's first image
  bool box_checked = false;
};

struct RefineOutcome {
  bool abandoned = false;
  int status = 0;  // pack status: 5 too few spots, 6 central residual, 8 final residual
  int nspots = 0;     // spots found (status 5)
  float resid = 0.0f;  // the residual that failed (weighted when weighted; 6, 8)
  bool box_optimised = false;  // this image's central profile set the run's box (RMAXR again)
  // online: the display asked for the automatic matching (the image is
  // matched and refined again), or the run is to be abandoned
  bool match_requested = false;
  bool abort_run = false;
};

// Sets the run's refinement state from the REFINEMENT values.
void start_positional_run(core::Program& p);
// After the first image's prediction: when fewer of its reflections than
// REFINEMENT FULLFRAC are fully recorded, partials join the positional
// refinement from then on (with the warning). True when it switched them on.
bool fullfrac_check(core::Program& p, int image);
// The check of the measurement box on the average spot profile of the
// central spots just refined (CENTRS sums it, CHKRAS checks it, both again
// while CHKRAS changes the box). On the run's first image the box may be
// optimised (`first`); later images only print the profile. The refinement
// keeps its own spot list. True when the box was checked.
bool check_central_profile(core::Program& p, bool first);
// `skip_central`: the automatic matching's central spots, found again in the
// image's prediction, stand for the central-region cycles.
RefineOutcome refine_image_position(core::Program& p, int ipack, int image, bool skip_central = false);

}  // namespace rav::control
