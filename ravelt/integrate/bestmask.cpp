#include "bestmask.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bgreject.hpp"
#include "ravelt/control/units.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

struct Trial {
  float I = 0, isig = 0;
};

// Intensity and I/sigma of the box with raster r (INTEG3 at `level`).
Trial evaluate(KernelEnv& env, const int* box, const Raster& r, const PixList& rej, float level, float fixedbg,
               int* mask, PixList& newrej, Aspot& a) {
  SETMASK2(env.u, mask, r, rej.data());
  BoxSums bs;
  PlaneSums pl;
  BOXNORM(mask, r, bs, pl);
  Sums6 ms, pq;
  std::copy(bs.v.begin(), bs.v.end(), ms.begin());
  std::copy(pl.pq.begin(), pl.pq.end(), pq.begin());
  float lv = level;
  INTEG3(env, box, r, mask, ms, pq, pl.inv, rej.count() > 0, newrej, lv, false, a);
  Trial t;
  if (std::fabs(a[1] + 9999.0f) < 0.1f) return t;
  const float npk = bs.npeak();
  const float nbg = bs.nbg() - a[15];
  float B = a[2];
  if (level < 0) B = npk * fixedbg;
  t.I = a[1];
  const float v = env.GAIN * ((nbg > 0 ? B * npk / nbg : 0.0f) + t.I + B);
  const float sigma = std::max(1.0f, static_cast<float>(nint(std::sqrt(std::max(0.0f, v)))));
  t.isig = t.I / sigma;
  return t;
}

}  // namespace

void BESTMASK(KernelEnv& env, const int* box, Raster& r, int boxnum, int mode, Sums6& pqsums, PixList& rej,
              float bgsig, float fixedbg, int minnrx, int minnry, int minnc, float tol) {
  auto& u = env.u;
  // step 1
  const float sign = bgsig < 0 ? -1.0f : 1.0f;
  float level0 = std::fabs(bgsig);
  const int maxnrx = (r.NX - 5) / 2, maxnry = (r.NY - 5) / 2, maxnc = std::min(r.NX, r.NY) - 2;
  r.NC = 1;
  const int cycles = mode == 1 ? 2 : 4;
  const int steps = std::max(1, env.set.profile.BOUNDARY);
  std::vector<int> mask(static_cast<std::size_t>(r.npix()));
  PixList newrej;
  Aspot a;
  float level = level0;
  // step 2
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    level = (mode == 0 && cycle <= 2) ? 10000.0f : level0;
    for (int which = 0; which < 3; ++which) {
      int* param = which == 0 ? &r.NRX : which == 1 ? &r.NRY : &r.NC;
      const int lo = which == 0 ? std::max(0, minnrx) : which == 1 ? std::max(0, minnry) : std::max(minnc, 1);
      const int hi = which == 0 ? maxnrx : which == 1 ? maxnry : maxnc;
      if (hi < lo) continue;
      for (;;) {
        std::vector<Trial> tr(static_cast<std::size_t>(hi + 1));
        float imax = 0, bestisig = -1e30f;
        int best = lo;
        for (int v = lo; v <= hi; ++v) {
          *param = v;
          const Trial t = evaluate(env, box, r, rej, level * sign, fixedbg, mask.data(), newrej, a);
          tr[static_cast<std::size_t>(v)] = t;
          imax = std::max(imax, t.I);
          if (t.isig >= bestisig) {
            bestisig = t.isig;
            best = v;
          }
        }
        if (imax <= 0) {
          if (cycle == 1) {
            *param = lo;
            break;
          }
          level *= 2.0f;
          if (level > 200.0f) {
            u.msg(" ***** FATAL ERROR *****");
            u.msg(" BGSIG too large, check prediction is OK.");
            env.fatal();
          }
          u.msg(" *** WARNING ***");
          u.msg(" Too many background points rejected as outliers to allow");
          u.msgf(" optimisation. Increasing BGSIG to%8.1f", level);
          continue;
        }
        // c: walk down from the best value until the intensity is within TOL
        int v = best;
        std::vector<float> frac;
        bool stopped = false;
        for (int k = 1; k <= steps; ++k) {
          const float f = (imax - tr[static_cast<std::size_t>(v)].I) / imax;
          frac.push_back(f);
          if (f <= tol) {
            stopped = true;
            break;
          }
          if (v <= std::max(lo, 1)) break;
          --v;
        }
        // d: refinement between the last two steps
        const int ns = static_cast<int>(frac.size());
        if (stopped && ns >= 2 && frac[static_cast<std::size_t>(ns - 2)] > frac[static_cast<std::size_t>(ns - 1)]) {
          const float fk = frac[static_cast<std::size_t>(ns - 1)], fk1 = frac[static_cast<std::size_t>(ns - 2)];
          v = nint(static_cast<float>(v) + (tol - fk) / (fk1 - fk));
          if (best - v > steps - 1) ++v;
        } else if (!stopped && ns >= 2) {
          const float fl = frac[static_cast<std::size_t>(ns - 1)], fl1 = frac[static_cast<std::size_t>(ns - 2)];
          if (std::fabs(fl - (fl1 - fl) - tol) > std::fabs(fl - tol)) ++v;
        }
        *param = std::clamp(v, lo, hi);
        break;
      }
    }
    if (u.debug(DEBUG_BEST))
      u.msgf(" Final raster parameters for cycle%3d are%4d%4d%4d", cycle, r.NC, r.NRX, r.NRY);
  }
  // step 3: the final evaluation
  SETMASK2(u, mask.data(), r, rej.data());
  BoxSums bs;
  PlaneSums pl;
  BOXNORM(mask.data(), r, bs, pl);
  Sums6 ms, pq;
  std::copy(bs.v.begin(), bs.v.end(), ms.begin());
  std::copy(pl.pq.begin(), pl.pq.end(), pq.begin());
  float lv = level * sign;
  INTEG3(env, box, r, mask.data(), ms, pq, pl.inv, rej.count() > 0, newrej, lv, false, a);
  if (std::fabs(a[1] + 9999.0f) < 0.1f) {
    u.msgf(" With the current BGSIG factor of%6.1f there are fewer than %4d background pixels remaining", level,
           env.set.reject.NBGMIN);
    u.msg(" for this profile after rejecting outliers");
    u.msg(" Check if things are seriously wrong or rerun with a larger value for BGSIG ");
    u.msg(" on BACKGROUND keyword");
    env.fatal();
  }
  // step 5: merge the rejected pixels
  PixList merged;
  merge_lists(rej, newrej, merged);
  rej = merged;
  SETMASK2(u, mask.data(), r, rej.data());
  BOXNORM(mask.data(), r, bs, pl);
  std::copy(pl.pq.begin(), pl.pq.end(), pqsums.begin());
  if (u.debug(DEBUG_BEST)) u.msgf(" BESTMASK box%3d raster%4d%4d%4d", boxnum, r.NC, r.NRX, r.NRY);
}

}  // namespace rav::integrate
