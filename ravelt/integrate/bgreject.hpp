// BGREJECT: background outliers of a standard-profile box merged into the
// profile's list of rejected pixels, with the box's mask and sums rebuilt.
#pragma once

#include "bestmask.hpp"

namespace rav::integrate {

struct BgrejectIO {
  PixList* rej = nullptr;  // the profile's rejected pixels (in/out)
  int* mask = nullptr;     // out: the box mask with the rejected pixels 0
  Sums6 msums{};           // out
  Sums6 pqsums{};          // in/out
  Mat9 pqinv{};            // out
  Aspot a;                 // out: INTEG3's result for the box
  geometry::Raster optr;   // out: the optimised raster (with optimisation)
  const SeparationTable* seps = nullptr;  // in: the area's neighbour separations (MASKIT)
  bool nopeak = false;     // out: optimisation found no peak; the raster was kept
};

// With `optimise` the raster is optimised by BESTMASK (mode 1, tolerance
// `tol`; `tight` keeps the rims at least the raster's less 2) and returned in
// io.optr; otherwise the box is cleaned with the raster as it is.
void BGREJECT(KernelEnv& env, const int* box, const geometry::Raster& r, int boxnum, float bgsig,
              bool restore, BgrejectIO& io, bool optimise = false, float tol = 0.01f,
              bool tight = false);

// Merges two increasing pixel lists into `out`, each index once.
void merge_lists(const PixList& a, const PixList& b, PixList& out);

}  // namespace rav::integrate
