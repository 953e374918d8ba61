#include "chkras.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <string>

#include "bestmask.hpp"
#include "integ.hpp"
#include "process.hpp"
#include "prprof.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/images/image_state.hpp"
#include "setmask.hpp"

namespace rav::integrate {

namespace {

void to_all(core::Units& u, const std::string& t) {
  u.msg(t);
  u.brief_line(t);
}

// The raster dialogue: seven values in the layout of the prompt line (one
// skipped column, a field of four, six fields of five); 99 gives 0, 0 keeps.
bool raster_dialogue(core::Program& p) {
  auto& u = p.units;
  auto& bs = p.block<geometry::IntegrationSettings>().raster;
  for (;;) {
    to_all(u, " Raster parameters and box shift:-");
    to_all(u, " NXS  NYS   NC  NRX  NRY  XSH  YSH  (ENTER 99 TO GET 0)");
    if (u.ONLINE) u.term_text("\a");
    to_all(u, core::strf("%5d%5d%5d%5d%5d%5d%5d      ?  Give new values in I5 format", bs.NXS,
                         bs.NYS, bs.NC, bs.NRX, bs.NRY, bs.BOXSHIFTX, bs.BOXSHIFTY));
    std::string line;
    if (!u.in || !std::getline(*u.in, line)) return false;
    line.resize(std::max<std::size_t>(line.size(), 35), ' ');
    int v[7];
    for (int i = 0; i < 7; ++i) {
      const std::string f = i == 0 ? line.substr(1, 4) : line.substr(5 + 5 * (i - 1), 5);
      v[i] = std::atoi(f.c_str());
    }
    u.log_line(core::strf(" %5d%5d%5d%5d%5d%5d%5d", v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    int* t[7] = {&bs.NXS, &bs.NYS, &bs.NC, &bs.NRX, &bs.NRY, &bs.BOXSHIFTX, &bs.BOXSHIFTY};
    for (int i = 0; i < 7; ++i)
      if (v[i] != 0) {
        *t[i] = v[i] == 99 ? 0 : v[i];
        if (i < 5) bs.RASTSET = true;
      }
    if (bs.NXS % 2 == 1 && bs.NYS % 2 == 1 && bs.NXS < 42 && bs.NYS < 42) return true;
    to_all(u, core::strf(" ***NXS and NYS MUST be ODD Integers < or = to %3d", MAXDIM));
  }
}

// The profile `box` evaluated with raster r (INTEG, centroid on): mask, sums,
// rejected pixels and ASPOT. A failure is ASPOT(1) = -9999.
struct Evaluation {
  std::vector<int> mask;
  BoxSums bs;
  Sums6 pq{};
  PixList rej;
  bool ok = false;
};

void evaluate(KernelEnv& env, const int* box, const geometry::Raster& r, float bgsig, Evaluation& e,
              Aspot& a) {
  e.mask.assign(static_cast<std::size_t>(r.npix()), 0);
  SETMASK(env.u, e.mask.data(), r);
  e.bs = BOXSUMS(e.mask.data(), r);
  Sums6 ms;
  std::copy(e.bs.v.begin(), e.bs.v.end(), ms.begin());
  float work = bgsig;
  e.rej.clear();
  INTEG(env, box, r, e.mask.data(), ms, 1, true, work, e.rej, e.pq, 1, a);
  e.ok = a[1] != -9999.0f;
}

// The evaluation with BGSIG doubled while it fails (its messages), fatal
// above 100. `bgsig` keeps the value that worked.
void evaluate_doubling(core::Program& p, KernelEnv& env, const int* box, const geometry::Raster& r,
                       float& bgsig, Evaluation& e, Aspot& a) {
  auto& u = p.units;
  for (;;) {
    evaluate(env, box, r, bgsig, e, a);
    if (e.ok) return;
    for (const std::string& t :
         {core::strf(" With the current BGSIG factor of%6.1f there are fewer than %4d background",
                     bgsig, env.set.reject.NBGMIN),
          std::string(" pixels remaining for this profile after rejecting outliers."),
          core::strf(" Increasing BGSIG to %6.1f to allow determination of average spot profile",
                     2 * bgsig),
          std::string(" and optimisation of measurement box"),
          std::string(" BGSIG will be reset to its original value for integration.")})
      to_all(u, t);
    bgsig *= 2.0f;
    if (bgsig > 100.0f) {
      u.msg(" ***** FATAL ERROR *****");
      u.msgf(" Value of %8.1f for BGSIG is unreasonbable.", bgsig);
      core::STOPRUN(p);
      return;
    }
  }
}

// E1: the box enlarged so that the background can reach PROFILE RATIO times
// the peak; the optimisation continues on the next call.
void enlarge(core::Program& p, ChkrasState& cs, float npk, float nbg) {
  auto& u = p.units;
  auto& bs = p.block<geometry::IntegrationSettings>().raster;
  const float ratio = p.block<geometry::IntegrationSettings>().profile.RATIO;
  const int need = nint(ratio * npk - nbg);
  const int s = need / (2 * std::max(1, std::min(bs.NXS, bs.NYS)));
  cs.NEXPAND = s + 1;
  int nx = bs.NXS + 2 * s + 2, ny = bs.NYS + 2 * s + 2;
  int stepsx = cs.NEXPAND, stepsy = cs.NEXPAND;
  bool reach = true;
  while (nx * ny >= MAXBOX + 1 && cs.NEXPAND > 0) {
    nx -= 2;
    ny -= 2;
    --cs.NEXPAND;
    --stepsx;
    --stepsy;
    reach = false;
  }
  while (nx >= MAXDIM + 1) {  // a step too many along X goes to Y where it fits
    nx -= 2;
    --stepsx;
    if (ny < MAXDIM && (nx) * (ny + 2) <= MAXBOX) {
      ny += 2;
      ++stepsy;
    }
  }
  while (ny >= MAXDIM + 1) {
    ny -= 2;
    --stepsy;
    if (nx < MAXDIM && (nx + 2) * ny <= MAXBOX) {
      nx += 2;
      ++stepsx;
    }
  }
  bs.NXS = nx;
  bs.NYS = ny;
  bs.NC += stepsx;
  bs.NRX += stepsx;
  bs.NRY += stepsy;
  cs.pending = true;
  if (u.debug(DEBUG_CHKR)) {
    u.msgf("%6d Extra background points required, box expanded by%4d pixels in X and Y", need, 2 * cs.NEXPAND);
    u.msgf(" New raster parameters%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY);
  }
  if (!reach)
    for (const std::string& t :
         {std::string(" *** WARNING ***"),
          core::strf(" Cannot achieve a ratio of %5.1f in the number of background to peak", ratio),
          core::strf(" pixels because the maximum boxsize (%5d) is too small.", MAXBOX),
          std::string(
              " If you need this ratio, recompile the program after increasing PARAMETER MAXBOX"),
          std::string(" with a global edit")})
      u.msg(t);
}

// The box grown back step by step within the enlarged one, each step taken
// while enough of its new pixels are accepted as background.
void grow(core::Program& p, KernelEnv& env, ChkrasState& cs, float bgsig) {
  auto& u = p.units;
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& bs = set.raster;
  const float ratio = set.profile.RATIO;
  cs.pending = false;
  const int nxmax = bs.NXS, nymax = bs.NYS;
  bs.NXS -= 2 * cs.NEXPAND;
  bs.NYS -= 2 * cs.NEXPAND;
  bs.NC -= cs.NEXPAND;
  bs.NRX -= cs.NEXPAND;
  bs.NRY -= cs.NEXPAND;
  const std::vector<int> full(cs.IBOX.begin(), cs.IBOX.begin() + nxmax * nymax);
  std::vector<int> sub(static_cast<std::size_t>(MAXBOX));
  Evaluation e;
  Aspot a;
  // the trial box out of the full profile; false when the evaluation fails
  auto trial = [&](float& accepted) {
    SUBBOX(full.data(), nxmax, nymax, bs.NXS, bs.NYS, sub.data());
    evaluate(env, sub.data(), bs.box(), bgsig, e, a);
    accepted = e.ok ? e.pq[5] : 0.0f;
    return e.ok;
  };
  // one trial step: the accepted share of the 2 * `side` new pixels and the
  // background/peak ratio; false when the direction stops
  auto step = [&](char dir, bool too_big, int side, float& nbg, float& frac, float& bp) {
    if (too_big || !trial(nbg)) return false;
    const float npk = e.bs.npeak();
    frac = (nbg - static_cast<float>(cs.NBGOLD)) / static_cast<float>(2 * side);
    bp = npk > 0 ? nbg / npk : 0.0f;
    const bool go = frac >= cs.FRACREJ;
    if (u.debug(DEBUG_CHKR))
      u.msgf(" Changing %c, raster%4d%4d%4d%4d%4d R%c,B%c%6.2f%6.2f NBGOLD%5d rejected%4d STOP%c: %c", dir, bs.NXS,
             bs.NYS, bs.NC, bs.NRX, bs.NRY, dir, dir, frac, bp, cs.NBGOLD, nint(a[15]), dir, go ? 'F' : 'T');
    return go;
  };
  for (;;) {
    bool stopx = false, stopy = false;
    float rx = 0, ry = 0, bx = 0, by = 0, nbgx = 0, nbgy = 0;
    // a: one step in X
    bs.NXS += 2;
    bs.NC += 1;
    bs.NRX += 1;
    stopx = !step('X', bs.NXS > nxmax, bs.NYS, nbgx, rx, bx);
    bs.NXS -= 2;
    bs.NRX -= 1;
    // b: one step in Y (NC still one up)
    bs.NYS += 2;
    bs.NRY += 1;
    stopy = !step('Y', bs.NYS > nymax, bs.NXS, nbgy, ry, by);
    auto undo_y = [&] {
      bs.NYS -= 2;
      bs.NRY -= 1;
    };
    // c: both directions stopped
    if (stopx && stopy) {
      undo_y();
      bs.NC -= 1;
      if (cs.FRACREJ > 0.1f + 1e-6f) {
        cs.FRACREJ = std::max(0.1f, cs.FRACREJ - 0.1f);
        if (u.debug(DEBUG_CHKR))
          u.msgf(" Decrease FRACREJ to%6.2f raster%4d%4d%4d%4d%4d", cs.FRACREJ, bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY);
        continue;
      }
      break;
    }
    // d: the better direction
    if (rx > ry && !stopx) {
      undo_y();
      bs.NXS += 2;
      bs.NRX += 1;
      cs.NBGOLD = nint(nbgx);
      if (bx <= ratio) continue;
      break;
    }
    if (!stopy && by <= ratio) {
      cs.NBGOLD = nint(nbgy);
      continue;
    }
    if (!stopy) break;  // the Y step reached the ratio: keep it
    // Y stopped, X did not, but RX <= RY: the corner step is not kept
    undo_y();
    bs.NC -= 1;
    break;
  }
  // 3: the final raster
  SUBBOX(full.data(), nxmax, nymax, bs.NXS, bs.NYS, sub.data());
  std::copy(sub.begin(), sub.begin() + bs.NXS * bs.NYS, cs.IBOX.begin());
  bs.MAXR = bs.NXS * bs.NYS;
  if (u.debug(DEBUG_CHKR))
    u.msgf(" Final raster parameters%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY);
}

}  // namespace

// The box question in the display's text window. True when the user gave
// a new raster (the profile is summed again with it); false when the box
// stays (declined, an empty line, or no answer).
bool raster_window_dialogue(core::Program& p) {
  auto& u = p.units;
  auto& disp = p.display();
  auto& dialogs = p.block<core::Dialogs>();
  auto& bs = p.block<geometry::IntegrationSettings>().raster;
  disp.VQZCIO(0, 75, 15, 200, 200);
  auto close = [&](bool changed) {
    disp.VQZCIO(1, 0, 0, 0, 0);
    return changed;
  };
  std::string line;
  if (!disp.read_answer(dialogs, "Do you want to change the measurement box parameters (N):", line)) return close(false);
  {
    core::Tokens t;
    t.LINE = line;
    core::LINETOK(t.LINE, t, static_cast<int>(t.LINE.size()));
    if (t.NTOK < 1 || t.upper(1).front() != 'Y') return close(false);
  }
  for (;;) {
    disp.VQZTXT(core::strf("Current parameters are:%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY), 0);
    if (!disp.read_answer(dialogs, "Give new parameters:", line)) return close(false);
    if (line.find_first_not_of(" \t") == std::string::npos) return close(false);
    core::Tokens t;
    t.LINE = line;
    core::LINETOK(t.LINE, t, static_cast<int>(t.LINE.size()));
    if (t.NTOK != 5) continue;
    if (!core::KEYNUM(u, 2, 1, t)) continue;  // KEYNUM has said what is wrong
    // (a typed value beyond any box size is held where it still converts to
    // an int, and one that is not a number becomes 0: the checks below then
    // refuse it)
    int v[5];
    for (int i = 0; i < 5; ++i) {
      const float x = t.VALUE[static_cast<std::size_t>(i + 1)];
      v[i] = std::isnan(x) ? 0 : nint(std::clamp(x, -1.0e6f, 1.0e6f));
    }
    const char* error = nullptr;
    if (v[0] % 2 == 0 || v[1] % 2 == 0 || v[0] > MAXDIM || v[1] > MAXDIM) error = "";
    else if (v[2] < 1) error = "NC (third value) must be > 0";
    else if (std::min({v[0], v[1], v[2], v[3], v[4]}) <= 0) error = "All values must be > zero";
    if (error != nullptr) {
      const std::string text =
          *error ? std::string(error)
                 : core::strf("NXS, NYS (first two values) must be ODD and less than%3d", MAXDIM);
      u.msg(" " + text);
      disp.VQZTXT(text, 0);
      continue;
    }
    bs.NXS = v[0];
    bs.NYS = v[1];
    bs.NC = v[2];
    bs.NRX = v[3];
    bs.NRY = v[4];
    bs.RASTSET = true;
    u.msgf(" New measurement box%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY);
    return close(true);
  }
}

void CHKRAS(core::Program& p, int& request, int& maxr, bool change_allowed, int pass) {
  auto& u = p.units;
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& bs = set.raster;
  auto& cs = p.block<ChkrasState>();
  KernelEnv env(u, set);
  program_env(env, p);
  // the central box is optimised unless PROFILE NOOPTIMISE ATALL (NOOPTIMISE
  // alone leaves it to the standard profiles)
  const bool central = set.profile.OPTIMISE || set.profile.OPTCENTRAL;
  const bool optimise = central && change_allowed && pass == 1;
  float bgsig = set.background.BGSIG;
  // an optimisation under way: the box grows back within the enlarged one
  const bool grown = cs.pending && optimise;
  if (grown) grow(p, env, cs, bgsig);
  const geometry::Raster r = bs.box();
  const int n = r.npix();
  // step 2: a box too large to show
  if (n > MAXBOX || n <= 0) {
    ++p.block<IntegrationState>().warnings;
    to_all(u, " Measurement box dimensions too large to display average spot profile");
    to_all(u, core::strf(" NXS*NYS Must be less than or equal to %5d", MAXBOX));
    if (!u.ONLINE) {
      // a batch run has no one to ask: stop with the advice
      to_all(u, " The measurement box cannot be changed in a batch run: give a smaller box with the RASTER keyword");
      core::STOPRUN(p);
    }
    if (raster_dialogue(p)) return;  // the request stays set: sum again with the new box
    request = 0;
    return;
  }
  if (static_cast<int>(cs.IBOX.size()) < std::max(n, MAXBOX)) cs.IBOX.resize(static_cast<std::size_t>(MAXBOX), 0);
  int* box = cs.IBOX.data();
  // step 1 (DEBUG CHKR with DUMP SPOT): the summed profile as it came
  const bool dump = u.debug(DEBUG_CHKR) && set.dump.DUMPPIXELS;
  if (dump) {
    u.msgf(" In CHKRAS, summed counts for average spot profile box size%4d%4d", r.NX, r.NY);
    int mx = 0;
    BOXDUMP(u, box, r.NX, r.NY, 1, mx);
  }
  // step 3
  auto scale_of = [&](int& maxod, int& minod) {
    maxod = 0;
    minod = 100000000;
    for (int k = 0; k < n; ++k) {
      maxod = std::max(maxod, box[k]);
      minod = std::min(minod, box[k]);
    }
    return maxod != minod ? 255.0f / static_cast<float>(maxod - minod) : 0.0f;
  };
  int maxod = 0, minod = 0;
  const float scale = scale_of(maxod, minod);
  if (u.debug(DEBUG_CHKR)) u.msgf(" In CHKRAS, MINOD = %8d MAXOD = %8d SCALE = %10.5f", minod, maxod, scale);
  if (!grown) {
    to_all(u, " Average spot profile for central region.");
    to_all(u, " Rejected background pixels flagged by \"*\", true background by \"-\"");
  }
  // step 4: the evaluation, BGSIG doubled while it fails
  Evaluation e;
  Aspot& a = cs.a;
  if (grown) {
    // 3: the grown box, evaluated once at the run's BGSIG; a failure ends the run
    evaluate(env, box, r, bgsig, e, a);
    if (!e.ok) {
      for (const std::string& t :
           {core::strf(" With the current BGSIG factor of%6.1f there are fewer than %4d background", bgsig,
                       env.set.reject.NBGMIN),
            std::string(" pixels remaining for this profile after rejecting outliers."),
            std::string(" Increasing BGSIG to ")})
        to_all(u, t);
      core::STOPRUN(p);
      return;
    }
    if (u.debug(DEBUG_CHKR)) {
      u.msgf(" Number of %6d background points used Number rejected%6d", nint(e.pq[5]), nint(a[15]));
      if (dump) {
        int mx = 0;
        BOXDUMP(u, box, r.NX, r.NY, 1, mx);
      }
    }
  } else {
    evaluate_doubling(p, env, box, r, bgsig, e, a);
  }
  if (!e.ok) return;  // stopped
  geometry::Raster fin = r;
  bool optimised = false;
  if (grown) {
    optimised = true;
  } else if (!optimise) {
    // step 5, 6
    const int npk = nint(e.bs.npeak());
    const int nbg = nint(e.bs.nbg()) - nint(a[15]);
    const float I = a[1], B = a[2];
    const int sigma = nint(std::sqrt(std::max(0.0f, env.GAIN * (I + B + (nbg > 0 ? B * npk / nbg : 0.0f)))));
    u.msgf(" No backgnd points%5d Number peak pixels%5d Number background rejected%5d", nbg, npk, nint(a[15]));
    u.msgf(" Intensity%10.0f BACKGROUND%10.0f sigma%8d  I/sig%8.1f", I, B, sigma,
           sigma > 0 ? I / static_cast<float>(sigma) : 0.0f);
  } else {
    // step 7: the least rims from the peak's edges, then the best peak region
    int mx = 1, my = 1, mc = 1;
    PEAKEDGE(env, box, 0.0f, r.NX / 2, r.NY / 2, 0, mx, my, mc);
    mx = std::min(mx, r.NX / 2 - 2);
    my = std::min(my, r.NY / 2 - 2);
    mc = std::min(mc, nint(std::sqrt(static_cast<float>(r.NX * r.NX + r.NY * r.NY)) / 2.0f) - 3);
    Sums6 pq;
    PixList none;
    BESTMASK(env, box, fin, 1, 0, pq, none, bgsig, 0.0f, mx, my, mc, set.profile.TOLMIN);
    bs.NC = fin.NC;
    bs.NRX = fin.NRX;
    bs.NRY = fin.NRY;
    optimised = true;
    evaluate_doubling(p, env, box, fin, bgsig, e, a);
    if (!e.ok) return;
    if (!set.profile.FIXBOX) {
      cs.NBGOLD = nint(e.pq[5]);
      const float npk = e.bs.npeak();
      const float ratio = npk > 0 ? e.pq[5] / npk : 0.0f;
      if (u.debug(DEBUG_CHKR))
        u.msgf(" Background/peak ratio actual, min%6.2f%6.2f%6d%6d%6d", ratio, set.profile.RATIO, nint(e.pq[5]),
               nint(npk), nint(a[15]));
      if (ratio < set.profile.RATIO) {
        cs.FRACREJ = set.profile.STOPFRAC;
        enlarge(p, cs, npk, e.pq[5]);
        return;  // the request stays set: sum the profile again over the larger box
      }
    }
  }
  // F1: the profile scaled to 0..255, the centroid offsets
  std::vector<int> scaled(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    scaled[static_cast<std::size_t>(k)] = static_cast<int>(0.5f + static_cast<float>(box[k] - minod) * scale);
  // F2: the optimised raster and the separation it implies
  if (optimised) {
    const int npk = nint(e.bs.npeak()), nbg = nint(e.bs.nbg()) - nint(a[15]);
    for (const std::string& t :
         {core::strf(" Final optimised raster parameters:%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC,
                     bs.NRX, bs.NRY),
          core::strf(
              " This gives%5d pixels in the peak and%5d in background after rejecting outliers.",
              npk, nbg),
          std::string(" Note that the number of background pixels rejected on any individual spot"),
          std::string(" may be much smaller than the number rejected here.")}) {
      u.msg(t);
      if (u.ONLINE) u.term_line(t);
      u.brief_line(t);
    }
    const float pixel = p.block<geometry::ScanPar>().PIXEL;
    cs.peak_mm_x = static_cast<float>(bs.NXS - 2 * bs.NRX) * pixel;
    cs.peak_mm_y = static_cast<float>(bs.NYS - 2 * bs.NRY) * pixel;
    if (bs.SEPSET == 0) {
      const auto& d = p.block<geometry::DetPar>();
      const int px = nint(cs.peak_mm_x * 100.0f), py = nint(cs.peak_mm_y * 100.0f);
      bs.SEPARATION[0] = nint(std::fabs(static_cast<float>(px) * d.COSOM + static_cast<float>(py) * d.SINOM));
      bs.SEPARATION[1] = nint(std::fabs(static_cast<float>(py) * d.COSOM + static_cast<float>(px) * d.SINOM));
      u.msgf(" Separation parameters updated to %6.2fmm in X and%6.2fmm in Y", px / 100.0, py / 100.0);
    }
  }
  // the centroid offsets with the box shifts, in 0.01 mm
  {
    const float fact = p.block<geometry::ScanPar>().FACT;
    const float per = fact > 0.0f ? fact : 1.0f;
    a[4] = (static_cast<float>(bs.BOXSHIFTX) + a[4]) / per;
    a[5] = (static_cast<float>(bs.BOXSHIFTY) + a[5]) / per;
  }
  // F3
  to_all(u, core::strf(" C. of G. SHIFTS =%7.2f%7.2f mm  Background residual=%6.1f (peak scaled to 255)",
                       a[4] * 0.01f, a[5] * 0.01f, a[3] * scale));
  const geometry::Raster fr = bs.box();
  PRPROF(p, scaled.data(), fr.NX, fr.NY, e.mask.data(), &e.rej, 1, 255.0f);
  // F4
  if (optimised)
    for (const char* t : {" If the peak region is too large, supply two values on the PROFILE TOLERANCE keyword.",
                          " The first value is used for the centre of the image, and the second for the",
                          " outermost profiles. See the helpfile for details."}) {
      u.msg(t);
      if (u.ONLINE) u.term_line(t);
    }
  // F5: questions only online with change allowed; a batch run never asks
  if (u.ONLINE) {
    BELL(u);
    if (central) {
      if (change_allowed) maxr = bs.NXS * bs.NYS;
    } else if (change_allowed && p.run.DISPACTIVE) {
      if (raster_window_dialogue(p)) return;  // the request stays set
      maxr = bs.NXS * bs.NYS;
    } else if (change_allowed) {
      to_all(u, " Do you want to change the measurement box ?(y/n)");
      std::string reply;
      const bool yes =
          u.in && std::getline(*u.in, reply) && !reply.empty() && core::YESNO(reply[0]);
      if (yes && raster_dialogue(p)) return;  // the request stays set
      maxr = bs.NXS * bs.NYS;
    }
  }
  // D: the weighting profile
  request = 0;
  float total = 0.0f;
  for (int k = 0; k < n; ++k) {
    if (e.mask[static_cast<std::size_t>(k)] < 0) {
      box[k] = 0;
      continue;
    }
    box[k] = nint(static_cast<float>(box[k]) - a[11]);
    if (e.mask[static_cast<std::size_t>(k)] > 0) total += static_cast<float>(box[k]);
  }
  cs.total = total;
  if (dump) {
    u.msg(" Background subtracted, background zeroed average spot profile for weighting");
    int mx = 0;
    BOXDUMP(u, box, r.NX, r.NY, 1, mx);
  }
}

}  // namespace rav::integrate
