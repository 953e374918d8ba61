// Per-image loop: prediction, measurement, integration and output.
#include "image_loop.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "keyword_input.hpp"
#include "pack_store.hpp"
#include "posref.hpp"
#include "postref_check.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/core/warnsum.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/fidus.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/precession.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotsize.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/integrate/automatch.hpp"
#include "ravelt/integrate/boxutil.hpp"
#include "ravelt/integrate/coords.hpp"
#include "ravelt/integrate/gensort.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/profwidth.hpp"
#include "ravelt/integrate/rsym.hpp"
#include "ravelt/integrate/statacc.hpp"
#include "run_end.hpp"
#include "run_setup.hpp"
#include "stage_times.hpp"

namespace rav::control {

namespace {

// The run's generate file, written under a temporary name until it is
// complete: renamed when the next run starts a new one (close_generate) or
// the program ends.
// A precession film's file was made beforehand and is opened as it stands
// (PSTART), taking its title and identifier from it; the films' intensities
// are written into its packs (PWRGEN).
void start_generate(core::Program& p, const std::string& genfile, int mode) {
  auto& out = p.block<integrate::OutputFiles>();
  auto& ident = p.block<images::ImageState>().set.IDENT;
  if (p.block<geometry::GenPar>().PRECMODE) {
    p.block<geometry::GenFile>().write_through_temporary(false);
    geometry::PSTART(p, genfile, out.TITLE, ident);
    return;
  }
  int first = 0, hdrmode = mode;
  p.block<geometry::GenFile>().write_through_temporary(true);
  geometry::START(p, genfile, out.TITLE, ident, first, hdrmode, p.run.NPACK);
}

void close_generate(core::Program& p) {
  std::string why;
  if (!p.block<geometry::GenFile>().finish(why)) core::fatal_error(p, {" " + why});
}

// The batch offset of the PROCESS line that pack `ipack` (image `image`)
// came from; for a list the keywords did not lay out (the display's), of the
// first line whose image range holds the image.
int batch_offset(core::Program& p, int ipack, int image) {
  const auto& pl = p.block<ProcessList>();
  const int nser = std::min(p.run.NSER, MAXPROC);
  for (int i = 1; i <= nser; ++i) {
    const auto n = static_cast<std::size_t>(i);
    const int first_pack = pl.PACKFIRST[n];
    const int k = ipack - first_pack;
    if (first_pack >= 1 && k >= 0 && k <= pl.IMGLAST[n] - pl.IMGFIRST[n] && image == pl.IMGFIRST[n] + k)
      return pl.BATCHADD[n];
  }
  for (int i = 1; i <= nser; ++i)
    if (image >= pl.IMGFIRST[static_cast<std::size_t>(i)] && image <= pl.IMGLAST[static_cast<std::size_t>(i)])
      return pl.BATCHADD[static_cast<std::size_t>(i)];
  return pl.ADD;
}

// Films per pack: one to three (A, B, C) for precession photographs
// (PROCESS FILM), one for every other image.
int films_per_pack(core::Program& p) {
  if (!p.block<geometry::GenPar>().PRECMODE) return 1;
  return std::clamp(p.block<ProcessList>().NFILM, 1, 3);
}

// The letter of film `film` of a pack (1 = A, 2 = B, 3 = C).
char film_char(int film) { return static_cast<char>('A' + film - 1); }

// The films of each pack that a block accumulating its profiles carries
// through its passes: film A, with PROFILE BFILM also film B, with CFILM
// films B and C (the films after them are measured once the block is
// integrated, each on its own).
int accumulated_films(core::Program& p) {
  const auto& pf = p.block<geometry::IntegrationSettings>().profile;
  return std::min(films_per_pack(p), pf.CFILM ? 3 : pf.BFILM ? 2 : 1);
}

// The current film named in the image headers of packs of several films.
std::string film_label(core::Program& p) {
  return films_per_pack(p) > 1 ? core::strf("  Film %c", film_char(p.block<geometry::GenPar>().FILM))
                               : std::string();
}

// The letter of the current film in the run's messages and summary lines:
// a blank for film A (and for every image of a run of single films), B or
// C for the films behind it.
char film_letter(core::Program& p) {
  const int film = p.block<geometry::GenPar>().FILM;
  return film > 1 ? film_char(film) : ' ';
}

// Film `film` (1 = A) of its pack becomes the current one: the positions of
// its words in the generate file's records, the film's image file (its
// letter after the number) and the previous film's intensities for the
// choice of refinement spots.
void set_film(core::Program& p, int film) {
  auto& g = p.block<geometry::GenPar>();
  g.FILM = film;
  g.STARTA = film == 1;
  g.ONFILMC = film >= 3;
  p.block<images::ImageState>().set.FILMLETTER = film > 1 ? film_char(film) : '\0';
}

// The MTZ batch of film `film` of image `image`: film A's is the image
// number plus the PROCESS line's offset; films B and C of a pack of several
// films add one and two steps of the smallest multiple of 1000 above the
// largest film-A batch of the run, so that every film's batch is unique.
int film_batch(core::Program& p, int ipack, int image, int film) {
  const int batch = image + batch_offset(p, ipack, image);
  if (film <= 1) return batch;
  const auto& pl = p.block<ProcessList>();
  int largest = 0;
  for (int k = 1; k <= p.run.NPACK; ++k) {
    const int im = pl.IMAGENUM[static_cast<std::size_t>(k)];
    largest = std::max(largest, im + batch_offset(p, k, im));
  }
  const int step = 1000 * (largest / 1000 + 1);
  return batch + (film - 1) * step;
}

// Profile layout and box sizes of the run (once per run; the box sizes
// again when the first image's central profile changed the box).
bool set_up_layout(core::Program& p, integrate::KernelEnv& env, const std::array<float, 2>& beam,
                   bool boxes_only) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& o = p.block<geometry::Orient>();
  auto& set = p.block<geometry::IntegrationSettings>();
  integrate::DetectorView v;
  v.XCEN = beam[0];
  v.YCEN = beam[1];
  v.NXPIX = s.NREC;
  v.NYPIX = s.IYLEN;
  v.PIXEL = s.PIXEL;
  v.DSTMAX = o.DSTMAX;
  v.WAVE = p.block<geometry::RotPar>().WAVELENGTH;
  v.XTOFD = p.block<geometry::FilmCon>().XTOFD;
  v.CIRCULAR = s.CIRCULAR;
  v.XREV = s.INVERTX;
  auto& lay = p.block<integrate::ProfileLayout>();
  if (!boxes_only) integrate::PROFBINS(env, lay, v);
  int status = 0;
  integrate::RMAXR(env, lay, v, set.RREF, set.THICKNESS, status);
  return measurement_box_usable(p, status);
}

// The summary file's heading of a block of images.
void summary_heading(core::Program& p) {
  core::Units& u = p.units;
  const auto& o = p.block<geometry::Orient>();
  const float wave = p.block<geometry::RotPar>().WAVELENGTH;
  if (!p.block<geometry::IntegrationSettings>().profile.PROFOVERLOAD) {
    u.sum_line(" *** WARNING *** No attempt will be made to measure overloaded reflections");
    u.sum_line(" Use keywords PROFILE OVERLOAD to estimate overloads by profile fitting");
  }
  u.sum_line(" IMAGE   CCX   CCY  CCOM  DIST YSCALE TILT TWIST ROFF  TOFF RESID  WRESID  FULL  PART OVRL"
             "  NEG BAD  I/SIGI   I/SIGI Rsym Nsym SDRAT");
  u.sum_line(std::string(99, ' ') +
             core::strf("overall (at%4.1fA)", o.DSTMAX > 0 ? wave / o.DSTMAX : 0.0f));
}

// The image's summary line: the detector values it was integrated with and
// the final residuals of its positional refinement, the counts of the MTZ
// rows written, the mean I/sigma(I) and the symmetry analysis of the image.
// The caller writes it to the summary file.
std::string summary_line(core::Program& p, int image) {
  const bool films = films_per_pack(p) > 1;
  const auto& d = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& c = p.block<integrate::MtzImageCounts>();
  const auto& is = p.block<integrate::IntegrationState>();
  const auto& st = p.block<PositionalState>();
  const double rms = st.refined ? st.rms * 0.01 : 0.0, wrms = st.refined ? st.wrms : 0.0;
  const double dist = std::lround(film.XTOFD * d.XTOFRA) * 0.01;
  const auto& rs = p.block<integrate::RsymResult>();
  // with packs of several films the image number is followed by the film letter
  std::string line = (films ? core::strf("%5d%c", image, film_letter(p)) : core::strf("  %4d", image)) + core::strf(
      "%6.2f%6.2f%6.2f%6.1f%6.3f%5d%6d%6.2f%6.2f%6.3f%7.1f%7d%6d%5d%5d%4d%7.1f%7.1f%8.3f%5d%6."
      "1f",
      film.CCX[0] * 0.01, film.CCY[0] * 0.01, double(film.CCOMEGA[0]), dist,
      double(d.YSCALE), static_cast<int>(std::lround(d.TILT)),
      static_cast<int>(std::lround(d.TWIST)), d.ROFF * 0.01, d.TOFF * 0.01, rms, wrms, c.full,
      c.partial, is.noverloaded, c.negative, is.nbad, c.isig, c.isig_outer, double(rs.RSYM),
      rs.NSYM, double(rs.SDRAT));
  return line;
}

// Camera rotation and beam of pack `ipack` (0.01 mm): the pack's beam
// position is the reference of the camera constants, which carry the
// refined shifts from image to image.
void set_pack_geometry(core::Program& p, int ipack) {
  const auto k = static_cast<std::size_t>(ipack);
  const auto& pl = p.block<ProcessList>();
  auto& dp = p.block<geometry::DetPar>();
  auto& film = p.block<geometry::FilmCon>();
  const auto& kin = p.block<KeywordInput>();
  // the beam of the current film of the pack (BEAM x y [x2 y2 [x3 y3]])
  const auto fi = static_cast<std::size_t>(std::clamp(p.block<geometry::GenPar>().FILM, 1, 3) - 1);
  film.REFPOS = {100.0f * pl.XCENPACK[k][fi], 100.0f * pl.YCENPACK[k][fi]};
  film.REFANG = std::atan2(kin.SINROT, kin.COSROT);
  const float om = film.REFANG + film.CCOMEGA[0] / 57.296f;
  dp.COSOM = std::cos(om);
  dp.SINOM = std::sin(om);
  if (film.CCOMEGA[0] == 0.0f) {
    dp.COSOM = kin.COSROT;
    dp.SINOM = kin.SINROT;
  }
  dp.XCEN = static_cast<float>(film.CCX[0]) + film.REFPOS[0];
  dp.YCEN = static_cast<float>(film.CCY[0]) + film.REFPOS[1];
}

// The measurement box and the spot separation, from the spots of the first
// image when RASTER or SEPARATION was not given.
void ensure_box_and_separation(core::Program& p, int image) {
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& rb = set.raster;
  if (rb.RASTSET && rb.separation_given()) return;
  int box_given = rb.RASTSET ? 1 : 0, sep_given = rb.separation_given() ? 1 : 0;
  std::array<int, 5> ras{rb.NXS, rb.NYS, rb.NC, rb.NRX, rb.NRY};
  auto& sc = p.block<geometry::ScanPar>();
  int sepx = rb.SEPARATION[0], sepy = rb.SEPARATION[1], ierr = 0;
  geometry::spot_size_reaching_out(p, box_given, sep_given, ras, image, sc.MINDTX, sc.MINDTY, sepx, sepy, 0,
                                   ierr);
  if (box_given == 0 || sep_given == 0)
    core::fatal_error(
        p, {"The measurement box (RASTER) and the spot separation (SEPARATION) could not be",
            "determined from the spots of the first image: give them as keywords."});
  if (!rb.RASTSET) rb.take_box(ras);
  if (!rb.separation_given()) rb.take_separation(sepx, sepy);
}

}  // namespace

