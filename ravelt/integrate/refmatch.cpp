// REFMATCH: one step of the pattern matching against the big list.
#include "refmatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gensort.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/limits.hpp"
#include "ravelt/geometry/reflist.hpp"

namespace rav::integrate {

using rav::core::strf;

void BigList::reset(int n) {
  // Sizes outside 0..MAXBIG are clamped without a message, so a caller filling the list must go by
  // NBIG and not by the n it passed.
  NBIG = std::clamp(n, 0, MAXBIG);
  const auto sz = static_cast<std::size_t>(NBIG) + 1;
  X.assign(sz, 0);
  Y.assign(sz, 0);
  I.assign(sz, 0);
  SD.assign(sz, -9999);
}

// Two-pointer search over lists that must both be in ascending X. Steps of a scan have to come in
// order with the same state and an unchanged big list, because the previous step's flags are
// compared entry by entry.
RefmatchResult match_step(const BigList& big, const std::int32_t* xs, const std::int32_t* ys,
                          int nsel, int IXTOL, int IYTOL, int ISTEP, RefmatchState& st) {
  RefmatchResult r;
  r.NSEL = nsel;
  const int nbig = std::min(big.NBIG, MAXBIG);
  const auto sz = static_cast<std::size_t>(MAXBIG) + 1;
  // The arrays are sized on first use only; clearing both at each step would wipe the previous
  // step's flags. Step 1 writes array 1, step 2 writes array 0 and reads array 1, and so on.
  for (auto& f : st.FLAGS)
    if (f.size() < sz) f.assign(sz, 0);
  auto& cur = st.FLAGS[static_cast<std::size_t>(ISTEP & 1)];
  const auto& prev = st.FLAGS[static_cast<std::size_t>((ISTEP + 1) & 1)];
  std::fill(cur.begin(), cur.begin() + nbig + 1, std::int16_t{0});
  // step 2: both lists by X; the search start in the big list only moves forward
  int start = 1;
  for (int s = 1; s <= nsel; ++s) {
    const std::int32_t XS = xs[s], YS = ys[s];
    while (start <= nbig && XS - big.X[static_cast<std::size_t>(start)] > IXTOL) ++start;
    for (int b = start; b <= nbig; ++b) {
      const auto ub = static_cast<std::size_t>(b);
      // The window is inclusive: with XS = 100 and IXTOL = 5 it covers X from 95 to 105. Past it
      // no later entry can match, as X only grows.
      if (big.X[ub] - XS > IXTOL) break;
      if (std::abs(big.Y[ub] - YS) > IYTOL) continue;
      // Pairs are counted before the duplicate test, so NMATCH can exceed the number of flagged
      // entries.
      ++r.NMATCH;
      if (cur[ub] != 0) continue;  // matched already by another reflection of this step
      cur[ub] = 1;
      if (big.SD[ub] > 0) {
        r.ISUM += big.I[ub];
        r.ISDSQ += static_cast<std::int64_t>(big.SD[ub]) * big.SD[ub];
      }
    }
  }
  // step 3: gains and losses since the previous step
  st.gained.clear();
  st.lost.clear();
  // The first step has nothing to compare with; it leaves both change lists empty and the gain and
  // loss fields at zero.
  if (ISTEP < 2) return r;
  std::int64_t sdg = 0, sdl = 0;
  int ng = 0, nl = 0;
  for (int b = 1; b <= nbig; ++b) {
    const auto ub = static_cast<std::size_t>(b);
    if (cur[ub] == prev[ub]) continue;
    const bool gained = cur[ub] != 0;
    auto& list = gained ? st.gained : st.lost;
    // The test precedes the push, so 1000 entries of one kind still pass and the next one sets the
    // overflow. The early return leaves the counts and standard deviations unset and the means
    // undivided.
    if (static_cast<int>(list.size()) >= MAXGAINLOST) {
      r.overflow = true;
      return r;
    }
    list.push_back(b);
    // An unmeasured entry stays in the list and in NGAINED or NLOST, but adds nothing to the sums.
    // That is why ng and nl are counted apart from the list sizes and serve as divisors of the
    // means.
    if (big.SD[ub] <= 0) continue;
    const std::int64_t sd2 = static_cast<std::int64_t>(big.SD[ub]) * big.SD[ub];
    const double isig = static_cast<double>(big.I[ub]) / big.SD[ub];
    if (gained) {
      r.IGAIN += big.I[ub];
      sdg += sd2;
      r.GAINISIG += isig;
      ++ng;
    } else {
      r.ILOST += big.I[ub];
      sdl += sd2;
      r.LOSTISIG += isig;
      ++nl;
    }
  }
  r.NGAINED = static_cast<int>(st.gained.size());
  r.NLOST = static_cast<int>(st.lost.size());
  // Variances add, so standard deviations of 3 and 4 give sqrt(9 + 16) = 5; a fraction is cut off.
  r.ISDGAIN = static_cast<int>(std::sqrt(static_cast<double>(sdg)));
  r.ISDLOST = static_cast<int>(std::sqrt(static_cast<double>(sdl)));
  if (ng > 0) r.GAINISIG /= ng;
  if (nl > 0) r.LOSTISIG /= nl;
  return r;
}

namespace {

// The debug report of one step's gains or losses.
void report_changes(core::Units& u, const BigList& big, const std::vector<int>& list, int step,
                    bool gained, std::int64_t total, int sd, double isig) {
  const char* what = gained ? " Reflections gained" : " Reflections lost";
  if (list.empty()) {
    u.msgf(" STEP%4d%s", step, what);
    return;
  }
  // The divisor is the whole list, unmeasured entries included, unlike that of the mean I/sig(I).
  // The return above keeps it from being zero.
  const double mean = static_cast<double>(total) / static_cast<double>(list.size());
  u.msg(strf(" STEP%4d%6d%s, Total %s%10lld SD%8d Mean I/sig(I)%7.1f  Mean intensity per spot%9.1f",
             step, static_cast<int>(list.size()), what, gained ? "Intensity" : "intensity",
             static_cast<long long>(total), sd, isig, mean));
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto e = static_cast<std::size_t>(list[k]);
    const double s = big.SD[e] > 0 ? static_cast<double>(big.I[e]) / big.SD[e] : 0.0;
    u.msgf(" %5d%6d%6d%6d%8.1f", static_cast<int>(k) + 1, list[k], big.X[e], big.Y[e], s);
  }
}

}  // namespace

