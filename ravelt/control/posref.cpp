#include "posref.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "image_loop.hpp"
#include "keyword_input.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/filmpos.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/rdist.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotsize.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/chkras.hpp"
#include "ravelt/integrate/gensort.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {

using geometry::RefinementSpots;

geometry::RdistArgs rdist_args(const PositionalState& st, bool centre, bool last, bool weight,
                               float reject) {
  geometry::RdistArgs a;
  a.CENTRE = centre;
  a.LASTCYC = last;
  a.RESLIMW = st.LIMW;
  a.RESLIM0 = st.LIMRMS2;
  a.RESLIM1 = st.LIMRMS1;
  a.WEIGHT = weight;
  a.REJECT = reject;
  return a;
}

// The refinement of the detector from the refinement spots: RDIST, or in
// film mode (a precession photograph) FIDREF (its film model and beam
// position).
void refine_detector(core::Program& p, const geometry::RdistArgs& a) {
  if (p.block<geometry::FilmCon>().FILMMODE)
    geometry::FIDREF(p);
  else
    geometry::RDIST(p, a);
}

// The final-residual test: weighted against RESIDW, else rms against RESID.
bool residual_too_large(const PositionalState& st, const RefinementSpots& s, bool strict) {
  if (st.weighted) return strict ? s.WRMS >= st.RESIDW : s.WRMS > st.RESIDW;
  return strict ? s.RMS >= st.RESID : s.RMS > st.RESID;
}

void final_residual_message(core::Units& u, const PositionalState& st, const RefinementSpots& s) {
  if (st.weighted)
    u.msg(core::strf(
        " The FINAL weighted residual of%6.1f is greater than the maximum allowed (%4.1f)",
        double(s.WRMS), double(st.RESIDW)));
  else
    u.msg(core::strf(
        " The FINAL refined residual of%6.1f is greater than the maximum allowed (%4.1f)",
        double(s.RMS), double(st.RESID)));
  u.msg(" (Defined by RESID keyword on REFINEMENT card)");
  u.msg(" Going on to next image");
}

// Too few central spots: the advice (after the display, or in batch), then
// the image is abandoned. The end-of-run warning is set when the spots were
// looked for afresh.
void too_few_spots_advice(core::Program& p, int nref, bool reused) {
  core::Units& u = p.units;
  if (reused) {
    u.msg(" If there were only just over " + std::to_string(nref) +
          " reflections in the list, try increasing LIMIT or");
    u.msg(" decreasing NSIG on the REFINEMENT keyword");
  } else {
    p.warn.on[4] = true;
    u.msg(" The failure to find at least " + std::to_string(nref) +
          " spots almost certainly means that there is an");
    u.msg(" error in either the camera constants or the predicted pattern");
    u.msg(" for this image");
    u.msg(" You are strongly advised to use the graphical display option to see what ");
    u.msg(" is wrong");
  }
  u.msg(" *****  ABANDONING PROCESSING, going on to next pack *****");
}

// A question at the terminal that also goes to the brief output.
void ask_line(core::Units& u, const std::string& text) {
  u.term_line(text);
  u.brief_line(text);
}

}  // namespace

void start_positional_run(core::Program& p) {
  auto& st = p.block<PositionalState>();
  const auto& ref = p.block<geometry::RefinementSettings>();
  const auto& d = p.block<core::RunDerived>();
  const auto& sc = p.block<geometry::ScanPar>();
  st = PositionalState{};
  auto& io = st.centrs;
  io.NSIGMA = ref.NSIGREF;
  io.LIMIT = ref.LIMITR > 0 ? ref.LIMITR : 4500;
  io.SEPAR = 2.0f;
  io.PARTLS = ref.INCLPARTIALS;
  io.OVRLDS = ref.INCLOVERLOADS;
  io.NREF = std::max(1, ref.NREF);
  io.USEBOX = ref.USEBOX;
  io.ADDPART = p.run.ADDPART;
  io.PTMIN = ref.PTMIN;
  io.MATCH = ref.AUTO;
  // the central square grows at most to the detector's half-size
  io.XMAX = 0.5f * static_cast<float>(std::max(sc.NREC, sc.IYLEN)) * sc.PIXEL * 100.0f;
  st.ISDR = ref.ISDR;
  st.IMIN = ref.IMIN;
  st.IMININC = ref.IMININC;
  if (d.RESID > 0.0f) st.RESID = d.RESID;
  if (d.RESIDW > 0.0f) st.RESIDW = d.RESIDW;
  st.weighted = ref.REFWEIGHT && ref.USEBOX;
  if (!ref.USEBOX) {
    p.units.msg(" The peak/background mask will not be used in determining centroids and the");
    p.units.msg(" refinement will not be weighted");
    if (ref.REFWEIGHT) st.RESID = 100.0f;
  }
}