bool measurement_box_usable(core::Program& p, int status) {
  const bool display = p.units.ONLINE && p.run.DISPACTIVE;
  if (status == 1 && display) {
    const auto& r = p.block<geometry::IntegrationSettings>().raster;
    (void)p.display().qmvf_popup_query(
        p.block<core::Dialogs>(),
        {core::qmvf_string_slot("Overall dimensions of measurement box reduced to:"),
         core::qmvf_string_slot(core::strf("%4d%4d", r.NXS, r.NYS))},
        {core::qmvf_string_slot("OK")}, 200, 200);
  }
  if (status != 2) return true;
  if (!display) core::fatal_error(p, {"The measurement boxes cannot be set up (RASTER)"});
  // with the display: the run is abandoned and the display entered again
  p.units.msg(" The measurement boxes cannot be set up (RASTER): the run is abandoned");
  return false;
}

void note_display_abort(core::Program& p) {
  p.units.msg(" Run abandoned from the display");
  p.block<RunOutcome>().display_abort = true;
}

bool image_unavailable(core::Program& p, int number, const std::string& name) {
  const bool missing = number == images::IMAGE_MISSING;
  const char* what =
      missing ? " Image file not found, abandoning processing" : " Error in reading image, abandoning processing";
  if (!p.units.ONLINE || !p.run.DISPACTIVE)
    core::fatal_error(p, {" ***** FATAL ERROR ***", what, " Image file: " + name});
  // with the display: the reason at the terminal and in the log, a word in
  // the display's text window, then back to the display
  core::Units& u = p.units;
  u.msg(" ***** FATAL ERROR ***");
  u.msg(what);
  u.msg(" Image file: " + name);
  auto& disp = p.display();
  disp.VQZCIO(0, 75, 4, 200, 200);
  std::string line;
  (void)disp.read_answer(p.block<core::Dialogs>(),
                         missing ? "Image does not exist (see terminal window).   Hit return to continue"
                                 : "Error reading image (see terminal window).   Hit return to continue",
                         line);
  disp.VQZCIO(1, 0, 0, 0, 0);
  return false;
}

void connect_run_outputs(core::Program& p) {
  auto& h = p.block<RunOutputs>();
  h.start = start_generate;
  h.mtzhead = integrate::MTZHEAD;
  h.close_generate = close_generate;
  p.block<geometry::PrecessionHooks>().raster_check = integrate::check_run_raster;
}

