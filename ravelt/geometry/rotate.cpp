/*
 * Carries a strategy request from rotation segments to a merged reflection list that goes to the
 * completeness step. ROTATE handles one run per call: it generates the segments added since the
 * previous call, and only the last run goes on to sort, merge and reset. What must survive between
 * calls lives in the program's blocks, with NSEGDONE marking the segments already generated and
 * NGEN the records in the store. The symmetry, the Laue range and the prediction limit are settled
 * before generation, which depends on them.
 */
#include "rotate.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "axischk.hpp"
#include "blocks.hpp"
#include "complete.hpp"
#include "limits.hpp"
#include "oriset.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/sort.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/images/image_state.hpp"
#include "reeke.hpp"
#include "reflist.hpp"
#include "refsor.hpp"
#include "strategy_output.hpp"
#include "strategy_request.hpp"
#include "strategy_symmetry.hpp"
#include "uniqgen.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

constexpr char kAxis[] = {' ', 'a', 'b', 'c'};

// A strategy angle as shown: less 360 per earlier run, and less 360 more
// when it then lies above 180.
float shown_angle(float a, float start) {
  // The shift is decided by the start alone, so both ends of a range move together: from start
  // 560, m is 2 and the start shows as 200, above 180, so an end at 565 becomes 205 and then -155.
  // A range 175 to 185 stays as it is.
  const int m = nint(start) / 360 + 1;
  float shown = start - 360.0f * static_cast<float>(m - 1);
  float v = a - 360.0f * static_cast<float>(m - 1);
  if (shown > 180.0f) v -= 360.0f;
  return v;
}

void pump_events(rav::core::Program& p) {
  if (!p.run.window_library_active) return;
  int status = 0;
  p.display().qmvf_flush_events(status);
}

// Step 3: the automatic segment from the axis check and the Laue range.
void place_automatic_segment(rav::core::Program& p, const AxisCheck& ax) {
  auto& u = p.units;
  StrategyRequest& s = p.block<StrategyRequest>();
  const int nlaue = p.block<Crystal>().NLAUE;
  StrategySegment& last = s.seg.back();
  float start = ax.PHISTART, phiadd = 0.0f;
  // Without padding from the Laue table the range is widened by the axis angle and centred, so the
  // start moves back by half. With PHILAUE 60 and an axis angle of 20, phiadd is raised to 60 and
  // the segment runs from PHISTART - 30 for 120 degrees.
  if (s.PHIPAD == 0.0f) {
    phiadd = static_cast<float>(ax.IROTANG);
    if (s.PHILAUE < 90.0f) phiadd = std::max(phiadd, 60.0f);
    start -= phiadd / 2.0f;
    s.AUTORANGE = true;
  }
  // Kept before the wrap below, so that the message shows -30 rather than 330.
  const float shown = start;
  if (start < 0.0f) {
    start += 360.0f;
    last.offset = 360.0f;
  }
  // Each run has its own block of 360 degrees: start 330 in run index 1 is stored as 690, which
  // shown_angle turns back into -30.
  last.start = 360.0f * static_cast<float>(p.run.ISTRUN) + start;
  last.end = last.start + s.PHILAUE + s.PHIPAD + (s.PHIPAD == 0.0f ? phiadd : 0.0f);
  const char* plane = nlaue > 6 ? "YZ" : "XZ";
  // Index 0 prints a blank; the clamp keeps other values inside the table.
  const char axis = kAxis[std::clamp(ax.IPLANE, 0, 3)];
  if (phiadd > 0.0f)
    show_line(p, strf(" Start strategy search with %c axis offset by%6.1f degrees from %s plane "
                      "at phi%7.1f",
                      axis, phiadd / 2.0f, plane, shown));
  else
    show_line(
        p, strf(" Start strategy search with %c axis in %s plane at phi%7.1f", axis, plane, shown));
  if (u.debug(DEBUG_ROTATE))
    u.msg(strf(" NLAUE%4d IROTAX%3d PHILAUE%7.1f PHIPAD%7.1f PHIstart%8.1f PHIend%8.1f PHIadd%7.1f",
               nlaue, ax.IROTAX, s.PHILAUE, s.PHIPAD, last.start, last.end, phiadd));
}