bool fullfrac_check(core::Program& p, int image) {
  auto& io = p.block<PositionalState>().centrs;
  if (io.PARTLS) return false;
  const auto& R = p.block<geometry::RefList>();
  const int W = p.block<geometry::GenPar>().NWMAX;
  int full = 0, part = 0;
  for (int n = 1; n <= R.NREF; ++n) {
    const int ir = R.IR[static_cast<std::size_t>(n)];
    if (ir == 0)
      ++full;
    else if (ir > W)
      ++part;
  }
  const float limit = p.block<geometry::RefinementSettings>().FULLFRAC;
  if (full + part == 0 || static_cast<float>(full) >= limit * static_cast<float>(full + part)) return false;
  core::Units& u = p.units;
  for (int i = 0; i < 3; ++i) u.msg(" ***** WARNING *****");
  u.msgf(" Because the fraction of fully recorded reflections is less than%5.2f, partials", double(limit));
  u.msg(" will be included in the positional refinement.");
  u.msg(" This fraction can be reset with keywords REFINE FULLFRAC eg:");
  u.msg(" \"REFINE FULLFRAC 0.5\" will change it to 0.5");
  io.PARTLS = true;
  // for the end-of-run report: partials were included (from this image on)
  auto& w = p.warn;
  if (!w.on[22]) {
    w.on[22] = true;
    w.ctx.partial_image = image;
    w.ctx.partial_frac = io.PTMIN;
    w.ctx.partials_in_refinement = true;
  }
  return true;
}

namespace {

// What a stage of the refinement ends with: the image goes on, is
// abandoned, or is refined again from its central cycles; the display asked
// for the automatic matching (the image is matched and refined again), or
// the run is abandoned.
enum class Stage { ok, abandoned, again, match, abort_run };

// The image in the window display (X window display only), asked for at a
// terminal after a failed refinement. The display's answer: 99 abandons the
// run, 1 and 3 ask for the automatic matching; -1 when there is no window
// display to show it.
int inspect_image(core::Program& p, int ipack) {
  if (p.block<KeywordInput>().GRAPHDEV != 7) return -1;
  int code = 0, request = 1, first_pack = 0;
  bool first_image = ipack == 1, first_of_pass = false;
  core::DSPSTART(p, code, first_image, request, first_pack, first_of_pass);
  if (code == 99) note_display_abort(p);
  return code;
}

// At a terminal, after a final residual above its limit: more cycles, the
// image in the display and then more cycles, or carry on with all residual
// limits at 100.0 for the rest of the run.
Stage residual_dialogue(core::Program& p, PositionalState& st, int ipack) {
  core::Units& u = p.units;
  ask_line(u, st.weighted ? " Final weighted residual too large" : " Final  residual too large");
  ask_line(u, core::strf(" (Maximum %4.1f defined by subkeyword RESID of REFINEMENT keyword)",
                         double(st.weighted ? st.RESIDW : st.RESID)));
  ask_line(u, " Do you want to do more cycles of refinement (Y/N) ?");
  if (core::ASKYN(u)) return Stage::again;
  ask_line(u, " Do you want to inspect the image (Y/N) ? ");
  if (core::ASKYN(u)) return inspect_image(p, ipack) == 99 ? Stage::abort_run : Stage::again;
  ask_line(u, " You may either abandon this image or carry on");
  ask_line(u, " Do you want to carry on (Y/N) ? ");
  if (!core::ASKYN(u)) return Stage::abandoned;
  st.RESID = st.RESIDW = 100.0f;
  st.LIMRMS0 = st.LIMRMS2 = st.LIMRMS1 = 100.0f;
  ask_line(u, " ** WARNING, All RMS residual limits set to 100.0 to continue");
  ask_line(u, " **They will not be RESET**");
  return Stage::ok;
}

// The first character of a typed answer, upper-cased (blank for none).
char first_letter(const std::string& line) {
  const auto at = line.find_first_not_of(" \t");
  return at == std::string::npos ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line[at])));
}