namespace {

void integrate_block(core::Program& p);

// Reads the image of pack `ipack`. With summation of partials the previous
// call already read this image into the other slot together with its
// predecessor; the run's last image is then not read again: the slots are
// switched and summation ends. An image that is missing or cannot be read
// (damaged, cut short) ends the run (image_unavailable); in a block that
// accumulates its profiles (`accumulate`) the images measured before it
// are integrated first, so their batches are written. False when the run
// ends here.
bool read_pack_image(core::Program& p, int ipack, int image, bool accumulate) {
  core::Units& u = p.units;
  auto& img = p.block<images::ImageState>();
  const auto& seg = p.block<SegmentState>();
  if (img.set.SUMPART && ipack > seg.first_pack && ipack == seg.last_pack) {
    img.pel.ISTART = img.pel.ISTART == 0 ? img.pel.NREC : 0;
    img.set.SUMPART = false;
    img.IMAGENAME = img.pel.ISTART == 0 ? img.SLOTNAME1 : img.SLOTNAME2;
    img.pel.IRECBASE = img.pel.record_base(1);
    return true;
  }
  // the first pack of the run (or of a segment) reads both images of a pair
  int mode = ipack == 1 || ipack == seg.first_pack ? 1 : 0;
  bool packed = false, force = false;
  std::string name = img.IMAGENAME;
  int number = image;
  u.brief_line(" Reading image into memory");
  // the reader's own stop on a damaged image comes back here first
  struct Unreadable {};
  const std::function<void()> stop = img.fatal_stop;
  img.fatal_stop = [] { throw Unreadable{}; };
  try {
    images::OPENODS(img, u, number, ipack, mode, packed, name, force, ipack);
  } catch (const Unreadable&) {
    number = images::IMAGE_READ_ERROR;
  }
  img.fatal_stop = stop;
  if (number >= 0) return true;
  if (accumulate) integrate_block(p);
  return image_unavailable(p, number, name);
}

// The display, asked by the integration for the image's bad spots (code 5);
// its code 99 abandons the run. False then.
bool show_bad_spots(core::Program& p) {
  int code = 5, first_pack = 0;
  bool first_image = true, first_of_pass = true;
  int request = 1;
  core::DSPSTART(p, code, first_image, request, first_pack, first_of_pass);
  if (code != 99) return true;
  note_display_abort(p);
  return false;
}

// The display during a run, for pack `ipack` (code 0 after its prediction,
// 4 before its measurement); the display's answer.
int display_pack(core::Program& p, int code, int ipack) {
  bool first_image = ipack == 1, first_of_pass = ipack == p.block<SegmentState>().first_pack;
  int request = 1, first_pack = 0;
  core::DSPSTART(p, code, first_image, request, first_pack, first_of_pass);
  if (code == 99) note_display_abort(p);
  return code;
}

// The pack is shown in the window display of a run.
bool pack_shown(core::Program& p, int ipack) {
  return p.run.DISPACTIVE && p.units.ONLINE && p.block<KeywordInput>().GRAPHDEV == 7 &&
         p.block<ProcessList>().PLOTSEL[static_cast<std::size_t>(ipack)] != 0;
}

// Measurement list, boxes into SPOTOD and the integration of one image.
// Alone (`accumulate` off) the image's boxes fill SPOTOD from the start and
// it is integrated at once. In the first pass of a block whose profiles are
// formed from all its images, the boxes follow those of the block's earlier
// packs (a pack measured again overwrites its own) and the reflection list
// is kept for the integration pass; the image is integrated here on its own
// profiles only when the post-refinement needs its parts' intensities now.
// False when the display, asked for the image's bad spots, abandoned the run.
bool measure_and_integrate(core::Program& p, integrate::KernelEnv& env, int ipack, bool last,
                           bool accumulate) {
  auto& img = p.block<images::ImageState>();
  auto& set = p.block<geometry::IntegrationSettings>();
  auto& ms = p.block<integrate::MeasState>();
  // added partials (ADDPART) are measured on the sum of both slots and
  // written once; summed partials (SUMPART) serve the refinements. With
  // post-hoc post-refinement the images are measured one at a time: a
  // partial's first half is held by the measurement until the next image,
  // where its second half is added to it
  const bool addpart = p.run.ADDPART, summed = img.set.SUMPART;
  const bool posthoc = p.run.POSTREF && p.block<geometry::PostrefSettings>().POSTHOC;
  // the spot coordinates for the neighbour masks (COORDS with SEPARATION
  // CLOSE), sorted before the measurement list that would overwrite them
  const integrate::CoordList* coords = integrate::image_coords(p);
  if (coords != nullptr && p.units.debug(core::DEBUG_MAIN)) p.units.msg(" Spot coordinates written to COORDS file");
  int smode = posthoc ? 1 : addpart ? 4 : summed ? 5 : 1, nout = 0;
  integrate::GENSORT(p, smode, 1, 0, 0.0f, nout, addpart, 0.0f, last || !(summed || addpart));
  auto& packs = p.block<PackStore>();
  long start = 0;
  if (accumulate) {
    const int film = p.block<geometry::GenPar>().FILM;
    const PackSnapshot* again = packs.find(ipack, film);
    start = again != nullptr ? again->start : packs.end;
    ms.spotod.seek(start);
  } else {
    ms.spotod.rewind();
  }
  integrate::MeasArgs ma;
  ma.MAXR = std::max(set.raster.MAXR, p.block<integrate::ProfileLayout>().maxNXNY);
  ma.IPACK = ipack;
  ma.ADDPART = addpart;
  ma.POSTREF = p.run.POSTREF;
  ma.POSTHOC = posthoc;
  // the first halves are integrated on their own image too: the
  // post-refinement pairs each with the summed partial of the next image.
  // (MULTISEG stays off here: a multi-segment run's boxes are integrated
  // for the post-refinement's pairs.)
  ma.write_first_halves = posthoc && addpart;
  // the first image of a run or segment has no partner for its second halves
  if (posthoc && ipack == p.block<SegmentState>().first_pack) ms.forget_halves();
  ma.XCEN = p.block<geometry::DetPar>().XCEN;
  ma.YCEN = p.block<geometry::DetPar>().YCEN;
  ma.W = p.block<geometry::GenPar>().NWMAX;
  // the boxes are centred on the predicted positions (sub-pixel shift)
  ma.INTERPOL = set.profile.INTERPOLATE;
  ma.predicted = integrate::reflist_centres(p);
  ma.scanner = integrate::reflist_scanner(p);
  ma.accumulate = accumulate;
  if (p.run.DISPACTIVE) {
    int events = 0;
    p.display().qmvf_flush_events(events);
    p.display().VQZBOX(-1, "");
    p.display().VQZBOX(0, "Writing measurement boxes to scratch file");
  }
  integrate::MEAS(env, ms, img.pel, p.block<geometry::SortList>(), p.block<geometry::RefList>(),
                  p.block<integrate::ProfileLayout>(), ma);
  if (accumulate) {
    PackSnapshot& s = packs.entry(ipack, p.block<geometry::GenPar>().FILM);
    s.image = p.block<ProcessList>().IMAGENUM[static_cast<std::size_t>(ipack)];
    s.start = start;
    s.end = packs.end = ms.spotod.tell();
    save_reflections(p, s);
    s.has_coords = coords != nullptr;
    if (coords != nullptr) s.coords = *coords;
    if (!p.run.POSTREF) return true;
    ms.spotod.seek(start);
  }
  integrate::ProcessArgs pa;
  pa.NIMG = 1;
  pa.first_image = true;
  pa.skip = {0};
  pa.multipass = false;
  pa.origin = start;
  pa.ADDPART = addpart;  // a summed partial's overload code counts either half
  pa.coords = coords;
  // an accumulating block integrates the image here for the post-refinement
  // alone (its pairs of two-image partials): the other parts would only fill
  // the log's tables, which the integration pass prints again. Not with the
  // display (it shows this integration) nor with RESOLUTION CUTOFF (its
  // estimate is taken from every reflection integrated here)
  std::vector<char> left_out;
  if (accumulate && !posthoc && !addpart && !p.run.DISPACTIVE &&
      p.block<geometry::IntegrationSettings>().RESCUTOFF == 0.0f) {
    left_out = parts_not_paired(p, ipack);
    pa.left_out = &left_out;
  }
  integrate::clear_statistics(p);
  integrate::PROCESS(p, img.pel, pa);
  if (accumulate) ms.spotod.seek(packs.end);
  return !pa.badspot_request || show_bad_spots(p);
}

// The pack's MTZ batch, symmetry analysis, write-back to the generate file
// and the values of its summary line, which is returned.
std::string write_pack_output(core::Program& p, int ipack, int image) {
  const core::RunState& r = p.run;
  const bool posthoc = r.POSTREF && p.block<geometry::PostrefSettings>().POSTHOC;
  if (posthoc && r.ADDPART) {
    // partials that go on to the next image were measured here only for the
    // post-refinement: the next image writes them, summed
    auto& L = p.block<geometry::RefList>();
    const int p1 = 2 * p.block<geometry::GenPar>().NWMAX + 1;
    for (int n = 1; n <= L.NREF; ++n)
      if (L.IR[static_cast<std::size_t>(n)] == p1) L.MEASFLG[static_cast<std::size_t>(n)] = 0;
  }
  // with post-hoc summation the summed partials are the second halves
  const int film = p.block<geometry::GenPar>().FILM;
  integrate::WRMTZ(p, film_batch(p, ipack, image, film), r.ADDPART, posthoc,
                   p.block<KeywordInput>().ALLOUT, p.block<geometry::IntegrationSettings>().NOLP);
  after_image_output(p);
  const std::string at_signs = " " + std::string(60, '@');
  p.units.msg(at_signs);
  p.units.brief_line(at_signs);
  if (p.units.debug(core::DEBUG_MAIN))
    p.units.msgf(" AVBGRATIO =%8.3f", double(p.block<integrate::ImageStatistics>().mean_bgratio));
  // film B or C: its refined camera constants into its own words of the
  // pack header (film A's hold the film model), its intensities into its
  // own words of the records
  if (film > 1) {
    auto& fc = p.block<geometry::FilmCon>();
    const auto f = static_cast<std::size_t>(film - 1);
    fc.CCX[f] = fc.CCX[0];
    fc.CCY[f] = fc.CCY[0];
    fc.CCOMEGA[f] = fc.CCOMEGA[0];
  }
  geometry::write_pack_back(p, film > 1 ? -1 : 0, true, false);
  std::string line = summary_line(p, image);
  image_summary_done(p, line);
  return line;
}

// The summary line of a pack that is not measured (NOMEASURE): its refined
// detector values, with no integration counts.
std::string unmeasured_pack_summary(core::Program& p, int image) {
  p.block<integrate::MtzImageCounts>() = {};
  p.block<integrate::RsymResult>() = {};
  auto& is = p.block<integrate::IntegrationState>();
  is.noverloaded = is.nbad = 0;
  const std::string line = summary_line(p, image);
  image_summary_done(p, line);
  return line;
}

}  // namespace

