// AUTOMATCH: central-region refinement, the big list and the step scans of
// the missetting angles (or of the beam divergence), with the repeat
// decisions (see automatch.hpp).
#include "automatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "gensort.hpp"
#include "meas.hpp"
#include "process.hpp"
#include "profstore.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/limits.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/overlap.hpp"
#include "ravelt/geometry/rdist.hpp"
#include "ravelt/geometry/reeke.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "refmatch.hpp"
#include "sprocess.hpp"

namespace rav::integrate {

using geometry::Vec3;
using rav::core::strf;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
// The parameter names of the generation modes 1..6 (index 0 unused).
constexpr const char* kNames[] = {"    ", "PSIX", "PSIY", "PSIZ", "DIV ", "DIVH", "DIVV"};

std::string three(const Vec3& v) {
  return strf("%9.3f%9.3f%9.3f", double(v[0]), double(v[1]), double(v[2]));
}

// One row of a scan table: a 15-character label, then 19 values of six
// characters a line.
template <typename F>
void table_row(core::Units& u, const char* label, int n, F value) {
  // The label takes one blank plus 15 characters, so a continuation line begins with 16 blanks to
  // keep its values under those of the first line. With n = 41 the row prints as 19, 19 and 3
  // values.
  std::string line = strf(" %-15s", label);
  for (int k = 0; k < n; ++k) {
    if (k > 0 && k % 19 == 0) {
      u.msg(line);
      line = std::string(16, ' ');
    }
    line += value(k);
  }
  u.msg(line);
}

}  // namespace

// A scan of n steps on each side has 2n + 1 entries, so n = 4 gives 9 and step s sits at index s +
// 4. The tables share this length because scan_edges and print_scan derive their index range from
// nstep alone. Even n = 0 leaves one entry, which print_scan needs when it takes the largest
// total.
ScanTables::ScanTables(int n)
    : nstep(n),
      total(static_cast<std::size_t>(2 * n + 1), 0),
      sd(static_cast<std::size_t>(2 * n + 1), 0),
      gain(static_cast<std::size_t>(2 * n + 1), 0),
      lost(static_cast<std::size_t>(2 * n + 1), 0),
      sdgain(static_cast<std::size_t>(2 * n + 1), 0),
      sdlost(static_cast<std::size_t>(2 * n + 1), 0),
      nchanged(static_cast<std::size_t>(2 * n + 1), 0),
      divergence(static_cast<std::size_t>(2 * n + 1), 0.0f) {}

ScanEdges scan_edges(const ScanTables& t, core::Units* debug) {
  const int N = t.nstep;
  auto at = [N](int s) { return static_cast<std::size_t>(s + N); };
  ScanEdges e;
  int bestval = -1;
  for (int s = -N; s <= N; ++s)
    if (t.total[at(s)] >= 0 && t.total[at(s)] >= bestval) {
      bestval = t.total[at(s)];
      e.best = s;
    }
  // a walk from `from` by `dir`, summing one table until the sum is
  // significant: the step reached, or none when the scan runs out
  auto walk = [&](int from, int dir, const std::vector<std::int64_t>& v,
                  const std::vector<int>& sdv, const char* what) -> std::optional<int> {
    // Significance is judged on the running sum, so several small changes can add up to an edge.
    // Variances add, hence the squares are summed and the root is taken at the test.
    double sum = 0, var = 0;
    for (int s = from; s >= -N && s <= N; s += dir) {
      sum += static_cast<double>(v[at(s)]);
      var += static_cast<double>(sdv[at(s)]) * sdv[at(s)];
      if (debug != nullptr)
        debug->msgf(" ISTEP=%4d %s%10lld SD%8d TOTAL%12.0f SD%10.0f", s, what,
                    static_cast<long long>(v[at(s)]), sdv[at(s)], sum, std::sqrt(var));
      // With 100 at each step and a deviation of 10, one step gives 100 against 150, two give 200
      // against 212 and three give 300 against 260, so the third step is the edge. The strict
      // comparison lets a stretch of zero intensity and zero deviation pass without ending the
      // walk.
      if (sum > 15.0 * std::sqrt(var)) return s;
    }
    return std::nullopt;
  };
  // upwards the intensity lost at each next step; downwards the intensity
  // gained at each step, from the best one
  const auto up = walk(e.best + 1, 1, t.lost, t.sdlost, "LOST");
  // When the best step is already N, the walk starts outside the range, its loop never runs and
  // the edge is N + 1 as well.
  e.upper = up ? *up : N + 1;
  const auto down = walk(e.best, -1, t.gain, t.sdgain, "GAINED");
  e.lower = down ? *down - 1 : -N - 1;
  // The sum can be odd, so the division is done in floating point and half steps survive: with N =
  // 4, a lower edge of -5 and an upper edge of 2 give -1.5. If neither walk finds an edge, the two
  // end values cancel and the angle stays where it was.
  e.median = static_cast<float>(e.lower + e.upper) / 2.0f;
  return e;
}