// With the display active, after a final residual above its limit: in its
// text window the user may set a new maximum residual (the image goes on)
// or abandon the run. A display that gives no answer abandons the run.
Stage residual_window_dialogue(core::Program& p, PositionalState& st, const RefinementSpots& s) {
  auto& disp = p.display();
  auto& dialogs = p.block<core::Dialogs>();
  disp.VQZCIO(0, 75, 9, 200, 200);
  const float value = st.weighted ? s.WRMS : s.RMS;
  const float limit = st.weighted ? st.RESIDW : st.RESID;
  disp.VQZTXT(core::strf(st.weighted ? "Final weighted residual (%4.1f) is too large."
                                     : "Final residual (%4.1f) is too large.",
                         double(value)),
              0);
  disp.VQZTXT(core::strf("(Maximum is%5.1f set by subkeyword RESID of keyword REFINEMENT)", double(limit)), 0);
  disp.VQZTXT("You can either reset the maximum value and continue or abort processing.", 0);
  std::string line;
  for (;;) {
    if (!disp.read_answer(dialogs, "Do you want reset the maximum residual (Y):", line)) break;
    const char c = first_letter(line);
    if (c == 'Y' || c == ' ') {
      st.RESIDW = 100.0f;
      for (;;) {
        if (!disp.read_answer(dialogs, core::strf("New maximum residual (%6.1f) :", double(st.RESIDW)), line))
          break;
        if (line.find_first_not_of(" \t") == std::string::npos) break;  // the value stays
        core::Tokens t;
        core::LINETOK(line, t, static_cast<int>(line.size()));
        if (t.NTOK >= 1 && t.ITYP[1] == core::TOK_NUMBER && t.VALUE[1] > 0.0f) {
          st.RESIDW = t.VALUE[1];
          break;
        }
        disp.VQZTXT("Error in input, please repeat.", 0);
      }
      // the rms limits (0.01 mm) follow the new maximum
      st.RESID = st.LIMRMS0 = st.LIMRMS2 = st.LIMRMS1 = st.RESIDW;
      disp.VQZCIO(1, 0, 0, 0, 0);
      return Stage::ok;
    }
    if (!disp.read_answer(dialogs, "Do you want abandon processing (Y):", line)) break;
    if (first_letter(line) == 'Y') break;
  }
  disp.VQZCIO(1, 0, 0, 0, 0);
  p.units.msg(" Run abandoned: the final residual of the positional refinement is too large");
  return Stage::abort_run;
}

// A final residual above its limit: in batch the message and the image is
// abandoned; with the display active its text window asks, at a terminal
// the questions.
Stage residual_failed(core::Program& p, PositionalState& st, const RefinementSpots& s, int ipack) {
  core::Units& u = p.units;
  if (u.ONLINE && p.run.DISPACTIVE) return residual_window_dialogue(p, st, s);
  if (u.ONLINE) return residual_dialogue(p, st, ipack);
  final_residual_message(u, st, s);
  return Stage::abandoned;
}