// Step 5: the segments of this run in order of increasing start.
void sort_new_segments(rav::core::Program& p) {
  StrategyRequest& s = p.block<StrategyRequest>();
  // Segments before NSEGDONE have already been generated and keep their places.
  const int first = s.NSEGDONE, n = s.NSEGM() - s.NSEGDONE;
  if (n <= 1) return;
  std::vector<std::int16_t> key(static_cast<size_t>(n)), idx(static_cast<size_t>(n));
  // The keys are starts rounded to whole degrees and must fit a 16-bit word; the order of starts
  // that round alike is left to SORTI2.
  for (int i = 0; i < n; ++i)
    key[static_cast<size_t>(i)] =
        static_cast<std::int16_t>(nint(s.seg[static_cast<size_t>(first + i)].start));
  rav::core::SORTI2(n, key, idx);
  // Gathered in a copy, because idx holds 1-based positions in the unsorted list.
  std::vector<StrategySegment> sorted;
  for (int i = 0; i < n; ++i)
    sorted.push_back(s.seg[static_cast<size_t>(first + idx[static_cast<size_t>(i)] - 1)]);
  std::copy(sorted.begin(), sorted.end(), s.seg.begin() + first);
  show_line(p, strf(" The%3d input segments for this run have been sorted into order of increasing "
                    "phi",
                    n));
}

// Step 6 to 8: the reflections of each new segment, sub-segment by sub-segment.
void generate_segments(rav::core::Program& p, std::vector<std::int16_t>& store) {
  auto& u = p.units;
  StrategyRequest& s = p.block<StrategyRequest>();
  GenPar& g = p.block<GenPar>();
  RotPar& rot = p.block<RotPar>();
  bool headed = false;  // the run's heading goes before the call's first sub-segment
  for (int i = s.NSEGDONE; i < s.NSEGM(); ++i) {
    const StrategySegment seg = s.seg[static_cast<size_t>(i)];
    const float step = seg.step > 0.0f ? seg.step : 5.0f;
    // Rounds to the nearest count, then adds one if that falls short of the end. A span of 92 with
    // step 5 gives 18, which reaches only 90, so 19; a span of 93 gives 19 at once. A segment of
    // zero length gives none.
    int n = nint((seg.end - seg.start) / step);
    if (static_cast<float>(n) * step + seg.start < seg.end) ++n;
    for (int k = 1; k <= n; ++k) {
      const float a = seg.start + static_cast<float>(k - 1) * step;
      // The last sub-segment stops at the segment's own end, so it may be shorter than the step:
      // 90 to 92 in the example above. The other bounds are multiplied out from the start so that
      // rounding does not build up.
      const float b = k == n ? seg.end : seg.start + static_cast<float>(k) * step;
      if (!headed) {
        headed = true;
        show_line(p, strf(" Generating the reflections for run%3d", nint(a) / 360 + 1));
        show_line(p, strf(" For practical reasons the reflections will be generated in segments "
                          "of%6.1f degrees (STEP keyword)",
                          step));
      }
      rot.PHIBEG = a;
      rot.PHIEND = b;
      // NREF starts afresh for each sub-segment, while NGEN is not reset here, as it covers the
      // whole request.
      p.block<RefList>().NREF = 0;
      g.STRATEGY = true;
      int err = 0;
      REEKE(p, &store, err);
      g.STRATEGY = false;
      ++s.NSUBSEG;
      const float sa = shown_angle(a, a), sb = shown_angle(b, a);
      u.msg(strf(" Rotation range%8.1f to%8.1f  Total number of reflections%10ld", sa, sb, g.NGEN));
      display_line(p, strf("Generated reflections for phi range%8.1f%8.1f", sa, sb));
      pump_events(p);
    }
  }
  s.NSEGDONE = s.NSEGM();
}

}  // namespace

// The order of the values must match the members of BeamModel; put writes the same five back.
BeamModel BeamModel::of(const Orient& o) { return {o.ETA, o.DIVH, o.DIVV, o.DISPERSION, o.DELCOR}; }

void BeamModel::put(Orient& o) const {
  o.ETA = ETA;
  o.DIVH = DIVH;
  o.DIVV = DIVV;
  o.DISPERSION = DISPERSION;
  o.DELCOR = DELCOR;
}