// PSIZ counts in the total but not in the largest shift. With rconv = 1 both limits are 0.5, so
// shifts of 0.3, 0.3 and 0 pass the first test but fail the second with 0.6. The fixed caps take
// over above rconv = 1.5 for the largest shift and above 3 for the total.
ShiftTest shift_test(const std::array<float, 3>& shift, float rconv) {
  ShiftTest t;
  t.largest = std::max(std::fabs(shift[0]), std::fabs(shift[1]));
  t.total = std::fabs(shift[0]) + std::fabs(shift[1]) + std::fabs(shift[2]);
  t.limit_largest = std::min(rconv / 2.0f, 0.75f);
  t.limit_total = std::min(rconv / 2.0f, 1.5f);
  t.repeat = t.largest >= t.limit_largest || t.total > t.limit_total;
  return t;
}

bool repeat_matching(core::Units& u, const ShiftTest& t, int& repeats) {
  if (!t.repeat) return false;
  // The count is tested before it is raised, so ten repeats are granted and the eleventh request
  // is refused. AUTOMATCH passes the counter of its outcome, which is not reset when the
  // resolution changes, so both resolutions draw on the same allowance.
  if (repeats >= MAXAUTOREPEAT) {
    u.msg(strf(
        " The shifts are still larger than allowed after%3d repeats of the orientation refinement:",
        MAXAUTOREPEAT));
    u.msg(" going on with the refined orientation");
    return false;
  }
  ++repeats;
  u.msg(
      strf(" MAX Shift in PSIX,PSIY of%7.3f or TOTAL Shift of%7.3f Degrees is greater than allowed "
           "limits of "
           "%6.3f and%6.3f Degrees",
           double(t.largest), double(t.total), double(t.limit_largest), double(t.limit_total)));
  u.msg(" Repeat refinement using new orientation");
  return true;
}

void print_scan(core::Units& u, const char* name, float stepsize, const ScanTables& t,
                bool divergence) {
  const int n = 2 * t.nstep + 1;
  u.msg("");
  u.msg(strf(" Refining %s with stepsize%8.4f Degrees", name, double(stepsize)));
  if (divergence)
    table_row(u, "Divergence", n, [&](int k) {
      return strf("%6.3f", double(t.divergence[static_cast<std::size_t>(k)]));
    });
  else
    table_row(u, "Step number", n, [&](int k) { return strf("%6d", k - t.nstep); });
  table_row(u, divergence ? "No gained" : "No gained/lost", n,
            [&](int k) { return strf("%6d", t.nchanged[static_cast<std::size_t>(k)]); });
  const int largest = *std::max_element(t.total.begin(), t.total.end());
  // One factor, taken from the largest total, scales both the totals and their deviations, so
  // their ratio can still be read from the printout. A largest total of 20000000 gives a factor of
  // about 0.5. The stored tables keep their values.
  const double scale = largest > 9999900 ? 9.9999e6 / largest : 1.0;
  auto scaled = [&](const std::vector<int>& v) {
    // The returned function holds a reference to the table, not a copy, so it must not outlive the
    // ScanTables it came from. Here it is used up within the table_row call.
    return [&v, scale](int k) {
      return strf("%6ld", std::lround(v[static_cast<std::size_t>(k)] * scale));
    };
  };
  table_row(u, "Total intensity", n, scaled(t.total));
  table_row(u, "SD of intensity", n, scaled(t.sd));
}

