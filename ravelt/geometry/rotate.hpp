// The strategy search: ROTATE predicts the reflections recorded over every
// segment of the strategy request for a perfect crystal, generates the
// unique reflections of the space group, sorts and merges both lists and
// hands the merged list to the completeness analysis (COMPLETE). With AUTO
// it first places the rotation range from the Laue group (LAUERANGE) and the
// axis check (AXISCHK).
//
// How to use (the main cycle, once per call of the keyword frame while a
// STRATEGY request is pending; the runs of a several-run request add their
// own segments, the analysis follows the last):
//   rav::geometry::ROTATE(p);
#pragma once

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// PHILAUE, the rotation needed to record the whole asymmetric unit of Laue
// code `nlaue` with axis `irotax` (1 a, 2 b, 3 c) closest to the spindle,
// and PHIPAD, a further range worth trying (left alone where none is
// given). False for a code without a range.
bool laue_range(int nlaue, int irotax, float& philaue, float& phipad);
// The same; an unknown code stops the run ("WRONG LAUE GROUP").
void LAUERANGE(rav::core::Program& p, int nlaue, int irotax, float& philaue, float& phipad);

// The prediction set-up of the strategy and of TESTGEN: detector
// coordinates in pixels, the prediction limit widened by two spot
// separations, RMC from the missetting angles. With `perfect` (the
// strategy) the beam divergences and dispersions are saved in the strategy
// block and cleared and the mosaic spread set to 1e-8.
void strategy_prediction_setup(rav::core::Program& p, bool perfect);

void ROTATE(rav::core::Program& p);

}  // namespace rav::geometry