// The central-region cycles, with the once-only repeat when the initial
// residual is too large.
// After the central spots of an image were collected: partials that had
// to be included are remembered for the end-of-run warnings, and they also
// go into the standard profiles from then on (unless PROFILE says how):
// the rocking widths the prediction uses may grow after the first image
// (refined beam parameters), leaving later images with few fulls.
void partials_in_refinement(core::Program& p, int image, bool before,
                            const integrate::CentrsIO& io) {
  if (!io.PARTLS) return;
  auto& w = p.warn;
  auto& prof = p.block<geometry::IntegrationSettings>().profile;
  if (!before && !w.on[22]) {
    w.on[22] = true;
    w.ctx.partial_image = image;
    w.ctx.partial_frac = io.PTMIN;
    w.ctx.partials_in_refinement = true;
  }
  if (io.ADDPART || prof.PROFPARTIALS || prof.PROFFULLS) return;
  const auto& ref = p.block<geometry::RefinementSettings>();
  core::Units& u = p.units;
  constexpr const char* kSame = "This is equivalent to including keywords: PROFILE PARTIALS";
  constexpr const char* kFulls =
      "If you do NOT want to include partials in forming profiles, use keywords:  PROFILE FULLS";
  if (ref.INCLPARTIALS)
    core::WARNING_BLOCK(u,
                        {"Because you have requested inclusion of partials in refinement "
                         "(REFINEMENT INCLUDE PARTIALS)",
                         "partials will be used in forming the standard profiles.", kSame, kFulls});
  else
    core::WARNING_BLOCK(
        u, {"Because there are very few fully recorded reflections in the central region",
            "of the image, partials will be used in forming the standard", "profiles.", kSame,
            kFulls});
  prof.PROFPARTIALS = true;
  w.on[23] = true;
  w.ctx.profile_partials = true;
  w.ctx.partial_image = image;
  w.ctx.partial_frac = io.PTMIN;
}

Stage central_stage(core::Program& p, const integrate::SpotContext& ctx, PositionalState& st,
                    int ipack, int image, int& status) {
  core::Units& u = p.units;
  const auto& ref = p.block<geometry::RefinementSettings>();
  auto& s = p.block<RefinementSpots>();
  auto& io = st.centrs;
  const bool summed = ctx.summed;
  bool repeated = false;
  for (;;) {
    RefinementSpots saved;
    const int nref0 = io.NREF;
    for (int cycle = 1; cycle <= std::max(1, ref.CYCLES); ++cycle) {
      u.msgf(" Refinement cycle%3d", cycle);
      bool reused = false;
      int nrs = 0;
      if (cycle == 1 || residual_too_large(st, s, false)) {
        const bool before = io.PARTLS;
        nrs = integrate::CENTRS(p, ctx, io);
        partials_in_refinement(p, image, before, io);
        saved = s;
      } else {
        reused = true;
        s = saved;
        if (io.USEBOX) {
          u.msgf(" Repeating refinement using the same list of%3d reflections", s.NRS);
        } else {
          u.msgf(" Repeating refinement using the same list of%3d Reflections and using", s.NRS);
          u.msg(" the peak/background mask");
        }
        int stat = 0;
        integrate::NEXT(p, ctx, true, io.IXSHIFT, io.IYSHIFT, false, stat, false, summed, true,
                        st.ISDR);
        nrs = s.NRS;
        if (nrs < io.NREF) {
          // a new list, asking for half as many spots again
          io.NREF += io.NREF / 2;
          nrs = integrate::CENTRS(p, ctx, io);
          io.NREF = nref0;
          saved = s;
        }
      }
      st.nspots = nrs;
      if (nrs < io.NREF) {
        const std::string only = core::strf(" Only%6d Refinement SPOTS found", nrs);
        u.msg(only);
        u.brief_line(only);
        status = 5;
        if (u.ONLINE) {
          // at a terminal: abandon the image, or look at it in the display,
          // which may ask for the automatic matching or abandon the run
          ask_line(u, " You may either abandon this image or inspect the image");
          ask_line(u, " Do you want to inspect the image (Y/N) ? ");
          if (!core::ASKYN(u)) return Stage::abandoned;
          const int code = inspect_image(p, ipack);
          if (code == 99) return Stage::abort_run;
          if (code == 1 || code == 3) return Stage::match;
        }
        too_few_spots_advice(p, io.NREF, reused);
        return Stage::abandoned;
      }
      refine_detector(p, rdist_args(st, true, cycle == ref.CYCLES, st.weighted, ref.REFREJECT));
    }
    if (residual_too_large(st, s, true)) {
      const Stage d = residual_failed(p, st, s, ipack);
      if (d == Stage::abandoned) status = 6;
      if (d != Stage::ok) return d;
    }
    const bool initial_big = st.weighted ? s.WRMS0 > st.LIMW : s.RMS0 > st.LIMRMS0;
    if (repeated || !initial_big) return Stage::ok;
    repeated = true;
    u.msgf(" Repeat refinement because INITIAL RESIDUAL is greater than %5.1f",
           double(st.weighted ? st.LIMW : st.LIMRMS0));
  }
}

