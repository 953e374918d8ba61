#include "bestmask.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "bgreject.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

struct Trial {
  float I = 0, isig = 0;
  float B = 0, sigma = 0;  // the background and sigma of I (the listing's columns)
  int nbg = 0, npk = 0, nrej = 0;
};

// Intensity and I/sigma of the box with raster r (INTEG3 at `level`).
Trial evaluate(KernelEnv& env, const int* box, const geometry::Raster& r, const PixList& rej,
               float level, float fixedbg, int* mask, PixList& newrej, Aspot& a, bool mask_ready = false) {
  if (!mask_ready) SETMASK2(env.u, mask, r, rej.data());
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
  t.B = B;
  t.sigma = sigma;
  t.nbg = nint(nbg);
  t.npk = nint(npk);
  t.nrej = nint(a[15]);
  return t;
}

// The trials of one search: the boxes' rejected pixels stay the same, so a
// raster met again (the later cycles walk over values tried before) has the
// same mask, neighbour count and trial at the same level. Each is kept with
// the warnings its evaluation counted, so that a repeat counts them again.
class TrialMemo {
 public:
  struct Entry {
    int nrx = 0, nry = 0, nc = 0;
    int bad = 0;
    bool has_bad = false;
    std::vector<std::pair<float, Trial>> trials;  // by level
    std::vector<int> warnings;                    // counted by each trial
  };
  Entry& at(const geometry::Raster& r) {
    for (auto& e : entries_)
      if (e.nrx == r.NRX && e.nry == r.NRY && e.nc == r.NC) return e;
    Entry& e = entries_.emplace_back();
    e.nrx = r.NRX;
    e.nry = r.NRY;
    e.nc = r.NC;
    return e;
  }
  static const Trial* find(const Entry& e, float level, int& warnings) {
    for (std::size_t i = 0; i < e.trials.size(); ++i)
      if (e.trials[i].first == level) {
        warnings = e.warnings[i];
        return &e.trials[i].second;
      }
    return nullptr;
  }

 private:
  std::deque<Entry> entries_;  // references stay valid as it grows
};

}  // namespace