namespace {

// What one pass over the packs needs besides the program.
struct LoopContext {
  integrate::KernelEnv& env;
  std::array<float, 2> layout_beam{};  // the beam the profile areas are laid out about
  bool accumulate = false;  // the block's profiles are formed from all its images
  bool matched = false;     // the automatic matching has run on the run's first image
  int first_pack = 1, last_pack = 0;  // the block's packs
  std::array<float, 2> film_a_scale{};  // film A's scale constants D1, D2 (films B and C)
};

// With the debug switch for MAIN: the pack and the pass over the block's
// packs `first` to `last` (`pass` 1 the measuring pass of an accumulating
// block, 2 its integration, 3 its summary lines, 0 the single pass).
void loop_debug(core::Program& p, int ipack, int first, int last, int pass) {
  if (!p.units.debug(core::DEBUG_MAIN)) return;
  auto tf = [&](int k) { return pass == k ? 'T' : 'F'; };
  p.units.msgf(" In Loop over packs IPACK=%5d IFIRSTPACK=%5d NPACK=%5d FIRSTPASS=%c SECONDPASS=%c THIRDPASS=%c",
               ipack, first, last, tf(1), tf(2), tf(3));
}

// The header lines of an image: "Processing" in the first pass,
// "Integrating" in the integration pass.
void image_header(core::Units& u, const char* verb, int image, const geometry::RotPar& rot,
                  const std::string& film = "") {
  const std::string stars = " ************************************************";
  for (const std::string& line : {stars, core::strf(" %s Image%5d%s  Phi%8.2f to%8.2f", verb, image, film.c_str(), rot.PHIBEG, rot.PHIEND), stars}) {
    u.brief_line(line);
    u.msg(line);
  }
}

// The pack's beam, camera rotation and rotation range, and its header.
void start_pack(core::Program& p, int ipack) {
  const auto& pl = p.block<ProcessList>();
  auto& rot = p.block<geometry::RotPar>();
  const auto k = static_cast<std::size_t>(ipack);
  set_pack_geometry(p, ipack);
  rot.PHIBEG = pl.PACKPHI1[k];
  rot.PHIEND = pl.PACKPHI2[k];
  // with packs of several films the film is named
  image_header(p.units, "Processing", pl.IMAGENUM[k], rot, film_label(p));
  if (p.units.debug(core::DEBUG_MAIN)) {
    const auto& film = p.block<geometry::FilmCon>();
    const auto& d = p.block<geometry::DetPar>();
    p.units.msgf(" Camera constants CCX,CCY,CCOM%7d%7d%8.3f  XCEN,YCEN%9.1f%9.1f", film.CCX[0], film.CCY[0],
                 double(film.CCOMEGA[0]), double(d.XCEN), double(d.YCEN));
    p.units.msgf(" Distortion XTOFRA,YSCALE%8.4f%8.4f TILT,TWIST%8.1f%8.1f ROFF,TOFF%8.1f%8.1f", double(d.XTOFRA),
                 double(d.YSCALE), double(d.TILT), double(d.TWIST), double(d.ROFF), double(d.TOFF));
  }
}

// With added partials (ADDPART, no post-hoc post-refinement) in a block
// that accumulates its profiles: the partials the generation of pack
// `ipack` found spatially overlapped at the start of its image are marked
// overlapped in the previous pack of the pass (OVERLAP2 in the generate
// file, IR 2 and not measured in the list kept for the integration pass),
// whose measurement summed them with this image.
void mark_overlaps_in_previous(core::Program& p, LoopContext& lc, int ipack) {
  if (!lc.accumulate || !p.run.ADDPART || p.block<geometry::PostrefSettings>().POSTHOC) return;
  const auto& ov = p.block<geometry::OverlapList>();
  if (ov.NPOVL <= 0) return;
  auto& packs = p.block<PackStore>();
  PackSnapshot* prev = nullptr;
  for (auto& s : packs.packs)
    if (s.ipack < ipack) prev = &s;
  if (prev == nullptr) return;  // the first pack of the pass
  if (p.units.debug(core::DEBUG_MAIN))
    p.units.msgf("%5d partial spatial overlaps for image%5d  NFILMS=%3d", ov.NPOVL,
                 p.block<ProcessList>().IMAGENUM[static_cast<std::size_t>(ipack)], 1);
  geometry::OVERLAP2(p, prev->gen.IPACKHEAD);
  std::vector<std::int32_t> keys(ov.HKLPOVL.begin(), ov.HKLPOVL.begin() + ov.NPOVL);
  std::sort(keys.begin(), keys.end());
  auto& L = prev->refl;
  for (int n = 1; n <= L.NREF; ++n) {
    const auto e = static_cast<std::size_t>(n);
    if (!std::binary_search(keys.begin(), keys.end(), geometry::pack_hkl(L.H[e], L.K[e], L.L[e]))) continue;
    L.IR[e] = 2;
    L.MEASFLG[e] = 0;
  }
}

// The look-ahead pack at the end of a block with added partials: processed
// only up to its reflection list, so that the partials it finds overlapped
// are marked in the block's last pack before the block is integrated. The
// next block starts with this pack and predicts it again in the same place
// of the generate file.
void look_ahead_pack(core::Program& p, LoopContext& lc, int ipack) {
  core::Units& u = p.units;
  const int image = p.block<ProcessList>().IMAGENUM[static_cast<std::size_t>(ipack)];
  start_pack(p, ipack);
  u.msg(" This image will only be processed up to the point of generating the reflection list");
  u.msg(" so that spatial overlapped summed partials are dealt with.");
  const auto g0 = p.block<geometry::GenPar>();
  int nfound = 0;
  geometry::GENERATE(p, 1, image, 1, 0, 0, false, 0, 0, nfound);
  mark_overlaps_in_previous(p, lc, ipack);
  auto& g = p.block<geometry::GenPar>();
  g.IPACKHEAD = g0.IPACKHEAD;
  g.IPACKREC = g0.IPACKREC;
  g.IRECLAST = g0.IRECLAST;
  geometry::gen_seek(p, p.block<geometry::GenFile>(), g.IPACKREC);
}

// The block has a look-ahead pack: added partials, profiles not read from
// a file, no post-hoc post-refinement, and a pack after the block.
bool has_look_ahead(core::Program& p, const LoopContext& lc, int last) {
  return lc.accumulate && p.run.ADDPART &&
         !p.block<geometry::IntegrationSettings>().profile.PROFREAD &&
         !p.block<geometry::PostrefSettings>().POSTHOC && last < p.run.NPACK;
}

// The status line of an abandoned pack in the summary file.
void pack_status(core::Program& p, const AbandonedPack& ab) {
  std::ostringstream out;
  // the film's letter after the image number (a blank for film A)
  integrate::PACKSTAT(out, ab.image, ab.code, ab.film, 1, ab.film, ab.ivalue, ab.rvalue);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) p.units.sum_line(line);
}

// The fiducial marks and the direct beam of a film image (FIDUCIAL
// POSITION or BEAM given): the film centre found becomes the reference of
// the camera constants, and the beam the camera constants' offset from it.
// (The echo marks every run of this image-plate program as one without
// fiducials; the pack's beam stays the reference only when no fiducial
// search was asked for.) Returns the number of marks found when it is
// fewer than the film defines (the image cannot be processed), else -1.
int fiducial_search(core::Program& p) {
  auto& film = p.block<geometry::FilmCon>();
  const auto& rd = p.block<core::RunDerived>();
  const auto& kin = p.block<KeywordInput>();
  if (film.NFID == 0 && rd.FIDBEAMHALF == 0) return -1;
  int nfound = 0, thresh = rd.FIDBEAMTHRESH;
  geometry::FIDUS(p, nfound, thresh, kin.PRINTFLAGS[1]);
  if (nfound < film.NFID) return nfound;
  auto& dp = p.block<geometry::DetPar>();
  film.REFPOS = {film.XCENF, film.YCENF};
  dp.XCEN = static_cast<float>(film.CCX[0]) + film.REFPOS[0];
  dp.YCEN = static_cast<float>(film.CCY[0]) + film.REFPOS[1];
  return -1;
}

// An image that cannot be processed: counted in NREJECT and reported with
// its status (at the end of an accumulating block's first pass, else now).
void abandon_pack(core::Program& p, LoopContext& lc, AbandonedPack ab, const char* why) {
  core::Units& u = p.units;
  ab.film = p.block<geometry::GenPar>().FILM;
  ++u.NREJECT;
  if (p.run.MULTISEG)
    core::fatal_error(
        p, {"A multisegment post-refinement will NOT work if images have been rejected",
            "Use the interactive graphics to find out why the positional",
            "residual is so high for this image."});
  if (ab.film > 1)
    u.msgf(" Image%5d film %c abandoned: %s", ab.image, film_char(ab.film), why);
  else
    u.msgf(" Image%5d abandoned: %s", ab.image, why);
  auto& packs = p.block<PackStore>();
  packs.drop(ab.ipack, ab.film);  // an earlier measurement of a repeated image is not integrated
  forget_partner(p);  // the next image's parts do not pair with the image before this one
  if (lc.accumulate)
    packs.abandoned.push_back(ab);
  else
    pack_status(p, ab);
}