// After a refinement over the whole image: whether an initial or final
// residual above its limit asks for one more (with its message).
bool whole_image_repeat(core::Units& u, const PositionalState& st, const RefinementSpots& s) {
  const bool again = st.weighted ? (s.WRMS0 > st.LIMW || s.WRMS > st.LIMW)
                                 : (s.RMS0 > st.LIMRMS2 || s.RMS > st.LIMRMS1);
  if (!again) return false;
  if (st.weighted)
    u.msgf(" Repeat refinement because initial or final residual is greater than %5.1f", double(st.LIMW));
  else
    u.msgf(" Repeat refinement because initial residual is greater than %5.1f or final residual greater than %5.1f",
           double(st.LIMRMS2), double(st.LIMRMS1));
  return true;
}

// With NOREFINE the central region is not refined in cycles: its spots are
// collected once, then measured again and refined as over the whole image,
// once more when a residual is above its limit. Too few spots selected
// abandon the image.
Stage norefine_stage(core::Program& p, const integrate::SpotContext& ctx, PositionalState& st,
                     int& status) {
  core::Units& u = p.units;
  const auto& ref = p.block<geometry::RefinementSettings>();
  auto& s = p.block<RefinementSpots>();
  auto& io = st.centrs;
  integrate::CENTRS(p, ctx, io);
  for (int pass = 1; pass <= 2; ++pass) {
    int stat = 0;
    integrate::NEXT(p, ctx, true, io.IXSHIFT, io.IYSHIFT, false, stat, false, ctx.summed, true,
                    st.ISDR);
    if (stat < 0 || s.NRS == 0) {
      u.msg(" *****  ABANDONING PROCESSING, going on to next pack *****");
      status = 5;
      return Stage::abandoned;
    }
    u.msg(" Refinement using reflections over entire image");
    u.brief_line(" Refinement using reflections over entire image");
    refine_detector(p, rdist_args(st, false, true, st.weighted, ref.REFREJECT));
    if (!whole_image_repeat(u, st, s)) break;
  }
  return Stage::ok;
}

// Refinement with spots over the whole image.
void whole_image_stage(core::Program& p, const integrate::SpotContext& ctx, PositionalState& st) {
  core::Units& u = p.units;
  const auto& ref = p.block<geometry::RefinementSettings>();
  auto& s = p.block<RefinementSpots>();
  auto& io = st.centrs;
  geometry::THINSPOT(s);
  int mode = io.PARTLS ? 3 : 0, nout = 0;
  integrate::GENSORT(p, mode, 1, io.LIMIT, ref.VLIMIT, nout, false, io.PTMIN, true);
  if (mode == 999 || p.block<geometry::SortList>().NMEAS == 0) {
    u.msg(" No spots found outside central region of image");
    u.msg(" (defined by REFINEMENT LIMIT keyword) no additional refinement will be performed");
    if (p.run.DISPACTIVE)
      p.display().VQZTXT(core::strf("Rms residual%6.2fmm, weighted residual%6.1f", s.RMS * 0.01, double(s.WRMS)), 0);
    return;
  }
  u.msg(" Refinement using reflections over entire image");
  u.brief_line(" Refinement using reflections over entire image");
  integrate::SEEKRS(p, ctx, st.IMIN, st.IMININC, io.IXSHIFT, io.IYSHIFT, io.OVRLDS, ctx.summed);
  refine_detector(p, rdist_args(st, false, true, st.weighted, ref.REFREJECT));
  if (!whole_image_repeat(u, st, s)) return;
  int stat = 0;
  integrate::NEXT(p, ctx, true, io.IXSHIFT, io.IYSHIFT, false, stat, false, ctx.summed, true,
                  st.ISDR);
  if (s.NRS > 0) refine_detector(p, rdist_args(st, false, true, st.weighted, ref.REFREJECT));
}

}  // namespace

