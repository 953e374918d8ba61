// BGREJECT: background outliers of a standard-profile box merged into the
// profile's list of rejected pixels, with the box's mask and sums rebuilt.
#pragma once

#include "integ.hpp"

namespace rav::integrate {

struct BgrejectIO {
  PixList* rej = nullptr;  // the profile's rejected pixels (in/out)
  int* mask = nullptr;     // out: the box mask with the rejected pixels 0
  Sums6 msums{};           // out
  Sums6 pqsums{};          // in/out
  Mat9 pqinv{};            // out
  Aspot a;                 // out: INTEG3's result for the box
};

// Box optimisation (BESTMASK) is not part of this build: the box is always
// cleaned with the raster as it is (the NOOPTIMISE path).
void BGREJECT(KernelEnv& env, const int* box, const Raster& r, int boxnum, float bgsig,
              bool restore, BgrejectIO& io);

// Merges two increasing pixel lists into `out`, each index once.
void merge_lists(const PixList& a, const PixList& b, PixList& out);

}  // namespace rav::integrate