void BESTMASK(KernelEnv& env, const int* box, geometry::Raster& r, int boxnum, int mode,
              Sums6& pqsums, PixList& rej, float bgsig, float fixedbg, int minnrx, int minnry,
              int minnc, float tol, const SeparationTable* seps, Aspot* result, bool* nopeak) {
  auto& u = env.u;
  // step 1
  const geometry::Raster given = r;
  if (nopeak != nullptr) *nopeak = false;
  const bool check = mode == 1 && seps != nullptr && !seps->empty();
  int badlimit = 0;
  if (check) {
    std::vector<int> m0(static_cast<std::size_t>(r.npix()));
    SETMASK2(u, m0.data(), r, rej.data());
    badlimit = nint(env.set.profile.BADTOL * BOXSUMS(m0.data(), r).npeak());
  }
  // In mode 1 a candidate keeps the background pixels a box must keep
  // (NBGMIN x RECLEVEL with background recovery, else twice NBGMIN), or at
  // least as many as the raster it came with where that has fewer: a peak
  // widened into the last free background (a box whose background the
  // neighbours' peaks cover almost wholly) leaves no plane to fit and stops
  // the run at the profiles' last check.
  int keep = 0;
  std::vector<int> fmask;
  auto free_background = [&](const geometry::Raster& t) {
    fmask.resize(static_cast<std::size_t>(t.npix()));
    SETMASK2(u, fmask.data(), t, rej.data());
    return nint(BOXSUMS(fmask.data(), t).nbg());
  };
  if (mode == 1) {
    const auto& bg = env.set.background;
    const int nbgmin = env.set.reject.NBGMIN;
    const int need = bg.RECOVER ? nint(static_cast<float>(nbgmin) * bg.RECLEVEL) : 2 * nbgmin;
    keep = std::min(need, free_background(r));
  }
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
  TrialMemo memo;
  // with the searches' debug output on, every trial is computed (and printed) as it comes
  const bool debug_out = u.debug(DEBUG_CHEC) || u.debug(DEBUG_INTEG3) || u.debug(DEBUG_EVAL);
  const bool listing = u.debug(DEBUG_BEST);
  float lastfrac = 0.0f;  // the walk's last fraction, for the cycle's listing
  // step 2
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    level = (mode == 0 && cycle <= 2) ? 10000.0f : level0;
    if (listing) {
      u.msgf(" CYCLE%3d", cycle);
      u.msgf(" For this cycle BGSIG=%8.1f", level);
    }
    for (int which = 0; which < 3; ++which) {
      int* param = which == 0 ? &r.NRX : which == 1 ? &r.NRY : &r.NC;
      int lo = which == 0 ? std::max(0, minnrx) : which == 1 ? std::max(0, minnry) : std::max(minnc, 1);
      const int hi = which == 0 ? maxnrx : which == 1 ? maxnry : maxnc;
      if (hi < lo) continue;
      if (listing) {
        u.msgf(" Optimising %s Range%4d to%4d", which == 0 ? "NRX" : which == 1 ? "NRY" : "NC", lo, hi);
        u.msg(" NC RX RY NBG NPK REJ      I          BKG       sigma I/sigma IBEST");
      }
      if (keep > 0) {
        // the free background only grows with the rim and the corner cut:
        // the values that keep enough of it are those from the first that does
        const int now = *param;
        while (lo < hi) {
          *param = lo;
          if (free_background(r) >= keep) break;
          ++lo;
        }
        *param = now;
      }
      for (;;) {
        std::vector<Trial> tr(static_cast<std::size_t>(hi + 1));
        float imax = 0, bestisig = -1e30f;
        int best = lo;
        bool taken = false;  // a value of this scan passed the neighbours' check
        for (int v = lo; v <= hi; ++v) {
          *param = v;
          TrialMemo::Entry& seen = memo.at(r);
          bool mask_ready = false;
          if (check) {  // a peak reaching into the neighbours' peaks is not a candidate
            if (!seen.has_bad || debug_out) {
              SETMASK2(u, mask.data(), r, rej.data());
              mask_ready = true;
              seen.bad = CHECKMASK(mask.data(), r, *seps, u.debug(DEBUG_CHEC) ? &u : nullptr);
              seen.has_bad = true;
            }
            const int bad = seen.bad;
            if (bad > badlimit) {
              if (u.debug(DEBUG_BEST))
                u.msgf(" IR=%4d rejected because of%4d bad pixels (closer to an adjacent spot than the current spot"
                       " (limit is%4d)",
                       v, bad, badlimit);
              // The first cycle's scan ends at a rejected value well above
              // its start once a value has passed; before that it goes on,
              // since ending it would take the lowest value, one the check
              // has just refused (a peak reaching into the neighbours'), and
              // the next cycle would fit the other parameters around it.
              if (cycle == 1 && v > lo + 2 && taken) break;
              continue;
            }
          }
          taken = true;
          const float lv = level * sign;
          int warned = 0;
          Trial t;
          if (const Trial* known = TrialMemo::find(seen, lv, warned); known != nullptr && !debug_out) {
            t = *known;
            env.warnings += warned;
          } else {
            const int before = env.warnings;
            t = evaluate(env, box, r, rej, lv, fixedbg, mask.data(), newrej, a, mask_ready);
            seen.trials.emplace_back(lv, t);
            seen.warnings.push_back(env.warnings - before);
          }
          tr[static_cast<std::size_t>(v)] = t;
          imax = std::max(imax, t.I);
          if (t.isig >= bestisig) {
            bestisig = t.isig;
            best = v;
          }
          if (listing)
            u.msgf("%3d%3d%3d%4d%4d%4d%10.0f%12.1f%10.0f%8.1f%5d", r.NC, r.NRX, r.NRY, t.nbg, t.npk, t.nrej, t.I, t.B,
                   t.sigma, t.isig, best);
        }
        if (imax <= 0) {
          if (cycle == 1) {
            *param = lo;
            break;
          }
          level *= 2.0f;
          if (level > 200.0f && nopeak != nullptr) {
            // no peak in this box at all (a standard profile of absent
            // reflections): the caller keeps the raster and drops the profile
            r = given;
            *nopeak = true;
            return;
          }
          if (level > 200.0f) {
            u.msg(" ***** FATAL ERROR *****");
            u.msg(" BGSIG too large, check prediction is OK.");
            env.fatal();
          }
          u.msg(" *** WARNING ***");
          u.msg(" Too many background points rejected as outliers to allow");
          u.msgf(" optimisation. Increasing BGSIG to%8.1f", level);
          u.msg(" (see BACKGROUND kewyord in \"Help\" library.");
          u.msg(" BGSIG will be reset to original value when integrating images.");
          continue;
        }
        // c: walk down from the best value until the intensity is within TOL
        int v = best;
        std::vector<float> frac;
        bool stopped = false;
        for (int k = 1; k <= steps; ++k) {
          const float f = (imax - tr[static_cast<std::size_t>(v)].I) / imax;
          frac.push_back(f);
          lastfrac = f;
          if (listing) u.msgf(" Cycle%3d Frac=%8.4f IBEST=%4d", k, f, v);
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
        if (listing) u.msgf(" After interpolation, final IBEST for TOL=%7.3f is%4d", tol, *param);
        break;
      }
    }
    if (listing)
      u.msgf(" Final raster parameters for cycle%3d are%4d%4d%4d   Frac was%8.4f", cycle, r.NC, r.NRX, r.NRY,
             lastfrac);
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
    for (const std::string& t :
         {core::strf(" With the current BGSIG factor of%6.1f there are fewer than %4d background pixels remaining",
                     level, env.set.reject.NBGMIN),
          std::string(" for this profile after rejecting outliers"),
          std::string(" Check if things are seriously wrong or rerun with a larger value for BGSIG "),
          std::string(" on BACKGROUND keyword")}) {
      u.msg(t);
      u.brief_line(t);
    }
    env.fatal();
  }
  if (listing) {
    u.msg(" Final values in ASPOT");
    for (int i = 1; i <= 16; i += 8)
      u.msgf("%12.2f%12.2f%12.2f%12.2f%12.2f%12.2f%12.2f%12.2f", a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4],
             a[i + 5], a[i + 6], a[i + 7]);
    u.msgf(" Current PQSUMS %10.1f%10.1f%10.1f%10.1f%10.1f%10.1f", pq[0], pq[1], pq[2], pq[3], pq[4], pq[5]);
  }
  // step 4: the background scatter away from the peak
  int nbg = 0;
  const float rms = BGRMS(box, r, mask.data(), newrej, a, a[3], &nbg);
  if (u.debug(DEBUG_NEWR)) {
    int mx = 0;
    FLAGDUMP(u, box, r.NX, r.NY, 1, mask.data(), &newrej, nullptr, nullptr, mx);
    u.msgf(" Number of background pixels after rejection%6d", nbg);
    u.msgf(" Original RMSBG%8.1f", a[3]);
    u.msgf(" Updated RMSBG%8.1f", rms > 0 ? rms : a[3]);
  }
  if (rms > 0) a[3] = rms;
  if (result) *result = a;
  // step 5: merge the rejected pixels
  PixList merged;
  merge_lists(rej, newrej, merged);
  if (listing) {
    auto values = [&](const PixList& l) {
      std::string t;
      for (int i = 1; i <= l.count(); ++i) t += core::strf("%5d", l[i]);
      return t;
    };
    u.msgf(" Number of rejected pixels in MASKREJ%5d Values:%s", rej.count(), values(rej).c_str());
    u.msgf(" Number in LMASKREJ%5d Values:%s", newrej.count(), values(newrej).c_str());
    u.msgf(" Number after merging%5d", merged.count());
  }
  rej = merged;
  SETMASK2(u, mask.data(), r, rej.data());
  BOXNORM(mask.data(), r, bs, pl);
  std::copy(pl.pq.begin(), pl.pq.end(), pqsums.begin());
  if (u.debug(DEBUG_BEST)) u.msgf(" BESTMASK box%3d raster%4d%4d%4d", boxnum, r.NC, r.NRX, r.NRY);
}