bool check_central_profile(core::Program& p, bool first) {
  core::Units& u = p.units;
  auto& st = p.block<PositionalState>();
  auto& s = p.block<RefinementSpots>();
  auto& set = p.block<geometry::IntegrationSettings>();
  const RefinementSpots kept = s;
  const bool summed = p.block<images::ImageState>().set.SUMPART;
  int request = 1, maxr = set.raster.MAXR, nsummed = 0;
  // a box changed by CHKRAS is summed again; the enlargement and the growth
  // back take two calls, a box given online a few more
  for (int call = 0; request != 0 && call < 20; ++call) {
    if (u.ONLINE) u.term_line(" Accumulating spots for SPOT PROFILE");
    const integrate::SpotContext ctx = integrate::spot_context(p, summed);
    integrate::CentrsIO io = st.centrs;  // the refinement's criteria stay as they are
    io.DOPROFILE = io.NREF > 0;
    s = kept;
    const int n = integrate::CENTRS(p, ctx, io);
    if (n == 0 || io.NPROF == 0) break;
    ++nsummed;
    integrate::CHKRAS(p, request, maxr, first, first ? 1 : 0);
  }
  s = kept;
  if (maxr > 0 && first && u.ONLINE) set.raster.MAXR = maxr;
  return nsummed > 0;
}

RefineOutcome refine_image_position(core::Program& p, int ipack, int image, bool skip_central) {
  auto& st = p.block<PositionalState>();
  const auto& ref = p.block<geometry::RefinementSettings>();
  auto& s = p.block<RefinementSpots>();
  RefineOutcome out;
  st.refined = false;
  const integrate::SpotContext ctx =
      integrate::spot_context(p, p.block<images::ImageState>().set.SUMPART);
  p.units.brief_line(" Refining detector parameters using spots from centre of image");
  if (p.run.DISPACTIVE) p.display().VQZBOX(0, "Refining detector parameters");
  auto give_up = [&](Stage why, int status) {
    out.abandoned = why == Stage::abandoned;
    out.abort_run = why == Stage::abort_run;
    out.match_requested = why == Stage::match;
    if (out.abandoned) out.status = status;
    out.nspots = st.nspots;
    out.resid = st.weighted ? s.WRMS : s.RMS;
    return out;
  };
  for (;;) {  // repeated when the user at a terminal asks for more cycles
    Stage c = skip_central   ? Stage::ok
              : ref.NOREFINE ? norefine_stage(p, ctx, st, out.status)
                             : central_stage(p, ctx, st, ipack, image, out.status);
    skip_central = false;  // a repeat asked for at a terminal runs the cycles
    if (c == Stage::again) continue;
    if (c != Stage::ok) return give_up(c, out.status);
    // the measurement box on the average profile of the central spots (not
    // with NOREFINE): on the run's first image it may be optimised, later
    // images print it
    if (!ref.NOREFINE) {
      const bool first = !st.box_checked;
      if ((first || p.block<KeywordInput>().AVGPROFPRINT) && check_central_profile(p, first) && first) {
        st.box_checked = true;
        out.box_optimised = true;
      }
      // (a precession photograph's film model is refined from the central
      // spots alone)
      if (!p.block<geometry::FilmCon>().FILMMODE)
        whole_image_stage(p, out.box_optimised ? integrate::spot_context(p, ctx.summed) : ctx, st);
    }
    const auto& d = p.block<geometry::DetPar>();
    if (ipack >= 1 && ipack <= 30) {
      st.XCENKEPT[static_cast<std::size_t>(ipack)] = d.XCEN;
      st.YCENKEPT[static_cast<std::size_t>(ipack)] = d.YCEN;
    }
    st.rms = s.RMS;
    st.wrms = s.WRMS;
    st.nspots = s.NRS;
    if (residual_too_large(st, s, false)) {
      const Stage f = residual_failed(p, st, s, ipack);
      if (f == Stage::again) continue;
      if (f != Stage::ok) return give_up(f, 8);
    }
    st.refined = true;
    if (p.units.debug(core::DEBUG_MAIN)) {
      const auto& rb = p.block<geometry::IntegrationSettings>().raster;
      p.units.msgf(" At end of refinement, MAXR from RMAXR %6d", rb.MAXR);
      p.units.msgf(" IRAS%4d%4d%4d%4d%4d", rb.NXS, rb.NYS, rb.NC, rb.NRX, rb.NRY);
    }
    return out;
  }
}

}  // namespace rav::control
