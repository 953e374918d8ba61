// The predicted pattern over the image: boxes in four colours by reflection
// class with a legend and a cross on the direct beam (DSPPRD, drawing with
// DSPRCT and clipping with DSPCLP), picking by position and by indices
// (DSPNEA, DSPHKL), the manual adjustment of the pattern (DSPAJH, DSPADJ),
// the bad-spot status of measured reflections (DSPBAD, DSPRFL) and the
// position-offset vectors of the integration (DSPVEC).
//
// Classes of the status code IR and the partiality word IM, with P the PAD
// value of MAXWIDTH: fulls IR = 0 and IM = 0 (blue), partials IR >= 2P + 1
// and IM != 0 (yellow), overlaps IR = 2 (red), too wide in phi IR <= 10 and
// not 0, 1, 2 or 4 (green). Other codes are not drawn.
#pragma once

#include <array>
#include <vector>

#include "ravelt/core/program.hpp"

namespace rav::display {

// Draws the pattern of the reflection list; returns the number of boxes
// drawn. Mode 5 (after integration found bad spots) uses the pack count.
int DSPPRD(core::Program& p, int mode);

// Boxes of width x height round the positions (X, Y) in `colour`, bundle 2.
void DSPRCT(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int width, int height);
// Clips an ordered vector (x1 <= x2, y1 <= y2) to the displayed image; sets
// outside to 1 when it lies wholly off the image.
void DSPCLP(core::Program& p, int& x1, int& y1, int& x2, int& y2, int& outside);

// The drawn prediction nearest (X, Y) (within 4 pixels both ways and a
// squared distance below 17; the first of equal distances): record
// (H, K, L, IM, IR) with the indices as generated, and its list entry;
// (0, 0, 0, 0, 1000) and -1 when none.
void DSPNEA(core::Program& p, int X, int Y, std::array<int, 5>& record, int& reflection);
// The drawn position of the reflection with indices hkl; false when none.
bool DSPHKL(core::Program& p, const std::array<int, 3>& hkl, int& X, int& Y);

void DSPAJH(core::Program& p, bool prompts);
// The adjustment from four clicked pixels (calculated 1, observed 1,
// calculated 2, observed 2), made beam-relative in place. Returns 0 adjusted
// (or given up) with the beam to be updated for all images, 1 for the
// current image only, 2 try again.
int DSPADJ(core::Program& p, std::array<int, 4>& X, std::array<int, 4>& Y);

// Toggles the bad-spot status of reflection k: returns 32 or 64 when its
// flag cannot change (overload, outside the scanned area), else 0 with
// `accepted` saying what it became. A re-accepted reflection gets back the
// sigmas it had when it was flagged.
int DSPBAD(core::Program& p, int k, bool& accepted);
void DSPRFL(core::Program& p);
void DSPVEC(core::Program& p);

}  // namespace rav::display
