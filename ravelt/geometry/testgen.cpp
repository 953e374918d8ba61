/*
 * Searches, at steps of phi, for the largest oscillation angle whose spot overlaps stay within a
 * limit, or reports the overlaps of one fixed angle. For each trial TESTGEN calls REEKE, OVERLAP
 * and TESTCOUNT in that order, and the counts are taken from the program's shared RefList. The
 * angle settled at one phi is the first trial at the next. After a search, print_testgen_plan
 * joins neighbouring tests of equal angle into ranges of whole images. STRATTEST is on during the
 * tests and must be turned off on every way out after that.
 */
#include "testgen.hpp"

#include <algorithm>
#include <cmath>

#include "blocks.hpp"
#include "limits.hpp"
#include "overlap.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "reeke.hpp"
#include "reflist.hpp"
#include "rotate.hpp"
#include "strategy_output.hpp"
#include "strategy_request.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

// Radians in one degree; dividing by it turns radians into degrees.
constexpr double kDtor = 0.017453292519943295;
// Float slack of the angle comparisons (degrees): steps of 0.05 and 0.1
// summed in single precision.
constexpr float kSlack = 1e-4f;

// Runs once per phi, so that waiting window events are handled between tests; the returned status
// is not used.
void pump_events(rav::core::Program& p) {
  if (!p.run.window_library_active) return;
  int status = 0;
  p.display().qmvf_flush_events(status);
}

void closing_note(rav::core::Program& p, bool search) {
  auto& u = p.units;
  const ScanPar& sc = p.block<ScanPar>();
  u.msg("");
  u.msg(" ***** IMPORTANT *****");
  u.msg(search ? " The suggested values depend critically on the estimates of mosaic spread"
               : " The overlap depends critically on the estimates of mosaic spread");
  u.msg(" and the SEPARATION parameters. These values MUST be realistic, or you may");
  u.msg(" not end up with a complete dataset.");
  u.msg(" In particular, the spot separation parameters should be at least as large");
  u.msg(" as the spot size in the centre of the image.");
  // ETA is a half width in radians, so 0.00436 prints as 0.50 degrees. The separations are held in
  // hundredths of a millimetre: 75 prints as 0.75.
  u.msg(strf(" Current values: Mosaic spread%6.2f  Spot separation%6.2f%6.2fmm",
             2.0 * p.block<Orient>().ETA / kDtor, 0.01 * sc.MINDTX, 0.01 * sc.MINDTY));
  // A fixed angle suggests nothing, so the advice on maximum angles is for a search only.
  if (!search) return;
  u.msg("");
  u.msg(" These are the MAXIMUM possible oscillation angles.");
  u.msg(" A better signal to noise may be achieved by using a smaller oscillation");
  u.msg(" angle if the oscillation angles suggested are greater than the rocking width");
  u.msg(" (mosaic spread plus beam divergence)");
}

}  // namespace