// Returns false for a code not listed and then leaves both outputs untouched. A pad of zero does
// not overwrite phipad either, so the caller must set it beforehand. Code 4 with irotax 2 gives
// 180 and no pad; with another axis, 90 and a pad of 90.
bool laue_range(int nlaue, int irotax, float& philaue, float& phipad) {
  // the range with the given axis along the spindle, else the other one
  auto pick = [&](float along, float pad_along, float other, float pad_other, bool is_along) {
    philaue = is_along ? along : other;
    const float pad = is_along ? pad_along : pad_other;
    if (pad > 0.0f) phipad = pad;
  };
  switch (nlaue) {
    case 1:
    case 2:
    case 3:  // -1, in any of its settings
      philaue = 180.0f;
      return true;
    case 4:  // 2/m, b unique
      pick(180.0f, 0.0f, 90.0f, 90.0f, irotax == 2);
      return true;
    case 5:  // 2/m, c unique
      pick(180.0f, 0.0f, 90.0f, 90.0f, irotax == 3);
      return true;
    case 16:  // 2/m, a unique
      pick(180.0f, 0.0f, 90.0f, 90.0f, irotax == 1);
      return true;
    case 6:
    case 7:
      philaue = 90.0f;
      return true;
    case 8:
      pick(45.0f, 45.0f, 90.0f, 0.0f, irotax == 3);
      return true;
    case 9:
      pick(120.0f, 0.0f, 90.0f, 30.0f, irotax == 3);
      return true;
    case 10:
    case 11:
    case 12:
      pick(60.0f, 0.0f, 90.0f, 0.0f, irotax == 3);
      return true;
    case 13:
      pick(30.0f, 0.0f, 90.0f, 0.0f, irotax == 3);
      return true;
    case 14:
    case 15:
      philaue = 45.0f;
      return true;
    default:
      return false;
  }
}

void LAUERANGE(rav::core::Program& p, int nlaue, int irotax, float& philaue, float& phipad) {
  if (!laue_range(nlaue, irotax, philaue, phipad)) wrong_laue_group(p, nlaue);
}

void strategy_prediction_setup(rav::core::Program& p, bool perfect) {
  Orient& o = p.block<Orient>();
  ScanPar& sc = p.block<ScanPar>();
  // The current beam model is saved first, since put overwrites it in Orient.
  if (perfect) {
    p.block<StrategyRequest>().saved = BeamModel::of(o);
    BeamModel{1.0e-8f, 0.0f, 0.0f, 0.0f, 0.0f}.put(o);
  }
  if (sc.PIXEL > 0.0f) sc.FACT = 0.01f / sc.PIXEL;
  // the prediction limit: the resolution limit widened by two spot
  // separations on the detector
  const double d = p.block<FilmCon>().XTOFD;
  const double sep = std::max(sc.MINDTX, sc.MINDTY);
  // In wavelength units d* = 2 sin(theta); the min keeps the argument within the domain of asin.
  const double th = std::asin(std::min(1.0, 0.5 * static_cast<double>(o.DSTMAX)));
  const double t2 = std::tan(2.0 * th);
  double dstpl = o.DSTMAX;
  // With no positive distance, or two-theta of 90 degrees or more, the limit stays at DSTMAX.
  if (d > 0.0 && t2 > 0.0) {
    double tt;  // widened two-theta
    if (!p.block<DetPar>().DETGEOM) {
      // On a flat detector a spot lies d tan(two-theta) from the centre. With d = 100, t2 = 0.5
      // and sep = 1, r goes from 50 to 52 and two-theta from about 26.6 to 27.5 degrees.
      const double r = d * t2 + 2.0 * sep;
      tt = std::atan(r / d);
    } else {
      const double r = 2.0 * d * t2 / (std::sqrt(3.0) + t2) + 2.0 * sep;
      // Inverts the formula for r above: with sep zero it gives back the original two-theta. atan2
      // keeps the angle right when r exceeds 2d and the second argument turns negative.
      tt = std::atan2(std::sqrt(3.0), 2.0 * d / r - 1.0);
    }
    // Back to d*, never below the resolution limit nor above 2, the diameter of the Ewald sphere.
    dstpl = std::clamp(2.0 * std::sin(tt / 2.0), static_cast<double>(o.DSTMAX), 2.0);
  }
  o.DSTPL = static_cast<float>(dstpl);
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  build_rmc(o);
}

