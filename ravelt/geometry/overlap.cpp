/*
 * Flags reflections whose spots lie too close together on the detector, and runs the prediction
 * that fills the list. OVERLAP sweeps the shared reflection list in X order, changes the IR flags
 * of close pairs and records some entries in the overlap list. NEWLIST and PREDDSP first set
 * limits and orientation in the shared Orient block, reset the list, then call REEKE and OVERLAP
 * in that order. SECTSEL is a separate pass that flags entries by their direction on the detector.
 */
#include "overlap.hpp"

#include <algorithm>
#include <cmath>

#include "limits.hpp"
#include "oriset.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "reeke.hpp"
#include "reflist.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

constexpr double kDtor = 0.017453292519943295;

void add_overlapped(rav::core::Program& p, OverlapList& ov, const RefList& L, int e, bool debug) {
  const auto ue = static_cast<size_t>(e);
  if (ov.NPOVL >= MAXOVL) {
    auto& u = p.units;
    u.msg(" **** FATAL ERROR ****");
    u.msg(
        strf(" More than%6d spatially overlaps which are partial at start of oscillation", MAXOVL));
    u.msg(" This is extremely unlikely and suggests an error in input.");
    u.msg(
        " If this is not the case,Change size of array HKLPOVL in common block /over/ and "
        "recompile");
    rav::core::STOPRUN(p);
  }
  // NPOVL and the vector's size grow together, so the new entry always goes in the last place. An
  // entry that overlaps several neighbours is added once per pair, so NPOVL counts records and not
  // distinct reflections.
  ov.HKLPOVL.resize(static_cast<size_t>(ov.NPOVL) + 1);
  ov.HKLPOVL[static_cast<size_t>(ov.NPOVL++)] = pack_hkl(L.H[ue], L.K[ue], L.L[ue]);
  if (debug)
    p.units.msg(strf(" Overlapped partial, record number%6d indices%5d%5d%5d IM%5d IR%5d", e,
                     L.H[ue], L.K[ue], L.L[ue], L.IM[ue], L.IR[ue]));
}

}  // namespace

void OVERLAP(rav::core::Program& p) {
  auto& u = p.units;
  RefList& L = p.block<RefList>();
  OverlapList& ov = p.block<OverlapList>();
  const ScanPar& s = p.block<ScanPar>();
  const bool strattest = p.block<GenPar>().STRATTEST;
  const bool debug = u.debug(DEBUG_GENERATE);
  // step 1
  if (debug) {
    u.msg(" *** SUBROUTINE OVERLAP ***");
    u.msg(strf(" NSPOT%6d  MINDTX,MINDTY%6d%6d", L.NREF, s.MINDTX, s.MINDTY));
  }
  // step 2
  const float a = static_cast<float>(s.MINDTX) * static_cast<float>(s.MINDTX) / 4.0f;
  const float b = static_cast<float>(s.MINDTY) * static_cast<float>(s.MINDTY) / 4.0f;
  // Cleared before the early return, so a list of one or no entries does not leave the previous
  // overlaps behind.
  ov.NPOVL = 0;
  ov.HKLPOVL.clear();
  const int n = L.NREF;
  if (n <= 1) return;
  // step 3: entry numbers sorted by X
  std::span<std::int32_t> ord(ov.order.data(), static_cast<size_t>(n));
  ov.keyed.clear();
  // List entries count from 1. Pairing X with the entry number makes the order of equal X values
  // definite.
  for (int k = 1; k <= n; ++k) ov.keyed.emplace_back(L.X[static_cast<size_t>(k)], k);
  std::sort(ov.keyed.begin(), ov.keyed.end());
  for (int k = 0; k < n; ++k) ord[static_cast<size_t>(k)] = ov.keyed[static_cast<size_t>(k)].second;
  const float mdx = static_cast<float>(s.MINDTX), mdy = static_cast<float>(s.MINDTY);
  // step 4: sweep in X
  int w = 0;  // 0-based window start in ord
  // The window start only moves forward: X never decreases along the sweep, so an entry out of
  // reach of this one is out of reach of all later ones. With MINDTX = 10 and X = 0, 4, 12, the
  // third entry drops the first (0 + 10 <= 12) and keeps the second.
  for (int j = 1; j < n; ++j) {
    const auto ej = static_cast<size_t>(ord[static_cast<size_t>(j)]);
    const float xj = L.X[ej], yj = L.Y[ej];
    while (w < j && L.X[static_cast<size_t>(ord[static_cast<size_t>(w)])] + mdx <= xj) ++w;
    for (int m = w; m < j; ++m) {
      const int ea = ord[static_cast<size_t>(m)];
      const auto ua = static_cast<size_t>(ea);
      const float dy = L.Y[ua] - yj;
      // The window and this test leave a box; the ellipse below cuts off its corners.
      if (std::fabs(dy) >= mdy) continue;
      const float dx = L.X[ua] - xj;
      const float d2 = dx * dx + dy * dy;
      // inside the ellipse: d^2 < 4ab / (a sin^2 t + b cos^2 t), cos t = dx/d, sin t = dy/d
      float lim;
      if (d2 == 0.0f) {
        // Coincident spots have no direction, so the X axis is used, where the limit is MINDTX
        // squared. A zero b makes this 0 / 0, which the next line replaces.
        lim = 4.0f * a * b / b;  // angle 0
        if (b == 0.0f) lim = 0.0f;
      } else {
        // With MINDTX = 10 and MINDTY = 20, a = 25 and b = 100. An offset of (6, 12) gives den =
        // 40, lim = 250 and d2 = 180, an overlap; (8, 16) has the same limit but d2 = 320, so it
        // passes although it is inside the box.
        const float den = (a * dy * dy + b * dx * dx) / d2;
        lim = den > 0.0f ? 4.0f * a * b / den : 0.0f;
      }
      if (!(d2 < lim)) continue;
      // step 5
      const int eb = static_cast<int>(ej);
      if (debug) u.msg(strf(" Overlap of records%6d and %6d", ea, eb));
      if (L.IM[ua] < 0) add_overlapped(p, ov, L, ea, debug);
      const int ira = L.IR[ua], irb = L.IR[ej];
      if (!strattest) {
        if (ira != 1 && ira != 4) L.IR[ua] = L.IR[ej] = 2;
      } else {
        // One of these codes on either entry leaves both flags unchanged.
        auto keep = [](int r) { return r == 3 || r == 4 || r == 10; };
        if (!keep(ira) && !keep(irb)) L.IR[ua] = L.IR[ej] = 2;
      }
      if (L.IM[ej] < 0) add_overlapped(p, ov, L, eb, debug);
    }
  }
  // step 6
  if (debug) {
    u.msg(" From OVERLAP, number of spatially overlapped partials at start of oscillation");
    u.msg(strf(" %6d", ov.NPOVL));
  }
}