int CHECKMASK(const int* mask, const geometry::Raster& r, const SeparationTable& seps, rav::core::Units* debug) {
  const int hx = r.NX / 2, hy = r.NY / 2;
  if (debug != nullptr) debug->msgf(" CHECKMASK.. number of separations:%4d", static_cast<int>(seps.size()));
  long sum = 0, counts = 0;
  for (const Separation& s : seps) {
    // the peak pixels (p, q) whose pixel (p - idx, q - idy) is a peak pixel
    // of the box too and nearer the centre: p and q run only where both
    // lie in the box
    int bad = 0;
    const int p0 = std::max(-hx, s.idx - hx), p1 = std::min(hx, s.idx + hx);
    const int q0 = std::max(-hy, s.idy - hy), q1 = std::min(hy, s.idy + hy);
    for (int p = p0; p <= p1; ++p) {
      const int here = (p + hx) * r.NY + hy, there = (p - s.idx + hx) * r.NY + hy - s.idy;
      const int dp = p - s.idx;
      for (int q = q0; q <= q1; ++q) {
        const int dq = q - s.idy;
        bad += (mask[here + q] == 1) & (mask[there + q] == 1) & (dp * dp + dq * dq < p * p + q * q);
      }
    }
    sum += static_cast<long>(s.count) * bad;
    counts += s.count;
    if (debug != nullptr)
      debug->msgf(" Separation %4d idx=%4d idy=%4d ioffset%6d=%6d Number bad pixels%5d", static_cast<int>(&s - seps.data()) + 1,
                  s.idx, s.idy, s.idx * r.NY + s.idy, s.count, bad);
  }
  return counts > 0 ? static_cast<int>(sum / counts) : 0;
}

void SUBBOX(const int* big, int bnx, int bny, int snx, int sny, int* small) {
  const int bhx = bnx / 2, bhy = bny / 2, shx = snx / 2, shy = sny / 2;
  int k = 0;
  for (int p = -shx; p <= shx; ++p)
    for (int q = -shy; q <= shy; ++q) small[k++] = big[(p + bhx) * bny + (q + bhy)];
}

