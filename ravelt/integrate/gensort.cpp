// GENSORT: the reflections of the loaded pack that one step of the image
// loop measures or refines from, in pixel positions, sorted by the slow
// (record) pixel (see gensort.hpp).
#include "gensort.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "coords.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/limits.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/reflist.hpp"

namespace rav::integrate {

// Entries 1 to nscan are filtered by class, partiality and position, and each survivor is given a
// provisional slot that is handed back if its box would leave the scanned area. The three parallel
// arrays of SortList (MEASX, MEASY, MEASREC) are then sorted together by MEASX, and modes 4 and 5
// bring doubled partials next to each other. Slots count from 1. Mode is passed by reference and
// may come back as 999, so a caller that reuses its variable must set it again.
void GENSORT(core::Program& p, int& mode, int allfilm, int limit, float /*vlimit*/, int& nout,
             bool addpart, float ptmin, bool last) {
  auto& u = p.units;
  geometry::GenPar& g = p.block<geometry::GenPar>();
  geometry::RefList& L = p.block<geometry::RefList>();
  geometry::SortList& sl = p.block<geometry::SortList>();
  const geometry::ScanPar& s = p.block<geometry::ScanPar>();
  const geometry::DetPar& d = p.block<geometry::DetPar>();
  const geometry::ScanCentre centre(s);
  const geometry::FilmCon* film = g.PRECMODE ? &p.block<geometry::FilmCon>() : nullptr;
  const bool debug = u.debug(geometry::DEBUG_GENSORT);
  const int dlevel = u.DEBUGLEVEL[geometry::DEBUG_GENSORT];
  // step 1
  std::fill(sl.MEASREC.begin(), sl.MEASREC.end(), 0);
  // Class codes derived from NWMAX: P1 is a partial that continues on the next image, P2 one that
  // began on the previous. With NWMAX 5 they are 11 and 12, and step 4.1 drops codes 1 to 10 apart
  // from its exceptions for 2 and 3.
  const int P1 = 2 * g.NWMAX + 1, P2 = 2 * g.NWMAX + 2;
  // What is counted depends on the mode: continuing partials in mode 1 with addpart, the extra
  // copies of step 9 in modes 4 and 5.
  sl.NPARTEND = 0;
  const float lf = static_cast<float>(limit);
  // step 2: the scanned area in pixels
  const int reclast = g.RECLAST > 0 ? g.RECLAST : s.NREC;
  // Half a box plus a margin is kept from each edge, and the limits themselves are excluded later.
  // With RECFIRST 0, reclast 3000 and NXMAX 21, xlow is 11 and xhigh 2989, so centres 12 to 2988
  // pass.
  const int xlow = g.RECFIRST + 1 + g.NXMAX / 2, xhigh = reclast - 1 - g.NXMAX / 2;
  const int ylow = g.NYMAX / 2 + 1, yhigh = s.IYLEN - 1 - g.NYMAX / 2;
  const int nscan = mode == 2 ? L.NREF : g.TOSPT;
  if (debug) {
    u.msg(core::strf(" In GENSORT,MODE=%2d XLOW,XHIGH%6d%6d YLOW,YHIGH%6d%6d FILM=%2d", mode, xlow,
                     xhigh, ylow, yhigh, g.FILM));
    u.msg(core::strf(" TOSPT=%5d NSPOT=%5d ADDPART %c LAST %c", g.TOSPT, L.NREF,
                     addpart ? 'T' : 'F', last ? 'T' : 'F'));
  }
  // step 3
  int outx = 0, outy = 0, n = 0;
  int limc;
  // A lower ptmin admits higher partial classes in mode 3: with NWMAX 5, ptmin 0.25 gives limc 24
  // and ptmin 0.5 gives 12. The smallest limc equals P2, so P1 and P2 always pass.
  if (ptmin <= 0.2f) {
    limc = 5 * g.NWMAX + 5;
  } else if (ptmin <= 0.3f) {
    limc = 4 * g.NWMAX + 4;
  } else if (ptmin <= 0.4f) {
    limc = 3 * g.NWMAX + 3;
  } else {
    limc = 2 * g.NWMAX + 2;
  }
  const float pixscale = s.PIXEL > 0.0f ? 0.4f / (40.0f * s.PIXEL) : s.FACT;
  auto overflow = [&]() {
    for (const std::string& line :
         {std::string(" ***** FATAL ERROR *****"),
          core::strf(" Too many reflections generated in MEAS (current limit%6d)",
                     geometry::NREFLS),
          std::string(" Change parameter NREFLS and recompile entire program")})
      u.msg(line);
    core::STOPRUN(p);
  };
  const bool negative = mode < 0;
  // step 4
  for (int i = 1; i <= nscan; ++i) {
    const auto ui = static_cast<size_t>(i);
    const int ir = L.IR[ui], im = L.IM[ui];
    const float x = L.X[ui], y = L.Y[ui];
    // Cleared before any test, so a rejected entry ends at 0; entries beyond nscan keep their
    // earlier flag.
    L.MEASFLG[ui] = 0;
    if (debug && i <= dlevel)
      u.msg(core::strf(" Reflection%5d XC,YC%8.1f%8.1f  IR,IM%5d%5d", i, x, y, ir, im));
    // 4.1
    if (ir > 0 && ir < P1 && !(ir == 3 && (mode == 2 || negative)) && !(ir == 2 && mode == -2))
      continue;
    // 4.2
    if (mode == 0 || mode == 3) {
      if (mode == 0 && im != 0) continue;
      // Fulls (im 0) pass whatever their class; only partials are held to limc.
      if (mode == 3 && im != 0 && ir > limc) continue;
      if (addpart) {
        if (im < 0) continue;
      } else {
        // im is in hundredths: im 30 gives 0.3, which is dropped at ptmin 0.4. The 1e-5 test lets
        // fulls through.
        const float f = std::abs(im) / 100.0f;
        if (f > 1e-5f && f < ptmin) continue;
      }
      // Both coordinates must be below the limit for a spot to be dropped, so one on an axis but
      // far out stays.
      if (std::fabs(x) < lf && std::fabs(y) < lf) continue;
    }
    // 4.3
    if (g.FILM > 1 && L.INTSUM[ui] < p.block<geometry::IntegrationSettings>().MINT && allfilm == 0)
      continue;
    // 4.4
    if (mode == 4 && ir == P2) continue;
    // step 5
    if (n >= geometry::NREFLS) overflow();
    ++n;
    const auto un = static_cast<size_t>(n);
    // The sign marks a partial and the size is the pack entry; i starts at 1, so the sign is never
    // lost.
    sl.MEASREC[un] = im == 0 ? i : -i;
    const bool counted = mode == 1 && ir == P1 && addpart;
    if (counted) ++sl.NPARTEND;
    // steps 6 and 7
    float xs = 0.0f, ys = 0.0f;
    geometry::scan_position(d, centre, film, xs, ys, x, y);
    sl.MEASX[un] = geometry::nint(xs * pixscale);
    if (!(xlow < sl.MEASX[un] && sl.MEASX[un] < xhigh)) {
      ++outx;
      // Handing the slot back lets the next survivor overwrite it, and NPARTEND must be undone
      // with it.
      --n;
      if (counted) --sl.NPARTEND;
      continue;
    }
    // Scanner units replace the pixel value only after the area test, whose limits are in pixels.
    if (negative) sl.MEASX[un] = geometry::nint(xs);
    sl.MEASY[un] = geometry::nint(ys * pixscale);
    if (!(ylow < sl.MEASY[un] && sl.MEASY[un] < yhigh)) {
      ++outy;
      --n;
      if (counted) --sl.NPARTEND;
      continue;
    }
    if (negative) sl.MEASY[un] = geometry::nint(ys);
    // step 8
    if (mode >= 0) L.MEASFLG[ui] = 1;
    if (debug && n <= dlevel)
      u.msg(core::strf(
          " Selected refl%6d with record number%6d has genfile coordinates%8.1f%8.1f stored "
          "coordinates%6d%6d",
          n, i, x, y, sl.MEASX[un], sl.MEASY[un]));
    // step 9: a partial that continues on the next image is measured twice
    if ((mode == 4 || mode == 5) && !last && ir == P1) {
      if (n >= geometry::NREFLS) overflow();
      ++n;
      const auto u2 = static_cast<size_t>(n);
      // The copy carries +i at the same position, so both entries get the same sort key.
      sl.MEASREC[u2] = i;
      sl.MEASX[u2] = sl.MEASX[un];
      sl.MEASY[u2] = sl.MEASY[un];
      ++sl.NPARTEND;
      if (debug) u.msg(core::strf(" Generated extra refl%6d as summed partial", n));
    }
  }
  // step 10
  if (n == 0) {
    if (g.FILM > 1) {
      u.msg(" It may be possible to find reflections by reducing the value of MINT");
      u.msg(core::strf(" Current value is%5d", p.block<geometry::IntegrationSettings>().MINT));
    }
    mode = 999;
    return;
  }
  // step 11
  const auto sn = static_cast<size_t>(n);
  // The spans start one past data() because slot 0 is not part of the list.
  core::SORTI4(n, std::span<std::int32_t>(sl.MEASX.data() + 1, sn),
               std::span<std::int32_t>(sl.MEASY.data() + 1, sn),
               std::span<std::int32_t>(sl.MEASREC.data() + 1, sn));
  nout = sl.NMEAS = n;
  if (mode == -1) return;
  if (mode == -2) {
    // COORDS: the count, then the triplets (scanner units), as MASKONE reads them
    write_sorted_coords(p, sl, n);
    return;
  }
  // step 12: a doubled partial and its partner side by side, the negative first
  if (mode == 4 || mode == 5) {
    for (int i = 1; i < n; ++i) {
      const auto ui = static_cast<size_t>(i);
      const int rr = std::abs(sl.MEASREC[ui]);
      // The sort key is MEASX alone, so other spots of the same MEASX can lie between the
      // partners; the search covers that whole run.
      for (int j = i + 1; j <= n && sl.MEASX[static_cast<size_t>(j)] == sl.MEASX[ui]; ++j) {
        if (std::abs(sl.MEASREC[static_cast<size_t>(j)]) != rr) continue;
        // Moves from the top down so that no entry is overwritten before it is copied: with i 4
        // and j 7, slot 6 goes to 7, 5 to 6, and slot 5 is free for the partner.
        for (int k = j; k > i + 1; --k) {
          const auto uk = static_cast<size_t>(k);
          sl.MEASX[uk] = sl.MEASX[uk - 1];
          sl.MEASY[uk] = sl.MEASY[uk - 1];
          sl.MEASREC[uk] = sl.MEASREC[uk - 1];
        }
        sl.MEASX[ui + 1] = sl.MEASX[ui];
        sl.MEASY[ui + 1] = sl.MEASY[ui];
        sl.MEASREC[ui + 1] = rr;
        sl.MEASREC[ui] = -rr;
        break;
      }
    }
  }
  // step 13
  if (debug) {
    u.msg(core::strf(" %5d Partials at end of range%s", sl.NPARTEND,
                     (mode == 4 || mode == 5) ? " duplicated" : ""));
    u.msg(core::strf(" %6d reflections generated in total", n));
    const int m = std::min(n, dlevel);
    u.msg(core::strf(" List of first%5d sorted reflections IX,IY,IREC", m));
    for (int k = 1; k <= m; ++k) {
      const auto uk = static_cast<size_t>(k);
      u.msg(core::strf("%6d%6d%6d", sl.MEASX[uk], sl.MEASY[uk], sl.MEASREC[uk]));
    }
  }
  // step 14 (the count of images abandoned is not touched by reflections outside the area)
  if (n + 1 <= geometry::NREFLS) {
    // The zero ends the list and also wipes a record number left there by a spot handed back.
    sl.MEASREC[static_cast<size_t>(n) + 1] = 0;
    if (outx > 0) u.msg(core::strf(" %6d Reflexions outside scanned limits on X.", outx));
    if (outy > 0) u.msg(core::strf(" %6d Reflexions outside scanned limits on Y.", outy));
  } else {
    // The end mark needs a slot of its own, so a list of exactly NREFLS entries, which the loop
    // accepts, stops here.
    overflow();
  }
}

}  // namespace rav::integrate