// A precession photograph's reflections: the pack of image `image` read
// from the prepared generate file (PFINDPACK, with the film's camera
// constants and film model from its header). The packs are looked for from
// the file's first, so that a pack missing from the file costs only its own
// image. A pack that is not in the file (PFINDPACK's -1) or whose previous
// film was not measured (-2) abandons the image with status 1 or 2. False
// then.
bool read_precession_pack(core::Program& p, LoopContext& lc, int ipack, int image) {
  auto& g = p.block<geometry::GenPar>();
  auto& gf = p.block<geometry::GenFile>();
  const long records = gf.length() / geometry::GENRECLEN;
  long head = geometry::GENFIRSTPACK;
  bool found = false;
  // (each header read moves on by five records at least: the walk ends at
  // the file's end whatever the headers hold)
  while (head + 4 <= records) {
    geometry::PackHeader h;
    geometry::read_pack_header(p, gf, head, h);
    if (h.i(0) == image) {
      found = true;
      break;
    }
    if (h.i(2) < 0) break;
    head += 5 + h.i(2);
  }
  g.IPACKREC = found ? head : geometry::GENFIRSTPACK;
  int wanted = image, nfgen = 0, counter = 0;
  if (found || records >= geometry::GENFIRSTPACK + 4) {
    // (without PFINDPACK's no-fiducial marks: they would flag the
    // reflections on the film's axes, X or Y 0, as measured before any
    // measurement, and one left unmeasured would be written with intensity 0)
    // (in the first pass of a block accumulating its profiles, a later film
    // of the pack is read as film A is: the film before it is integrated
    // only in the block's integration pass, which checks its intensities)
    geometry::PFINDPACK(p, wanted, 0, nfgen, counter, lc.accumulate && g.FILM > 1 ? 1 : 0, 1);
  } else {
    // no pack at all: PFINDPACK's report without its read
    p.units.msg(" ***** ERROR ***** ");
    p.units.msgf(" Cannot find PACK%5d In this generate file", image);
    wanted = -1;
  }
  if (wanted >= 0) {
    const int film = g.FILM;
    if (film > 1) {
      // film B or C starts from its own camera constants when the pack
      // holds them, else from film A's (its offset from the film's own
      // beam, the same beam unless BEAM gave the film one); film A's
      // refined scale constants are the reference of its distance scale
      // factor
      auto& fc = p.block<geometry::FilmCon>();
      const auto f = static_cast<std::size_t>(film - 1);
      if (fc.CCX[f] != 0 || fc.CCY[f] != 0) {
        fc.CCX[0] = fc.CCX[f];
        fc.CCY[0] = fc.CCY[f];
        fc.CCOMEGA[0] = fc.CCOMEGA[f];
      }
      lc.film_a_scale = {fc.D1, fc.D2};
    }
    return true;
  }
  const int code = -wanted;
  abandon_pack(p, lc, AbandonedPack{ipack, image, code, 0, 0.0f},
               code == 1 ? "its pack is not in the generate file" : "the previous film of its pack was not measured");
  return false;
}

// The automatic matching on the run's first image (AUTOMATCH keyword): the
// orientation and the detector from the image, then the image predicted
// again in its place of the generate file (`g0`: the generation positions
// before its first prediction). The central spots of the matching, found
// again in the new prediction, stand for the central stage of the positional
// refinement when more than ten of them are fully recorded (`skip_central`).
// False when the block ends here: the matching failed, it only refined the
// divergence, or AUTOMATCH NOMEASURE or NOMEASURE was given.
// The generate file back at the pack the image's first prediction wrote, so
// that a new prediction of the image takes its place.
void rewind_to_pack(core::Program& p, const geometry::GenPar& g0) {
  auto& g = p.block<geometry::GenPar>();
  g.IPACKHEAD = g0.IPACKHEAD;
  g.IPACKREC = g0.IPACKREC;
  g.IRECLAST = g0.IRECLAST;
  geometry::gen_seek(p, p.block<geometry::GenFile>(), g.IPACKREC);
}

bool automatic_matching(core::Program& p, int image, const geometry::GenPar& g0, bool& skip_central) {
  auto& st = p.block<PositionalState>();
  integrate::AutomatchArgs a{st.centrs, st.ISDR, st.weighted};
  const integrate::AutomatchOutcome out = integrate::AUTOMATCH(p, a);
  if (out.divergence) p.block<RunOutcome>().measurement_off = true;
  if (out.abandoned || out.divergence) return false;
  // the matching's central spots, to be found again by their indices
  auto& s = p.block<geometry::RefinementSpots>();
  auto& rs = p.block<geometry::RefineSpots>();
  const geometry::RefinementSpots kept = s;
  rs = geometry::RefineSpots{};
  rs.NRS = std::min(kept.NRS, geometry::MAXRS);
  for (int k = 1; k <= rs.NRS; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    rs.IH[uk] = kept.IH[uk];
    rs.IK[uk] = kept.IK[uk];
    rs.IL[uk] = kept.IL[uk];
    rs.XOBS[uk] = kept.XG[uk];
    rs.YOBS[uk] = kept.YG[uk];
  }
  rewind_to_pack(p, g0);
  int nfound = 0;
  geometry::GENERATE(p, 1, image, 1, 0, st.centrs.LIMIT, p.run.POSTREF, 0, 0, nfound);
  // no measurement (AUTOMATCH NOMEASURE, or NOMEASURE): the block ends with the matching
  if (p.block<geometry::RefinementSettings>().AUTONOMEAS || p.block<KeywordInput>().NOMEAS) {
    p.block<RunOutcome>().measurement_off = true;
    rs.NRS = 0;
    return false;
  }
  skip_central = nfound > 10;
  if (skip_central) {
    // the refinement list again, its reflections numbered in the new list
    s = geometry::RefinementSpots{};
    std::vector<bool> used(static_cast<std::size_t>(kept.NRS) + 1, false);
    for (int k = 1; k <= rs.NRS; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      for (int i = 1; i <= kept.NRS; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        if (used[ui] || kept.IH[ui] != rs.IH[uk] || kept.IK[ui] != rs.IK[uk] || kept.IL[ui] != rs.IL[uk]) continue;
        used[ui] = true;
        const auto n = static_cast<std::size_t>(++s.NRS);
        s.XG[n] = kept.XG[ui];
        s.YG[n] = kept.YG[ui];
        s.SDX[n] = kept.SDX[ui];
        s.SDY[n] = kept.SDY[ui];
        s.IREF[n] = rs.LINK[uk];
        s.IH[n] = kept.IH[ui];
        s.IK[n] = kept.IK[ui];
        s.IL[n] = kept.IL[ui];
        break;
      }
    }
  }
  rs.NRS = 0;  // later images are not linked to these spots
  return true;
}

// After the first image's prediction with post-refinement: too few of its
// partials lie on only two images for the post-refinement to work.
void few_two_image_partials(core::Program& p) {
  const auto& g = p.block<geometry::GenPar>();
  if (!p.run.POSTREF || !g.FEWPARTIALS || g.WIDEPARTIALS) return;
  core::Units& u = p.units;
  for (int i = 0; i < 3; ++i) u.msg(" ***** WARNING *****");
  u.msgf(" There are fewer than %3d partials extending over only", g.NREFPOST);
  u.msg(" 2 images.Post-refinement can ONLY be carried out using reflections that extend");
  u.msg(" over 2 images. Thus if the mosaic spread (plus beam diveregence) is more than");
  u.msg(" twice the oscillation angle, post-refinement is not possible.");
  u.msg(" You may want to use a larger oscillation angle.");
}

// Film B or C: its own distance scale factor, its refined film scale over
// film A's (a film further back shows the pattern larger); 0 for film A.
float later_film_xtofra(core::Program& p, const LoopContext& lc) {
  if (p.block<geometry::GenPar>().FILM <= 1) return 0.0f;
  const auto& fc = p.block<geometry::FilmCon>();
  const auto& a = lc.film_a_scale;
  if (a[0] == 0.0f || a[1] == 0.0f) return 0.0f;
  return 0.5f * (fc.D1 / a[0] + fc.D2 / a[1]);
}