void SECTSEL(rav::core::Program& p, float c, float w, int n, int& m) {
  RefList& L = p.block<RefList>();
  m = 0;
  for (int i = 1; i <= n; ++i) {
    const auto ui = static_cast<size_t>(i);
    // The angle from the X axis is folded into 0 to 90 degrees, so all four quadrants are treated
    // alike; X near zero is taken as 90 to avoid the division. For (-10, 10) it is 45, so c = 40,
    // w = 10 leaves the entry alone, while c = 30 flags it.
    const float ang = std::fabs(L.X[ui]) < 0.001f
                          ? 90.0f
                          : static_cast<float>(std::fabs(std::atan(L.Y[ui] / L.X[ui])) / kDtor);
    if (std::fabs(ang - c) >= w) {
      L.IR[ui] = 5;
      ++m;
    }
  }
}

void NEWLIST(rav::core::Program& p, float step, const Vec3& psi, float phi, float resolution,
             int divmode) {
  auto& u = p.units;
  Orient& o = p.block<Orient>();
  const RotPar& r = p.block<RotPar>();
  // step 1
  o.DSTMAX = r.WAVELENGTH / resolution;
  o.DSTPL = o.DSTMAX;
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  // step 2
  Vec3 d{};
  PSITOPHI(psi, d, phi);
  // The angles must be in Orient before build_rmc is called, since that is its only argument.
  o.PHIX = d[0];
  o.PHIY = d[1];
  o.PHIZ = d[2];
  // step 3
  const float h = static_cast<float>(step / 2.0 * kDtor);
  switch (divmode) {
    case 0:
      o.DIVH = o.DIVH0 + h, o.DIVV = o.DIVV0 + h;
      break;
    case 2:
      o.DIVH = o.DIVH0, o.DIVV = o.DIVV0 + h;
      break;
    case 3:
      o.DIVH = o.DIVH0 + h, o.DIVV = o.DIVV0;
      break;
    case 4:
      o.DIVH = h, o.DIVV = h;
      break;
    case 5:
      o.DIVH = h, o.DIVV = o.DIVV0;
      break;
    case 6:
      o.DIVH = o.DIVH0, o.DIVV = h;
      break;
    default:
      break;
  }
  // step 4
  build_rmc(o);
  p.block<RefList>().NREF = 0;
  // step 5
  if (u.debug(DEBUG_AUTOMATCH)) {
    const ScanPar& s = p.block<ScanPar>();
    u.msg("");
    u.msg(" IN NEWLIST");
    u.msg(strf(" DELPHI %8.3f%8.3f%8.3f ETA %8.5f DSTMAX %8.5f DSTPL %8.5f", o.PHIX, o.PHIY, o.PHIZ,
               o.ETA, o.DSTMAX, o.DSTPL));
    u.msg(strf(" PHIBEG,END %8.3f%8.3f RMIN,RMAX %9.1f%9.1f DIVH,V %8.5f%8.5f", r.PHIBEG, r.PHIEND,
               s.RMIN, s.RMAX, o.DIVH, o.DIVV));
  }
  // step 6
  int err = 0;
  REEKE(p, {}, err);
  OVERLAP(p);
}

void PREDDSP(rav::core::Program& p, int /*unused*/, int& err, int width, int height,
             ResradFn resrad) {
  // step 1
  ORISET(p, 0, 1, 1, 0);
  // step 2
  Orient& o = p.block<Orient>();
  build_rmc(o);
  // steps 3 and 4: reach the corners of the display
  const FilmCon& f = p.block<FilmCon>();
  const float wave = p.block<RotPar>().WAVELENGTH;
  // Takes the smallest spacing found at the four corners, so the prediction reaches the farthest
  // one.
  float dcorner = 1e30f;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {0.0f, h}, {w, 0.0f}, {w, h}})
    dcorner = std::min(dcorner, resrad(x, y, f.XTOFD / 100.0f, f.TWOTHETA, wave));
  // DSTMAX itself is not changed. With wavelength 1, DSTMAX = 0.5 and a corner at 1.6, DSTPL
  // becomes 0.625; a corner at 2.5 would give 0.4, so 0.5 is kept.
  o.DSTPL = std::max(o.DSTMAX, dcorner > 0.0f ? wave / dcorner : o.DSTMAX);
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  // step 5
  p.block<RefList>().NREF = 0;
  int rerr = 1;
  REEKE(p, {}, rerr);
  // err is written only on this path, so the caller has to set it beforehand; the overlap search
  // is then skipped.
  if (rerr == -1) {
    err = -1;
    return;
  }
  OVERLAP(p);
}

}  // namespace rav::geometry
