// The run set-up's output files, checks, scanner and site defaults, size
// limits and end.
#include <cmath>
#include <string>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/limits.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {

constexpr double kDtor = 0.017453292519943295;

// A refused run: online the keyword input is read again, in batch the stop.
bool refuse(KeywordCall& c) {
  if (!c.units().ONLINE) plain_stop(c.units());
  return false;
}

}  // namespace

std::size_t extension_dot(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

std::string first_block_name(const std::string& name) {
  const auto dot = extension_dot(name);
  if (dot == std::string::npos) return name + "_001";
  return name.substr(0, dot) + "_001" + name.substr(dot);
}

bool try_open_summary_output(core::Program& p) {
  auto& sum = p.block<SummaryOutput>();
  // (a caller that set a summary stream of its own keeps it)
  if (sum.opened || p.units.summary != nullptr) return true;
  sum.out = core::output_name(sum.name);
  if (!p.units.open_summary_file(sum.out.writing)) {
    core::discard_output(sum.out);
    return false;
  }
  p.units.summary_name = sum.name;
  sum.opened = true;
  return true;
}

void open_summary_output(core::Program& p) {
  if (!try_open_summary_output(p))
    core::fatal_error(p, {"Cannot open the summary file (SUMMARY): " + p.block<SummaryOutput>().name});
}

bool start_outputs(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  ControlArgs& a = c.args;
  auto& d = p.block<core::RunDerived>();
  auto& out = p.block<integrate::OutputFiles>();
  auto& hooks = p.block<RunOutputs>();
  auto& pl = p.block<ProcessList>();
  // PRECESSION: the films' generate file is made beforehand and opened as
  // it stands (PSTART); each film records its reflections whole, so there
  // are no partials to add or post-refine
  const bool precession = p.block<geometry::GenPar>().PRECMODE;
  // a pack holds one to three films (A, B, C), each measured in turn
  if (precession && (pl.NFILM < 1 || pl.NFILM > 3)) {
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(core::strf(" PROCESS FILM%3d with PRECESSION: a pack holds 1 to 3 films (A, B, C).", pl.NFILM));
    u.msg(" No film has been processed.");
    return refuse(c);
  }
  if (precession) {
    if (r.POSTREF) u.msg(" Post-refinement needs rotation images: it is not done on precession photographs");
    r.POSTREF = r.ADDPART = r.MULTISEG = false;
    p.block<images::ImageState>().set.SUMPART = false;
  }
  const bool new_generate = a.NEWGENFILE || (pl.NPROCTOT >= 2 && !r.MULTISEG);
  auto start_generate = [&] {
    // steps 1 and 2
    if ((!a.FIRSTTIME || a.RPTFIRST) && a.GENOPEN && hooks.close_generate != nullptr)
      hooks.close_generate(p);
    if (a.RPTFIRST && p.block<integrate::MtzOutput>().open) integrate::complete_mtz_output(p);
    // step 3
    const int mode = a.RPTFIRST ? 2 : r.NRUN;
    if (hooks.start != nullptr)
      hooks.start(p, out.GENFILE, mode);
    else
      u.log_line(" ** The generate file " + out.GENFILE +
                 " is not written by this version of the program");
  };
  // the prepared generate file of precession photographs is the run's input:
  // read before any output is touched, so that a file that is not one (or
  // a missing film constants file) stops the run with the earlier outputs
  // as they were
  if (precession && new_generate) start_generate();
  open_summary_output(p);
  if (new_generate) {
    if (!precession) start_generate();
    // step 4
    auto mtz = [&] {
      if (out.MULTIPLE) r.HKLOUT = first_block_name(r.HKLOUT);
      if (hooks.mtzhead != nullptr)
        hooks.mtzhead(p);
      else
        u.log_line(" ** The MTZ file " + r.HKLOUT +
                   " is not written by this version of the program");
    };
    // a later run opens a new file for an HKLOUT given since the last run
    // that opened one, or when there is no file to write on into; an HKLOUT
    // naming the file the last run completed writes on into it (a new
    // header would throw its batches away)
    auto& mtzout = p.block<integrate::MtzOutput>();
    if (r.NRUN == 1) {
      if (!r.MULTISEG) mtz();
    } else if (!r.MULTISEG) {
      const bool nothing_to_continue = !mtzout.open && mtzout.completed.empty();
      if (out.HKLOUTNEW && !out.MULTIPLE && !mtzout.open && integrate::names_completed_file(mtzout, r.HKLOUT)) {
        u.log_line(" HKLOUT " + r.HKLOUT + " names the MTZ file of the last run: this run writes on into it");
      } else if (out.HKLOUTNEW || nothing_to_continue) {
        if (mtzout.open) integrate::complete_mtz_output(p);
        mtz();
      }
    }
    if (!r.MULTISEG) out.HKLOUTNEW = false;
    // step 5
    a.GENOPEN = true;
  }
  // a later run of the input writes on into the MTZ file the last run
  // completed (unless a new one was opened above)
  if (r.NRUN >= 2 && !r.MULTISEG) integrate::continue_mtz_output(p);
  // step 6: detector angles
  const auto& film = p.block<geometry::FilmCon>();
  const auto& det = p.block<geometry::DetPar>();
  if (film.XTOFD != 0.0f) d.XTOFDINV = 1.0f / (film.XTOFD * 5729.58f);
  const float unit = det.DISTUNIT > 0.0f ? det.DISTUNIT : 1.0f;
  d.TWISTRAD = det.TWIST / unit * d.XTOFDINV;
  d.TILTRAD = det.TILT / unit * d.XTOFDINV;
  // step 7: the summary file's title lines
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  u.sum_line("");
  u.sum_line(" Generate File TITLE:   " + trim(out.TITLE));
  u.sum_line(" Crystal Identifier:   " + trim(p.block<images::ImageState>().set.IDENT));
  // the image-list and profile-layout checks
  d.NIMGRUN = r.NPACK - (a.IFIRSTPACK >= 1 ? a.IFIRSTPACK : 1) + 1;
  if (d.NIMGRUN <= 0 && a.CALLMODE != 1) {
    u.log_line("");
    u.log_line("");
    u.log_line(" ******* NO images have been specified on PROCESS keyword *****");
    if (u.ONLINE) u.term_line(" ******* NO images have been specified on PROCESS keyword *****");
    return refuse(c);
  }
  auto& pf = p.block<geometry::IntegrationSettings>().profile;
  if (pf.PROFLAYOUT && (pf.HIGHRES || pf.LOWRES)) {
    u.msg("");
    msg_and_brief(u, " When specifying the number of profiles (using the PROFILE keyword)");
    msg_and_brief(u, " the keywords LOWRES, HIGHRES, and XLINE/YLINE are mutually exclusive");
    return refuse(c);
  }
  if (pf.PROFLINES && !pf.HIGHRES && !pf.LOWRES && !(pf.NXLINE != 0 && pf.NYLINE != 0)) {
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(
        " If profile boundaries are being supplied, they must be given for both X and Y "
        "directions");
    u.msg(" Keywords XLINE,YLINE");
    return refuse(c);
  }
  if (pf.PROFLAYOUT && pf.NXLINE == 2 && pf.NYLINE == 2) pf.VARIABLE = false;
  return true;
}

void scanner_run_defaults(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  auto& img = p.block<images::ImageState>();
  auto& sc = p.block<images::ScannerSettings>();
  auto& in = p.block<KeywordInput>();
  auto& integ = p.block<geometry::IntegrationSettings>();
  auto& det = p.block<geometry::DetPar>();
  auto& d = p.block<core::RunDerived>();
  auto& ref = p.block<geometry::RefinementSettings>();
  int& cutoff = integ.overload.CUTOFF;
  int& profcut = integ.profile.PROFCUTOFF;
  const bool cutset = integ.overload.OVERCUTSET;
  bool& profset = integ.profile.CUTOFFSET;
  // step 1
  if (in.YSCALE < -100.0f) in.YSCALE = 1.0f;
  if (in.XTOFRA < -100.0f) in.XTOFRA = 1.0f;
  det.YSCALE = in.YSCALE;
  det.XTOFRA = in.XTOFRA;
  // step 2
  if (sc.SPIRAL) {
    for (int k = 8; k <= 11; ++k)
      if (ref.FIXGIVEN[static_cast<size_t>(k)] == 0) det.FIXPAR[static_cast<size_t>(k)] = 0;
    if (!in.NODESSET) det.NODES = 1;
  }
  // step 3
  if (cutset && !profset && profcut > cutoff) {
    profcut = cutoff;
    profset = true;
  }
  // step 4
  const std::string& site = sc.SITEWORD;
  const std::string& scanner = img.pel.SCANNER;
  auto gain = [&](float g) {
    if (!sc.GAINSET) sc.GAIN = g;
  };
  auto size = [&](int n) {
    if (img.pel.NREC == 0) img.pel.NREC = n;
    if (img.pel.IYLEN == 0) img.pel.IYLEN = n;
  };
  auto cut = [&](int v) {
    if (!cutset) cutoff = v;
  };
  auto pcut = [&](int v) {
    if (!profset) profcut = v;
  };
  // The R-AXIS defaults (other sites) keep a Y scale given by DISTORTION
  // YSCALE or by two pixel sizes.  The scanners whose Y scale is fixed by
  // their make replace a DISTORTION YSCALE (only the refinement's starting
  // value); two pixel sizes describe the detector itself and are kept.
  auto yscale = [&](float v) {
    if (!in.YSCALESET && !in.YSCALEPIX) det.YSCALE = in.YSCALE = v;
  };
  auto yscale_fixed = [&](float v) {
    if (!in.YSCALEPIX) det.YSCALE = in.YSCALE = v;
  };
  auto sixteen_bit = [&] {
    if (!cutset) {
      cutoff = 31999;
    } else if (cutoff >= 32000) {
      u.msg(" ******* WARNING *******");
      u.msg(core::strf(
          " Cutoff value of%10d is not appropriate for this type of scanner. Should be 31999 "
          "*******",
          cutoff));
    }
    if (!profset) {
      profcut = 31999;
    } else if (profcut >= 32000) {
      u.msg(" ******* WARNING *******");
      u.msg(core::strf(
          " Profile cutoff value of%10d is not appropriate for this type of scanner. Should "
          "be 31999 *******",
          profcut));
    }
  };
  if (site == "QPT ") {
    gain(1.0f);
    size(1187);
    sixteen_bit();
    if (img.set.ADCOFFSET == 8) img.set.ADCOFFSET = 16;
    if (img.set.EXTENSION.empty() || img.set.EXTENSION[0] == ' ') img.set.EXTENSION = "corr";
  } else if (site == "CHES") {
    if (scanner == "CCD1") gain(0.3f);
    if (scanner == "FUJI") {
      gain(1.0f);
      if (!cutset)
        cutoff = 9999;
      else if (cutoff >= 128001)
        u.msg(core::strf(" Cutoff of%8d is probably too high for this type of scanner", cutoff));
      if (!profset)
        profcut = 9999;
      else if (profcut >= 100001)
        u.msg(core::strf(" Profile cutoff of%8d is probably too high for this type of scanner",
                         profcut));
      img.set.ADCOFFSET = 1;
    }
  } else if (site == "EMBL") {
    in.STATION = "EMBL";
    gain(1.0f);
    const std::string& embl = sc.EMBLSCANNER;
    if (embl == "SCR1" || embl == "SCR2" || embl == "SCR3") {
      size(1187);
      sixteen_bit();
    } else if (scanner == "MAR ") {
      size(1200);
    }
  } else if (site == "KORL") {
    if (scanner == "MAR ") {
      gain(1.0f);
      size(1200);
    } else if (scanner == "RAXI") {
      gain(5.0f);
      pcut(128000);
      cut(250000);
      yscale_fixed(1.03245f);
    }
  } else if (scanner == "QPT ") {
    gain(1.0f);
    pcut(262000);
    cut(262000);
    size(3000);
    yscale_fixed(1.0f);
  } else if (scanner == "RAXI") {
    const bool iv = img.pel.MODEL == "RAXISIV ";
    gain(iv ? 1.0f : 5.0f);
    pcut(iv ? 250000 : 128000);
    cut(iv ? 1000000 : 250000);
    yscale(iv ? 1.0f : 1.03245f);
  } else if (scanner == "DIP2") {
    gain(1.0f);
    pcut(62000);
    cut(500000);
    size(2500);
    yscale_fixed(1.0f);
  } else if (scanner == "CCD2") {
    gain(1.0f);
    pcut(50000);
    cut(65000);
    yscale_fixed(1.0f);
  } else if (scanner.compare(0, 3, "MAR") == 0) {
    gain(1.0f);
    size(1200);
    if (img.pel.MODEL.compare(0, 4, "M345") == 0) {
      const bool coarse = img.keys.PIXEL > 0.149;
      cut(coarse ? 150000 : 65000);
      pcut(coarse ? 100000 : 50000);
    }
  }
  // step 5
  d.NWORD = img.pel.IYLEN;
  img.pel.NBYTE = 2 * img.pel.IYLEN;
  // steps 6 to 8
  auto& film = p.block<geometry::FilmCon>();
  d.FIDBEAMTHRESH = static_cast<int>(film.FIDTHR);
  if (film.FIDBOX == 0.0f) film.FIDBOX = 10.0f;
  d.FIDHALF = nint(50.0 * film.FIDBOX);
  d.FIDBEAMHALF = nint(50.0 * film.FIDBEAMBOX);
  for (int k = 0; k < 6; ++k)
    d.FIDPOS[static_cast<size_t>(k)] =
        static_cast<int>(100.0f * film.FIDXY[static_cast<size_t>(k)]);
  // step 9
  auto& gen = p.block<geometry::GenPar>();
  gen.RECFIRST = 1;
  gen.RECLAST = img.pel.NREC;
  // step 10
  if (ref.REFRESIDSET) {
    if (ref.REFWEIGHT)
      d.RESIDW = ref.REFRESIDIN;
    else
      d.RESID = 100.0f * ref.REFRESIDIN;
  }
  if (ref.AUTORESIDSET) {
    if (ref.REFWEIGHT)
      d.RESIDFINAL = ref.AUTORESID;
    else
      d.RESIDMM = 100.0f * ref.AUTORESID;
  }
  // step 11: the image must fit the pixel store
  auto too_large = [&](const char* what, int n, int width) {
    const std::string lines[] = {
        "", " ***** FATAL ERROR *****",
        std::string(" The image is too large. Change the parameter ") + what + " in the code ",
        core::strf(" to %6d with a global edit and recompile.", n),
        core::strf(" ie change all occurences of (%s=%4d) to  (%s=%*d)", what, images::IXWDTH, what,
                   width, n)};
    if (u.ONLINE)
      for (const auto& l : lines) u.term_line(l);
    for (const auto& l : lines) u.log_line(l);
    plain_stop(u);
  };
  if (d.NWORD > images::IXWDTH) too_large("IYLENGTH", d.NWORD, 5);
  if (img.pel.NREC > images::IXWDTH / 2) too_large("IXWDTH", 2 * img.pel.NREC, 5);
  if (img.set.SUMPART && 2 * img.pel.NREC > images::IXWDTH) {
    const std::string lines[] = {
        "", "",
        core::strf(
            " If summing partials, IXLENGTH must be at least twice the number of strips, ie%7d",
            2 * img.pel.NREC),
        " Change parameter IXLENGTH in common block PARAMETER and recompile and link program"};
    if (u.ONLINE)
      for (const auto& l : lines) u.term_line(l);
    for (const auto& l : lines) u.log_line(l);
    plain_stop(u);
  }
}

void end_of_setup(KeywordCall& c) {
  core::Program& p = c.prog;
  core::RunState& r = c.run();
  auto& d = p.block<core::RunDerived>();
  const auto& in = p.block<KeywordInput>();
  const auto& sep = p.block<geometry::IntegrationSettings>().raster.SEPARATION;
  auto& scan = p.block<geometry::ScanPar>();
  // step 1 (COSROT and SINROT as the echo set them)
  scan.MINDTX = nint(std::fabs(sep[0] * in.COSROT + sep[1] * in.SINROT));
  scan.MINDTY = nint(std::fabs(sep[1] * in.COSROT + sep[0] * in.SINROT));
  if (r.STRATEGY) {
    if (c.args.CALLMODE == 10) c.args.CALLMODE = 0;
    return;
  }
  if (r.TESTGEN) {
    // the orientation again from what was given; a cell given with U has
    // been used (and its switch cleared) by the first half of the set-up,
    // which built A from them: that A stands
    const auto& x = p.block<geometry::Crystal>();
    if (x.AMATSET || (x.UMATSET && x.CELLSET != 0))
      geometry::ORISET(p, x.AMATSET ? 1 : 0, x.UMATSET ? 1 : 0, x.CELLSET, x.CELLSET == 1 ? 0 : 1);
    return;
  }
  const auto& pf = p.block<geometry::IntegrationSettings>().profile;
  d.FIRSTPASS = pf.ACCUMULATE && pf.PROFFIT;
  r.any_run_set_up = true;
}

}  // namespace rav::control
