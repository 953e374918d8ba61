// MASKIT: per standard-profile area, the pixels of its boxes that the peaks
// of neighbouring spots at frequent separations would cover. It runs through
// the reflections of the image in order of X, collects each area's distinct
// separations (IDX, IDY) in pixels, and marks every pixel that a neighbour at
// a separation seen NOVERLAP times covers; the results are the areas'
// rejected background and peak pixels and their background sums without them.
#pragma once

#include "bestmask.hpp"
#include "eval.hpp"
#include "maskone.hpp"
#include "profstore.hpp"

namespace rav::integrate {

struct MaskitOut {
  std::array<PixList, NPROFSLOTS + 1> rejbg, rejpk;
  std::array<Sums6, NPROFSLOTS + 1> pqsums{};
  std::array<Mat9, NPROFSLOTS + 1> pqinv{};
  std::array<bool, NPROFSLOTS + 1> done{};  // the area had a strip finished
  std::array<SeparationTable, NPROFSLOTS + 1> seps;  // each area's separations and their counts
  // in: an area whose separations or covered pixels pass their limits is
  // left not done (and marked in `overflow`) instead of stopping the run
  bool lenient = false;
  std::array<bool, NPROFSLOTS + 1> overflow{};
};

// Mode 1 takes NC, NRX, NRY of the raster for every area; modes 2 and 3 the
// areas' optimised values (the raster where none is set); mode 3 also sets
// the run's flag for overlapped peak pixels. `coords` in 0.01 mm, `scale`
// pixels per 0.01 mm.
void MASKIT(KernelEnv& env, int mode, const CoordList& coords, const ProfileLayout& lay,
            const ProfileStore& st, MaskitOut& out);

}  // namespace rav::integrate
