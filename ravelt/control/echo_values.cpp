// The values the parameter echo completes (its printing is not in this build).
#include <algorithm>
#include <cmath>

#include "errors.hpp"
#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/integrate/settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {
constexpr double kDtor = 0.017453292519943295;
}

bool echo_values(KeywordCall& c) {
  Program& p = c.prog;
  Units& u = c.units();
  RunState& r = c.run();
  auto& img = p.block<images::ImageState>();
  auto& sc = p.block<images::ScannerSettings>();
  auto& in = p.block<KeywordInput>();
  auto& film = p.block<geometry::FilmCon>();
  auto& det = p.block<geometry::DetPar>();
  auto& scan = p.block<geometry::ScanPar>();
  auto& o = p.block<geometry::Orient>();
  auto& pl = p.block<ProcessList>();
  auto& d = p.block<RunDerived>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  auto& ref = p.block<geometry::RefinementSettings>();
  // step 3: the rotation of the film on the scanner
  film.OMEGAF = static_cast<float>(sc.OMEGA * kDtor);
  const double rot = film.CCOMEGA[0] * kDtor + film.OMEGAF;
  in.COSROT = static_cast<float>(std::cos(rot));
  in.SINROT = static_cast<float>(std::sin(rot));
  in.NOFIDUCIALS = true;
  const double wl = img.keys.WAVELENGTH;
  if (o.DSTMIN == 0.0f) {
    d.RESLOW = 1000.0f;
    o.DSTMIN = static_cast<float>(wl / 1000.0);
  } else {
    d.RESLOW = static_cast<float>(wl / o.DSTMIN);
  }
  // step 5: the beam positions of all packs
  const double t = std::tan(film.TWOTHETA * kDtor);
  const double ys = det.YSCALE;
  const double xtofd = film.XTOFD;
  const double co = std::cos(film.OMEGAF), so = std::sin(film.OMEGAF);
  const bool swing = film.TWOTHETA != 0.0f && !pl.SWUNG;
  const double xb = pl.XBEAM[1], yb = pl.YBEAM[1];
  if (!pl.SWUNG) {
    pl.XBEAMH = static_cast<float>(nint(100.0 * xb));
    pl.YBEAMH = static_cast<float>(nint(100.0 * yb * ys));
  } else {
    pl.XBEAMH = static_cast<float>(nint(100.0 * xb - co * xtofd * t));
    pl.YBEAMH = static_cast<float>(nint(100.0 * yb * ys - so * ys * xtofd * t));
  }
  const bool reversed = img.set.INVERTX != 0;
  const double length = img.pel.NREC * img.keys.PIXEL;  // mm
  for (int i = 1; i <= MAXPAX; ++i) {
    const auto k = static_cast<size_t>(i);
    double x = pl.XBEAM[k], y = ys * pl.YBEAM[k];
    if (swing) {
      x += 0.01 * co * xtofd * t;
      y += 0.01 * so * ys * xtofd * t;
    }
    if (reversed) x = length - pl.XBEAM[k] - (swing ? 0.01 * co * xtofd * t : 0.0);
    pl.XCENPACK[k][0] = static_cast<float>(x);
    pl.YCENPACK[k][0] = static_cast<float>(y);
  }
  if (reversed) {
    pl.XBEAMH = static_cast<float>(100.0 * length - pl.XBEAMH);
    // each value given is mirrored once, not again at a later echo
    if (scan.CENTRE[0] != 0.0f && !in.CENTREMIRRORED) {
      scan.CENTRE[0] = static_cast<float>(100.0 * length - scan.CENTRE[0]);
      in.CENTREMIRRORED = true;
    }
    if (scan.RCENTRE[0] != 0.0f && !in.RCENTREMIRRORED) {
      scan.RCENTRE[0] = static_cast<float>(100.0 * length - scan.RCENTRE[0]);
      in.RCENTREMIRRORED = true;
    }
    if (in.CCXSET && !in.CCXNEGATED) {
      film.CCX[0] = -film.CCX[0];
      in.CCXNEGATED = true;
    }
  }
  if (r.TESTGEN && !r.STRATEGY) return true;
  // step 8: every pack of the run needs a beam position
  bool missing = false;
  const float zero = reversed ? static_cast<float>(length) : 0.0f;
  const int first = c.args.IFIRSTPACK >= 1 ? c.args.IFIRSTPACK : 1;
  for (int i = first; i <= r.NPACK; ++i) {
    const auto k = static_cast<size_t>(i);
    if (pl.XCENPACK[k][0] == zero && pl.YCENPACK[k][0] == 0.0f) {
      const std::string text =
          strf(" *** NO BEAM Parameters supplied for pack%4d ***", pl.IMAGENUM[k]);
      if (u.ONLINE) u.term_line(text);
      u.log_line(text);
      missing = true;
    }
  }
  if (missing) return false;
  // step 9
  if (d.YSCALE0 == 0.0f) d.YSCALE0 = det.YSCALE;
  const double a = film.OMEGAF / kDtor;
  d.AXISALONGY = std::fabs(a) < 1.0 || std::fabs(a - 180.0) < 1.0;
  in.AXISALONGY = d.AXISALONGY;
  if (!spot.XOFFSET_GIVEN && !spot.YOFFSET_GIVEN) {
    spot.YOFFSW = d.AXISALONGY;
    spot.XOFFSW = !d.AXISALONGY;
  }
  if (p.block<geometry::GenPar>().PRECMODE) {
    if (u.ONLINE) std::fill(pl.PLOTSEL.begin(), pl.PLOTSEL.end(), 1);
    if (ref.LIMITR == 2500) ref.LIMITR = 4000;
  }
  if (ref.LIMIT == 0.0f) {
    ref.LIMIT = scan.XMAX * 0.005f;
    ref.LIMITR = static_cast<int>(100.0f * ref.LIMIT);
  }
  if (ref.USEBOX && !ref.NSIGSET) ref.NSIGREF = 20;
  return true;
}

}  // namespace rav::control

