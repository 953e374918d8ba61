// Per-image loop: prediction, measurement, integration and output.
#include "image_loop.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors.hpp"
#include "keyword_input.hpp"
#include "posref.hpp"
#include "process_list.hpp"
#include "program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/spotsize.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/integrate/genfile.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/settings.hpp"
#include "run_setup.hpp"
#include "stoprun.hpp"
#include "units.hpp"

namespace rav::control {

namespace {

void start_generate(Program& p, const std::string& genfile, int mode) {
  (void)mode;
  int first = 0, hdrmode = 0;
  const auto& out = p.block<integrate::OutputFiles>();
  integrate::START(p, genfile, out.TITLE, p.block<images::ImageState>().set.IDENT, first, hdrmode,
                   p.run.NPACK);
}

void close_generate(Program& p) { p.block<integrate::GenFile>().close(); }

// The batch offset of the PROCESS line whose image range holds `image`.
int batch_offset(Program& p, int image) {
  const auto& pl = p.block<ProcessList>();
  for (int i = 1; i <= std::min(p.run.NSER, MAXPROC); ++i)
    if (image >= pl.IMGFIRST[static_cast<std::size_t>(i)] && image <= pl.IMGLAST[static_cast<std::size_t>(i)])
      return pl.BATCHADD[static_cast<std::size_t>(i)];
  return pl.ADD;
}

// Profile layout and box sizes of the run (once per run).
void set_up_layout(Program& p, integrate::KernelEnv& env) {
  const auto& s = p.block<geometry::ScanPar>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& o = p.block<geometry::Orient>();
  auto& set = p.block<integrate::IntegrationSettings>();
  integrate::DetectorView v;
  v.XCEN = d.XCEN;
  v.YCEN = d.YCEN;
  v.NXPIX = s.NREC;
  v.NYPIX = s.IYLEN;
  v.PIXEL = s.PIXEL;
  v.DSTMAX = o.DSTMAX;
  v.WAVE = p.block<geometry::RotPar>().WAVELENGTH;
  v.XTOFD = p.block<geometry::FilmCon>().XTOFD;
  v.CIRCULAR = s.CIRCULAR;
  v.XREV = s.INVERTX;
  auto& lay = p.block<integrate::ProfileLayout>();
  integrate::PROFBINS(env, lay, v);
  int status = 0;
  integrate::RMAXR(env, lay, v, set.RREF, set.THICKNESS, status);
  if (status == 2) fatal_error(p, {" The measurement boxes cannot be set up (RASTER)"});
}

// The summary file's heading of a block of images.
void summary_heading(Program& p) {
  Units& u = p.units;
  const auto& o = p.block<geometry::Orient>();
  const float wave = p.block<geometry::RotPar>().WAVELENGTH;
  if (!p.block<integrate::IntegrationSettings>().profile.PROFOVERLOAD) {
    u.sum_line(" *** WARNING *** No attempt will be made to measure overloaded reflections");
    u.sum_line(" Use keywords PROFILE OVERLOAD to estimate overloads by profile fitting");
  }
  u.sum_line(" IMAGE   CCX   CCY  CCOM  DIST YSCALE TILT TWIST ROFF  TOFF RESID  WRESID  FULL  PART OVRL"
             "  NEG BAD  I/SIGI   I/SIGI Rsym Nsym SDRAT");
  u.sum_line(std::string(99, ' ') + strf("overall (at%4.1fA)", o.DSTMAX > 0 ? wave / o.DSTMAX : 0.0f));
}

// The image's summary line: the detector values it was integrated with and
// the final residuals of its positional refinement, the counts of the MTZ
// rows written, the mean I/sigma(I); the symmetry analysis is not made
// (Rsym, Nsym and SDRAT 0).
void summary_line(Program& p, int image) {
  const auto& d = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& c = p.block<integrate::MtzImageCounts>();
  const auto& is = p.block<integrate::IntegrationState>();
  const auto& st = p.block<PositionalState>();
  const double rms = st.refined ? st.rms * 0.01 : 0.0, wrms = st.refined ? st.wrms : 0.0;
  const double dist = std::lround(film.XTOFD * d.XTOFRA) * 0.01;
  p.units.sum_line(strf("  %4d%6.2f%6.2f%6.2f%6.1f%6.3f%5d%6d%6.2f%6.2f%6.3f%7.1f%7d%6d%5d%5d%4d%7.1f%7.1f%8.3f%5d%6.1f",
                        image, film.CCX[0] * 0.01, film.CCY[0] * 0.01, double(film.CCOMEGA[0]),
                        dist, double(d.YSCALE), static_cast<int>(std::lround(d.TILT)),
                        static_cast<int>(std::lround(d.TWIST)), d.ROFF * 0.01, d.TOFF * 0.01, rms, wrms,
                        c.full, c.partial, is.noverloaded, c.negative, is.nbad, c.isig, c.isig_outer,
                        0.0, 0, 0.0));
}

// Camera rotation and beam of pack `ipack` (0.01 mm): the pack's beam
// position is the reference of the camera constants, which carry the
// refined shifts from image to image.
void set_pack_geometry(Program& p, int ipack) {
  const auto k = static_cast<std::size_t>(ipack);
  const auto& pl = p.block<ProcessList>();
  auto& dp = p.block<geometry::DetPar>();
  auto& film = p.block<geometry::FilmCon>();
  const auto& kin = p.block<KeywordInput>();
  film.REFPOS = {100.0f * pl.XCENPACK[k][0], 100.0f * pl.YCENPACK[k][0]};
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
void ensure_box_and_separation(Program& p, int image) {
  auto& set = p.block<integrate::IntegrationSettings>();
  auto& rb = set.raster;
  if (rb.RASTSET && rb.SEPSET != 0) return;
  int box_given = rb.RASTSET ? 1 : 0, sep_given = rb.SEPSET != 0 ? 1 : 0;
  std::array<int, 5> ras{rb.NXS, rb.NYS, rb.NC, rb.NRX, rb.NRY};
  auto& sc = p.block<geometry::ScanPar>();
  int sepx = rb.SEPARATION[0], sepy = rb.SEPARATION[1], ierr = 0;
  geometry::SPOTSIZE(p, box_given, sep_given, ras, image, sc.MINDTX, sc.MINDTY, sepx, sepy, 0, ierr);
  if (box_given == 0 || sep_given == 0)
    fatal_error(p, {" ***** FATAL ERROR *****",
                    " The measurement box (RASTER) and the spot separation (SEPARATION) could not be",
                    " determined from the spots of the first image: give them as keywords."});
  if (!rb.RASTSET) {
    rb.NXS = ras[0];
    rb.NYS = ras[1];
    rb.NC = ras[2];
    rb.NRX = ras[3];
    rb.NRY = ras[4];
    rb.MAXR = rb.NXS * rb.NYS;
    rb.RASTSET = true;
    rb.CHANGED = true;
  }
  if (rb.SEPSET == 0) {
    rb.SEPARATION = {sepx, sepy};
    rb.SEPSET = 2;
  }
}

}  // namespace

void connect_run_outputs(Program& p) {
  auto& h = p.block<RunOutputs>();
  h.start = start_generate;
  h.mtzhead = integrate::MTZHEAD;
  h.close_generate = close_generate;
}

void process_run(Program& p, ControlArgs& a) {
  (void)a;
  Units& u = p.units;
  RunState& r = p.run;
  auto& pl = p.block<ProcessList>();
  auto& set = p.block<integrate::IntegrationSettings>();
  auto& img = p.block<images::ImageState>();
  if (r.NPACK <= 0) return;
  integrate::KernelEnv env(u, set);
  integrate::program_env(env, p);
  env.prog = &p;
  set_up_layout(p, env);
  start_positional_run(p);
  auto& ms = p.block<integrate::MeasState>();
  if (!ms.spotod.is_open()) ms.spotod.open("SPOTOD");
  auto& g = p.block<geometry::GenPar>();
  auto& rot = p.block<geometry::RotPar>();
  auto& ref = p.block<geometry::RefList>();
  const bool nolp = set.NOLP;
  // Each image is read on its own and its partials are written as parts:
  // the two-slot summation of partials across images is not driven here.
  img.set.SUMPART = false;
  img.pel.ISTART = 0;
  p.units.sum_line("");
  p.units.sum_line("");
  summary_heading(p);
  for (int ipack = 1; ipack <= r.NPACK; ++ipack) {
    const auto k = static_cast<std::size_t>(ipack);
    int image = pl.IMAGENUM[k];
    // read the image
    int mode = ipack == 1 ? 1 : 0;
    bool packed = false, force = false;
    std::string name;
    int number = image;
    images::OPENODS(img, u, number, ipack, mode, packed, name, force, ipack);
    if (number < 0) {
      fatal_error(p, {" ***** FATAL ERROR ***",
                      number == images::IMAGE_MISSING ? " Image file not found, abandoning processing"
                                                        : " Error in reading image, abandoning processing"});
    }
    set_pack_geometry(p, ipack);
    rot.PHIBEG = pl.PACKPHI1[k];
    rot.PHIEND = pl.PACKPHI2[k];
    u.msg(" ************************************************");
    u.msgf(" Processing Image%5d  Phi%8.2f to%8.2f", image, rot.PHIBEG, rot.PHIEND);
    u.msg(" ************************************************");
    // prediction into the generate file, then the measurement list
    int nfound = 0;
    if (ipack == 1) ensure_box_and_separation(p, image);
    geometry::GENERATE(p, 1, image, 1, 0, 0, false, 0, 0, nfound);
    if (refine_image_position(p, ipack, image).abandoned) {
      ++u.NREJECT;
      u.msgf(" Image%5d abandoned: positional refinement failed", image);
      continue;
    }
    int smode = 1, nout = 0;
    geometry::GENSORT(p, smode, 1, 0, 0.0f, nout, false, 0.0f, true);
    // measurement boxes: each image is a block of its own, its boxes fill
    // SPOTOD from the start
    ms.spotod.rewind();
    integrate::MeasArgs ma;
    ma.MAXR = std::max(set.raster.MAXR, p.block<integrate::ProfileLayout>().maxNXNY);
    ma.IPACK = ipack;
    ma.XCEN = p.block<geometry::DetPar>().XCEN;
    ma.YCEN = p.block<geometry::DetPar>().YCEN;
    ma.W = g.NWMAX;
    integrate::MEAS(env, ms, img.pel, p.block<geometry::SortList>(), ref,
                    p.block<integrate::ProfileLayout>(), ma);
    // integration of the image
    integrate::ProcessArgs pa;
    pa.NIMG = 1;
    pa.first_image = true;
    pa.skip = {0};
    pa.multipass = false;
    integrate::PROCESS(p, img.pel, pa);
    // output
    integrate::WRMTZ(p, image + batch_offset(p, image), false, false, p.block<KeywordInput>().ALLOUT, nolp);
    integrate::WRGEN(p, 0, true, false);
    summary_line(p, image);
  }
  (void)g;
}

}  // namespace rav::control