// Prints one row for each run of tests with equal angles. With START 0, a step of 5 and angles
// 1.0, 1.0 at phi 0 and 5, the first test is skipped and the second prints 10 images from 0 to 10.
// A row shows the percentages of the last test in its run. The joining tolerance of 0.005 is well
// below the smallest search step, 0.05.
void print_testgen_plan(rav::core::Program& p, const std::vector<Recorded>& rec, int istart,
                        int istep) {
  auto& u = p.units;
  const TestgenRequest& tg = p.block<TestgenRequest>();
  u.msg(
      strf(" Suggested data collection stratgey for a maximum spot overlap of%5.1f%%", tg.overlap));
  u.msg("");
  u.msg(" Phi start  Phi end   no of images  oscillation angle  %age overlaps %age fulls");
  // Each test stands for the istep degrees after its phi, so the one at END has no range of its
  // own, and a single test prints no rows.
  const int nplan = static_cast<int>(rec.size()) - 1;  // the tests from START to END - STEP
  float start = tg.start;
  for (int t = 0; t < nplan; ++t) {
    const Recorded& r = rec[static_cast<size_t>(t)];
    const bool last = t == nplan - 1;
    // equal angles reached along different paths of steps differ in the
    // last bits (0.8 + 5 x 0.1 - 5 x 0.1 is 0.79999995): they are joined
    if (!last && std::fabs(rec[static_cast<size_t>(t + 1)].osc - r.osc) < 0.005f) continue;
    const auto phi = static_cast<float>(istart + static_cast<double>(t) * istep);
    // Rounds to whole images: 5 degrees at 0.7 is 7.14, so 7 images, ending at 4.9.
    int nimg = r.osc > 0.0f ? nint((phi + static_cast<float>(istep) - start) / r.osc) : 0;
    // The last row must reach END: if 7 images of 0.7 stop at 4.9 and END is 5, an eighth takes it
    // to 5.6.
    if (last && start + static_cast<float>(nimg) * r.osc < tg.end - kSlack) ++nimg;
    if (nimg <= 0) continue;
    const float end = start + static_cast<float>(nimg) * r.osc;
    u.msg(strf(" %6.1f%10.1f%14d%15.2f%16.1f%14.1f", start, end, nimg, r.osc, r.pctovl, r.pctfull));
    // The next row starts where the images really end, not at its nominal phi, so rounding leaves
    // neither gap nor double coverage.
    start = end;
  }
}

// Counts the reflections of the current list, entries 1 to NREF, into the given slot. Codes 1, 4
// and 10 are left out of the total, which is the base of both percentages; code 2 counts as an
// overlap, and code 0 with IM 0 as a full.
void TESTCOUNT(rav::core::Program& p, int slot, TestCounts& t) {
  const RefList& L = p.block<RefList>();
  int nbad = 0, fulls = 0, overlaps = 0;
  for (int k = 1; k <= L.NREF; ++k) {
    const int ir = L.IR[static_cast<size_t>(k)];
    if (ir == 1 || ir == 4 || ir == 10) ++nbad;
    if (ir == 0 && L.IM[static_cast<size_t>(k)] == 0) ++fulls;
    if (ir == 2) ++overlaps;
  }
  const auto s = static_cast<size_t>(slot);
  t.total[s] = L.NREF - nbad;
  t.fulls[s] = fulls;
  t.overlaps[s] = overlaps;
  p.block<GenPar>().NFULL = fulls;
}

// The step grows with the angle. At 0.5 itself narrowing takes 0.05 but widening 0.1, so a step
// down from 0.5 to 0.45 is matched by the step back up.
float osc_step(float osc, bool narrowing) {
  if (narrowing ? osc <= 0.5f + kSlack : osc < 0.5f - kSlack) return 0.05f;
  // The integer division drops the fraction: 2.5 gives 25 / 10 = 2 and a step of 0.2. Angles whose
  // quotient is 0, such as 0.8, get 0.1 instead, as a zero step would never end the search.
  const float s = static_cast<float>(nint(10.0f * osc) / 10) * 0.1f;
  return s == 0.0f ? 0.1f : s;
}