namespace {

// The working values of one call.
struct Work {
  core::Program& p;
  AutomatchArgs& a;
  const geometry::RefinementSettings& set;
  core::Units& u;
  bool debug = false;
  // These are copies of the input settings, so narrowing the convergence radius or extending the
  // resolution during the call does not alter RefinementSettings.
  float rconv = 1.0f, resol = 6.0f;  // the settings, changed by a second resolution
  int nstep = 4, npass = 2;
  float phiav = 0.0f;
  Vec3 psi{};                    // current angles in the PSI frame
  std::array<float, 3> shift{};  // accumulated shifts of PSIX, PSIY, PSIZ
  float D = 0.0f;                // the detector rotation handed to PSIX
  float corner_resol = 0.0f;     // resolution at the corner of the central region
  // The test in central_cycles is "at or below", so at least nine spots are needed at first.
  // AUTOMATCH raises the value to 20 for a central refinement made at the second resolution, and
  // it then stays raised for the rest of the call.
  int minspots = 8;
  Vec3 reference{};  // the run's angles when the central cycles last started
  bool divmode = false;
  float residmm = 25.0f, residfinal = 6.0f;  // the central stage's residual limits
};

Vec3 run_angles(const geometry::Orient& o) { return {o.PHIX, o.PHIY, o.PHIZ}; }

// The reflection list for the central region: the mosaic spread, or more
// when the image's rotation is too short to give the radius of convergence
// with the overlap asked for.
void central_list(Work& w) {
  auto& o = w.p.block<geometry::Orient>();
  const auto& r = w.p.block<geometry::RotPar>();
  const auto& f = w.p.block<geometry::FilmCon>();
  float range = std::fabs(r.PHIEND - r.PHIBEG);
  // A rotation counted past a full turn is brought back, so PHIBEG = 1 and PHIEND = 362 give a
  // range of 1 degree.
  if (range > 360.0f) range -= 360.0f;
  // The factor 1.4142 turns the half-side of a square region into its half-diagonal. The angle
  // there is twice the Bragg angle, hence the halving before the resolution is worked out. With
  // LIMIT = 3000, XTOFD = 10000 and a wavelength of 1, the corner lies at about 2.5. LIMIT and
  // XTOFD must be in the same unit, since just their ratio counts.
  const double corner = 1.4142 * w.a.centrs.LIMIT;
  const double twotheta = std::atan(corner / std::max(1.0f, f.XTOFD));
  w.corner_resol = static_cast<float>(r.WAVELENGTH / (2.0 * std::sin(twotheta / 2.0)));
  // ETA is a half-width in radians, while NEWLIST is given the full spread in degrees.
  float value = static_cast<float>(2.0 * o.ETA / kDeg);
  // With rconv = 1, an overlap of 0.5 and a range of 0.5 degrees, the sum of 1.5 exceeds the range
  // and the spread becomes 1.0. The wider value goes to NEWLIST as an argument; ETA itself is not
  // changed here.
  if (w.rconv + w.set.OVERLAPMIN > range) {
    value = w.rconv + w.set.OVERLAPMIN - range;
    w.u.msg(strf(" OSC Range of %5.1f Degrees is TOO SMALL to give a radius of convergence",
                 double(range)));
    w.u.msg(strf(" of%5.2f degrees with an overlap of%6.1f degrees.", double(w.rconv),
                 double(w.set.OVERLAPMIN)));
    w.u.msg(strf(" ETA increased to%5.2f degrees", double(value)));
  }
  geometry::NEWLIST(w.p, value, w.psi, w.phiav, w.corner_resol, 0);
}

// The strict form judges the final residual and the other decides whether a spot list may be
// reused. A residual exactly at its limit therefore allows reuse in the next cycle but fails at
// the end.
bool acceptable(const Work& w, const geometry::RefinementSpots& s, bool strict) {
  if (w.a.weighted) return strict ? s.WRMS < w.residfinal : s.WRMS <= w.residfinal;
  return strict ? s.RMS < w.residmm : s.RMS <= w.residmm;
}

enum class Central { ok, abandoned };

// The central-region cycles with their residual tests, the questions at a
// terminal and the once-only repeat for a large initial residual.
Central central_cycles(Work& w, AutomatchOutcome& out) {
  core::Units& u = w.u;
  auto& s = w.p.block<geometry::RefinementSpots>();
  auto& state = w.p.block<AutomatchState>();
  const SpotContext ctx = spot_context(w.p, w.p.block<images::ImageState>().set.SUMPART);
  for (;;) {
    // Taken anew at each start of the cycles. AUTOMATCH later measures the movement of the refined
    // angles from here to decide whether the central region must be refined again for the second
    // resolution.
    w.reference = run_angles(w.p.block<geometry::Orient>());
    geometry::RefinementSpots saved;
    for (int cycle = 1; cycle <= std::max(1, w.set.NCYC); ++cycle) {
      u.msgf(" Refinement Cycle%3d", cycle);
      // The first cycle always goes through CENTRS, so the saved list is filled before it can be
      // put back. Reuse also needs an acceptable residual from the previous cycle.
      if (cycle >= 2 && acceptable(w, s, false) && !w.a.reselect) {
        out.reused = true;
        // The shared block is returned to the state CENTRS left it in, dropping whatever the
        // previous cycle changed there, before NEXT measures the spots again.
        s = saved;
        u.msgf(" Repeating refinement using the same list of%3d Reflections", s.NRS);
        int stat = 0;
        NEXT(w.p, ctx, true, w.a.centrs.IXSHIFT, w.a.centrs.IYSHIFT, true, stat, false, ctx.summed,
             true, w.a.ISDR);
      } else {
        // Residuals are in units of 10 micrometres, so this limit is 1 mm. It stays raised for the
        // rest of the call and also governs the final test when unweighted residuals are used.
        if (!w.set.USEBOX && w.set.REFWEIGHT) w.residmm = 100.0f;
        CENTRS(w.p, ctx, w.a.centrs);
        saved = s;
      }
      if (s.NRS <= w.minspots) {
        u.msgf(" **** ONLY%3d Refinement spots found, Processing abandoned ***", s.NRS);
        return Central::abandoned;
      }
      geometry::RdistArgs ra;
      ra.CENTRE = true;
      ra.LASTCYC = cycle == w.set.NCYC;
      ra.RESLIMW = 2.0f;
      ra.RESLIM0 = ra.RESLIM1 = w.set.ELIMIT;
      ra.RESBAD = state.initial_repeat_done;
      ra.WEIGHT = w.a.weighted;
      ra.REJECT = w.set.REFREJECT;
      geometry::RDIST(w.p, ra);
    }
    // the final residual must be below its limit
    if (!acceptable(w, s, true)) {
      // The factor 0.01 turns an unweighted limit into millimetres for the messages, so 25 prints
      // as 0.25. Weighted limits have no unit and print as they are.
      const float limit = w.a.weighted ? w.residfinal : w.residmm * 0.01f;
      bool repeat = false;
      if (u.ONLINE) {
        // the questions at the terminal (and in the brief output when it is open)
        auto ask = [&u](const std::string& q) {
          u.term_line(q);
          u.brief_line(q);
        };
        ask(strf(w.a.weighted ? " Weighted residual is GREATER than limit (%6.2f)"
                              : "   Residual is GREATER than limit (%6.2f)",
                 double(limit)));
        ask(" Set by RESID on AUTOMATCH card");
        ask(" Do you want to proceed anyway (Y/N)? ");
        // A yes accepts the residual and leaves at once, so the later check of the initial
        // residual is skipped too.
        if (core::ASKYN(u)) return Central::ok;
        ask("  Do you want to repeat refinement (Y/N) ? ");
        repeat = core::ASKYN(u);
      }
      // A repeat asked for at the terminal begins again with cycle 1 and a fresh CENTRS search. It
      // does not use up the automatic repeat below.
      if (repeat) continue;
      u.msg(strf(" Residual following refinement is greater than %6.2f (subkeyword RESID on AUTO)",
                 double(limit)));
      u.msg(" Processing abandoned");
      return Central::abandoned;
    }
    if (state.initial_repeat_done) return Central::ok;
    const bool initial_big = w.a.weighted ? s.WRMS0 > 2.0f : s.RMS0 > w.set.ELIMIT;
    if (!initial_big) return Central::ok;
    // The flag is set before the loop goes round, so the next acceptable round ends at the test
    // above instead of repeating for ever. It lives in a program block, so later calls of
    // AUTOMATCH see it as well.
    state.initial_repeat_done = true;
    u.msg(strf(" Repeat refinement because initial residual is GREATER than%6.2f",
               double(w.a.weighted ? 2.0f : w.set.ELIMIT * 0.01f)));
  }
}

// The detector's rotation about the beam becomes a rotation of the crystal
// (PSIX), and the camera constant CCOMEGA takes the matching's value.
void camera_constant(Work& w) {
  auto& film = w.p.block<geometry::FilmCon>();
  auto& d = w.p.block<geometry::DetPar>();
  Vec3 phi{};
  geometry::PSITOPHI(w.psi, phi, w.phiav);
  w.u.msg(" Starting orientation refinement");
  w.u.msg(" Initial MISSETTING Angles ");
  w.u.msg(" in PSI" + three(w.psi));
  w.u.msg(" in PHI" + three(phi));
  // If refinement left CCOMEGA at 1.5 and the setting is 1.0, D is 0.5: PSIX grows by 0.5 degrees,
  // the detector angle behind COSOM and SINOM falls by 0.5 and CCOMEGA becomes 1.0. These changes
  // belong together; leaving one out would count the rotation twice or lose it.
  w.D = film.CCOMEGA[0] - w.set.CCOMEGA;
  w.psi[0] += w.D;
  const double omega = std::atan2(d.SINOM, d.COSOM) - w.D * kDeg;
  d.COSOM = static_cast<float>(std::cos(omega));
  d.SINOM = static_cast<float>(std::sin(omega));
  film.CCOMEGA[0] = w.set.CCOMEGA;
}

// The big list: a wide prediction, selected by GENSORT mode 2 and measured
// once by the strip integration into p.block<BigList>().
void measure_big_list(Work& w) {
  core::Program& p = w.p;
  auto& o = p.block<geometry::Orient>();
  float value = 2.0f * w.rconv;
  int mode = 0;
  if (w.divmode) {
    // For a divergence scan the list must cover the largest divergence to be tried, and the mosaic
    // spread is set to zero. AUTOMATCH puts the entry value of ETA back before it returns.
    value = w.set.DIVMAXREF;
    mode = 4;
    o.ETA = 0.0f;
  }
  geometry::NEWLIST(p, value, w.psi, w.phiav, w.resol, mode);
  const int ngen = p.block<geometry::RefList>().NREF;
  int smode = 2, nout = 0;
  GENSORT(p, smode, 1, 0, 0.0f, nout, false, 0.0f, true);
  const auto& sl = p.block<geometry::SortList>();
  // GENSORT can change smode. A value of 999 on return is taken as nothing selected, whatever
  // count NMEAS holds.
  const int nsel = smode == 999 ? 0 : sl.NMEAS;
  w.u.msg(strf("  PSIX changed by%8.3f Degrees and CCOMEGA set to%8.3f", double(w.D),
               double(w.set.CCOMEGA)));
  if (w.debug)
    w.u.msg(
        strf(" %6d Spots generated in big list with ETA=%6.3f RESOL=%6.2f%6d of these selected by "
             "GENSORT",
             ngen, double(value), double(w.resol), nsel));
  if (w.u.debug(geometry::DEBUG_COORDS)) {
    const auto& L = p.block<geometry::RefList>();
    w.u.msg(" Coordinates of reflections from REEKE");
    for (int n = 1; n <= std::min(ngen, 30); ++n) {
      const auto e = static_cast<std::size_t>(n);
      w.u.msgf(" %5d%4d%4d%4d%9.1f%9.1f", n, L.H[e], L.K[e], L.L[e], double(L.X[e]),
               double(L.Y[e]));
    }
    w.u.msg(" Coordinates after storing in XREF,YREF");
    for (int n = 1; n <= std::min(nsel, 30); ++n)
      w.u.msgf(" %5d%7d%7d%7d", n, sl.MEASX[static_cast<std::size_t>(n)],
               sl.MEASY[static_cast<std::size_t>(n)], sl.MEASREC[static_cast<std::size_t>(n)]);
  }
  BigList& big = p.block<BigList>();
  if (nsel > MAXBIG)
    core::limit_exceeded("MAXBIG", MAXBIG, "reflections of the big list of the pattern matching");
  big.reset(nsel);
  for (int n = 1; n <= nsel; ++n) {
    big.X[static_cast<std::size_t>(n)] = sl.MEASX[static_cast<std::size_t>(n)];
    big.Y[static_cast<std::size_t>(n)] = sl.MEASY[static_cast<std::size_t>(n)];
  }
  // The list has been reset with a count of zero by now, so leaving early does not keep the
  // positions of an earlier selection. The scans that follow still run.
  if (nsel == 0) return;
  auto& img = p.block<images::ImageState>();
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& sp = p.block<SprocessState>();
  KernelEnv env(p.units, set);
  program_env(env, p);
  env.prog = &p;
  MeasArgs ma;
  ma.MAXR = 1000;
  ma.LPROFILE = false;
  ma.automatch = true;
  ma.IPACK = 1;
  ma.W = p.block<geometry::GenPar>().NWMAX;
  // MEAS hands its strips to SPROCESS through this function. It refers to local names of this
  // routine, so it must not be kept after MEAS returns.
  ma.strip = [&](const std::array<std::int32_t, 6>& rec, const std::int16_t* pix, int npix) {
    SPROCESS(p, img.pel, npix, rec, pix, false);
  };
  // The flag is raised just for this measurement and lowered straight after, because SprocessState
  // outlives the call.
  sp.automatch = true;
  MEAS(env, p.block<MeasState>(), img.pel, sl, p.block<geometry::RefList>(),
       p.block<ProfileLayout>(), ma);
  sp.automatch = false;
}

// The step scans of one pass: PSIZ, then PSIY (orientation), or the
// divergence (one isotropic, or horizontal and vertical).
void scan_pass(Work& w, int pass, float& step, float& mosaic) {
  core::Program& p = w.p;
  core::Units& u = w.u;
  const auto& ras = p.block<geometry::IntegrationSettings>().raster;
  const int ixtol = ras.NXS / 2, iytol = ras.NYS / 2;
  u.msg("");
  if (w.divmode)
    u.msg(" Beam divergence refinement");
  else
    u.msgf(" Orientation refinement pass%3d", pass);
  // The step belongs to the caller, so damping compounds from pass to pass and its last value
  // later sets the new convergence radius. With rconv = 1, four steps and DAMP = 0.5, the step
  // falls from 0.25 to 0.125 and the spread from 2.0 to 0.25.
  if (pass >= 2) {
    step *= w.set.DAMP;
    if (!w.divmode) mosaic = static_cast<float>(w.nstep) * step / 2.0f;
  }
  // The trial divergences start at zero and end at DIVMAXREF: a maximum of 0.8 with four steps on
  // each side gives nine values 0.1 apart.
  const float divstep = w.set.DIVMAXREF / static_cast<float>(2 * w.nstep);
  // PSIZ comes first, and its new value is already in w.psi when PSIY is scanned, so the second
  // scan depends on the first.
  for (int j : {3, 2}) {
    if (w.divmode && w.set.DIVMODEL == 1 && j == 2) break;
    const float sector = j == 3 ? 0.0f : 90.0f;
    // The mode also indexes kNames: 3 and 2 are PSIZ and PSIY, 4 is the single divergence, and j +
    // 3 gives 6 for DIVV and 5 for DIVH.
    const int mode = w.divmode ? (w.set.DIVMODEL == 1 ? 4 : j + 3) : j;
    const auto uj = static_cast<std::size_t>(j - 1);
    const float start = w.psi[uj];
    ScanTables t(w.nstep);
    for (int s = -w.nstep; s <= w.nstep; ++s) {
      const auto k = static_cast<std::size_t>(s + w.nstep);
      float value = mosaic;
      if (w.divmode) {
        value = divstep * static_cast<float>(s + w.nstep);
        t.divergence[k] = value;
      } else {
        // Each trial angle is worked out from the starting value, so rounding does not build up
        // along the scan. After the loop the angle stands at the last trial, and the assignment
        // after the scan must replace it.
        w.psi[uj] = start + static_cast<float>(s) * step;
      }
      geometry::NEWLIST(p, value, w.psi, w.phiav, w.resol, mode);
      const int npred = p.block<geometry::RefList>().NREF;
      int nrej = 0;
      geometry::SECTSEL(p, sector, w.set.ANGLE, npred, nrej);
      RefmatchResult r;
      REFMATCH(p, r, npred, ixtol, iytol, s + w.nstep + 1);
      t.total[k] = static_cast<int>(r.ISUM / 100);
      // Multiplying the variance by 0.0001 before taking the root divides the deviation by 100,
      // the same scale as the total. Gains and losses stay unscaled, which is harmless because
      // scan_edges compares them with their own deviations.
      t.sd[k] = static_cast<int>(std::sqrt(static_cast<double>(r.ISDSQ) * 0.0001));
      t.gain[k] = r.IGAIN;
      t.lost[k] = r.ILOST;
      t.sdgain[k] = r.ISDGAIN;
      t.sdlost[k] = r.ISDLOST;
      t.nchanged[k] = r.NGAINED + r.NLOST;
      if (w.debug) {
        u.msg(strf(" VARY PSI%2d STEP%4d PSI%s NREF%6d RESOL%6.2f NMATCH%6d IXTOL,IYTOL%4d%4d", j,
                   s, three(w.psi).c_str(), npred, double(w.resol), r.NMATCH, ixtol, iytol));
        u.msg(strf(" TOTAL INTENSITY%12lld MEAN PER SPOT%10.1f ANGLE%6.1f SECTOR%6.1f REJECTED%6d",
                   static_cast<long long>(r.ISUM),
                   r.NMATCH > 0 ? static_cast<double>(r.ISUM) / r.NMATCH : 0.0, double(w.set.ANGLE),
                   double(sector), nrej));
      }
    }
    if (w.divmode) {
      print_scan(u, kNames[mode], divstep, t, true);
      continue;
    }
    const ScanEdges e = scan_edges(t, w.debug ? &u : nullptr);
    print_scan(u, kNames[j], step, t, false);
    const float moved = e.median * step;
    u.msg(strf(" Optimum step number is %4d Median shift%6.1f", e.best, double(e.median)));
    u.msg(strf(" %s Old value %8.3f New value %8.3f SHIFT%8.3f", kNames[j], double(start),
               double(start + moved), double(moved)));
    w.psi[uj] = start + moved;
    // Movements add up over the passes, so shift_test judges the whole shift since the big list
    // was measured, not just that of the last pass.
    w.shift[uj] += moved;
  }
}

}  // namespace

