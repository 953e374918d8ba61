// BESTMASK: the rim widths NRX, NRY and the corner cut NC of a box that give
// the best ratio of intensity to its standard deviation, then widened until
// the peak holds all but a tolerated fraction of the intensity.
//
// Also the helpers of the box optimisation: CHECKMASK (peak pixels nearer to
// a neighbour than to the spot), SUBBOX (central sub-box), PEAKEDGE with
// EDGE1D and PARAB3 (where the peak ends along four lines through the
// centre) and BGRMS (background scatter away from the peak).
#pragma once

#include <vector>

#include "integ.hpp"

namespace rav::integrate {

// A separation in pixels between a spot and a neighbour of its area, and how
// often it was seen (MASKIT's table).
struct Separation {
  int idx = 0, idy = 0, count = 0;
};
using SeparationTable = std::vector<Separation>;

// `r` in/out (NC, NRX, NRY changed); `rej` in/out (merged with the new
// background outliers); `bgsig` negative: fixed background `fixedbg` per
// pixel. Mode 1 (standard profiles) runs 2 cycles, mode 0 (the central
// profile) 4. In mode 1 a candidate whose peak has more pixels nearer to a
// neighbour of `seps` than the tolerated fraction (PROFILE BADTOL) is not
// taken; without a table nothing is rejected for it. Nor is one that leaves
// fewer free background pixels (not in `rej`) than a box must keep
// (NBGMIN x RECLEVEL, or 2 NBGMIN without background recovery), unless the
// raster it came with had fewer still: no candidate then has fewer than that. `result` (optional)
// gets the final evaluation, its RMSBG from BGRMS. No raster with a positive
// intensity even at the largest background level stops the run, unless
// `nopeak` is given (a standard profile, which its neighbours can replace):
// the raster is then left as it came and *nopeak set.
void BESTMASK(KernelEnv& env, const int* box, geometry::Raster& r, int boxnum, int mode,
              Sums6& pqsums, PixList& rej, float bgsig, float fixedbg, int minnrx, int minnry,
              int minnc, float tol, const SeparationTable* seps = nullptr, Aspot* result = nullptr,
              bool* nopeak = nullptr);

// Peak pixels of `mask` (raster r) nearer to a neighbour at one of the
// separations than to the spot, averaged over the table by its counts.
// With `debug` set (DEBUG CHEC) each separation's count is listed there.
int CHECKMASK(const int* mask, const geometry::Raster& r, const SeparationTable& seps,
              rav::core::Units* debug = nullptr);

// The snx by sny pixels about the centre of a bnx by bny box, in box order.
void SUBBOX(const int* big, int bnx, int bny, int snx, int sny, int* small);

// Vertex of the parabola through (-1, a), (0, b), (1, c); 0 when flat.
float PARAB3(int a, int b, int c);

// Half-width of the peak on a line of 2n + 1 values (centre v[n]): where the
// values start to rise again significantly (mode 1: on both sides, mode 0:
// on either); n when they never do.
int EDGE1D(const int* v, int n, int mode, float gain);

// The least rims NRX, NRY and corner cut NC that keep the peak of `box`
// (hx, hy its half-sides), from EDGE1D along X, Y and the two diagonals.
void PEAKEDGE(const KernelEnv& env, const int* box, float offset, int hx, int hy, int mode, int& minnrx,
              int& minnry, int& minnc);

// The rms residual from the plane a[9..11] over the background pixels of
// `mask` that touch no peak or excluded pixel and are not in `rej`; `rmsbg`
// when fewer than 11 are left. `nused` (when given) receives their number.
float BGRMS(const int* box, const geometry::Raster& r, const int* mask, const PixList& rej,
            const Aspot& a, float rmsbg, int* nused = nullptr);

}  // namespace rav::integrate