// write_pack_output with a later film's distance scale factor (`xtofra`,
// 0 for none) in place for its summary line.
std::string write_film_output(core::Program& p, int ipack, int image, float xtofra) {
  auto& d = p.block<geometry::DetPar>();
  const float kept = d.XTOFRA;
  if (xtofra != 0.0f) d.XTOFRA = xtofra;
  std::string line = write_pack_output(p, ipack, image);
  d.XTOFRA = kept;
  return line;
}

// One pack: the image, its prediction, positional refinement, measurement,
// integration, post-refinement, MTZ batch and summary line. A repeat of the
// image (`again`) starts from the prediction. Returns the post-refinement's
// verdict (none when the pack was written).
RepeatAction process_pack(core::Program& p, LoopContext& lc, int ipack, bool again) {
  const core::RunState& r = p.run;
  const int image = p.block<ProcessList>().IMAGENUM[static_cast<std::size_t>(ipack)];
  loop_debug(p, ipack, lc.first_pack, lc.last_pack, lc.accumulate ? 1 : 0);
  // a precession photograph's reflections come from its pack of the
  // prepared generate file, in place of the prediction
  const bool precession = p.block<geometry::GenPar>().PRECMODE;
  if (precession && !again && !read_precession_pack(p, lc, ipack, image)) return RepeatAction::none;
  if (!again && !read_pack_image(p, ipack, image, lc.accumulate)) return RepeatAction::abort;
  stage_mark(Stage::read);
  // the widest partial integrated, from the image's own rotation range
  // (its header may have given it) unless PROCESS gave START and ANGLE
  const bool range_given = r.PROCESS_START_GIVEN && r.PROCESS_ANGLE_GIVEN;
  if (!range_given) {
    const auto& pl = p.block<ProcessList>();
    set_max_width(p, pl.PACKPHI2[static_cast<std::size_t>(ipack)] - pl.PACKPHI1[static_cast<std::size_t>(ipack)]);
  }
  start_pack(p, ipack);
  if (const int nfid = fiducial_search(p); nfid >= 0) {
    abandon_pack(p, lc, AbandonedPack{ipack, image, 4, nfid, 0.0f}, "too few fiducial marks found");
    return RepeatAction::none;
  }
  // the box and separation measured on the first image (not both given)
  bool sized = false;
  if (ipack == 1 && p.block<geometry::GenPar>().FILM == 1) {
    // the box (from the spots of this image when not given), then the
    // profile layout of the run about the first pack's beam (set just above)
    const auto& rb = p.block<geometry::IntegrationSettings>().raster;
    sized = !(rb.RASTSET && rb.separation_given());
    ensure_box_and_separation(p, image);
    // a detector's read-out noise, measured on the first image's background
    // where the spot search has not measured it (box and separation given)
    auto& ss = p.block<geometry::SpotSearchState>();
    if (!ss.noise_measured) geometry::measure_read_noise(p);
    lc.env.READVAR = ss.READVAR;
    const auto& d = p.block<geometry::DetPar>();
    lc.layout_beam = {d.XCEN, d.YCEN};
    if (!set_up_layout(p, lc.env, lc.layout_beam, false)) return RepeatAction::abort;
  }
  // a repeat of the first group: the image's own refined angles and beam
  repeat_start_values(p, ipack, image);
  // prediction into the generate file
  int nfound = 0;
  const geometry::GenPar g0 = p.block<geometry::GenPar>();
  if (!precession) geometry::GENERATE(p, 1, image, 1, 0, 0, r.POSTREF, 0, 0, nfound);
  if (ipack == 1 && !precession) {
    fullfrac_check(p, image);
    few_two_image_partials(p);
    // a very dense first image takes the CLOSE option, as close spots do
    if (sized && !again) geometry::close_for_crowded_image(p);
  }
  if (!range_given && !precession) {
    p.units.msgf(" Partial reflections spanning more than%3d images will NOT be integrated.",
                 p.block<geometry::GenPar>().MAXWIDTH);
    p.units.msg(" (use MAXWIDTH to change but maximum width is 10 images).");
  }
  mark_overlaps_in_previous(p, lc, ipack);
  // the automatic matching, once on the run's first image
  bool skip_central = false;
  // a pack shown in the display: the user may abandon the run or ask for
  // the automatic matching (codes 1 and 3)
  bool match_requested = false;
  if (pack_shown(p, ipack)) {
    const int code = display_pack(p, 0, ipack);
    if (code == 99) return RepeatAction::abort;
    match_requested = code == 1 || code == 3;
    // the mosaic spread and divergences as the display left them on the
    // run's first image are those the later images' checks start from
    if (ipack == 1) {
      const auto& o = p.block<geometry::Orient>();
      auto& sv = p.block<PostrefSaved>();
      sv.eta = o.ETA;
      sv.divh = o.DIVH;
      sv.divv = o.DIVV;
    }
  }
  bool automatch =
      !precession && ((ipack == 1 && !lc.matched && p.block<geometry::RefinementSettings>().AUTO) || match_requested);
  RefineOutcome ro;
  for (;;) {
    if (automatch) {
      lc.matched = true;
      if (!automatic_matching(p, image, g0, skip_central)) return RepeatAction::end_block;
    }
    stage_mark(Stage::prediction);
    // positional refinement from the spots of the image; the display, shown
    // at a terminal after a failure, may ask for the matching and a new try
    ro = refine_image_position(p, ipack, image, skip_central);
    if (!ro.match_requested) break;
    automatch = true;
  }
  if (ro.abort_run) return RepeatAction::abort;
  // the box the central profile set: the areas' box sizes again
  if (ro.box_optimised && !set_up_layout(p, lc.env, lc.layout_beam, true)) return RepeatAction::abort;
  stage_mark(Stage::refinement);
  if (ro.abandoned) {
    // in the first pass of an accumulating block the status line waits for
    // the block's summary lines; otherwise it is written now
    abandon_pack(p, lc, AbandonedPack{ipack, image, ro.status, ro.nspots, ro.resid},
                 "positional refinement failed");
    return RepeatAction::none;
  }
  // the display before the measurement: always with the panel's "After
  // refinement" switch, else for a shown pack first in its pass while the
  // separation was not given
  const bool first_of_pass = ipack == p.block<SegmentState>().first_pack;
  if (p.run.DISPACTIVE && p.units.ONLINE &&
      (p.run.AFTERREF || (pack_shown(p, ipack) && first_of_pass &&
                          p.block<geometry::IntegrationSettings>().raster.SEPSET == 0)) &&
      display_pack(p, 4, ipack) == 99)
    return RepeatAction::abort;
  // NOMEASURE: the image ends with its prediction and refinement
  // (measuring nothing by request is no failure of the run)
  if (p.block<KeywordInput>().NOMEAS) {
    p.block<RunOutcome>().measurement_off = true;
    p.units.sum_line(unmeasured_pack_summary(p, image));
    return RepeatAction::none;
  }
  // a pack shown in the display without the automatic matching, or ALLOUT:
  // the list is predicted again from the refined geometry, in place of the
  // first prediction's pack in the generate file
  if (!precession && ((pack_shown(p, ipack) && !p.block<geometry::RefinementSettings>().AUTO) ||
                      p.block<KeywordInput>().ALLOUT)) {
    if (p.units.ONLINE) p.units.term_line("\n Generating new reflection list");
    rewind_to_pack(p, g0);
    int nfull = 0;
    geometry::GENERATE(p, 3, image, 1, 0, 0, r.POSTREF, 0, 0, nfull);
    mark_overlaps_in_previous(p, lc, ipack);
  }
  const bool last = ipack == p.block<SegmentState>().last_pack;
  if (!measure_and_integrate(p, lc.env, ipack, last, lc.accumulate)) return RepeatAction::abort;
  // post-refinement: the image again, the first group again, or the run abandoned
  if (const RepeatAction act = postref_image(p, ipack, image); act != RepeatAction::none) return act;
  const float film_xtofra = later_film_xtofra(p, lc);
  if (lc.accumulate) {
    // the pack's constants into the generate file; its geometry kept for the
    // integration pass
    geometry::write_pack_back(p, 1, true, false);
    PackSnapshot& s = p.block<PackStore>().entry(ipack, p.block<geometry::GenPar>().FILM);
    save_geometry(p, s);
    s.film_xtofra = film_xtofra;
    return RepeatAction::none;
  }
  p.units.sum_line(write_film_output(p, ipack, image, film_xtofra));
  return RepeatAction::none;
}

