// The run set-up of an image display: IMAGE at a terminal reads the first
// image's header, completes the detector geometry and returns, so that the
// main cycle shows the image.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ravelt/core/stoprun.hpp"

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "keywords.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "run_setup.hpp"
#include "image_loop.hpp"
#include "postref_check.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/integrate/coords.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/mtzout.hpp"

namespace rav::control {

namespace {

constexpr double kDtor = 0.017453292519943295;

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The extension a scanner type's images carry when none was given.
std::string default_extension(const std::string& scanner) {
  if (scanner == "QPT ") return "pck";
  if (scanner == "RAXI") return "osc";
  if (scanner == "DIP2") return "ipf";
  if (scanner == "FUJI") return "img";
  if (scanner == "CCD2") return "cor";
  return "image";
}

}  // namespace

KeyResult image_display_setup(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& img = p.block<images::ImageState>();
  auto& keys = img.keys;
  auto& sc = p.block<images::ScannerSettings>();
  auto& in = p.block<KeywordInput>();
  auto& pl = p.block<ProcessList>();
  auto& film = p.block<geometry::FilmCon>();
  auto& det = p.block<geometry::DetPar>();
  auto& scan = p.block<geometry::ScanPar>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  auto& x = p.block<geometry::Crystal>();
  r.IMAGEDISPLAY = true;  // the display shows images, no run is set up
  // step 1: no summation, addition of partials or post-refinement while an
  // image is looked at (the switches are given back when a run is set up)
  r.SAVED_SUMPART = img.set.SUMPART;
  r.SAVED_ADDPART = r.ADDPART;
  r.SAVED_POSTREF = r.POSTREF;
  img.set.SUMPART = r.ADDPART = r.POSTREF = false;
  // step 2
  if (blank(img.set.EXTENSION)) img.set.EXTENSION = default_extension(img.pel.SCANNER);
  // step 3
  if (!img.set.IDENTSET && !img.set.TEMPLFLAG) {
    no_ident_block(u);
    plain_stop(u);
  }
  // step 4: the first image's header
  if (sc.READHEADER) {
    r.SCANNER_KNOWN = true;
    int n = pl.IMAGENUM[1], mode = 2;
    bool packed = img.set.PACKED, force = true;
    std::string name;
    images::OPENODS(img, u, n, 1, mode, packed, name, force, 0);
    if (n == images::IMAGE_MISSING) {
      if (c.frame().COMREAD) end_command_file(p);
      in.IMAGECOUNT = 0;
      r.DISPREQ = false;
      return KeyResult::next_line;
    }
    if (n < 0) {
      r.DISPREQ = false;
      return KeyResult::next_line;
    }
    if (!images::take_header_values(keys, img.hdr, img.pel, u, images::HeaderVariant::display, 1,
                                    1, img.IMAGENAME)) {
      // a header value out of range: the display is not set up on it
      if (c.frame().COMREAD) end_command_file(p);
      r.DISPREQ = false;
      if (!u.ONLINE) plain_stop(u);
      return KeyResult::next_line;
    }
  }
  // step 5: the detector geometry; at a terminal the run's first image is
  // shown in the display
  if (u.ONLINE) pl.PLOTSEL[1] = 1;
  film.OMEGAF = static_cast<float>(sc.OMEGA * kDtor);
  const double rot = film.CCOMEGA[0] * kDtor + film.OMEGAF;
  in.COSROT = static_cast<float>(std::cos(rot));
  in.SINROT = static_cast<float>(std::sin(rot));
  film.REFANG = static_cast<float>(std::atan2(in.SINROT, in.COSROT));
  det.COSOM = in.COSROT;
  det.SINOM = in.SINROT;
  if (!sc.GAINSET) sc.GAIN = 1.0f;
  scanner_run_defaults(c);  // site and scanner defaults, Y scale, image size checks
  const double pixel = keys.PIXEL;
  scan.NREC = img.pel.NREC;
  scan.IYLEN = img.pel.IYLEN;
  scan.PIXEL = static_cast<float>(pixel);
  scan.FACT = pixel > 0.0 ? static_cast<float>(0.01 / pixel) : 0.0f;
  scan.INVERTX = img.set.INVERTX != 0;
  film.XTOFD = static_cast<float>(keys.DIST);
  auto& rotpar = p.block<geometry::RotPar>();
  rotpar.WAVELENGTH = static_cast<float>(keys.WAVELENGTH);
  rotpar.PHIBEG = static_cast<float>(keys.PHIBEG);
  rotpar.PHIEND = static_cast<float>(keys.PHIEND);
  // without a BEAM keyword the beam is put at the image centre
  if (pl.BEAMSOURCE != 2) {
    const auto cx = static_cast<float>(0.5 * scan.NREC * pixel);
    const auto cy = static_cast<float>(0.5 * scan.IYLEN * pixel);
    for (int k = 1; k <= core::MAXPAX; ++k) {
      pl.XBEAM[static_cast<size_t>(k)] = cx;
      pl.YBEAM[static_cast<size_t>(k)] = cy;
    }
  }
  pack_beam_positions(p);
  film.REFPOS = {100.0f * pl.XCENPACK[1][0], 100.0f * pl.YCENPACK[1][0]};
  det.XCEN = static_cast<float>(film.CCX[0]) + film.REFPOS[0];
  det.YCEN = static_cast<float>(film.CCY[0]) + film.REFPOS[1];
  // step 6: the rotation axis and the spot-search radii
  const float w = sc.OMEGA;
  const bool along_y = std::fabs(w) < 1.0f || std::fabs(w - 180.0f) < 1.0f;
  in.AXISALONGY = along_y;
  if (!spot.XOFFSET_GIVEN && !spot.YOFFSET_GIVEN) {
    spot.YOFFSW = along_y;
    spot.XOFFSW = !along_y;
  }
  const double extent = (along_y ? scan.NREC : scan.IYLEN) * pixel;
  if (spot.RMIN == 0.0f) spot.RMIN = static_cast<float>(0.05 * extent);
  if (spot.RMAX == 0.0f) spot.RMAX = static_cast<float>(0.45 * extent);
  const double beam = along_y ? pl.XCENPACK[1][0] : pl.YCENPACK[1][0];
  if (std::fabs(beam - extent / 2.0) > 0.045 * extent) {
    const float sign = extent / 2.0 - beam < 0.0 ? -1.0f : 1.0f;
    spot.RMIN = sign * std::fabs(spot.RMIN);
    spot.RMAX = sign * std::fabs(spot.RMAX);
  }
  if (x.AMATSET || (x.UMATSET && x.CELLSET != 0))
    geometry::ORISET(p, x.AMATSET ? 1 : 0, x.UMATSET ? 1 : 0, x.CELLSET, 0);
  const auto& sep = p.block<geometry::IntegrationSettings>().raster.SEPARATION;
  scan.MINDTX = nint(std::fabs(sep[0] * in.COSROT + sep[1] * in.SINROT));
  scan.MINDTY = nint(std::fabs(sep[1] * in.COSROT + sep[0] * in.SINROT));
  // step 7: back to the caller, which shows the image
  return KeyResult::return_to_caller;
}

}  // namespace rav::control

