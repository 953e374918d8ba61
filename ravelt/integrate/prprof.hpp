// Character prints of a box or a standard profile: each pixel as a mask
// character ("-" background, "*" excluded, blank peak) and a level character
// (0..9, A..Z for 0..35 of the scale; "]" for a negative value).
#pragma once

#include "eval.hpp"

namespace rav::integrate {

// A box scaled to 255 by `scale` (PRPROF).
void PRPROF(rav::control::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
            int direction, float scale);
// A standard profile scaled to 10000 (PRPROF2).
void PRPROF2(rav::control::Units& u, const int* v, int nx, int ny, const int* mask, const PixList* excl,
             int direction);

}  // namespace rav::integrate
