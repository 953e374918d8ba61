// The run set-up after RUN or GO (first half, and the start of the second).
#include "run_setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "autoindex_batch.hpp"
#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/autoindex/autoindex_request.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/cell.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/mtz_helpers.hpp"
#include "ravelt/integrate/output_files.hpp"

namespace rav::control {

namespace {

constexpr double kDtor = 0.017453292519943295;

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void cell_inconsistent(core::Program& p, bool from_matrix) {
  core::Units& u = p.units;
  const auto& in = p.block<geometry::CrystalInput>();
  const auto& c = p.block<geometry::Crystal>().CELL;
  std::string name = in.sym.SPGNAME;
  const std::string cell =
      core::strf("%10.3f%10.3f%10.3f%10.3f%10.3f%10.3f", c[0], c[1], c[2], c[3], c[4], c[5]);
  const std::string head =
      core::strf(" Space group number%4d (", p.block<geometry::Crystal>().NSPGRP) + name + ")";
  u.log_line("");
  u.log_line("");
  u.log_line(" *** ERROR ***");
  u.log_line(head + " is inconsistent with supplied cell parameters");
  u.log_line(" Cell:" + cell);
  if (!from_matrix) {
    if (u.ONLINE) {
      u.term_line("");
      u.term_line("");
      u.term_line(" *** ERROR ***");
      u.term_line(head + " is inconsistent with supplied cell parameters");
      u.term_line(" Cell:" + cell);
    }
    return;
  }
  auto other = [&](void (core::Units::*out)(std::string_view)) {
    (u.*out)("");
    (u.*out)("");
    (u.*out)(" *** ERROR ***");
    (u.*out)(head + " is inconsistent with cell parameters derived from orientation matrix.");
    (u.*out)(" (Cell:" + cell + ")");
    (u.*out)(" Provide consistent cell parameters with a CELL keyword");
  };
  if (u.ONLINE) other(&core::Units::term_line);
  if (u.BRIEFOUT) other(&core::Units::brief_line);
}

// The steps done for every run; a result when the set-up does not go on
// (the next keyword line, or back to the caller to show an image).
std::optional<KeyResult> display_entry(KeywordCall& c) {
  core::Units& u = c.units();
  core::RunState& r = c.run();
  // step 1
  if (c.frame().COMREAD) end_command_file(c.prog);
  // step 2
  auto& out = c.prog.block<integrate::OutputFiles>();
  if (trim(out.TITLE).empty()) out.TITLE = ".";
  // step 3
  const auto& a = c.prog.block<autoindex::AutoindexRequest>();
  if (a.AUTOINDEX && r.NSER == 0 && a.NAUTO == 0 && !a.REFINE) {
    u.msg(" ***** FATAL ERROR *****");
    u.msg(" An AUTOINDEX keyword has been given without a PROCESS keyword,");
    u.msg(" and no IMAGES have been specified.");
    core::STOPRUN(c.prog);
  }
  // step 4: the batch autoindexing runs once the run is set up (it needs the
  // run's detector geometry); an image display at a terminal is set up here.
  // The display's own set-ups (prediction 1, integration 2, cell refinement
  // 4) come while its image request still stands: they need the whole
  // set-up (resolution limits, output files), not the image's again, which
  // left the prediction without a resolution limit and the run without its
  // generate file.
  const int mode = c.args.CALLMODE;
  const bool display_set_up = mode == 1 || mode == 2 || mode == 4;
  // a strategy run typed at the display's own prompt: the display is up
  // already and comes back at END; an image display set up here would show
  // the image again before the strategy had run
  if (mode == 10) r.DISPREQ = false;
  if (r.DISPREQ && !display_set_up && !batch_autoindex_requested(c.prog)) {
    if (u.ONLINE && !c.prog.block<KeywordInput>().NODISPLAY) return image_display_setup(c);
    u.msg(" ** An image can only be displayed when the program runs at a terminal (IMAGE)");
    r.DISPREQ = false;
    if (u.ONLINE && r.NSER == 0) return KeyResult::next_line;
  }
  return std::nullopt;
}

}  // namespace

bool autoindex_only(core::Program& p) {
  const auto& a = p.block<autoindex::AutoindexRequest>();
  return p.run.NSER == 0 && p.run.DISPREQ && a.NAUTO > 0 && batch_autoindex_requested(p);
}

void no_ident_block(core::Units& u) {
  u.msg("");
  u.msg(" ****** ERROR ******");
  u.msg(" No IDENT or TEMPLATE keywords have been given.");
  u.msg(" (used as a template to form image file names.)");
  u.msg("");
  u.msg("");
}

int max_partial_width(float deg, float osc, bool& wide) {
  int w = 10;
  if (osc != 0.0f) w = nint(deg / osc);
  wide = w > 10;
  return std::clamp(w, 2, 100);
}

void output_names(core::Program& p, ControlArgs& a, int first) {
  core::Units& u = p.units;
  auto& out = p.block<integrate::OutputFiles>();
  std::string& hklout = p.run.HKLOUT;
  const auto& img = p.block<images::ImageState>();
  // step 18.1: the MTZ name
  if (!out.HKLOUTSET && hklout == "HKLOUT") {
    const char* env = std::getenv("HKLOUT");
    if (env != nullptr && *env != '\0') {
      hklout = env;
    } else {
      // three digits, all of them for an image number of 1000 or more
      const std::string digits = core::strf("%03d", first);
      const std::string ident = trim(img.set.IDENT);
      if (!ident.empty()) hklout = ident + "_" + digits + ".mtz";
      u.msg(" ***** INFORMATION *****");
      u.msg(" No MTZ filename given, so filename has been set to: " + hklout);
    }
  }
  // step 18.2: the generate file
  if (trim(out.GENFILE).empty()) {
    u.msg("");
    u.msg("");
    u.msg(" ****** INFORMATION *****");
    u.msg(" No GENFILE keyword has been given.");
    u.msg(" It will be set to the MTZ filename with an extension \".gen\"");
    const auto dot = extension_dot(hklout);
    out.GENFILE = (dot == std::string::npos ? hklout : hklout.substr(0, dot)) + ".gen";
    a.NEWGENFILE = true;
  }
}

KeyResult RUNSETUP(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  ControlArgs& a = c.args;
  if (const auto done = display_entry(c)) return *done;

  auto& img = p.block<images::ImageState>();
  auto& keys = img.keys;
  auto& sc = p.block<images::ScannerSettings>();
  auto& in = p.block<KeywordInput>();
  auto& cin = p.block<geometry::CrystalInput>();
  auto& integ = p.block<geometry::IntegrationSettings>();
  auto& pl = p.block<ProcessList>();
  auto& orient = p.block<geometry::Orient>();
  auto& derived = p.block<core::RunDerived>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  geometry::Crystal& x = p.block<geometry::Crystal>();
  bool& sumpart = img.set.SUMPART;
  const bool strategy = r.STRATEGY || r.TESTGEN;
  const bool named = img.set.IDENTSET || img.set.TEMPLFLAG;
  const int first_pack = r.NPACK >= 1 ? a.IFIRSTPACK >= 1 ? a.IFIRSTPACK : 1 : 1;
  // the rotation axis along the fast direction, from OMEGA
  const float w = sc.OMEGA;
  const bool axisalongy = std::fabs(w) < 1.0f || std::fabs(w - 180.0f) < 1.0f;
  auto offsets_from_axis = [&] {
    if (spot.XOFFSET_GIVEN || spot.YOFFSET_GIVEN) return;
    spot.YOFFSW = axisalongy;
    spot.XOFFSW = !axisalongy;
  };

  if (!strategy) {
    // step 2
    if (!named) {
      no_ident_block(u);
      r.SETUPERR = true;
    }
    // step 3: an IMAGE keyword names the image the display's own set-ups
    // (prediction, cell refinement) start from, as the message says; a
    // batch autoindexing of listed images needs no image list either
    if (r.NSER == 0 && in.IMAGECOUNT == 0 && !autoindex_only(p)) {
      u.msg(" ****** No PROCESS (SERIAL) or IMAGE keyword has been given *****");
      r.SETUPERR = true;
    }
    // step 4
    if (a.CALLMODE == 4) {
      r.NSER = 1;
      r.NRUN = 1;
      c.frame().REPLAYPOS = r.NRLINE;
    }
    // step 5
    if (!integ.raster.RASTSET) {
      u.msg("");
      u.msg(" ****** INFORMATION ******");
      u.msg(" No RASTER keyword has been given.");
      u.msg(" (Gives the starting parameters for the measurement box).");
      u.msg(" Suitable parameters will be determined automatically.");
      u.msg("");
      offsets_from_axis();
    }
    // step 6
    auto& posthoc = p.block<geometry::PostrefSettings>().POSTHOC;
    if (posthoc) {
      sumpart = false;
      if (!r.POSTREF) posthoc = false;
    }
    if (orient.SYNCHROTRON) {
      if (!in.DISPSET && !in.STATIONSET) {
        u.msg(" DISPERSION card must be present with \"SYNCH\" card");
        r.SETUPERR = true;
      }
    }
  }
  // step 7
  if (in.POLMODE == 1) {
    const double t = std::asin(keys.WAVELENGTH / 6.854);
    const double cc = std::cos(2.0 * t);
    keys.POLARISATION = (cc - 1.0) / (cc + 1.0);
  }
  // step 8
  if (!cin.SYMMSET) {
    u.msg("");
    u.msg(" ****** ERROR *****");
    u.msg(" No SYMMETRY keyword  has been given.");
    u.msg(" (Gives space group name or number.)");
    u.msg("");
    if (strategy) {
      if (u.ONLINE) return KeyResult::next_line;
      plain_stop(u);
    }
    r.SETUPERR = true;
  }
  // step 9
  if (integ.raster.SEPSET == 0) {
    u.msg("");
    u.msg(" ****** INFORMATION *****");
    if (a.CALLMODE == 1) {
      u.msg(" No SEPARATION keyword has been given, no spots will be flagged as overlapping.");
      u.msg(
          " Suitable separation parameters will be determined automatically prior to integration.");
    } else {
      u.msg(" No SEPARATION keyword has been given.");
      u.msg(" (Gives minimum spot separation before spots are flagged as overlapping.");
      u.msg(" Suitable parameters will be determined automatically.");
      u.msg("");
    }
  }
  // step 10
  const auto& ai = p.block<autoindex::AutoindexRequest>();
  if (ai.AUTOINDEX && !ai.FIXCELL) {
    u.msg("");
    for (int i = 0; i < 3; ++i) u.msg(" ****** INFORMATION *****");
    if (cin.CELLKEEP) {
      u.msg(" Because the KEEP subkeyword has been given on the CELL keyword,");
      u.msg(" the input cell will override that determined from autoindexing.");
    } else {
      u.msg(" The cell derived from autoindexing will override that given on the CELL keyword.");
      u.msg(" To force the program to use the input cell, add the keyword KEEP. eg:");
      u.msg(" CELL KEEP 74.2 74.2 35.1 90 90 90");
    }
    u.msg("");
    u.msg("");
  }
  // step 11
  if (pl.BEAMSOURCE != 2) {
    u.msg("");
    u.msg(" ****** ERROR *****");
    u.msg(" No BEAM keyword (specifying coordinates of direct beam position) has been given.");
    u.msg("");
    r.SETUPERR = true;
  }
  // step 12: reset missetting angles folded into the orientation
  if (cin.MISSETRESET) {
    geometry::Mat3 rot{}, t{};
    geometry::ROTMAT3(orient.PHIX, orient.PHIY, orient.PHIZ, rot);
    if (!x.AMATSET && x.UMATSET) {
      geometry::MATMUL3(t, rot, x.UMAT);
      x.UMAT = t;
    }
    if (x.AMATSET) {
      geometry::MATMUL3(t, rot, x.AMAT);
      x.AMAT = t;
    }
    orient.PHIX = orient.PHIY = orient.PHIZ = 0.0f;
  }
  // step 13
  if (x.CELLSET != 0) {
    int err = 0;
    geometry::CHKCELL(x.ISYS, x.CELL, err);
    if (err != 0 && x.NSPGRP >= 1) {
      cell_inconsistent(p, false);
      r.SETUPERR = true;
    }
  }
  // step 14: the strategy's orientation and speed-up, and the MTZ file of
  // its predicted reflections
  if (r.STRATEGY) {
    auto& st = p.block<geometry::StrategyRequest>();
    p.block<geometry::RotPar>().WAVELENGTH = static_cast<float>(keys.WAVELENGTH);
    if (r.ISTRUN == 0) {
      if (x.AMATSET || (x.UMATSET && x.CELLSET != 0))
        geometry::ORISET(p, x.AMATSET ? 1 : 0, x.UMATSET ? 1 : 0, x.CELLSET,
                         x.CELLSET != 0 ? 0 : 1);
      const float v = geometry::CELLVOL(x.CELL);
      if (!st.SPEEDUPSET) {
        const int nsymp = cin.sym.NSYMP;
        if (v > 0.0f && nsymp >= 1) st.VOLFAC = nsymp * v / st.VOLUME;
        st.VOLFAC = std::max(1.0f, static_cast<float>(nint(st.VOLFAC)));
        u.msg(core::strf(" Default speedup set to%9.1f", static_cast<double>(st.VOLFAC)));
        if (a.CALLMODE == 10)
          c.prog.display().VQZTXT(
              core::strf("SPEEDUP factor set to%8.1f", static_cast<double>(st.VOLFAC)), 1);
      }
      derived.CELLSCAL = static_cast<float>(std::pow(st.VOLFAC, 0.333333));
    } else {
      if (u.debug(core::DEBUG_CONTROL)) {
        const auto& sv = r.SAVECELL;
        u.msg(core::strf(" Savecell%8.2f%8.2f%8.2f%8.2f%8.2f%8.2f", sv[0], sv[1], sv[2], sv[3],
                         sv[4], sv[5]));
        const auto& cc = x.CELL;
        u.msg(core::strf(" Cell%8.2f%8.2f%8.2f%8.2f%8.2f%8.2f", cc[0], cc[1], cc[2], cc[3], cc[4],
                         cc[5]));
        u.msg(" Redetermine AMAT using original cell");
      }
      x.CELL = r.SAVECELL;
      if (!x.AMATSET && x.CELLSET != 0 && x.UMATSET)
        geometry::ORISET(p, 0, 1, x.CELLSET, x.CELLSET != 0 ? 0 : 1);
      if (u.debug(core::DEBUG_CONTROL))
        for (int i = 0; i < 3; ++i)  // row i of the matrix (stored column by column)
          u.msg(core::strf(" %12.6f%12.6f%12.6f", x.AMAT[static_cast<size_t>(i)],
                           x.AMAT[static_cast<size_t>(i + 3)], x.AMAT[static_cast<size_t>(i + 6)]));
      x.AMATSET = true;
      x.UMATSET = false;
    }
    if (st.PREDMTZ) {
      st.PREDMTZ = false;
      if (r.NSTRUN == 0) r.NSTRUN = 1;
      integrate::MTZPRED(p, p.block<integrate::OutputFiles>().TITLE, p.run.HKLOUT, cin.sym);
    }
  }
  // step 15: the largest partial width in images
  auto& gen = p.block<geometry::GenPar>();
  gen.MAXWIDTH =
      max_partial_width(in.MAXWIDTHDEG, static_cast<float>(keys.OSCANGLE), derived.WIDEPARTIALS);
  in.PAD = 100;
  // step 16
  if (!r.ADDPART && !r.POSTREF) sumpart = false;
  // step 17
  if (a.CALLMODE != 1 && a.CALLMODE != 10) {
    r.SAVED_SUMPART = sumpart;
    r.SAVED_ADDPART = r.ADDPART;
    r.SAVED_POSTREF = r.POSTREF;
  }
  if (a.CALLMODE != 1) {
    // step 18
    if (!strategy) output_names(p, a, pl.IMGFIRST[1]);
    // step 19
    derived.NPK = r.NPACK - first_pack + 1;
    if (!pl.NBLOCKSET) r.NBLOCK = core::BLKSIZE(derived.NPK);
    if (derived.NPK == 1) {
      r.ADDPART = sumpart = r.POSTREF = false;
      u.msg("");
      msg_and_brief(u, " ***** Because only one pack is to be processed, no post refinement or");
      msg_and_brief(u, " addition of partials will be carried out *****");
    }
    // step 20
    if (integ.raster.CLOSE && r.ADDPART) {
      r.ADDPART = false;
      u.msg("");
      u.msg("");
      u.msg(" ***** INFORMATION *****");
      u.msg(" Because the SEPARATION CLOSE option is being used ADDPART has been turned off.");
    }
    // step 21: the first image header of the run
    const bool modes = a.CALLMODE >= 1 && a.CALLMODE <= 9;
    // (of the first autoindex image when there is no image list)
    if (!modes && named && sc.READHEADER && !strategy && (r.NPACK >= 1 || autoindex_only(p))) {
      if (img.pel.SCANNER == "DIP2") img.pel.NBYTE = 2 * img.pel.IYLEN;
      int n = r.NPACK >= 1 ? pl.IMAGENUM[static_cast<size_t>(first_pack)]
                           : p.block<autoindex::AutoindexRequest>().AUTOIMG[0];
      int mode = 2;
      bool packed = img.set.PACKED, force = true;
      std::string name;
      images::OPENODS(img, u, n, 1, mode, packed, name, force, 0);
      if (n >= 0) {
        derived.HEADERREAD = true;
        r.SCANNER_KNOWN = true;
        // a header value out of range is refused as its keyword would be
        if (!images::take_header_values(keys, img.hdr, img.pel, u, images::HeaderVariant::run,
                                        first_pack, r.NPACK, img.IMAGENAME))
          r.SETUPERR = true;
        for (int k = first_pack; k <= r.NPACK; ++k) {
          const auto s = static_cast<size_t>(k);
          if (s < keys.PACKPHISTART.size() && (keys.HEADERVALUES || keys.TAILVALUES) &&
              !(keys.STARTSET && keys.ANGLESET)) {
            pl.PACKPHI1[s] = static_cast<float>(keys.PACKPHISTART[s]);
            pl.PACKPHI2[s] = static_cast<float>(keys.PACKPHIEND[s]);
          }
        }
      }
    }
  }
  // step 23
  if (orient.SYNCHROTRON && keys.WAVESET == 0 && !in.WAVESET2) {
    if (keys.TAILVALUES && !strategy) {
      u.msg("");
      u.msg(" Wavelength will be taken from image tailer");
    } else {
      u.msg(" WAVELENGTH card must be present with \"SYNCH\" card");
      r.SETUPERR = true;
    }
  }
  // step 24
  if (!keys.DISTSET) {
    if (keys.TAILVALUES && !strategy) {
      u.msg("");
      u.msg(" Distance will be taken from image tailer");
    } else {
      u.msg(" ****** No DISTANCE keyword has been given *****");
      r.SETUPERR = true;
    }
  }
  // step 25: the four-module detector's layout
  if (img.pel.SCANNER == "TORV" && std::fabs(keys.PIXEL - 0.1632) < 1e-9) {
    for (auto& m : sc.MODTABLE) {
      m.modules = 2;
      m.start[0] = 577;
    }
  }
  // step 26: the orientation
  p.block<geometry::RotPar>().WAVELENGTH = static_cast<float>(keys.WAVELENGTH);
  if (x.AMATSET || (x.UMATSET && x.CELLSET != 0)) {
    geometry::ORISET(p, x.AMATSET ? 1 : 0, x.UMATSET ? 1 : 0, x.CELLSET, x.CELLSET != 0 ? 0 : 1);
    if (!cin.CELLKEEP) x.CELLSET = 0;
    int err = 0;
    geometry::CHKCELL(x.ISYS, x.CELL, err);
    if (err != 0 && x.NSPGRP >= 1) {
      cell_inconsistent(p, true);
      r.SETUPERR = true;
    }
    // step 27
    geometry::LATCON(u, x.ISYS, x.CELL);
    geometry::LATCON(u, x.ISYS, x.RCELL);
  }
  // step 28: synchrotron defaults for a wavelength neither Cu nor Mo
  const double wl = keys.WAVELENGTH;
  if (std::fabs(wl - 1.5418) > 0.0019 && std::fabs(wl - 0.7107) > 0.0002) {
    if (!derived.SYNCWARNED) {
      derived.SYNCWARNED = true;
      u.msg(" **** WARNING ****");
      u.msg(
          core::strf(" Because input wavelength (%7.4f) is not CuKa (1.5418) or Mo (0.7107),", wl));
      u.msg(
          " source is assumed to be a synchrotron and synchrotron defaults for polarisation and "
          "beam divergence");
      u.msg(
          " will be used if these have not been defined explicitly (SYNCH POLAR and DIVH/DIVV "
          "keywords.");
      u.msg("");
    }
    orient.SYNCHROTRON = true;
    in.POLMODE = 2;
    if (!in.POLTYPESET && !keys.POLARSET) keys.POLARISATION = images::kSynchrotronPolarisation;
    if (!in.DISPSET) {
      orient.DISPERSION = 0.0015f;
      in.DISPSET = true;
    }
    if (!in.DIVHSET) {
      in.DIVHDEG = 0.1f;
      in.DIVHSET = true;
    }
    if (!in.DIVVSET) {
      in.DIVVDEG = 0.02f;
      in.DIVVSET = true;
    }
    orient.DIVH = static_cast<float>(in.DIVHDEG * kDtor / 2.0);
    orient.DIVV = static_cast<float>(in.DIVVDEG * kDtor / 2.0);
  }

  // 5.151 begins: the set-up error is acted on once
  if (r.SETUPERR) {
    if (a.CALLMODE >= 1 && a.CALLMODE <= 9) {
      a.CALLMODE = 99;
      return KeyResult::return_to_caller;
    }
    if (u.ONLINE) {
      if (c.frame().COMREAD) end_command_file(p);
      r.SETUPERR = false;
      return KeyResult::next_line;
    }
    u.flush();
    throw core::ProgramStop{
        core::EXIT_FAILURE_STOP};  // the reasons were written as they were found
  }
  // the second half
  detector_limits(p, a);
  // a batch autoindexing of listed images without an image list: the
  // autoindexing alone (after the echo's detector values), then more input
  if (autoindex_only(p) && !strategy) {
    scanner_run_defaults(c);
    if (!echo_values(c)) {
      if (!u.ONLINE) plain_stop(u);
      return KeyResult::next_line;
    }
    AUTOINDEX_BATCH(p);
    u.msg("");
    u.msg(" No PROCESS keyword has been given: the keyword input is read again");
    return KeyResult::next_line;
  }
  if (!strategy && !start_outputs(c)) return KeyResult::next_line;
  scanner_run_defaults(c);
  if ((r.MULTISEG && !a.FIRSTTIME && a.CALLMODE != 4) || a.CALLMODE == 1)
    return KeyResult::return_to_caller;
  // the parameter echo (its values; the printed echo is not in this build)
  if (!echo_values(c)) {
    // a pack without a beam: a set-up error (online the input is read again)
    if (!u.ONLINE) plain_stop(u);
    if (c.frame().COMREAD) end_command_file(p);
    return KeyResult::next_line;
  }
  if (r.DISPREQ && !strategy && batch_autoindex_requested(p)) AUTOINDEX_BATCH(p);
  if (!strategy) {
    postref_values(c);
    bool stop_echo = false;
    if (!profile_sections(c, stop_echo)) return KeyResult::next_line;
    if (!stop_echo) processing_banner(c);
  }
  end_of_setup(c);
  a.IFIRSTPACK = r.NPACK + 1;
  return KeyResult::return_to_caller;
}

}  // namespace rav::control
