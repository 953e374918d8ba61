// The run set-up's detector limits and resolution limits.
#include <algorithm>
#include <cmath>

#include "keyword_input.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {

constexpr double kDtor = 0.017453292519943295;

// d is half the plate's width in hundredths of a millimetre and limit is the same half-width in
// millimetres divided by two: 3450 pixels of 0.10 mm make 345 mm, hence 17250 and 86.25.
struct MarSize {
  int nrec;
  float d, limit, pixel;
};
constexpr MarSize kMarSizes[] = {
    {3450, 17250, 86.25f, 0.10f}, {3000, 15000, 75, 0.10f}, {2400, 12000, 60, 0.10f},
    {2300, 17250, 86.25f, 0.15f}, {2000, 15000, 75, 0.15f}, {1800, 9000, 45, 0.10f},
    {1600, 12000, 60, 0.15f},     {1200, 9000, 45, 0.15f},
};

}  // namespace

// Runs from RUNSETUP once set-up errors are dealt with, and before start_outputs, which divides by
// the XTOFD stored here. A limit of 0 means not given and is filled in; a nonzero one is kept. The
// scan and detector limits are in hundredths of a millimetre, while beam positions, pixel size and
// BOXHALF are in millimetres, which explains the factors of 100. The steps build on one another:
// offsets, then edges, then angles, then resolution.
void detector_limits(core::Program& p, ControlArgs& a) {
  core::Units& u = p.units;
  auto& img = p.block<images::ImageState>();
  auto& sc = p.block<images::ScannerSettings>();
  auto& s = p.block<geometry::ScanPar>();
  auto& o = p.block<geometry::Orient>();
  auto& film = p.block<geometry::FilmCon>();
  auto& ref = p.block<geometry::RefinementSettings>();
  auto& d = p.block<core::RunDerived>();
  auto& in = p.block<KeywordInput>();
  const auto& pl = p.block<ProcessList>();
  const auto& integ = p.block<geometry::IntegrationSettings>();
  const std::string& scanner = img.pel.SCANNER;
  // These two are copies, so a changed size must be written back to img.pel as well; pixel below
  // is a reference and updates the image state directly.
  int nrec = img.pel.NREC, iylen = img.pel.IYLEN;
  double& pixel = img.keys.PIXEL;
  // Keeps a LIMIT that is already nonzero. LIMITR is the same length in hundredths of a
  // millimetre, so 86.25 gives 8625.
  auto limit_when_zero = [&ref](float mm) {
    if (ref.LIMIT == 0.0f) {
      ref.LIMIT = mm;
      ref.LIMITR = static_cast<int>(std::lround(mm * 100.0f));
    }
  };
  auto defaults = [&sc](float x, float y, float rmax) {
    sc.DEFXMAX = x;
    sc.DEFYMAX = y;
    sc.DEFRMAX = sc.DEFRSCAN = rmax;
  };
  // step 1: scanner defaults
  if (scanner == "MAR ") {
    bool known = false;
    for (const MarSize& m : kMarSizes) {
      if (m.nrec != nrec) continue;
      defaults(m.d, m.d, m.d);
      limit_when_zero(m.limit);
      if (!img.keys.PIXSET) pixel = m.pixel;
      known = true;
    }
    // An unlisted size is fatal only when no scan radius exists; with a nonzero DEFRSCAN the run
    // goes on with the defaults already in place.
    if (!known && sc.DEFRSCAN == 0.0f) {
      u.msg(" *** FATAL ERROR ***");
      u.msg(core::strf(" Image size of%6d not recognised for Mar Scanners.", nrec));
      if (a.CALLMODE == 10) p.display().VQZTXT("ERROR...see terminal window", 2);
      core::STOPRUN(p);
    }
  } else if (scanner == "MARC") {
    // With smaller pixels nothing is changed here, and whatever defaults the scanner settings hold
    // stay in force.
    if (pixel > 0.07) {
      defaults(8100, 8100, 8100);
      sc.DEFRMIN = 300;
      limit_when_zero(50);
    }
  } else if (scanner == "QPT ") {
    // The radius reaches the corner of the square: 25000 times the square root of 2 is about
    // 35355.
    defaults(25000, 25000, static_cast<float>(std::sqrt(2.0) * 25000));
    limit_when_zero(125);
  } else if (scanner == "CCD2") {
    defaults(7000, 9000, 8770);
    limit_when_zero(35);
  } else if (scanner == "RAXI") {
    const float e = img.pel.MODEL == "RAXISIV " ? 15000.0f : 10000.0f;
    defaults(e, e, static_cast<float>(std::sqrt(2.0) * e));
    limit_when_zero(e == 15000.0f ? 75 : 50);
  } else if (scanner == "DIP2") {
    const float e = nrec == 3000 ? 15000.0f : 10000.0f;
    defaults(e, e, e);
    limit_when_zero(50);
  } else if (scanner == "FUJI") {
    defaults(12500, 10000, static_cast<float>(std::sqrt(12500.0 * 12500.0 + 10000.0 * 10000.0)));
    limit_when_zero(45);
  }
  // No image header was read (a strategy or TESTGEN run reads none), so the
  // image size is not known: the image is taken as centred on the direct
  // beam (with a swung detector, on the foot of its normal). Left at 0, the
  // size would put the detector's centre at the scanner origin, and its
  // limits would cover one quadrant of the real detector, on one side of the
  // beam only, and empty space on the others.
  if ((nrec <= 0 || iylen <= 0) && pixel > 0.0) {
    double xc = pl.XBEAM[1], yc = pl.YBEAM[1];
    // The beam position is moved by distance times tan(swing). DIST is in hundredths of a
    // millimetre, so 0.01 gives millimetres: 10000 at a swing of 10 degrees and OMEGA 0 adds about
    // 17.6 mm to xc.
    if (film.TWOTHETA != 0.0f && !pl.SWUNG) {
      const double t = std::tan(film.TWOTHETA * kDtor), om = sc.OMEGA * kDtor;
      xc += 0.01 * img.keys.DIST * t * std::cos(om);
      yc += 0.01 * img.keys.DIST * t * std::sin(om);
    }
    // Both coordinates must be positive, or the size stays unknown. A centre at 150 mm with 0.1 mm
    // pixels gives 3000 pixels. Once stored in img.pel, the size is no longer 0, so
    // scanner_run_defaults does not put its own default over it.
    if (xc > 0.0 && yc > 0.0) {
      nrec = img.pel.NREC = static_cast<int>(std::lround(2.0 * xc / pixel));
      iylen = img.pel.IYLEN = static_cast<int>(std::lround(2.0 * yc / pixel));
      u.msg(core::strf(" Image size not known (no image header read): the detector is taken as "
                       "centred on the direct beam,%6d x%6d pixels",
                       nrec, iylen));
      u.msg(" (the keywords SIZE and PIXEL give the detector's own size)");
    }
  }
  // the run's image geometry
  s.NREC = nrec;
  s.IYLEN = iylen;
  s.PIXEL = static_cast<float>(pixel);
  // Pixels per hundredth of a millimetre; a pixel size of 0 gives 0 instead of a division by zero.
  s.FACT = pixel > 0.0 ? static_cast<float>(0.01 / pixel) : 0.0f;
  s.INVERTX = img.set.INVERTX != 0;
  film.XTOFD = static_cast<float>(img.keys.DIST);
  // the rotation axis angle, set before the swing correction uses it
  film.OMEGAF = static_cast<float>(sc.OMEGA * kDtor);
  // step 2: image centre and detector translations
  d.XCENTRE0 = static_cast<float>(nrec * 0.5 * pixel * 100.0);
  d.YCENTRE0 = static_cast<float>(iylen * 0.5 * pixel * 100.0);
  // A value of -900 or below marks a scale not given. It needs its own fallback here because
  // scanner_run_defaults, which replaces the marker with 1, runs later.
  const float yscale = in.YSCALE > -900.0f ? in.YSCALE : 1.0f;
  if (film.TWOTHETA == 0.0f || pl.SWUNG) {
    // The offset runs from the beam to the image centre: a centre at 15000 and a beam at 149.5 mm
    // give 50. A nonzero offset already present is kept.
    if (d.XOFF == 0.0f) d.XOFF = d.XCENTRE0 - 100.0f * pl.XCENPACK[1][0];
    if (d.YOFF == 0.0f) d.YOFF = d.YCENTRE0 - 100.0f * pl.YCENPACK[1][0];
  } else {
    const double t = std::tan(film.TWOTHETA * kDtor);
    d.XCENMM = static_cast<float>(0.01 * film.XTOFD * t * std::cos(film.OMEGAF) + pl.XBEAM[1]);
    d.YCENMM =
        static_cast<float>(0.01 * film.XTOFD * yscale * t * std::sin(film.OMEGAF) + pl.YBEAM[1]);
    if (d.XOFF == 0.0f) d.XOFF = d.XCENTRE0 - 100.0f * d.XCENMM;
    if (d.YOFF == 0.0f) d.YOFF = d.YCENTRE0 - 100.0f * d.YCENMM;
    if (u.debug(core::DEBUG_CONTROL))
      u.msg(core::strf(" XCENMM, YCENMM  after correction for swing angle%8.2f%8.2f", d.XCENMM,
                       d.YCENMM));
  }
  // step 3: remaining limits
  if (s.XMAX == 0.0f) s.XMAX = std::fabs(d.XOFF) + sc.DEFXMAX;
  if (s.YMAX == 0.0f) s.YMAX = std::fabs(d.YOFF) + sc.DEFYMAX;
  if (s.RMIN == 0.0f) s.RMIN = sc.DEFRMIN > 0.0f ? sc.DEFRMIN : 0.05f * std::min(s.XMAX, s.YMAX);
  // For a circular detector the farthest point is the centre's offset plus the radius; otherwise
  // it is the corner formed by XMAX and YMAX.
  if (s.RMAX == 0.0f)
    s.RMAX = s.CIRCULAR ? std::sqrt(d.XOFF * d.XOFF + d.YOFF * d.YOFF) + sc.DEFRMAX
                        : std::sqrt(s.XMAX * s.XMAX + s.YMAX * s.YMAX);
  // the scan limits set since the last set-up: given by LIMITS, or a
  // default that the SITE, SCANNER or DETECTOR keyword put in
  bool rscanset = in.RSCANSET, xscanset = in.XSCANLSET || sc.XSCANSET,
       yscanset = in.YSCANLSET || sc.YSCANSET;
  // A default filled in here counts as newly set, so the BIAS step below shortens it just like a
  // limit from the input.
  if (s.RSCAN == 0.0f) {
    s.RSCAN = sc.DEFRSCAN;
    rscanset = true;
  }
  auto scan_default = [&](float x, float y) {
    if (s.XSCAN == 0.0f) {
      s.XSCAN = x;
      xscanset = true;
    }
    if (s.YSCAN == 0.0f) {
      s.YSCAN = y;
      yscanset = true;
    }
  };
  if (scanner == "RAXI")
    img.pel.MODEL == "RAXISIV " ? scan_default(14975, 14975) : scan_default(9975, 9975);
  else if (scanner == "FUJI")
    scan_default(12475, 9975);
  else if (scanner == "CCD2")
    scan_default(7000, 9000);
  // step 4
  s.RMIN2 = s.RMIN * s.RMIN;
  s.RMAX2 = s.RMAX * s.RMAX;
  // In millimetres, and at least 2.25: a box of 21 pixels of 0.1 mm would give 1.05 and is raised
  // to 2.25, while 61 pixels give 3.05.
  d.BOXHALF = std::max(static_cast<float>(integ.raster.NXS * pixel * 0.5), 2.25f);
  // Pulls the scan limits in by half a box, so 17250 becomes 17025 with the minimum BOXHALF.
  // RSCANSQ has to be computed after this.
  if (img.set.BIAS != 0) {
    if (rscanset) s.RSCAN -= 100.0f * d.BOXHALF;
    if (xscanset) s.XSCAN -= 100.0f * d.BOXHALF;
    if (yscanset) s.YSCAN -= 100.0f * d.BOXHALF;
  }
  // a limit kept for a later set-up is not reduced again
  in.RSCANSET = in.XSCANLSET = in.YSCANLSET = false;
  sc.XSCANSET = sc.YSCANSET = false;
  s.RSCANSQ = s.RSCAN * s.RSCAN;
  // step 5: the largest diffraction angle
  const double xtofd = film.XTOFD;
  // Half the scattering angle. It stays 0 without a positive distance, which also brings DSTMAX to
  // 0.
  double theta = 0.0;
  if (xtofd > 0.0) {
    const double r = std::max({s.XMAX, s.YMAX, s.RMAX});
    theta = std::atan(r / xtofd) / 2.0;
    // With a swung detector the swing is added to the angle subtended by the scan limits. A
    // detector neither circular nor ORTHOG keeps the angle found above.
    if (std::fabs(film.TWOTHETA) > 0.0f) {
      if (s.CIRCULAR)
        theta = (std::fabs(film.TWOTHETA) * kDtor + std::atan(s.RSCAN / xtofd)) / 2.0;
      else if (sc.ORTHOG)
        theta = (std::fabs(film.TWOTHETA) * kDtor +
                 std::atan(std::sqrt(s.XSCAN * s.XSCAN + s.YSCAN * s.YSCAN) / xtofd)) /
                2.0;
    }
  }
  // step 6: the high-resolution limit
  const auto edge = static_cast<float>(2.0 * std::sin(theta));
  // DSTMAX is wavelength over spacing, so larger means finer detail. A limit 15000 out at a
  // distance of 15000 gives theta 22.5 degrees and an edge of about 0.765. A nonzero value can be
  // lowered here but not raised.
  o.DSTMAX = o.DSTMAX == 0.0f ? edge : std::min(o.DSTMAX, edge);
  const double wl = img.keys.WAVELENGTH;
  if (in.RESSET && in.RESHIGH != 0.0f)
    o.DSTMAX = std::min(o.DSTMAX, static_cast<float>(wl / in.RESHIGH));
  o.DSTMAXS = o.DSTMAX;
  // step 7: the low-resolution limit
  if (s.RCENTRE[0] == 0.0f && s.RCENTRE[1] == 0.0f) {
    d.RMINEFF = s.RMIN;
  } else {
    // The low limit becomes the shortest way from the beam to the edge of the circle about
    // RCENTRE: RMIN 500 with a centre 2 mm away leaves 300. A beam outside the circle gives 0.
    const double dx = pl.XCENPACK[1][0] - s.RCENTRE[0] / 100.0;
    const double dy = pl.YCENPACK[1][0] - s.RCENTRE[1] / 100.0;
    d.RMINEFF = std::max(0.0f, static_cast<float>(s.RMIN - 100.0 * std::sqrt(dx * dx + dy * dy)));
  }
  o.DSTMIN =
      xtofd > 0.0 ? static_cast<float>(2.0 * std::sin(std::atan(d.RMINEFF / xtofd) / 2.0)) : 0.0f;
  // RESLOW can only raise the inner limit, never reopen the region inside RMINEFF.
  if (in.RESLOW != 0.0f) o.DSTMIN = std::max(o.DSTMIN, static_cast<float>(wl / in.RESLOW));
  // step 8: the prediction limit
  double sep = 2.0 * std::max(integ.raster.SEPARATION[0], integ.raster.SEPARATION[1]);
  // With both separations 0, a margin of 400, or 4 mm, is used.
  if (sep == 0.0) sep = 400.0;
  if (xtofd > 0.0) {
    // The cap at 1 keeps asin within its domain. The limit is turned into a radius on the
    // detector, widened by sep and turned back: 0.765 at a distance of 15000 is a radius of about
    // 15000, and 15400 gives about 0.778. Predictions thus reach a little past the resolution
    // limit.
    const double th = std::asin(std::min(1.0, o.DSTMAX / 2.0));
    const double pp = xtofd * std::tan(2.0 * th) + sep;
    o.DSTPL = static_cast<float>(2.0 * std::sin(std::atan(pp / xtofd) / 2.0));
  } else {
    o.DSTPL = o.DSTMAX;
  }
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  // step 9: a strategy planned interactively on a flat detector warns when its
  // resolution reaches beyond the inscribed circle (incomplete corners)
  if (p.run.STRATEGY && a.CALLMODE == 10 && film.TWOTHETA == 0.0f && sc.ORTHOG && xtofd > 0.0) {
    // Uses the farther edge without the corners, in the same units as DSTMAX, so the two compare
    // directly.
    const double dcircle = 2.0 * std::sin(std::atan(std::max(s.XMAX, s.YMAX) / xtofd) / 2.0);
    if (dcircle < o.DSTMAX) {
      const std::string lines[] = {
          "**** WARNING ****",
          core::strf("The current resolution limit (%5.2fA) is beyond the inscribed circle",
                     wl / o.DSTMAX),
          core::strf(" limit (%5.2fA) ie extends into the corners of the detector.", wl / dcircle),
          " You may not be able to get 100% completeness at high resolution,",
          " and so the overall completeness may be low."};
      // The lines go both to the program's output and to the message list, which is flushed once
      // they are all in.
      for (const std::string& l : lines) {
        u.msg(l);
        p.msgs.add(l);
      }
      core::FLUSHMSG(p, true);
    }
  }
}

}  // namespace rav::control