namespace rav::control {

namespace {

bool window_display(core::Program& p) {
  return p.units.ONLINE && p.run.DISPACTIVE && p.block<KeywordInput>().GRAPHDEV == 7;
}

// The outputs of a run the display takes back: the MTZ output completed
// (the batches written stay, an output without a reflection leaves an
// earlier file of its name as it was), the generate file completed under
// its name (the next run starts a new one; a run the display's session set
// up opened it through the session's own call of CONTROL, so the file
// itself is asked), the scratch files SPOTOD and COORDS closed.
void close_run_files(core::Program& p, ControlArgs& a) {
  if (p.block<integrate::MtzOutput>().open) integrate::complete_mtz_output(p);
  if (a.GENOPEN || p.block<geometry::GenFile>().is_open()) {
    std::string why;
    if (!p.block<geometry::GenFile>().finish(why)) core::fatal_error(p, {" " + why});
    a.GENOPEN = false;
    a.NEWGENFILE = true;
  }
  p.block<integrate::MeasState>().spotod.close();
  p.block<integrate::SpotCoords>().file.close();
}

// The run state as the image display starts from: no packs, segments or
// PROCESS part; no summation, addition of partials or post-refinement
// while images are looked at (the saved switches are given back by the
// next run's set-up); blocks of 10, no profiles read, no repeats.
void reset_for_display(core::Program& p) {
  core::RunState& r = p.run;
  r.IMAGEDISPLAY = true;
  r.DISPREQ = true;
  r.NPACK = 0;
  r.NSER = 0;
  r.NRUN = 0;
  r.MULTISEG = false;
  r.NSEG = 0;
  r.PROCESS_GIVEN = r.PROCESS_START_GIVEN = r.PROCESS_ANGLE_GIVEN = false;
  p.frame.first_free_pack = 1;
  p.block<SegmentState>().segs.clear();
  auto& img = p.block<images::ImageState>();
  img.set.SUMPART = r.ADDPART = r.POSTREF = false;
  r.NBLOCK = 10;
  p.block<geometry::IntegrationSettings>().profile.PROFREAD = false;
  p.block<RepeatState>().NREPEAT = 0;
}

// The image a run the session handed over started from comes back (its
// number, identifier and phi); false when no such run is pending.
bool take_session_image(core::Program& p) {
  core::RunState& r = p.run;
  core::RunState::SessionReturn& back = r.SESSION_RETURN;
  if (!back.pending) return false;
  back.pending = false;
  r.NIMAG = 0;
  p.block<images::ImageState>().set.IDENT = back.ident;
  p.block<ProcessList>().IMAGENUM[1] = back.image;
  auto& rot = p.block<geometry::RotPar>();
  rot.PHIBEG = back.phibeg;
  rot.PHIEND = back.phiend;
  return true;
}

}  // namespace

void abandon_display_run(core::Program& p, ControlArgs& a) {
  core::RunState& r = p.run;
  core::Frame& f = p.frame;
  r.NPACK = 0;
  r.MULTISEG = false;
  r.NSEG = 0;
  p.block<SegmentState>().segs.clear();
  a.RPTFIRST = false;
  f.first_free_pack = 1;
  // the lines stored since the display was entered (the abandoned run's)
  // are dropped
  if (f.NAVELINE >= 1 && f.NAVELINE < f.NTLINE) {
    f.NTLINE = f.NAVELINE;
    if (f.stored.size() > static_cast<size_t>(f.NTLINE - 1)) f.stored.resize(static_cast<size_t>(f.NTLINE - 1));
  }
  close_run_files(p, a);
}

bool display_after_run(core::Program& p, ControlArgs& a) {
  // only the display's Abort drops the run's keyword lines and what is
  // left of it; any other end comes back as after a run
  const bool abandoned = std::exchange(p.block<RunOutcome>().display_abort, false);
  if (!window_display(p)) return false;
  if (abandoned)
    abandon_display_run(p, a);
  else
    close_run_files(p, a);
  reset_for_display(p);
  (void)take_session_image(p);
  return true;
}

bool show_requested_image(core::Program& p, ControlArgs& a) {
  core::RunState& r = p.run;
  for (;;) {
    if (!r.DISPREQ || !window_display(p)) return false;
    // the display's current image
    auto& img = p.block<images::ImageState>();
    const int pack = std::max(r.NIMAG, 1);
    int n = p.block<ProcessList>().IMAGENUM[static_cast<size_t>(pack)], mode = 1;
    bool packed = img.set.PACKED, force = true;
    std::string name;
    images::OPENODS(img, p.units, n, pack, mode, packed, name, force, 0);
    if (n < 0) {  // reported by the reader: back to the keyword input
      r.DISPREQ = false;
      return true;
    }
    // the image's beam is its pack's (as given, or as the display's panel
    // moved it), not the one a run refined on another image
    {
      const auto& pl = p.block<ProcessList>();
      auto& film = p.block<geometry::FilmCon>();
      auto& det = p.block<geometry::DetPar>();
      const auto q = static_cast<size_t>(pack);
      film.REFPOS = {100.0f * pl.XCENPACK[q][0], 100.0f * pl.YCENPACK[q][0]};
      det.XCEN = static_cast<float>(film.CCX[0]) + film.REFPOS[0];
      det.YCEN = static_cast<float>(film.CCY[0]) + film.REFPOS[1];
    }
    // a run set up and abandoned from here drops the lines stored from now on
    p.frame.NAVELINE = p.frame.NTLINE;
    int code = 0, request = 0;
    bool first_image = true, first_of_pass = true;
    core::DSPSTART(p, code, first_image, request, a.IFIRSTPACK, first_of_pass);
    if (code == 20) {
      a.CALLMODE = 10;
      a.FIRSTTIME = false;
      r.NRUN = 0;
      return true;
    }
    if (code == 99) {
      // the run is abandoned and the display entered again
      abandon_display_run(p, a);
      reset_for_display(p);
      continue;
    }
    // processing starts (codes 9 and 10: the run the display set up, its
    // summation and addition switches those its set-up gave back)
    r.DISPREQ = false;
    return false;
  }
}

bool resume_image_display(core::Program& p) {
  if (!p.run.SESSION_RETURN.pending) return false;
  if (!window_display(p)) {
    p.run.SESSION_RETURN.pending = false;
    return false;
  }
  reset_for_display(p);
  (void)take_session_image(p);
  return true;
}

}  // namespace rav::control