void REFMATCH(rav::core::Program& p, RefmatchResult& out, int NPRED, int IXTOL, int IYTOL,
              int ISTEP) {
  core::Units& u = p.units;
  const BigList& big = p.block<BigList>();
  RefmatchState& st = p.block<RefmatchState>();
  const geometry::SortList& sl = p.block<geometry::SortList>();
  // the listing is printed for the first calls the DEBUG count allows
  const bool debug = u.debug_call(geometry::DEBUG_AUTOMATCH);
  // step 1: the reflections of this step
  int mode = 2, nout = 0;
  GENSORT(p, mode, 1, 0, 0.0f, nout, false, 0.0f, true);
  // When GENSORT hands back 999 in mode, the selection counts as empty. From step 2 on, all
  // entries matched at the previous step then appear as lost.
  const int nsel = mode == 999 ? 0 : sl.NMEAS;
  out = match_step(big, sl.MEASX.data(), sl.MEASY.data(), nsel, IXTOL, IYTOL, ISTEP, st);
  if (out.overflow) {
    u.msg(" More than 1000 Reflections LOST/GAINED per STEP");
    u.msg(" RERUN with smaller STEP SIZE");
    core::STOPRUN(p);
  }
  if (!debug) return;
  // the first matches, and with the coordinate listing the reflections
  // without a partner in the big list; then the step's report
  const bool coords = u.debug(geometry::DEBUG_COORDS);
  // The search is repeated here for the listing alone, with the same tolerances as match_step;
  // neither the result nor the flags change.
  int start = 1, listed = 0;
  for (int s = 1; s <= nsel; ++s) {
    const auto us = static_cast<std::size_t>(s);
    while (start <= big.NBIG && sl.MEASX[us] - big.X[static_cast<std::size_t>(start)] > IXTOL)
      ++start;
    int b = start;
    bool hit = false;
    for (; b <= big.NBIG && big.X[static_cast<std::size_t>(b)] - sl.MEASX[us] <= IXTOL; ++b) {
      if (std::abs(big.Y[static_cast<std::size_t>(b)] - sl.MEASY[us]) > IYTOL) continue;
      hit = true;
      // Only the first 49 pairs are printed, but hit is set for later ones too, so the cap cannot
      // cause a false report of a missing partner.
      if (listed < 49) {
        ++listed;
        u.msgf(" Match IS=%6d to IB=%6d", s, b);
      }
    }
    if (!hit && coords)
      u.msgf(
          " *** ERROR ***  No match for Refl%6d at Coords%6d%6d  after searching to%6d in BIGLIST",
          s, sl.MEASX[us], sl.MEASY[us], b);
  }
  u.msgf(" REFMATCH%6d Reflections selected by GENSORT out of%6d Generated", nsel, NPRED);
  if (ISTEP < 2) return;
  report_changes(u, big, st.gained, ISTEP, true, out.IGAIN, out.ISDGAIN, out.GAINISIG);
  report_changes(u, big, st.lost, ISTEP, false, out.ILOST, out.ISDLOST, out.LOSTISIG);
}

}  // namespace rav::integrate