float PARAB3(int a, int b, int c) {
  const int den = 2 * b - a - c;
  return den == 0 ? 0.0f : static_cast<float>(c - a) / (2.0f * static_cast<float>(den));
}

int EDGE1D(const int* v, int n, int mode, float gain) {
  auto at = [&](int i) { return std::max(0, v[n + std::clamp(i, -n, n)]); };
  auto rises = [&](int outer, int inner) {
    const float o = static_cast<float>(outer), i = static_cast<float>(inner);
    return o - i > 2.5f * (std::sqrt(gain * o) + std::sqrt(gain * i));
  };
  // the side's width: the sub-pixel position of the lowest value out to k
  auto side = [&](int dir, int k) {
    int m = 1;
    for (int j = 2; j <= k; ++j)
      if (at(dir * j) < at(dir * m)) m = j;
    const float d = PARAB3(at(dir * (m - 1)), at(dir * m), at(dir * (m + 1)));
    return static_cast<float>(static_cast<int>(static_cast<float>(m) + d));
  };
  for (int k = 3; k <= n; ++k) {
    const bool pos = rises(at(k), at(k - 1)), neg = rises(at(-k), at(-k + 1));
    if (mode == 1 ? !(pos && neg) : !(pos || neg)) continue;
    if (pos && neg) return nint(0.5f * (side(1, k) + side(-1, k)));
    return nint(pos ? side(1, k) : side(-1, k));
  }
  return n;
}

void PEAKEDGE(const KernelEnv& env, const int* box, float offset, int hx, int hy, int mode, int& minnrx,
              int& minnry, int& minnc) {
  const int ny = 2 * hy + 1, hd = std::min(hx, hy);
  std::vector<int> line(static_cast<std::size_t>(2 * std::max(hx, hy) + 1));
  auto value = [&](int p, int q) { return nint(static_cast<float>(box[(p + hx) * ny + (q + hy)]) + offset); };
  auto width = [&](int n, int sp, int sq) {
    for (int i = -n; i <= n; ++i) line[static_cast<std::size_t>(i + n)] = value(sp * i, sq * i);
    return EDGE1D(line.data(), n, mode, env.GAIN);
  };
  if (env.u.debug(DEBUG_PKRI)) {
    long ctot = 0;
    for (int k = 0; k < (2 * hx + 1) * ny; ++k) ctot += box[k];
    env.u.msgf(" PKRIM, CTOT is %10ld Input box", ctot);
    int mx = 0;
    BOXDUMP(env.u, box, 2 * hx + 1, ny, 1, mx);
  }
  const int wx = width(hx, 1, 0), wy = width(hy, 0, 1), w1 = width(hd, 1, 1), w2 = width(hd, 1, -1);
  minnrx = hx - wx + 1;
  minnry = hy - wy + 1;
  minnc = std::max(hx + hy - 2 * w1, hx + hy - 2 * w2);
  if (env.u.debug(DEBUG_PKRI))
    env.u.msgf(" NRXMIN=%4d NRYMIN=%4d NCMIN1=%4d NCMIN2=%4d", minnrx, minnry, hx + hy - 2 * w1, hx + hy - 2 * w2);
}

float BGRMS(const int* box, const geometry::Raster& r, const int* mask, const PixList& rej,
            const Aspot& a, float rmsbg, int* nused) {
  const int hx = r.NX / 2, hy = r.NY / 2, n = r.npix();
  std::vector<unsigned char> use(static_cast<std::size_t>(n), 0);
  for (int k = 0; k < n; ++k) use[static_cast<std::size_t>(k)] = mask[k] < 0;
  for (int i = 1; i <= rej.count(); ++i)
    if (rej[i] >= 1 && rej[i] <= n) use[static_cast<std::size_t>(rej[i] - 1)] = 0;
  double ss = 0;
  int m = 0;
  for (int p = -hx; p <= hx; ++p)
    for (int q = -hy; q <= hy; ++q) {
      const int k = (p + hx) * r.NY + (q + hy);
      if (!use[static_cast<std::size_t>(k)]) continue;
      bool touches = false;  // a peak or excluded pixel among the 8 neighbours
      for (int dp = -1; dp <= 1 && !touches; ++dp)
        for (int dq = -1; dq <= 1; ++dq) {
          const int pp = p + dp, qq = q + dq;
          if (std::abs(pp) > hx || std::abs(qq) > hy) continue;
          if (mask[(pp + hx) * r.NY + (qq + hy)] >= 0) {
            touches = true;
            break;
          }
        }
      if (touches) continue;
      const double d = box[k] - (a[9] * p + a[10] * q + a[11]);
      ss += d * d;
      ++m;
    }
  if (nused != nullptr) *nused = m;
  return m >= 11 ? static_cast<float>(std::sqrt(ss / m)) : rmsbg;
}

}  // namespace rav::integrate