// Films `from` to `to` of pack `ipack` in turn (one for every image but a
// precession pack of several films), each film processed as an image of
// its own.
RepeatAction process_films(core::Program& p, LoopContext& lc, int ipack, int from, int to) {
  RepeatAction act = RepeatAction::none;
  for (int film = from; film <= to; ++film) {
    set_film(p, film);
    act = process_pack(p, lc, ipack, false);
    // the same image again with the refined crystal (still in memory)
    while (act == RepeatAction::image) act = process_pack(p, lc, ipack, true);
    if (act != RepeatAction::none) break;
  }
  set_film(p, 1);
  return act;
}

// Profiles are formed from the boxes of all images of a block of `npacks`
// packs (PROFILE ACCUMULATE, on by default, with profile fitting). A block
// of one pack is integrated as it is measured; so is a multi-segment
// post-refinement's, whose block holds the segment.
bool accumulates(core::Program& p, int npacks) {
  const auto& pf = p.block<geometry::IntegrationSettings>().profile;
  // (of packs of several films, the films the passes carry count)
  return pf.ACCUMULATE && pf.PROFFIT && !p.run.MULTISEG && npacks * accumulated_films(p) > 1;
}

// The second and third passes over a block: every measured pack is put back
// as the first pass left it and integrated from its boxes in SPOTOD, the
// first forming the standard profiles from the boxes of all of them; its MTZ
// batch follows. The summary lines are written once all are integrated.
// The state at the end is that of the block's last pack, from which the
// next block goes on.
void integrate_block(core::Program& p) {
  auto& packs = p.block<PackStore>();
  if (packs.packs.empty()) {
    for (const auto& ab : packs.abandoned) pack_status(p, ab);
    packs.clear();
    return;
  }
  auto& ms = p.block<integrate::MeasState>();
  auto& img = p.block<images::ImageState>();
  core::Units& u = p.units;
  const int nimg = static_cast<int>(packs.packs.size());
  const long origin = packs.packs.front().start;
  ms.spotod.seek(origin);
  // images left out of the integration (their boxes are passed over)
  std::vector<int> skip(static_cast<std::size_t>(nimg), 0);
  bool first = true;  // the next image integrated forms the block's profiles
  // every image's spot coordinates, for the masks of the profiles' forming
  std::vector<const integrate::CoordList*> block_coords(static_cast<std::size_t>(nimg), nullptr);
  for (int i = 0; i < nimg; ++i) {
    const PackSnapshot& s = packs.packs[static_cast<std::size_t>(i)];
    if (s.has_coords) block_coords[static_cast<std::size_t>(i)] = &s.coords;
  }
  for (int i = 0; i < nimg; ++i) {
    PackSnapshot& s = packs.packs[static_cast<std::size_t>(i)];
    loop_debug(p, s.ipack, packs.packs.front().ipack, packs.packs.back().ipack, 2);
    restore_pack(p, s);
    // a later film of a pack: the intensities the film before it has just
    // been given in this pass, for its selective measurement; when none is
    // above MINT that film was not measured, and this one is abandoned
    if (s.filmno > 1 && !geometry::read_previous_film(p)) {
      skip[static_cast<std::size_t>(i)] = 1;
      ++u.NREJECT;
      u.msgf(" Image%5d film %c abandoned: the previous film of its pack was not measured", s.image,
             film_char(s.filmno));
      packs.abandoned.push_back(AbandonedPack{s.ipack, s.image, 2, 0, 0.0f, s.filmno});
      continue;
    }
    image_header(u, "Integrating", s.image, p.block<geometry::RotPar>(), film_label(p));
    if (p.run.DISPACTIVE) p.display().VQZBOX(0, "Integrating image");
    integrate::ProcessArgs pa;
    pa.NIMG = nimg;
    pa.first_image = std::exchange(first, false);
    pa.skip = skip;
    pa.multipass = pa.secondpass = true;
    pa.ADDPART = p.run.ADDPART;
    pa.origin = origin;
    pa.coords = s.has_coords ? &s.coords : nullptr;
    pa.block_coords = block_coords;
    integrate::clear_statistics(p);
    integrate::PROCESS(p, img.pel, pa);
    stage_mark(Stage::integration);
    s.summary = write_film_output(p, s.ipack, s.image, s.film_xtofra);
  }
  // the third pass: the summary lines in pack (and film) order, an abandoned
  // film's status line in its place
  auto order = [](int ipack, int film) { return std::pair{ipack, film}; };
  std::stable_sort(packs.abandoned.begin(), packs.abandoned.end(), [&](const AbandonedPack& x, const AbandonedPack& y) {
    return order(x.ipack, x.film) < order(y.ipack, y.film);
  });
  auto ab = packs.abandoned.begin();
  for (std::size_t i = 0; i < packs.packs.size(); ++i) {
    const auto& s = packs.packs[i];
    if (skip[i] != 0) continue;
    for (; ab != packs.abandoned.end() && order(ab->ipack, ab->film) < order(s.ipack, s.filmno); ++ab)
      pack_status(p, *ab);
    loop_debug(p, s.ipack, packs.packs.front().ipack, packs.packs.back().ipack, 3);
    u.sum_line(s.summary);
  }
  for (; ab != packs.abandoned.end(); ++ab) pack_status(p, *ab);
  packs.clear();
}

// The end of a run that wrote into the MTZ output: the file is completed
// under its name at once, so that nothing a later set-up or line of input
// refuses can strand it (a later run of the input continues it). A run that
// wrote no reflection says so and makes the program's end a failure.
void complete_run_output(core::Program& p) {
  auto& out = p.block<integrate::MtzOutput>();
  auto& outcome = p.block<RunOutcome>();
  const bool measurement_off = std::exchange(outcome.measurement_off, false);
  if (!out.open) return;
  if (out.run_rows == 0 && !measurement_off) {
    p.units.msg("");
    p.units.msg(" ***** ERROR ***** No reflection has been written by this run");
    // (boxes rejected for pixels of 0 on images whose background is about
    // zero, as a photon-counting detector's can be, are the likeliest cause
    // where NULLPIX was left at 0)
    const auto& keys = p.block<images::ImageState>().keys;
    if (p.warn.on[core::kWarnNullPixels] && keys.NULLPIX == 0 && !keys.NULLSET) {
      p.units.msg(" Measurement boxes held pixels of 0, taken as outside the active area (NULLPIX 0).");
      p.units.msg(" Where the background is about zero (a photon-counting detector), a pixel of 0 is a count:");
      p.units.msg(" give NULLPIX -1.");
    }
    outcome.failed = true;
  }
  integrate::complete_mtz_output(p);
}

// The start of block `numblock`: two empty lines and the heading in the
// summary file.
void start_block(core::Program& p, int numblock) {
  (void)numblock;
  p.units.sum_line("");
  p.units.sum_line("");
  summary_heading(p);
}

// The end of a block: the terminal's bell, with POSTREF the block's results
// table; when another block follows, with HKLOUT MULTIPLE the MTZ file is
// completed and the next block's file opened.
void end_of_block(core::Program& p, int numblock, bool more) {
  core::BELL(p.units);  // (at a terminal)
  block_results_table(p);
  if (!more || !p.block<integrate::OutputFiles>().MULTIPLE) return;
  p.units.msg("");
  p.run.HKLOUT = block_file_name(p.run.HKLOUT, numblock + 1);
  integrate::MTZHEAD(p);  // completes the open file under its name first
}

}  // namespace

std::string block_file_name(const std::string& name, int block) {
  const auto dot = extension_dot(name);
  const std::size_t end = dot != std::string::npos ? dot : name.size();
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1])) != 0) --begin;
  const bool numbered = begin < end && begin > 0 && name[begin - 1] == '_';
  const std::string stem = numbered ? name.substr(0, begin - 1) : name.substr(0, end);
  return stem + core::strf("_%03d", block) + name.substr(end);
}