void TESTGEN(rav::core::Program& p) {
  auto& u = p.units;
  const TestgenRequest& tg = p.block<TestgenRequest>();
  const Crystal& x = p.block<Crystal>();
  Orient& o = p.block<Orient>();
  RotPar& rot = p.block<RotPar>();
  RefList& L = p.block<RefList>();
  GenPar& g = p.block<GenPar>();
  const ScanPar& sc = p.block<ScanPar>();
  const bool fixed = tg.angle != 0.0f;
  // step 1
  u.msg("");
  u.msg(" TESTGEN OPTION");
  u.msg(" ==============");
  if (fixed) {
    u.msg(strf(" Generating from phi =%7.1f(START) to%7.1f(END) calculating overlaps", tg.start,
               tg.end));
    u.msg(strf(" every%6.1f degrees (STEP) for an oscillation angle of%6.2f degrees", tg.step,
               tg.angle));
  } else {
    u.msg(
        strf(" Generating from phi =%7.1f(START) to%7.1f(END) testing overlaps", tg.start, tg.end));
    u.msg(strf(" every%6.1f degrees (STEP).", tg.step));
    u.msg(" At each phi value, the oscillation angle which results in less than");
    u.msg(strf("%6.1f%% overlaps (OVERLAP) will be determined, subject to a minimum oscillation",
               tg.overlap));
    u.msg(strf(" angle of%6.2f degrees (MINOSC) and a maximum of%6.2f (MAXOSC)", tg.MINOSC,
               tg.MAXOSC));
    // Only the search needs usable separations. This return comes before STRATTEST is set, so
    // there is nothing to undo.
    if (sc.MINDTX == 0 || sc.MINDTY == 0) {
      show_block(p, {"", " ***** WARNING *****", " ***** WARNING *****", " ***** WARNING *****",
                     " Current values for minimum spot separation are not reasonable",
                     strf(" Values are:%6.2f%6.2fmm", 0.01 * sc.MINDTX, 0.01 * sc.MINDTY),
                     " Use the SEPARATION keyword to define sensible values."});
      return;
    }
  }
  // step 2: the prediction set-up and one priming prediction
  strategy_prediction_setup(p, false);
  g.STRATTEST = true;
  int err = 2;
  L.NREF = 0;
  rot.PHIBEG = tg.start;
  rot.PHIEND = tg.start + 0.05f;
  REEKE(p, nullptr, err);
  // step 3: the first angle, d min over the first loop axis's cell edge
  const float edge = x.CELL[static_cast<size_t>(std::clamp(rot.IPQR[0], 1, 3) - 1)];
  // Rounded to a tenth of a degree: wavelength 1.0, DSTMAX 0.5 and an edge of 100 give 0.02
  // radians, or 1.146 degrees, hence 1.1.
  float osc = static_cast<float>(nint(10.0 * (rot.WAVELENGTH / (o.DSTMAX * edge)) / kDtor)) / 10.0f;
  osc = std::max(tg.MINOSC, std::min(osc, tg.MAXOSC));
  // Set after the limits are applied, so MINOSC and MAXOSC do not alter a fixed angle.
  if (fixed) osc = tg.angle;
  if (u.debug(DEBUG_TESTGEN))
    u.msg(strf(" Initial estimate of osc angle%8.2f increment%6.2f IAX%3d DSTMAX%9.5f WAVE%8.4f",
               osc, osc_step(osc, false), rot.IPQR[0], o.DSTMAX, rot.WAVELENGTH));
  // step 4
  // The angles step by the whole step, and their count is taken from it too:
  // a step of 2.5 tests every 3 degrees, so 21 tests cover 0 to 60 (counted
  // with 2.5, 25 of them would run on to 72); a step below half a degree is
  // a step of 0, a single test.
  const int istart = nint(tg.start), istep = nint(tg.step);
  const double ntest_ =
      istep != 0 ? nint((static_cast<double>(tg.end) - istart) / istep) + 1.0 : 1.0;
  // Capped while still a double, so a huge count does not overflow the int and is still caught by
  // the test below.
  const int ntest = ntest_ > MAXTESTS ? MAXTESTS + 1 : static_cast<int>(ntest_);
  auto finish = [&] {
    L.NREF = 0;
    g.STRATTEST = false;
  };
  if (ntest > MAXTESTS) {
    u.msg(strf(" Too many tests (Max%4d). Either decrease the phi range or increase the phi step",
               MAXTESTS));
    return finish();
  }
  // step 5
  TestCounts counts;
  // END below START can make the count negative; the vector is then empty and the loop does not
  // run.
  std::vector<Recorded> rec(static_cast<size_t>(std::max(ntest, 0)));
  for (int t = 0; t < ntest; ++t) {
    const auto phi = static_cast<float>(istart + static_cast<double>(t) * istep);
    display_line(p, strf("Testing at phi%7.1f", phi));
    pump_events(p);
    bool widened = false, narrowed = false;
    float last_step = 0.0f;
    Recorded kept;
    // Moves the angle in one direction only. A first trial within the limit is widened until one
    // exceeds it, then the previous angle is taken; a first trial over the limit is narrowed until
    // one fits. With a limit of 5%, 1.0 giving 3% and 1.1 giving 6% settles on 1.0. Since widened
    // and narrowed are never both true, the search cannot swing between two angles.
    for (;;) {
      // Emptied for each trial, because TESTCOUNT counts whatever lies up to NREF.
      L.NREF = 0;
      rot.PHIBEG = phi;
      rot.PHIEND = phi + osc;
      err = 2;
      REEKE(p, nullptr, err);
      if (err == -2) {
        u.msg(" *** ERROR ***");
        u.msg(strf(" In testing an oscillation angle of%6.2f more than%6d", osc, NREFLS));
        u.msg(" reflections would need to be generated.");
        u.msg(" If you really need to test this many reflections change the");
        u.msg(" parameter NREFLS with a global edit and recompile the program.");
        u.msg(" Otherwise, limit the maximum angle to be tested with keyword MAXOSC");
        u.msg(" eg TESTGEN START 0 END 60 OVERLAP 5 MAXOSC 4");
        display_line(p, "** ERROR ** See terminal window", 3);
        return finish();
      }
      OVERLAP(p);
      const int slot = t + 1;
      TESTCOUNT(p, slot, counts);
      const int total = counts.total[static_cast<size_t>(slot)];
      // With nothing predicted the percentage is 0, which counts as within the limit and lets the
      // angle widen.
      const float pctovl =
          total > 0 ? 100.0f * static_cast<float>(counts.overlaps[static_cast<size_t>(slot)]) /
                          static_cast<float>(total)
                    : 0.0f;
      const float pctfull =
          total > 0 ? 100.0f * static_cast<float>(counts.fulls[static_cast<size_t>(slot)]) /
                          static_cast<float>(total)
                    : 0.0f;
      Recorded& r = rec[static_cast<size_t>(t)];
      if (fixed) {
        u.msg(strf(" Phi start%7.1f end%7.1f Total%7d :%7d fulls%7d overlaps (%6.1f%%)", phi,
                   phi + osc, total, counts.fulls[static_cast<size_t>(slot)],
                   counts.overlaps[static_cast<size_t>(slot)], pctovl));
        r = {osc, pctovl, pctfull};
        break;
      }
      if (pctovl > tg.overlap) {
        if (widened) {  // back to the last angle within the limit
          osc -= last_step;
          // Takes the stored percentages of the accepted angle, as the counts now belong to the
          // rejected one.
          r = kept;
          break;
        }
        last_step = osc_step(osc, true);
        osc -= last_step;
        narrowed = true;
        // The 0.01 margin lets MINOSC itself be tried although repeated subtraction may land just
        // below it.
        if (osc >= tg.MINOSC - 0.01f) continue;
        osc = tg.MINOSC;
        u.msg(
            strf(" For phi=%7.1f the minimum percentage overlaps is%6.1f%% for an oscillation "
                 "angle above%6.2f",
                 phi, pctovl, tg.MINOSC));
        u.msg(
            " Either change the minimum allowed oscillation angle ( MINOSC) or increase the "
            "allowable overlap (OVER)");
        r = {tg.MINOSC, 0.0f, 0.0f};
        break;
      }
      if (narrowed) {
        r = {osc, pctovl, pctfull};
        break;
      }
      const float step = osc_step(osc, false);
      // The slack lets MAXOSC itself be tried: 4.6 steps by 0.4 to 5.0. From 4.8 the same step
      // would pass a limit of 5, so 4.8 is accepted.
      if (osc + step <= tg.MAXOSC + kSlack) {
        kept = {osc, pctovl, pctfull};
        last_step = step;
        osc += step;
        widened = true;
        continue;
      }
      r = {osc, pctovl, pctfull};
      break;
    }
  }
  // steps 7 and 8
  if (!fixed) print_testgen_plan(p, rec, istart, istep);
  closing_note(p, !fixed);
  // step 9
  finish();
}

}  // namespace rav::geometry
