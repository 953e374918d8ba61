// BESTMASK: the rim widths NRX, NRY and the corner cut NC of a box that give
// the best ratio of intensity to its standard deviation, then widened until
// the peak holds all but a tolerated fraction of the intensity.
#pragma once

#include "integ.hpp"

namespace rav::integrate {

// `r` in/out (NC, NRX, NRY changed); `rej` in/out (merged with the new
// background outliers); `bgsig` negative: fixed background `fixedbg` per
// pixel. Mode 1 (standard profiles) runs 2 cycles, mode 0 (the central
// profile) 4. The neighbour check of mode 1 needs the areas' separation
// tables, which this build does not keep: no candidate is rejected for it.
void BESTMASK(KernelEnv& env, const int* box, Raster& r, int boxnum, int mode, Sums6& pqsums, PixList& rej,
              float bgsig, float fixedbg, int minnrx, int minnry, int minnc, float tol);

}  // namespace rav::integrate