namespace {

// One segment of a multi-segment post-refinement (POSTREF SEGMENT n, one
// PROCESS part per segment): its packs are measured and post-refined in one
// pass, the pool of observations growing over the segments; nothing is
// written to the MTZ file. A cell shift over its limit measures the whole
// run again from the first segment with the refined cell. The last pack but
// one of the last segment ends the run with the refined matrix in NEWMAT
// (end_of_multiseg); an earlier segment hands back to keyword input, which
// reads the next segment's lines.
RunFinish process_segment(core::Program& p, LoopContext& lc, int first_pack) {
  core::RunState& r = p.run;
  auto& seg = p.block<SegmentState>();
  auto& img = p.block<images::ImageState>();
  auto& ps = p.block<geometry::PostrefSettings>();
  // a segment follows the one before it; anything else starts the run anew
  if (!seg.segs.empty() && (first_pack != seg.segs.back()[1] + 1 || first_pack == 1)) seg.segs.clear();
  seg.segs.push_back({first_pack, r.NPACK});
  const std::size_t nseg = seg.segs.size();
  // the segment is one block (of NADD packs, one more with a single
  // segment: never fewer than the segment's packs), measured in one pass
  if (p.units.debug(core::DEBUG_MAIN))
    p.units.msgf(" Segment%3d of%3d: packs%5d to%5d  NADD=%4d NBLOCK=%4d", static_cast<int>(nseg), r.NSEG,
                 first_pack, r.NPACK, r.NADD, r.NSEG < 2 ? r.NADD + 1 : r.NADD);
  std::size_t k = nseg - 1;
  while (k < seg.segs.size()) {
    const auto [first, last] = seg.segs[k];
    seg.first_pack = lc.first_pack = first;
    seg.last_pack = lc.last_pack = last;
    // partials summed across each image pair, unless post-hoc
    img.set.SUMPART = !ps.POSTHOC;
    if (p.block<RepeatState>().NREPEAT == 0) start_block(p, static_cast<int>(k) + 1);
    bool again = false;
    for (int ipack = first; ipack <= last; ++ipack) {
      RepeatAction act = process_pack(p, lc, ipack, false);
      while (act == RepeatAction::image) act = process_pack(p, lc, ipack, true);
      if (act == RepeatAction::abort || act == RepeatAction::end_block) {
        seg.segs.clear();
        // the run is abandoned (exit status 1), or the matching ended it
        return act == RepeatAction::abort ? RunFinish::abandoned : RunFinish::segment;
      }
      if (act != RepeatAction::none) {
        // the whole run again from its first pack, with the refined cell
        restart_group_output(p);
        p.block<PackStore>().clear();
        again = true;
        break;
      }
      if (end_of_multiseg(p, ipack)) {
        end_of_run(p);
        return RunFinish::complete;
      }
    }
    k = again ? 0 : k + 1;
  }
  return RunFinish::segment;
}

}  // namespace

RunFinish process_run(core::Program& p, ControlArgs& a) {
  core::Units& u = p.units;
  core::RunState& r = p.run;
  auto& set = p.block<geometry::IntegrationSettings>();
  if (r.NPACK <= 0) return RunFinish::none;
  p.block<RunOutcome>().display_abort = false;
  integrate::KernelEnv env(u, set);
  integrate::program_env(env, p);
  env.prog = &p;
  LoopContext lc{env};
  auto& seg = p.block<SegmentState>();
  // a later segment of a multi-segment post-refinement goes on from the
  // state the earlier ones left
  const bool later_segment = r.MULTISEG && r.POSTREF && a.IFIRSTPACK > 1 && !seg.segs.empty() &&
                             a.IFIRSTPACK == seg.segs.back()[1] + 1;
  if (!later_segment) {
    // PROFILE READ: the saved profiles are read once, for the run's first image
    p.block<integrate::IntegrationState>().profile_read_pending = set.profile.PROFREAD;
    p.block<integrate::MtzOutput>().run_rows = 0;
    start_positional_run(p);
    p.block<geometry::WidthCarry>().clear();  // no image before the run's first
    p.block<integrate::ProfileWidths>().clear_pool();  // the profiles' widths pooled over this run's formings
    p.block<images::ImageState>().pel.ISTART = 0;
    start_run_tables(p);
  }
  if (u.debug(core::DEBUG_MAIN)) {
    const auto& ps = p.block<geometry::PostrefSettings>();
    const int first = later_segment ? a.IFIRSTPACK : 1;
    auto tf = [](bool b) { return b ? 'T' : 'F'; };
    u.msg(" In MAIN after calling CONTROL");
    u.msgf(" FIRSTTIME=%c MULTISEG=%c IFIRSTPACK=%5d NPACK=%5d NBLOCK=%5d SUMPART=%c ADDPART=%c",
           tf(a.FIRSTTIME), tf(r.MULTISEG), first, r.NPACK, r.NBLOCK,
           tf(p.block<images::ImageState>().set.SUMPART), tf(r.ADDPART));
    u.msgf(" ISEG=%3d NADD=%5d NREPEAT=%3d POSTHOC=%c IFIRSTP=%5d IFIRSTPSEG=%5d POSTREF=%c NIMAG=%5d",
           later_segment ? static_cast<int>(seg.segs.size()) + 1 : 1,
           r.NADD, p.block<RepeatState>().NREPEAT, tf(ps.POSTHOC), later_segment ? seg.segs.front()[0] : 1,
           first, tf(r.POSTREF), r.NIMAG);
  }
  auto& ms = p.block<integrate::MeasState>();
  if (!ms.spotod.is_open()) ms.spotod.open("SPOTOD");
  if (r.MULTISEG && r.POSTREF) {
    if (!later_segment) seg.segs.clear();
    return process_segment(p, lc, later_segment ? a.IFIRSTPACK : 1);
  }
  seg = SegmentState{};
  seg.last_pack = r.NPACK;
  // blocks of NBLOCK packs (0: the whole run); each block's images are
  // measured, then integrated with the profiles of the whole block (or, when
  // the block does not accumulate its profiles, each right after its
  // measurement)
  const int lastpack = r.NPACK;
  const int nblock = r.NBLOCK > 0 ? r.NBLOCK : lastpack;
  bool restarted = false;  // the first block again after a repeat: no new heading
  for (int first = 1, numblock = 1; first <= lastpack; first += nblock, ++numblock) {
    const int last = std::min(lastpack, first + nblock - 1);
    if (!restarted) start_block(p, numblock);
    restarted = false;
    lc.first_pack = first;
    lc.last_pack = last;
    lc.accumulate = accumulates(p, last - first + 1);
    p.block<PackStore>().clear();
    bool ended = false;
    // the films of each pack the block's passes carry (all of them when it
    // does not accumulate its profiles)
    const int nfilm = films_per_pack(p), carried = lc.accumulate ? accumulated_films(p) : nfilm;
    for (int ipack = first; ipack <= last; ++ipack) {
      RepeatAction act = process_films(p, lc, ipack, 1, carried);
      if (act == RepeatAction::abort) {
        complete_run_output(p);
        return RunFinish::abandoned;  // (exit status 1)
      }
      if (act == RepeatAction::end_block) {  // the matching ended the block
        ended = true;
        break;
      }
      if (act != RepeatAction::none) {
        // the first group again: fresh MTZ output, from the first block (a
        // group longer than a block ends in a later one, whose restart alone
        // would lose the earlier blocks' batches); with HKLOUT MULTIPLE the
        // first block's own file is begun again
        if (u.debug(core::DEBUG_MAIN)) {
          // the pass's first pack (1), back by the blocks already begun
          u.msgf(" RESTART, IFIRSTPACK reset to%5d  NUMBLOCK, NBLOCK%5d%5d", r.NBLOCK != 0 ? 1 - numblock * r.NBLOCK : 1,
                 numblock, r.NBLOCK);
          if (act == RepeatAction::group) {
            write_delphiv(p);
          }
        }
        if (first > 1 && p.block<integrate::OutputFiles>().MULTIPLE)
          p.run.HKLOUT = block_file_name(p.run.HKLOUT, 1);
        restart_group_output(p);
        p.block<PackStore>().clear();
        if (first > 1) {
          restarted = true;
          break;
        }
        ipack = first - 1;
      }
    }
    if (restarted) {
      first = 1 - nblock;
      numblock = 0;
      continue;
    }
    if (!ended && has_look_ahead(p, lc, last)) look_ahead_pack(p, lc, last + 1);
    if (lc.accumulate) integrate_block(p);
    // the later films of the block's packs once its passes are done, each
    // integrated as it is measured (with the intensities of the film before
    // it in the generate file to choose from)
    if (!ended && carried < nfilm) {
      lc.accumulate = false;
      for (int ipack = first; ipack <= last && !ended; ++ipack) {
        const RepeatAction act = process_films(p, lc, ipack, carried + 1, nfilm);
        if (act == RepeatAction::abort) {
          complete_run_output(p);
          return RunFinish::abandoned;
        }
        ended = act != RepeatAction::none;
      }
    }
    end_of_block(p, numblock, last < lastpack);
  }
  end_of_run(p);
  complete_run_output(p);
  return RunFinish::complete;
}

}  // namespace rav::control
