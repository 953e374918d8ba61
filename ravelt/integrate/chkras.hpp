// CHKRAS: the check of the measurement box on the average spot profile of
// the central region (summed by CENTRS into ChkrasState::IBOX). It prints the
// profile, evaluates its background, optimises the peak region and the box
// size, and, online with change allowed and no optimisation, offers a new box; it leaves the background-subtracted weighting profile in IBOX.
// A batch run never reads keyword input here.
//
// How to use (main loop):
//   auto& cs = prog.block<ChkrasState>();     // IBOX filled by CENTRS
//   int request = 1;
//   while (request) { CENTRS(...); CHKRAS(prog, request, maxr, change_allowed, pass); }
#pragma once

#include <vector>

#include "eval.hpp"

namespace rav::core {
struct Program;
}

namespace rav::integrate {

struct ChkrasState {
  std::vector<int> IBOX;     // average profile, NXS x NYS in box order; then the weighting profile
  float total = 0.0f;        // peak total of the weighting profile
  bool pending = false;      // an optimisation is under way (box enlarged)
  int NEXPAND = 0, NBGOLD = 0;
  float FRACREJ = 0.5f;
  Aspot a;                   // the profile's evaluation
  float peak_mm_x = 0, peak_mm_y = 0;  // peak size after an optimisation
};

// `request` is cleared when the check is done and stays set when the box was
// changed (the caller sums the profile again and calls again). `maxr` gets
// NXS*NYS at the end of an online run with change allowed. With PROFILE
// OPTIMISE, change allowed and pass 1 the peak region is optimised (PEAKEDGE,
// BESTMASK); without FIXBOX a box with too little background for PROFILE
// RATIO is enlarged (request stays set) and, on the next call, grown back
// step by step while its new pixels are accepted as background.
void CHKRAS(rav::core::Program& p, int& request, int& maxr, bool change_allowed, int pass);

// The box question CHKRAS asks in the display's text window (answers from
// the display's dialogue lines): true when a new raster was given and set,
// false when the box stays (declined, an empty line, or no answer).
bool raster_window_dialogue(rav::core::Program& p);

}  // namespace rav::integrate
