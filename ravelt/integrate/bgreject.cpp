/*
 * Cleans the background of one box: outliers join the caller's list of rejected pixels, and the
 * mask, sums and inverse in BgrejectIO are brought into line with it. Mask and sums depend on both
 * raster and list, so rebuild runs again after either changes. BGREJECT takes either BESTMASK's
 * raster and outliers, or the given raster with INTEG3's outliers merged in.
 */
#include "bgreject.hpp"

#include "bestmask.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "setmask.hpp"

namespace rav::integrate {

// Element 0 of a list holds its count and the pixels start at 1; a negative count is read as
// empty. `out` must be a separate list, since it is written while `a` and `b` are still being
// read. The merge stops at MAXBOX entries.
void merge_lists(const PixList& a, const PixList& b, PixList& out) {
  const int na = std::max(0, a.count()), nb = std::max(0, b.count());
  int i = 1, j = 1, n = 0;
  while ((i <= na || j <= nb) && n < MAXBOX) {
    int v;
    if (j > nb || (i <= na && a[i] < b[j])) {
      v = a[i++];
    } else if (i > na || b[j] < a[i]) {
      v = b[j++];
    } else {
      // Equal heads are written once and both lists move on: {3, 7} and {3, 9} give {3, 7, 9}.
      v = a[i++];
      ++j;
    }
    out[++n] = v;
  }
  out[0] = n;
}

namespace {

void rebuild(KernelEnv& env, const geometry::Raster& r, BgrejectIO& io) {
  SETMASK2(env.u, io.mask, r, io.rej->data());
  BoxSums s;
  PlaneSums pl;
  BOXNORM(io.mask, r, s, pl);
  for (int i = 0; i < 6; ++i) {
    io.msums[static_cast<std::size_t>(i)] = s.v[static_cast<std::size_t>(i)];
    io.pqsums[static_cast<std::size_t>(i)] = pl.pq[static_cast<std::size_t>(i)];
  }
  io.pqinv = pl.inv;
}

}  // namespace

void BGREJECT(KernelEnv& env, const int* box, const geometry::Raster& r, int boxnum, float bgsig,
              bool restore, BgrejectIO& io, bool optimise, float tol, bool tight) {
  const auto& bg = env.set.background;
  // step 1
  if (bg.RECOVER &&
      nint(io.pqsums[5]) < static_cast<float>(env.set.reject.NBGMIN) * bg.RECLEVEL) {
    rebuild(env, r, io);
    MOREBG(env, box, r, io.mask, *io.rej, io.pqsums, io.pqinv, boxnum);
  }
  // step 2
  const Sums6 saved = io.pqsums;
  io.optr = r;
  io.nopeak = false;
  geometry::Raster opt = r;
  Aspot best;
  if (optimise) {
    // step 4: the raster optimised by BESTMASK, which rejects its own outliers
    const int mx = tight ? std::max(1, r.NRX - 2) : 1, my = tight ? std::max(1, r.NRY - 2) : 1,
              mc = tight ? std::max(1, r.NC - 2) : 1;
    // With `tight`, a rim of 5 may not go below 3, nor one of 2 below 1.
    BESTMASK(env, box, opt, boxnum, 1, io.pqsums, *io.rej, bgsig, 0.0f, mx, my, mc, tol, io.seps, &best,
             &io.nopeak);
  }
  // a box without any peak is cleaned with its raster as it is (step 3)
  if (optimise && !io.nopeak) {
    io.optr = opt;
    rebuild(env, opt, io);
    PixList fresh;
    float sig = bgsig;
    INTEG3(env, box, opt, io.mask, io.msums, io.pqsums, io.pqinv, io.rej->count() > 0, fresh, sig, false, io.a);
    io.a[3] = best[3];  // the scatter away from the peak (BGRMS)
  } else {
    // step 3
    rebuild(env, r, io);
    PixList fresh;
    float sig = bgsig;
    INTEG3(env, box, r, io.mask, io.msums, io.pqsums, io.pqinv, io.rej->count() > 0, fresh, sig,
           env.u.debug(DEBUG_BGRE), io.a);
    PixList merged;
    merge_lists(*io.rej, fresh, merged);
    if (env.u.debug(DEBUG_BGRE))
      env.u.msgf(" Number of rejected pixels in MASKREJ%5d Number in LMASKREJ%5d Number after merging%5d",
                 fresh.count(), io.rej->count(), merged.count());
    *io.rej = merged;
    // The list may have grown since INTEG3 ran, so mask and sums are made again; io.a keeps the
    // values from before the merge.
    rebuild(env, r, io);
  }
  // step 5
  if (restore && io.rej->count() > 0) {
    // Only the plane sums return to their state after step 1, with the inverse recomputed to
    // match; mask and msums still leave out the rejected pixels.
    io.pqsums = saved;
    PQINV(io.pqsums, io.pqinv);
  }
  // step 6
  if (env.u.debug(DEBUG_BGRE)) {
    auto& u = env.u;
    const geometry::Raster& fr = io.optr;
    u.msgf(" At end of BGREJECT raster%4d%4d%4d%4d%4d", fr.NX, fr.NY, fr.NC, fr.NRX, fr.NRY);
    std::string line = " ARRAY SPOTPQSUM";
    for (float v : io.pqsums) line += core::strf("%11.1f", v);
    u.msg(line);
    u.msgf(" NUMBER OF REJECTED BACKGROUND POINTS%5d", std::max(0, io.rej->count()));
    line.clear();
    for (int i = 1; i <= io.rej->count(); ++i) {
      line += core::strf("%5d", (*io.rej)[i]);
      if (i % 30 == 0 || i == io.rej->count()) {
        u.msg(line);
        line.clear();
      }
    }
    if (env.set.dump.DUMPPIXELS) {
      int mx = 0;
      BOXDUMP(u, box, r.NX, r.NY, 1, mx);
    }
  }
}

}  // namespace rav::integrate