AutomatchOutcome AUTOMATCH(core::Program& p, AutomatchArgs& a) {
  core::Units& u = p.units;
  auto& set = p.block<geometry::RefinementSettings>();
  auto& o = p.block<geometry::Orient>();
  const auto& rot = p.block<geometry::RotPar>();
  const auto& rd = p.block<core::RunDerived>();
  AutomatchOutcome out;
  Work w{p, a, set, u};
  w.debug = u.debug(geometry::DEBUG_AUTOMATCH);
  // step 1: entry
  set.AUTO = true;
  w.rconv = set.RCONV;
  w.resol = set.RESOL;
  w.nstep = std::clamp(set.NSTEP, 1, MAXNSTEP);
  w.npass = std::max(1, set.NPASS);
  w.residmm = rd.RESIDMM;
  w.residfinal = rd.RESIDFINAL;
  w.phiav = (rot.PHIBEG + rot.PHIEND) / 2.0f + o.PHIZ;
  const Vec3 entry_phi = run_angles(o);
  geometry::MISINCPHI(entry_phi, w.psi, w.phiav);
  // These entry values are kept because the divergence stage overwrites ETA. The three return
  // paths below all call restore.
  const float eta0 = o.ETA, divh0 = o.DIVH, divv0 = o.DIVV;
  o.DIVH0 = divh0;
  o.DIVV0 = divv0;
  if (w.debug)
    u.msg(strf("  Entering AUTOMATCH  PHI%s PSI%s PHIAV%8.3f ETA,DIVH,DIVV%8.4f%8.4f%8.4f",
               three(entry_phi).c_str(), three(w.psi).c_str(), double(w.phiav), 2.0 * eta0 / kDeg,
               2.0 * divh0 / kDeg, 2.0 * divv0 / kDeg));
  auto restore = [&]() {
    o.ETA = eta0;
    o.DIVH = divh0;
    o.DIVV = divv0;
  };
  // the stages of the loop
  enum class Stage {
    central_setup,
    central,
    camera,
    big
  } stage = set.NOCENT ? Stage::big : Stage::central_setup;
  w.reference = entry_phi;
  if (set.DIVREFINE && set.AUTONOREFINE) w.divmode = true;
  for (;;) {
    if (stage == Stage::central_setup) {
      central_list(w);
      stage = Stage::central;
    }
    if (stage == Stage::central) {
      if (central_cycles(w, out) == Central::abandoned) {
        out.abandoned = true;
        restore();
        return out;
      }
      stage = Stage::camera;
    }
    if (stage == Stage::camera) {
      if (!set.AUTONOREFINE) camera_constant(w);
      stage = Stage::big;
    }
    // step 5: the big list, measured once
    measure_big_list(w);
    // step 6: the scans
    float step = w.rconv / static_cast<float>(w.nstep);
    float mosaic = 2.0f * w.rconv;
    // PSIX is not scanned, so its whole shift is the detector rotation D handed over by
    // camera_constant. It must be entered here for the repeat test to count it.
    w.shift = {w.D, 0.0f, 0.0f};
    const Vec3 before = w.psi;
    const Vec3 phi_before = run_angles(o);
    const int npass = w.divmode ? 1 : w.npass;
    for (int pass = 1; pass <= npass; ++pass) scan_pass(w, pass, step, mosaic);
    // step 7: the decisions
    if (w.divmode) {
      w.psi = before;
      o.PHIX = phi_before[0];
      o.PHIY = phi_before[1];
      o.PHIZ = phi_before[2];
      geometry::build_rmc(o);
      restore();
      out.divergence = true;
      return out;
    }
    Vec3 phi{};
    geometry::PSITOPHI(w.psi, phi, w.phiav);
    u.msg("");
    u.msg(" FINAL Refined Missetting angles ");
    u.msg(" in PSI" + three(w.psi));
    u.msg(" in PHI" + three(phi));
    o.PHIX = phi[0];
    o.PHIY = phi[1];
    o.PHIZ = phi[2];
    // The matrix is rebuilt as soon as the three angles are stored, before a further stage can
    // predict from them.
    geometry::build_rmc(o);
    w.D = 0.0f;  // handed over: a stage that starts at the big list adds none
    if (repeat_matching(u, shift_test(w.shift, w.rconv), out.repeats)) {
      // A repeat goes back to central_setup, not central, because the spots near the beam must be
      // predicted again from the new angles. With NOCENT it returns straight to the big list.
      stage = set.NOCENT ? Stage::big : Stage::central_setup;
      continue;
    }
    // Once w.resol has been set to RESOL2 this test fails, so the extension happens once per call.
    if (set.RESOL2 != 0.0f && set.RESOL2 != w.resol) {
      u.msg(strf(" Repeat orientation refinement with resolution extended to%6.2f Angstroms",
                 double(set.RESOL2)));
      // The new radius follows the damped step: a last step of 0.125 gives 0.25, and four steps on
      // each side then start at 0.0625. The limits in shift_test shrink with it.
      w.rconv = 2.0f * step;
      w.resol = set.RESOL2;
      float moved = 0.0f;
      for (int k = 0; k < 3; ++k)
        moved +=
            std::fabs(phi[static_cast<std::size_t>(k)] - w.reference[static_cast<std::size_t>(k)]);
      if (moved > 0.25f && !set.NOCENT) {
        // The list is made here with the new radius as its spread, so the loop enters at central;
        // going through central_setup would replace it with one made by central_list.
        geometry::NEWLIST(p, w.rconv, w.psi, w.phiav, w.corner_resol, 0);
        u.msg(strf(" Total shift of%6.2f Degrees requires NEW CENTRS Refinement", double(moved)));
        if (w.debug)
          u.msg(
              strf(" %6d Reflections generated with MOSAIC SPREAD set to%5.2f To resolution limit "
                   "of%5.1f Angstroms",
                   p.block<geometry::RefList>().NREF, double(w.rconv), double(w.corner_resol)));
        w.minspots = 20;
        stage = Stage::central;
      } else {
        stage = Stage::big;
      }
      continue;
    }
    // The divergence is left until the orientation has settled. The loop then measures a new big
    // list, makes a single pass and returns from the divergence branch above.
    if (set.DIVREFINE) {
      w.divmode = true;
      stage = Stage::big;
      continue;
    }
    restore();
    return out;
  }
}

}  // namespace rav::integrate
