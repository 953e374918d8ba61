// Per-image loop: prediction, measurement, integration and output.
#include "image_loop.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors.hpp"
#include "keyword_input.hpp"
#include "process_list.hpp"
#include "program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/reflist.hpp"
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
#include "ravelt/integrate/rsym.hpp"
#include "ravelt/integrate/statacc.hpp"
#include "postref_check.hpp"
#include "run_end.hpp"
#include "run_setup.hpp"
#include "stage_times.hpp"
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

// The image's summary line: the detector values it was integrated with (no
// positional refinement: residuals 0), the counts of the MTZ rows written,
// the mean I/sigma(I) and the symmetry analysis of the image.
std::string summary_line(Program& p, int image) {
  const auto& d = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& c = p.block<integrate::MtzImageCounts>();
  const auto& is = p.block<integrate::IntegrationState>();
  const auto& rs = p.block<integrate::RsymResult>();
  std::string line = strf("  %4d%6.2f%6.2f%6.2f%6.1f%6.3f%5d%6d%6.2f%6.2f%6.3f%7.1f%7d%6d%5d%5d%4d%7.1f%7.1f%8.3f%5d%6.1f",
                        image, film.CCX[0] * 0.01, film.CCY[0] * 0.01, double(film.CCOMEGA[0]),
                        film.XTOFD * 0.01, double(d.YSCALE), static_cast<int>(std::lround(d.TILT)),
                        static_cast<int>(std::lround(d.TWIST)), d.ROFF * 0.01, d.TOFF * 0.01, 0.0, 0.0,
                        c.full, c.partial, is.noverloaded, c.negative, is.nbad, c.isig, c.isig_outer,
                        double(rs.RSYM), rs.NSYM, double(rs.SDRAT));
  p.units.sum_line(line);
  return line;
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
  if (!set.raster.RASTSET || set.raster.SEPSET == 0)
    fatal_error(p, {" The measurement box (RASTER) and the spot separation (SEPARATION) must be given:",
                    " this version of the program cannot determine them from the spots."});
  integrate::KernelEnv env(u, set);
  integrate::program_env(env, p);
  env.prog = &p;
  set_up_layout(p, env);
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
  start_run_tables(p);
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
    stage_mark(Stage::read);
    // camera rotation and the beam of the pack (0.01 mm)
    {
      auto& dp = p.block<geometry::DetPar>();
      const auto& film = p.block<geometry::FilmCon>();
      const auto& kin = p.block<KeywordInput>();
      dp.COSOM = kin.COSROT;
      dp.SINOM = kin.SINROT;
      dp.XCEN = static_cast<float>(film.CCX[0]) + 100.0f * pl.XCENPACK[k][0];
      dp.YCEN = static_cast<float>(film.CCY[0]) + 100.0f * pl.YCENPACK[k][0];
    }
    rot.PHIBEG = pl.PACKPHI1[k];
    rot.PHIEND = pl.PACKPHI2[k];
    u.msg(" ************************************************");
    u.msgf(" Processing Image%5d  Phi%8.2f to%8.2f", image, rot.PHIBEG, rot.PHIEND);
    u.msg(" ************************************************");
    // prediction into the generate file, then the measurement list
    int nfound = 0;
    geometry::GENERATE(p, 1, image, 1, 0, 0, false, 0, 0, nfound);
    int smode = 1, nout = 0;
    geometry::GENSORT(p, smode, 1, 0, 0.0f, nout, false, 0.0f, true);
    stage_mark(Stage::prediction);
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
    integrate::clear_statistics(p);
    integrate::PROCESS(p, img.pel, pa);
    // post-refinement: the image again, the first group again, or the run abandoned
    if (const RepeatAction act = postref_image(p, ipack, image); act != RepeatAction::none) {
      if (act == RepeatAction::abort) return;
      if (act != RepeatAction::image) restart_group_output(p);
      ipack = act == RepeatAction::image ? ipack - 1 : 0;
      continue;
    }
    // output
    integrate::WRMTZ(p, image + batch_offset(p, image), false, false, p.block<KeywordInput>().ALLOUT, nolp);
    after_image_output(p);
    integrate::WRGEN(p, 0, true, false);
    image_summary_done(p, summary_line(p, image));
  }
  end_of_run(p);
  (void)g;
}

}  // namespace rav::control