namespace rav::control {

void postref_values(KeywordCall& c) {
  Program& p = c.prog;
  Units& u = c.units();
  RunState& r = c.run();
  auto& d = p.block<RunDerived>();
  auto& det = p.block<geometry::DetPar>();
  const auto& sc = p.block<images::ScannerSettings>();
  // step 10: the fixed detector parameters
  static constexpr const char* kNames[] = {"XCEN", "YCEN", "OMEGA0", "YSCAL", "XTOFRA", "TILT",
                                           "TWIST", "ROFF", "TOFF", "RDTOFF", "RDROFF"};
  d.FIXLIST.clear();
  const int n = sc.SPIRAL ? 11 : 7;
  for (int i = 1; i <= n; ++i) {
    if (det.FIXPAR[static_cast<size_t>(i)] == 0) continue;
    if (!d.FIXLIST.empty()) d.FIXLIST += ",";
    d.FIXLIST += kNames[i - 1];
  }
  if (!r.POSTREF) return;
  // step 11
  auto& ps = p.block<geometry::PostrefSettings>();
  auto& pf = p.block<integrate::IntegrationSettings>().profile;
  auto& o = p.block<geometry::Orient>();
  const auto& lcon = p.crystal.LCON;
  const auto& keys = p.block<images::ImageState>().keys;
  if (!pf.PROFFIT) {
    pf.PROFFIT = true;
    u.msg("");
    u.msg(" Postrefinement option requires that profile fitting is used, so it has been turned on");
  }
  if (!ps.ADDWIDTHSINGLE && !r.MULTISEG) {
    if (lcon[1] != -1)
      r.NADD = 1;
    else
      ps.WIDTH = 10.0f;
  }
  if (r.NADD == 1) {
    if (!ps.FIXGIVEN && lcon[1] != -1)
      for (int i = 0; i < 6; ++i)
        if (lcon[static_cast<size_t>(i)] == -1) d.CELLFREE[static_cast<size_t>(i)] = true;
    for (int i = 0; i < 6; ++i)
      d.CELLFIX[static_cast<size_t>(i)] = !d.CELLFREE[static_cast<size_t>(i)];
  }
  for (int i = 0; i < 6; ++i) {
    if (ps.FIX[static_cast<size_t>(i)]) d.CELLFIX[static_cast<size_t>(i)] = true;
    if (ps.UNFIX[static_cast<size_t>(i)]) d.CELLFIX[static_cast<size_t>(i)] = false;
  }
  static constexpr const char* kCell[] = {"A", "B", "C", "ALPHA", "BETA", "GAMMA"};
  std::string text;
  for (int i = 0; i < 6; ++i) {
    if (lcon[static_cast<size_t>(i)] >= 0 || d.CELLFIX[static_cast<size_t>(i)]) continue;
    if (!text.empty()) text += ",";
    text += kCell[i];
  }
  d.CELLREFINE = !text.empty();
  text.resize(50, ' ');
  c.args.cellref = text;
  d.RESIDLIMIT = static_cast<float>(ps.MAXRESFAC * 2.0 * ((o.DIVH + o.DIVV) / 2.0 + o.ETA) / kDtor);
  if (r.NADD == 0) {
    r.NADD = d.CELLREFINE && keys.OSCANGLE != 0.0 ? nint(ps.WIDTH / keys.OSCANGLE) : 1;
    if (r.NADD >= geometry::NIMAX + 1) {
      msg_and_brief(u, " **** FATAL ERROR ****");
      msg_and_brief(u, strf(" You have asked for the post-refinement to be done over%3d", r.NADD));
      msg_and_brief(u, strf(" images but this exceeds the maximum allowed (%3d", geometry::NIMAX));
      msg_and_brief(u, " Either reduce WIDTH or change parameter NIMAX and recompile");
      plain_stop(u);
    }
  }
  if (r.MULTISEG && r.NADD >= geometry::NIMAX + 1) {
    u.msg(" **** FATAL ERROR ****");
    u.msg(strf(" You have asked for the post-refinement using a total of%3d", r.NADD));
    u.msg(strf(" images but this exceeds tha maximum allowed (%3d", geometry::NIMAX));
    u.msg(" Either reduce WIDTH or change parameter NIMAX and recompile");
    plain_stop(u);
  }
  // step 11.8: the divergences' start values for an independent refinement
  if (r.NADD < p.block<RunDerived>().NPK && ps.BEAMREF == 2 && o.DIVH + o.DIVV == 0.0f) {
    if (o.ETA > 0.0f) {
      d.DIVSTART = static_cast<float>(2.0 * o.ETA / kDtor);
      o.DIVH = o.DIVV = o.ETA;
      o.ETA = 0.0f;
    } else {
      d.DIVSTART = 0.1f;
      o.DIVH = o.DIVV = static_cast<float>(0.05 * kDtor);
    }
  }
}

}  // namespace rav::control