void ROTATE(rav::core::Program& p) {
  auto& u = p.units;
  StrategyRequest& s = p.block<StrategyRequest>();
  GenPar& g = p.block<GenPar>();
  Crystal& x = p.block<Crystal>();
  const rav::core::RunState& r = p.run;
  std::vector<std::int16_t>& store = p.block<rav::images::ImageState>().pel.IJBA;
  s.AUTORANGE = false;
  if (s.NSEGDONE == 0) {  // a new request: an empty store
    g.NGEN = 0;
    s.NSUBSEG = 0;
    s.NUNIQ = 0;
  }
  // step 1
  if (u.debug(DEBUG_ROTATE))
    u.msg(strf(" Entering ROTATE, AUTO%2d NSEGM%4d ISTRUN%3d NSTRUN%3d", s.AUTO ? 1 : 0, s.NSEGM(),
               r.ISTRUN, r.NSTRUN));
  if (s.seg.empty()) return;
  // A nonzero code from the space group replaces NLAUE, and must do so before the Laue range is
  // looked up.
  if (const int code = strategy_symmetry(p, x.NSPGRP).laue_code(); code != 0) x.NLAUE = code;
  // step 2
  const AxisCheck ax = AXISCHK(p);
  // Cleared first because laue_range writes it only when a pad is needed, and zero is what makes
  // the automatic segment add its own widening.
  s.PHIPAD = 0.0f;
  LAUERANGE(p, x.NLAUE, ax.IROTAX, s.PHILAUE, s.PHIPAD);
  // step 3
  if (s.AUTO && s.seg.back().start == s.seg.back().end) place_automatic_segment(p, ax);
  // step 4
  strategy_prediction_setup(p, true);
  // step 5
  sort_new_segments(p);
  // step 7: the speed-up, once for the request
  const float scale = p.block<rav::core::RunDerived>().CELLSCAL;
  // SHRUNK keeps later runs of the request from dividing the cell again. Halving the three edges
  // leaves about an eighth of the reflections to generate.
  if (scale != 1.0f && scale > 0.0f && !s.SHRUNK) {
    for (int i = 0; i < 3; ++i) x.CELL[static_cast<size_t>(i)] /= scale;
    ORISET(p, 1, 0, 1, 0);
    s.SHRUNK = true;
  }
  // steps 6 and 8
  if (r.DISPACTIVE) rav::core::FLUSHMSG(p, false);
  generate_segments(p, store);
  // ISTRUN counts from 0: of three runs, 0 and 1 return here with their records and counters kept
  // for the next call.
  if (r.ISTRUN + 1 < r.NSTRUN) return;
  // step 9
  show_line(p, " Sorting the generated reflection list.");
  // The two lists are sorted separately, as MERGHKL needs each in index order.
  REFSOR(std::span<std::int16_t>(store.data(), static_cast<size_t>(STRATWORDS * g.NGEN)), g.NGEN,
         STRATWORDS);
  show_line(p, " Generating the list of unique reflections.");
  UNIQGEN(p, store);
  show_line(p, " Sorting the unique reflection list.");
  // The unique records follow the generated ones, so the first of them is record NGEN + 1 in the
  // merge.
  REFSOR(std::span<std::int16_t>(store.data() + STRATWORDS * g.NGEN,
                                 static_cast<size_t>(STRATWORDS * s.NUNIQ)),
         s.NUNIQ, STRATWORDS);
  show_line(p, " Merging the generated and unique reflection list.");
  // Counts 16-bit words, not records, and needs the NUNIQ known after UNIQGEN.
  const auto nrec = static_cast<size_t>(STRATWORDS * (g.NGEN + s.NUNIQ));
  MERGHKL(p, std::span<const std::int16_t>(store.data(), nrec), g.NGEN, s.NUNIQ, s.IPS);
  pump_events(p);
  COMPLETE(p, std::span<const std::int16_t>(store.data(), nrec), g.NGEN + s.NUNIQ, s.IPS);
  // the request is answered: the next one starts with an empty store
  s.NSEGDONE = 0;
  // Cleared only after COMPLETE, which still needs the counts and the merged order; NSEGDONE at
  // zero is what the next call takes as a new request.
  s.NSUBSEG = 0;
  g.NGEN = 0;
  s.NUNIQ = 0;
  s.IPS.clear();
}

}  // namespace rav::geometry
