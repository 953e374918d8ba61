// The parameter echo: its beam, crystal, detector, measurement, image-source
// and detector-detail sections, the values it completes for the per-image
// loop, and the processing banner.
#include <algorithm>
#include <cmath>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "postref_check.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/crystal_input.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "run_setup.hpp"

namespace rav::control {

namespace {
// Degrees to radians. Most angles in the blocks used here are held in radians, but TWOTHETA and
// CCOMEGA are in degrees and need this factor before any trigonometry.
constexpr double kDtor = 0.017453292519943295;

// Radians to degrees, the inverse of kDtor.
constexpr double kRtod = 57.29577951308232;

// `v` as it is printed with `decimals` decimals, without the minus sign of a
// value that rounds to zero (a cos 90 degrees of the cell's B matrix gives
// "-0.000000" otherwise).
double shown(double v, int decimals) {
  // The limit is half a unit of the last printed decimal. With 6 decimals, -0.0000004 becomes 0.0,
  // while -0.0000006 is kept and prints as -0.000001. The decimals argument must therefore match
  // the format the value is printed with.
  return std::fabs(v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : v;
}

// Works on its own copy, so the blank-padded setting itself is not shortened. Only trailing blanks
// go; leading and inner ones stay.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // An empty or all-blank string comes back as one blank, so the result is not empty.
  return s.empty() ? std::string(" ") : s;
}

// Steps 1 and 2: beam and crystal parameters.
void print_head(core::Program& p) {
  core::Units& u = p.units;
  const auto& img = p.block<images::ImageState>();
  const auto& o = p.block<geometry::Orient>();
  const auto& in = p.block<KeywordInput>();
  u.msg("");
  u.msg("");
  u.msg(" Beam Parameters");
  u.msg(" ===============");
  u.msg(core::strf(" Wavelength%7.4f", img.keys.WAVELENGTH));
  // The divergences are held as half-widths in radians and shown as full widths in degrees, hence
  // the factor 2: a DIVH of 0.000873 prints as 0.100.
  u.msg(core::strf(" Beam divergence:  Horizontal (DIVH)%6.3f   Vertical (DIVV)%6.3f",
                   2.0 * o.DIVH * kRtod, 2.0 * o.DIVV * kRtod));
  u.msg(core::strf(" Wavelength dispersion (DISP)%8.5f Correlated Del-Lambda (DELCOR)%8.5f",
                   static_cast<double>(o.DISPERSION), static_cast<double>(o.DELCOR)));
  // Mode 1 is the graphite monochromator and mode 2 a degree of polarisation given as a number;
  // any other value is reported as unpolarised.
  if (in.POLMODE == 1) {
    u.msg(" The polarisation correction for a graphite monochromator will be applied.");
  } else if (in.POLMODE == 2) {
    u.msg(core::strf(" The X-ray beam is assumed to have a degree of polarisation of%6.3f",
                     img.keys.POLARISATION));
  } else {
    u.msg(" The X-ray beam is assumed to be unpolarised (this is appropriate for pinhole");
    u.msg(" or double mirror collimation)");
  }
  // The crystal section is printed only while ISTRUN is 0; otherwise the beam parameters are all
  // this function prints.
  if (p.run.ISTRUN != 0) return;
  const auto& x = p.block<geometry::Crystal>();
  const auto& cin = p.block<geometry::CrystalInput>();
  u.msg("");
  u.msg(" Crystal Parameters");
  u.msg(" ===================");
  u.msg(" Crystal identifier (used as template for image file names (IDENT): " +
        trimmed(img.set.IDENT));
  u.msg(core::strf(" Space group (SYMMETRY)%5d (", x.NSPGRP) + trimmed(cin.sym.SPGNAME) + ")");
  u.msg(" Real cell parameters (CELL):");
  u.msg(core::strf(" %10.3f%10.3f%10.3f%10.3f%10.3f%10.3f", x.CELL[0], x.CELL[1], x.CELL[2],
                   x.CELL[3], x.CELL[4], x.CELL[5]));
  u.msg(" Reciprocal cell parameters :");
  u.msg(core::strf(" %10.6f%10.6f%10.6f%10.2f%10.2f%10.2f", x.RCELL[0], x.RCELL[1], x.RCELL[2],
                   x.RCELL[3], x.RCELL[4], x.RCELL[5]));
  u.msg("");
  // ETA is a half-width in radians like the divergences, so 0.00262 is shown as 0.300 degrees.
  u.msg(core::strf(" Mosaic spread (MOSAIC)%6.3f degrees", 2.0 * o.ETA * kRtod));
  u.msg(" Rotation matrix U defining standard setting :");
  // The el accessor is called with rows and columns counted from 1. The 5 given to shown matches
  // the %9.5f format.
  for (int i = 1; i <= 3; ++i)
    u.msg(core::strf("            %9.5f%9.5f%9.5f", shown(geometry::el(x.UMAT, i, 1), 5),
                     shown(geometry::el(x.UMAT, i, 2), 5), shown(geometry::el(x.UMAT, i, 3), 5)));
  u.msg("");
  u.msg(" Orientation Matrix [A], Components of A*,B*,C*");
  const char* along[] = {"    Along X ", "    Along Y ", "    Along Z "};
  // The row labels are an ordinary array counted from 0, hence i - 1 beside the matrix indices
  // that start at 1.
  for (int i = 1; i <= 3; ++i)
    u.msg(std::string(along[i - 1]) +
          core::strf("%10.6f%10.6f%10.6f", shown(geometry::el(x.AMAT, i, 1), 6),
                     shown(geometry::el(x.AMAT, i, 2), 6), shown(geometry::el(x.AMAT, i, 3), 6)));
  u.msg("           Misorientation Angles");
  // The misorientation angles are printed as stored, without the conversion from radians used for
  // the divergences and the mosaic spread.
  u.msg(core::strf("     %9.3f%9.3f%9.3f", shown(o.PHIX, 3), shown(o.PHIY, 3), shown(o.PHIZ, 3)));
}

// Step 3: detector parameters.
void print_detector(core::Program& p) {
  core::Units& u = p.units;
  const auto& img = p.block<images::ImageState>();
  const auto& s = p.block<geometry::ScanPar>();
  const auto& sc = p.block<images::ScannerSettings>();
  const auto& in = p.block<KeywordInput>();
  const auto& d = p.block<core::RunDerived>();
  const auto& o = p.block<geometry::Orient>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& det = p.block<geometry::DetPar>();
  // Scanner names are compared as four characters padded with blanks, so the test text has to be
  // "MAR " with its blank; "MAR" alone would not match.
  const std::string& scanner = img.pel.SCANNER;
  const double wl = img.keys.WAVELENGTH;
  u.msg("");
  u.msg(" Detector parameters");
  u.msg(" ===================");
  u.msg(core::strf(" Pixel size in the \"slow\" (X) direction in the image (PIXEL)  %5.3f mm",
                   img.keys.PIXEL));
  // The second pixel size is shown only when it is flagged as differing. It is the slow one
  // divided by YSCALE: 0.100 mm and 0.8 give 0.125 mm.
  if (in.YSCALEPIX)
    u.msg(core::strf(" Pixel size in the \"fast\" direction (PIXEL)  %5.3f mm",
                     img.keys.PIXEL / det.YSCALE));
  u.msg(" Physical limits of detector (LIMITS) relative to direct beam position");
  // Detector limits and offsets are held in hundredths of a millimetre, so an XMAX of 15000 is
  // shown as 150.00 mm.
  u.msg(core::strf(" Minimum and maximum X coordinate (XMIN,XMAX)%7.2f%7.2f mm", s.XMIN / 100,
                   s.XMAX / 100));
  u.msg(core::strf(" Minimum and maximum Y coordinate (YMIN,YMAX)%7.2f%7.2f mm", s.YMIN / 100,
                   s.YMAX / 100));
  u.msg(core::strf(" Minimum and maximum radial coordinates (RMIN,RMAX)%7.2f%7.2f mm", s.RMIN / 100,
                   s.RMAX / 100));
  if (scanner == "MAR ") u.msg(" For Mar scanners, X is horizontal, Y is vertical");
  if (scanner == "RAXI") u.msg(" For R-axis scanners, X is vertical, Y is  horizontal");
  // A circular scan is described by its radius and, if one is set, its centre. The rectangular
  // limits are given only for a detector that is not circular and has ORTHOG set.
  if (s.CIRCULAR) {
    u.msg("");
    u.msg(core::strf(" Radius of scanned area (RSCAN)%6.1fmm", s.RSCAN / 100));
    // A first coordinate of zero means that no centre is set. At the first echo of a reversed
    // image the centre is still shown as given, because echo_values prints this section before
    // pack_beam_positions mirrors it.
    if (s.CENTRE[0] != 0.0f)
      u.msg(core::strf(
          " with a centre (CENTRE) at%8.2f%8.2fmm relative to the first pixel in the image",
          s.CENTRE[0] / 100, s.CENTRE[1] / 100));
  } else if (sc.ORTHOG) {
    u.msg(" Detector limits relative to the physical  centre of the detector:");
    u.msg(core::strf(" in X (XSCAN)%6.2f mm, in Y (YSCAN)%6.2fmm", s.XSCAN / 100, s.YSCAN / 100));
  }
  if (s.RCENTRE[0] != 0.0f) {
    u.msg(" The minimum radius (RMIN) is applied with an origin (RCENTRE) at");
    u.msg(core::strf(" %8.2f%8.2fmm relative to the first pixel in the image.", s.RCENTRE[0] / 100,
                     s.RCENTRE[1] / 100));
  }
  u.msg("");
  u.msg("");
  u.msg(core::strf(" Detector translations: XOFF%7.2f mm   YOFF%7.2f mm", d.XOFF / 100,
                   d.YOFF / 100));
  u.msg(" These are the distances between the direct beam position and the centre of");
  u.msg(" the image.");
  u.msg("");
  u.msg(core::strf(" Crystal to detector distance (DIST)%7.2f mm", film.XTOFD / 100));
  u.msg(core::strf(" Detector swing angle (TWOTHETA)%7.2f degrees",
                   static_cast<double>(film.TWOTHETA)));
  // A DSTMAX of zero is printed as 0.000 instead of dividing by it.
  u.msg(core::strf(" Maximum resolution (RESOLUTION or RMAX)%6.3fA",
                   o.DSTMAX > 0 ? wl / o.DSTMAX : 0.0));
  // Relies on echo_values having worked out RESLOW before it calls this function; otherwise an old
  // value would be shown.
  u.msg(core::strf(" Low resolution cutoff (RESOL or RMIN and RCENTRE)%9.2fA",
                   static_cast<double>(d.RESLOW)));
  if (!s.RESEXCL.empty()) {
    u.msg(" Spots lying within the following resolution ranges will not be integrated:");
    std::string l = " ";
    // All the excluded ranges are joined on one line, whereas the excluded rectangles below take
    // one line each.
    for (const auto& e : s.RESEXCL) l += core::strf("%5.2f to %5.2f   ", e[0], e[1]);
    u.msg(l);
  }
  if (!s.EXCLUDE.empty()) {
    u.msg(
        " Spots lying within the rectangular areas defined by the following corners will not be "
        "integrated:");
    for (const auto& e : s.EXCLUDE)
      u.msg(core::strf(" %7.2f,%7.2f to %7.2f,%7.2f (mm.)", e[0] / 100, e[1] / 100, e[2] / 100,
                       e[3] / 100));
  }
  const auto& integ = p.block<geometry::IntegrationSettings>();
  // Zero means that no cutoff on mean I/sigma(I) is applied, so the text is left out.
  if (integ.RESCUTOFF != 0.0f) {
    u.msg(core::strf(" If the mean I/sigma(I) drops below%6.2f at any resolution then data beyond",
                     static_cast<double>(integ.RESCUTOFF)));
    u.msg(" this resolution will NOT be written to MTZ file");
  }
  u.msg("");
  u.msg(" Minimum spot separation before spots will be classified as overlapping:");
  u.msg(core::strf(" (SEPARATION) In scanner X,Y directions%6.2f%6.2fmm",
                   integ.raster.SEPARATION[0] / 100.0, integ.raster.SEPARATION[1] / 100.0));
}

// Step 4: measurement details.
void print_measurement(core::Program& p) {
  core::Units& u = p.units;
  const auto& img = p.block<images::ImageState>();
  const auto& integ = p.block<geometry::IntegrationSettings>();
  const auto& sc = p.block<images::ScannerSettings>();
  const auto& pl = p.block<ProcessList>();
  const auto& r = integ.raster;
  // Either setting brings out the whole passage, so one of the two numbers in it may be zero.
  if (r.TRIM != 0 || r.NOVERLAP != 0) {
    u.msg(" When rejecting background pixels due to overlap of adjacent spots");
    // TRIM counts the pixels taken off each side of a neighbouring spot, so its size shrinks by
    // twice that: a TRIM of 1 is shown as 2.
    u.msg(core::strf(" the peak size of the neighbouring spots will be reduced by%2d pixels",
                     2 * r.TRIM));
    u.msg(" in both directions (TRIM).");
    u.msg(core::strf(" In addition, there must be at least%2d adjacent spots overlapping",
                     r.NOVERLAP));
    u.msg(" any given pixel before it is rejected (NOVERLAP).");
  }
  if (r.CLOSE) {
    u.msg(" Pixels overlapped by neighbouring spots will be determined for each spot");
    u.msg(" individually (CLOSE subkeyword).");
  }
  u.msg("");
  u.msg(core::strf(" Detector gain (GAIN)%5.2f", static_cast<double>(sc.GAIN)));
  u.msg(core::strf(" Scanner adc offset (ADCOFFSET)%3d", img.set.ADCOFFSET));
  u.msg(core::strf(" Pixels outside active area have values of%4d (NULLPIX)", img.keys.NULLPIX));
  u.msg(core::strf(" Non-linearity correction (quadratic correction)%9.3E (NONLINEARITY)",
                   img.pel.NONLINEARITY));
  u.msg(core::strf(" Nominal detector thickness (controls expansion of measurement box) %4.2f mm",
                   integ.THICKNESS / 100.0));
  // Packs are counted from 1, so entry 1 is the first pack's beam. XBEAM and YBEAM are in
  // millimetres, unlike the detector limits, and are printed without the swing shift or mirroring
  // that pack_beam_positions puts into its own results.
  u.msg(core::strf(" Direct beam coordinates (BEAM) set to%10.3f%10.3f mm", pl.XBEAM[1],
                   pl.YBEAM[1]));
  u.msg(" Note that these coordinates are wrt an origin at the first pixel");
  u.msg(" in the image, with X the slowly changing direction and Y the");
  u.msg(" fast direction in the image.");
  if (img.pel.SCANNER == "MAR ") {
    u.msg(" For the Mar scanner this  is the lower right corner of the image as");
    u.msg(" viewed from behind the detector looking towards the source.");
    u.msg(" The scanner X axis is horizontal and the Y axis is vertical");
  } else if (img.pel.SCANNER == "RAXI") {
    u.msg(" For the R-axis scanner this  is the lower left corner of the image as");
    u.msg(" viewed from behind the detector looking towards the source.");
    u.msg(" The scanner X axis is vertical and the Y axis is horizontal");
  }
}

// Step 7: image source and scanner error.
void print_image_source(core::Program& p) {
  core::Units& u = p.units;
  const auto& img = p.block<images::ImageState>();
  const auto& integ = p.block<geometry::IntegrationSettings>();
  u.msg("");
  // An empty list stands for the local directory, so no count of directories is given.
  if (!img.set.DIRNAMES.empty()) {
    u.msg(core::strf(" Images will be read from the following%3d directories",
                     static_cast<int>(img.set.DIRNAMES.size())));
    u.msg(" (DIRECTORY...up to 10 can be given):");
    for (const auto& dname : img.set.DIRNAMES) u.msg(" " + trimmed(dname));
    u.msg(" The filename extension (EXTENSION) is:" + trimmed(img.set.EXTENSION));
  } else {
    u.msg(" Images will be read from the local directory");
    u.msg(" The filename extension is: " + trimmed(img.set.EXTENSION));
  }
  const bool proffit = integ.profile.PROFFIT;
  // Values at or below -900 mean that no factor is set. In that case profile fitting supplies one;
  // without fitting, processing_banner later stores the 0.0 announced in the last branch.
  if (integ.ERRFACTOR > -900.0f) {
    u.msg("");
    u.msg(core::strf(" Scanner instrument error factor set to %6.3f",
                     static_cast<double>(integ.ERRFACTOR)));
    if (proffit) u.msg(" This value will override that calculated by the program");
    // Tells a default factor from one the user gave; both have a valid value in ERRFACTOR, so the
    // number alone cannot show which it is.
    if (!integ.ERRFACTOR_GIVEN)
      u.msg(" (the default factor: the sigmas written to the MTZ file leave its term out; ERROR keeps it)");
  } else if (proffit) {
    u.msg("");
    u.msg(" Scanner instrument error factor will be calculated by the program");
  } else {
    u.msg("");
    u.msg(" Scanner error cannot be calculated without profile fitting");
    u.msg(" so scanner error instrument factor  set to 0.0");
  }
}

// Step 6: the strategy section.
void print_strategy(KeywordCall& c) {
  // This section can correct the requested rotation and sets CELLSCAL, so it changes the strategy
  // settings and not just the printout.
  core::Units& u = c.units();
  auto& s = c.prog.block<geometry::StrategyRequest>();
  auto& d = c.prog.block<core::RunDerived>();
  // Shared by the automatic and the manual branch, which print the text at different places. With
  // VOLFAC at 1.0 nothing is printed and CELLSCAL keeps its value.
  auto speedup = [&] {
    if (s.VOLFAC != 1.0f) {
      u.msg(core::strf(
          " To speed up the calculation, the cell volume will be reduced by a factor of%6.1f",
          static_cast<double>(s.VOLFAC)));
      // The factor applies to the volume, so each cell edge is scaled by its cube root: a VOLFAC
      // of 8 gives a CELLSCAL of about 2.
      d.CELLSCAL = static_cast<float>(std::pow(s.VOLFAC, 0.333333));
    }
  };
  if (s.AUTO) {
    u.msg("");
    u.msg("");
    u.msg(" Automatic data collection strategy");
    speedup();
    // The step size is taken from the last segment, so the list must not be empty. A ROTATION of
    // zero means no limit was asked for and needs no adjustment.
    if (s.ROTATION != 0 && !s.seg.empty()) {
      const float step = s.seg.back().step;
      // Rounds the rotation to the nearest whole number of steps: 92 degrees in steps of 5 gives k
      // = 18 and so 90 degrees. The margin of 0.1 keeps rounding noise from causing a warning.
      const int k = nint(s.ROTATION / step);
      if (std::fabs(k * step - s.ROTATION) > 0.1f) {
        s.ROTATION = nint(k * step);
        u.msg(" *** WARNING ***");
        u.msg(core::strf(" Total rotation changed to%5.0f degrees so that it",
                         static_cast<double>(s.ROTATION)));
        u.msg(core::strf(" is a multiple of the step size (%4.0f degrees)",
                         static_cast<double>(step)));
      }
      // Must come after the rounding, which can make the rotation smaller. With three segments and
      // a step of 5, a rotation of 10 is raised to 15 so that no segment is left without a step.
      if (s.NSEGAUTO * step > s.ROTATION) {
        s.ROTATION = nint(s.NSEGAUTO * step);
        u.msg(" *** WARNING ***");
        u.msg(core::strf(" Total rotation increased to%5.0f degrees so that there",
                         static_cast<double>(s.ROTATION)));
        u.msg(core::strf(" is at least one step in each of the%3d segments requested", s.NSEGAUTO));
        u.msg(core::strf(" Current step size is%4.0f degrees (change with STEP keyword)",
                         static_cast<double>(step)));
      }
    }
    if (s.ROTATION != 0)
      u.msg(core::strf(" The angular rotation will be limited to%5.1f degrees.",
                       static_cast<double>(s.ROTATION)));
    // With fewer than two segments there is no split to describe. The sizes are listed only when
    // the user set them.
    if (s.NSEGAUTO >= 2) {
      if (s.SIZESET) {
        u.msg(core::strf(" The rotation will be split up into%3d segments with sizes (degrees):",
                         s.NSEGAUTO));
        std::string l;
        for (size_t i = 0; i < s.SEGSIZE.size(); ++i) {
          l += core::strf("%6.1f", static_cast<double>(s.SEGSIZE[i]));
          // Eight sizes make a row, and what remains is written after the loop: ten sizes give a
          // row of eight and a row of two.
          if (i % 8 == 7) {
            u.msg(" " + l);
            l.clear();
          }
        }
        if (!l.empty()) u.msg(" " + l);
      } else {
        u.msg(core::strf(
            " The rotation will be split up into%3d segments of approximately equal size",
            s.NSEGAUTO));
      }
    }
  } else {
    u.msg("");
    u.msg("");
    u.msg(" Data collection strategy ");
    u.msg(" ========================");
    u.msg(core::strf(" Reflections will be generated in%4d segments as listed below", s.NSEGM()));
    u.msg("    Phi start     Phi end   step size");
    // No run has the number -1, so the first segment gets a run heading; later ones get one only
    // when the number changes.
    int previous = -1;
    for (const auto& g : s.seg) {
      // The run number is coded in the start angle as whole turns of 360 degrees. A start of 750
      // gives 750 / 360 = 2 in integer division and so run 3.
      const int n = nint(g.start) / 360 + 1;
      if (n != previous) u.msg(core::strf(" Run number%3d", n));
      previous = n;
      // Takes the coded turns off again before printing: for run 3 the base is 720, so with an
      // offset of 0 a segment from 750 to 790 is shown as 30.0 to 70.0.
      const float base = 360.0f * static_cast<float>(n - 1);
      u.msg(core::strf(" %12.1f%12.1f%12.1f", g.start - base - g.offset, g.end - base - g.offset,
                       static_cast<double>(g.step)));
    }
    speedup();
  }
  // Call mode 10 ends with this section; the caller gets 0 back through the shared arguments, and
  // other modes are left alone.
  if (c.args.CALLMODE == 10) c.args.CALLMODE = 0;
}

// Step 9: the distortion parameters.
void print_distortion(core::Program& p) {
  core::Units& u = p.units;
  const auto& det = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& img = p.block<images::ImageState>();
  // A unit of zero or less is replaced by 1, which keeps the divisions for tilt and twist defined.
  const float unit = det.DISTUNIT > 0.0f ? det.DISTUNIT : 1.0f;
  u.msg("");
  u.msg(" Distortion parameters (DISTORTION):");
  u.msg(core::strf(" Crystal to detector distance scalar (XTOFRA)%7.4f",
                   static_cast<double>(det.XTOFRA)));
  u.msg(" Dividing factor relating pixel size in fast scan direction");
  u.msg(core::strf(" to that in slow direction ( YSCAL)%7.4f", static_cast<double>(det.YSCALE)));
  // The cast cuts the fraction off and does not round, so a quotient of 12.9 is shown as 12.
  u.msg(core::strf(" Detector Tilt (TILT)%5d   Twist (TWIST)%5d", static_cast<int>(det.TILT / unit),
                   static_cast<int>(det.TWIST / unit)));
  u.msg(core::strf(" Radial offset (mm) (ROFF)%6.2f  Tangential offset (mm) (TOFF)%7.2f",
                   det.ROFF / 100, det.TOFF / 100));
  u.msg(
      core::strf(" Radially dependent ROFF (RDROFF)%6.2fmm,Radially dependent TOFF (RDTOFF)%6.2fmm",
                 det.RDROFF / 100, det.RDTOFF / 100));
  // Entries 10 and 11 of FIXPAR are RDTOFF and RDROFF, as the name table in postref_values shows.
  // Both must be free, and NODES non-zero, for this text to apply.
  if (det.NODES != 0 && det.FIXPAR[10] == 0 && det.FIXPAR[11] == 0) {
    u.msg(" A radially dependent ROFF and TOFF will also be refined.");
    u.msg(core::strf(" The dependence will be sinusoidal, with %2d nodes (zero values)between",
                     det.NODES + 1));
    u.msg(" the centre and outside of scan");
    if (det.IPHASE != 0) {
      u.msg(" The phase of the radially dependent distortion at zero radius will");
      u.msg(core::strf(" be%2dxPI/4", det.IPHASE));
    }
  }
  // For a reversed image pack_beam_positions has already negated a CCX that was given, so the sign
  // is turned back here and the user sees the value as entered. This depends on echo_values
  // calling it before this function.
  const int ccx = img.set.INVERTX != 0 ? -film.CCX[0] : film.CCX[0];
  u.msg(core::strf(" Camera constants (mm and degrees): CCX%7.2f  CCY%7.2f  CCOM%8.3f", ccx / 100.0,
                   film.CCY[0] / 100.0, static_cast<double>(film.CCOMEGA[0])));
}

}  // namespace

// Works out, from the beam given for each pack, the position on the image with the detector swing
// and any reversal of X applied. XCENPACK and YCENPACK are in millimetres, while XBEAMH and YBEAMH
// hold the first pack's beam without the swing shift in hundredths. OMEGAF must already be set in
// radians.
void pack_beam_positions(core::Program& p) {
  auto& img = p.block<images::ImageState>();
  auto& in = p.block<KeywordInput>();
  auto& film = p.block<geometry::FilmCon>();
  auto& det = p.block<geometry::DetPar>();
  auto& scan = p.block<geometry::ScanPar>();
  auto& pl = p.block<ProcessList>();
  const double t = std::tan(film.TWOTHETA * kDtor);
  const double ys = det.YSCALE;
  const double xtofd = film.XTOFD;
  const double co = std::cos(film.OMEGAF), so = std::sin(film.OMEGAF);
  // SWUNG means that the given beam already includes the shift caused by the swing, so adding it
  // again would count it twice.
  const bool swing = film.TWOTHETA != 0.0f && !pl.SWUNG;
  const double xb = pl.XBEAM[1], yb = pl.YBEAM[1];
  if (!pl.SWUNG) {
    // Without SWUNG the given beam has no swing shift in it, so it is only converted and rounded
    // to whole hundredths: 90.0 mm becomes 9000.
    pl.XBEAMH = static_cast<float>(nint(100.0 * xb));
    pl.YBEAMH = static_cast<float>(nint(100.0 * yb * ys));
  } else {
    // Here the given beam includes the shift, so it is taken off again. XBEAMH and YBEAMH thus
    // mean the same thing in both branches.
    pl.XBEAMH = static_cast<float>(nint(100.0 * xb - co * xtofd * t));
    pl.YBEAMH = static_cast<float>(nint(100.0 * yb * ys - so * ys * xtofd * t));
  }
  const bool reversed = img.set.INVERTX != 0;
  // The extent of the image along X, the slow direction, about which X is mirrored: 2000 stripes
  // of 0.15 mm give 300 mm.
  const double length = img.pel.NREC * img.keys.PIXEL;  // mm
  // Runs over all MAXPAX packs and not just those in use, counting from 1. It starts from XBEAM
  // and YBEAM, which stay unchanged, so calling the function again does not add the shift or the
  // mirroring twice.
  for (int i = 1; i <= core::MAXPAX; ++i) {
    const auto k = static_cast<size_t>(i);
    double x = pl.XBEAM[k], y = ys * pl.YBEAM[k];
    if (swing) {
      // XTOFD is in hundredths of a millimetre, so 0.01 brings the shift to millimetres. A
      // distance of 10000 at a swing of 10 degrees with OMEGAF 0 moves X by 17.63 mm.
      x += 0.01 * co * xtofd * t;
      y += 0.01 * so * ys * xtofd * t;
    }
    // The swing shift is subtracted here because the already shifted position is mirrored: length
    // - (beam + shift). With a length of 300, a beam at 90 and a shift of 17.63, X becomes 192.37.
    if (reversed) x = length - pl.XBEAM[k] - (swing ? 0.01 * co * xtofd * t : 0.0);
    pl.XCENPACK[k][0] = static_cast<float>(x);
    pl.YCENPACK[k][0] = static_cast<float>(y);
  }
  if (reversed) {
    // XBEAMH is in hundredths, so the length is multiplied by 100: 30000 - 9000 gives 21000. It
    // needs no flag against a second mirroring because it is set afresh at the start of each call.
    pl.XBEAMH = static_cast<float>(100.0 * length - pl.XBEAMH);
    // each value given is mirrored once, not again at a later echo
    if (scan.CENTRE[0] != 0.0f && !in.CENTREMIRRORED) {
      // CENTRE is overwritten in place, so a repeated call without the flag would mirror it back
      // to the given value. A zero entry means not set and stays zero. A newly entered centre is
      // mirrored only if its flag has been cleared.
      scan.CENTRE[0] = static_cast<float>(100.0 * length - scan.CENTRE[0]);
      in.CENTREMIRRORED = true;
    }
    if (scan.RCENTRE[0] != 0.0f && !in.RCENTREMIRRORED) {
      scan.RCENTRE[0] = static_cast<float>(100.0 * length - scan.RCENTRE[0]);
      in.RCENTREMIRRORED = true;
    }
    // CCX is an offset and not a position, so reversing X only changes its sign. A value that was
    // not set by the user is left as it is.
    if (in.CCXSET && !in.CCXNEGATED) {
      film.CCX[0] = -film.CCX[0];
      in.CCXNEGATED = true;
    }
  }
}

// Prints steps 1 to 9 and completes values that later steps read. The order matters: the rotation
// and resolution limits come before the detector section, and the pack positions before the beam
// check and the distortion section. It returns false only when a pack has no beam position.
bool echo_values(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& img = p.block<images::ImageState>();
  auto& sc = p.block<images::ScannerSettings>();
  auto& in = p.block<KeywordInput>();
  auto& film = p.block<geometry::FilmCon>();
  auto& det = p.block<geometry::DetPar>();
  auto& scan = p.block<geometry::ScanPar>();
  auto& o = p.block<geometry::Orient>();
  auto& pl = p.block<ProcessList>();
  auto& d = p.block<core::RunDerived>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  auto& ref = p.block<geometry::RefinementSettings>();
  print_head(p);
  // step 3: the rotation of the film on the scanner
  film.OMEGAF = static_cast<float>(sc.OMEGA * kDtor);
  // Adds the camera constant, converted from degrees, to OMEGAF, which is in radians since the
  // line above. COSROT and SINROT use the sum, whereas pack_beam_positions uses OMEGAF alone.
  const double rot = film.CCOMEGA[0] * kDtor + film.OMEGAF;
  in.COSROT = static_cast<float>(std::cos(rot));
  in.SINROT = static_cast<float>(std::sin(rot));
  in.NOFIDUCIALS = true;
  const double wl = img.keys.WAVELENGTH;
  // A DSTMIN of zero means that no low resolution limit was given. It is replaced by the value for
  // 1000 A, so DSTMIN is non-zero afterwards. This must come before print_detector, which shows
  // RESLOW.
  if (o.DSTMIN == 0.0f) {
    d.RESLOW = 1000.0f;
    o.DSTMIN = static_cast<float>(wl / 1000.0);
  } else {
    d.RESLOW = static_cast<float>(wl / o.DSTMIN);
  }
  print_detector(p);
  if (!r.STRATEGY && !r.TESTGEN) print_measurement(p);
  // step 5: the beam positions of all packs
  pack_beam_positions(p);
  // A test generation needs the pack positions but no images, so it leaves before the image source
  // and the beam check. If a strategy is requested as well, the strategy branch below is taken.
  if (r.TESTGEN && !r.STRATEGY) return true;
  if (r.STRATEGY) {
    print_strategy(c);
    return true;
  }
  print_image_source(p);
  // step 8: every pack of the run needs a beam position
  bool missing = false;
  const bool reversed = img.set.INVERTX != 0;
  const double length = img.pel.NREC * img.keys.PIXEL;  // mm
  // An unset beam is zero, but on a reversed image pack_beam_positions turns that X into the full
  // image length. The test has to look for that value there.
  const float zero = reversed ? static_cast<float>(length) : 0.0f;
  // Checking starts at the first pack of this call, or at pack 1 when none is named, since packs
  // are counted from 1.
  const int first = c.args.IFIRSTPACK >= 1 ? c.args.IFIRSTPACK : 1;
  for (int i = first; i <= r.NPACK; ++i) {
    const auto k = static_cast<size_t>(i);
    if (pl.XCENPACK[k][0] == zero && pl.YCENPACK[k][0] == 0.0f) {
      const std::string text =
          core::strf(" *** NO BEAM Parameters supplied for pack%4d ***", pl.IMAGENUM[k]);
      if (u.ONLINE) u.term_line(text);
      u.log_line(text);
      // Only noted here, so that one echo names all the packs without a beam before the function
      // returns false.
      missing = true;
    }
  }
  if (missing) return false;
  // step 9
  u.msg(core::strf(" Direct beam search box size (FIDUCIAL BEAM)(mm)%4.1f", film.FIDBEAMBOX));
  u.msg(core::strf(" Threshold for locating direct beam (FIDUCIAL THRESHOLD%7d", d.FIDBEAMTHRESH));
  u.msg(core::strf(" Image consists of%6d stripes each of%6d pixels (SIZE)", img.pel.NREC,
                   img.pel.IYLEN));
  if (img.hdr.NHEADREC != 0)
    u.msg(core::strf(" Header information is contained in the first%2d records of the file",
                     img.hdr.NHEADREC));
  else
    u.msg(" There is NO header information in image file");
  // Keeps the YSCALE found at the first echo. Later calls find a non-zero value and leave it, even
  // if YSCALE itself has changed since.
  if (d.YSCALE0 == 0.0f) d.YSCALE0 = det.YSCALE;
  print_distortion(p);
  const double a = film.OMEGAF / kDtor;
  // The axis counts as parallel to Y when the film rotation is within one degree of 0 or 180: 0.5
  // and 179.2 do, 90 does not. Other angles are reported as parallel to X.
  d.AXISALONGY = std::fabs(a) < 1.0 || std::fabs(a - 180.0) < 1.0;
  in.AXISALONGY = d.AXISALONGY;
  // Only a default: if the user gave either offset, both switches are left alone. Otherwise
  // exactly one is on, chosen by the axis direction just found.
  if (!spot.XOFFSET_GIVEN && !spot.YOFFSET_GIVEN) {
    spot.YOFFSW = d.AXISALONGY;
    spot.XOFFSW = !d.AXISALONGY;
  }
  u.msg("");
  u.msg(d.AXISALONGY
            ? " The oscillation axis is parallel to the fast axis in the image (scanner Y)"
            : " The oscillation axis is parallel to the slow axis in the image (scanner X)");
  if (p.block<geometry::GenPar>().PRECMODE) {
    if (u.ONLINE) std::fill(pl.PLOTSEL.begin(), pl.PLOTSEL.end(), 1);
    // Only a limit of exactly 2500 is raised; any other value is kept.
    if (ref.LIMITR == 2500) ref.LIMITR = 4000;
  }
  // XMAX is in hundredths of a millimetre, so the factor 0.005 gives half of it in millimetres:
  // 15000 gives a LIMIT of 75 mm. LIMITR is the same distance in hundredths, 7500, and replaces
  // what the PRECMODE step may have set.
  if (ref.LIMIT == 0.0f) {
    ref.LIMIT = scan.XMAX * 0.005f;
    ref.LIMITR = static_cast<int>(100.0f * ref.LIMIT);
  }
  // With the measurement box in use the threshold becomes 20, unless the user set one. It has to
  // be settled before print_refinement shows NSIGREF.
  if (ref.USEBOX && !ref.NSIGSET) ref.NSIGREF = 20;
  return true;
}

}  // namespace rav::control

namespace rav::control {

namespace {

// Step 10: the positional refinement.
void print_refinement(core::Program& p) {
  core::Units& u = p.units;
  const auto& ref = p.block<geometry::RefinementSettings>();
  const auto& d = p.block<core::RunDerived>();
  const bool sumpart = p.block<images::ImageState>().set.SUMPART;
  u.msg("");
  u.msg(" Parameters affecting refinement (REFINE keyword)");
  u.msg(" ================================================");
  u.msg(core::strf(" Initial refinement uses%3d (NREF) reflections up to%6.1fmm (LIMIT) from",
                   ref.NREF, static_cast<double>(ref.LIMIT)));
  u.msg(core::strf(" the image centre with an rms variation in pixel values more than %2d times ",
                   ref.NSIGREF));
  u.msg(" that expected for a uniform background (NSIG)");
  const bool parts = ref.INCLPARTIALS, overs = ref.INCLOVERLOADS;
  if (parts || overs) {
    // The else-less last choice is right because this line is reached only when at least one of
    // the two flags is set.
    const char* w = parts && overs ? "PARTIAL AND OVERLOADED" : parts ? "PARTIAL" : "OVERLOADED";
    u.msg(std::string(" ") + w + " Reflections will be used for positional refinement");
    if (parts) {
      // Which flag tells whether partials are summed depends on the overloads: SUMPART when they
      // are included too, ADDPART when partials are used alone. The PTMIN limit is shown only when
      // they are not summed.
      const bool summed = overs ? sumpart : p.run.ADDPART;
      if (summed)
        u.msg(" Partials will be summed before using them for refinement");
      else
        u.msg(core::strf(" ( Only partials greater than%5.2f recorded will be used (PTMIN))",
                         static_cast<double>(ref.PTMIN)));
    }
    u.msg(" (You may wish to increase the allowed  maximum residual (keyword RESID)");
  } else {
    u.msg(" PARTIALS and OVERLOADS will be rejected for positional refinement");
    u.msg(" (Use INCLUDE PARTIALS or INCLUDE OVERLOADS to use these spots)");
  }
  if (ref.USEBOX) {
    u.msg(" The measurement box will be used in the initial determination of the centre");
    u.msg(" of gravity of spots in the central region (USEBOX)");
  }
  u.msg("");
  // The weighted residual RESIDW is printed as it is, while RESID is a distance in hundredths of a
  // millimetre, so 20 is shown as 0.2 mm.
  if (ref.REFWEIGHT) {
    u.msg(core::strf(" Following %3d cycles of refinement (CYCLES) if the weighted residual",
                     ref.CYCLES));
    u.msg(core::strf(" exceeds%4.1f (RESID) then processing will be abandoned.",
                     static_cast<double>(d.RESIDW)));
  } else {
    u.msg(core::strf(" Following %3d cycles of refinement (CYCLES) if the rms residual exceeds ",
                     ref.CYCLES));
    u.msg(core::strf(" %6.1f mm (RESID) then processing will be abandoned.", d.RESID / 100.0));
  }
  u.msg(" For the outer regions of the image, spots with I/(sigma(I)) > CUTOFF will be");
  // IMIN is the limit for the outermost bins and IMININC the increase per bin inwards: 10 and 5
  // give 10, 15, 20 and so on towards the centre.
  u.msg(core::strf(" selected where CUTOFF is%4d for the outermost bins and is incremented by",
                   ref.IMIN));
  u.msg(core::strf(" %3d for each bin working towards centre of image (IMIN)", ref.IMININC));
  u.msg(" For spots selected for refinement, the maximum  allowed value for");
  u.msg(core::strf(" (background gradient)/(average background is%6.3f (GRADIENT) and the",
                   static_cast<double>(ref.GRADIENT)));
  u.msg(core::strf(" maximum allowed fraction of rejected background pixels is%5.2f (BGREJECT)",
                   static_cast<double>(ref.BGREJECT)));
  if (ref.REFWEIGHT) {
    u.msg(" Reflections will be weighted by the estimated error in the position");
    u.msg(" of their centre of gravity (WEIGHT)");
  }
  // postref_values must have rebuilt FIXLIST before this is called; an empty list means that no
  // listed parameter is fixed.
  if (!d.FIXLIST.empty()) {
    u.msg("");
    u.msg(" The following parameters will be fixed during the positional refinement");
    u.msg(" (FIX; use FREE to allow refinement of parameters that are fixed by default):");
    u.msg(" " + d.FIXLIST);
  }
}

// Step 11.7: the post-refinement's description.
void print_postref_header(core::Program& p, const std::string& cells) {
  // Chooses among the cases by NADD, the number of images pooled for one refinement, and NPK, the
  // number to be processed. The caller must have settled NADD and CELLREFINE first.
  core::Units& u = p.units;
  const core::RunState& r = p.run;
  auto& d = p.block<core::RunDerived>();
  const auto& ps = p.block<geometry::PostrefSettings>();
  const int nadd = r.NADD, npacks = d.NPK;
  const int nrefpost = p.block<geometry::GenPar>().NREFPOST;
  // A lambda because the pooled and the image-by-image descriptions both need these lines, but at
  // different places in their text.
  auto nref_lines = [&] {
    u.msg(core::strf("  Refinement will only be carried out if there are more than%5d reflections",
                     nrefpost));
    u.msg(" selected for the refinement (NREF).");
  };
  auto multiseg = [&] {
    u.msg(core::strf(
        " Data from %3d (ADD) images in%3d (SEGMENT) different segments will be combined", nadd,
        r.NSEG));
    u.msg(" for use in post-refinement. Each segment must be specified on a separate PROCESS");
    u.msg(" keyword followed by a RUN keyword.");
    u.msg(" The images will NOT be integrated");
    u.msg(" The final orientation matrix and cell will be written to file:");
    u.msg(" " + r.NEWMAT);
    u.msg("");
  };
  if (nadd != 1) {
    // Partials join the end of one image to the start of the next, so pooling n images takes n +
    // 1: with NADD 3 and only three images processed, this warning appears. Multi-segment runs are
    // exempt from the check.
    if (npacks < nadd + 1 && !r.MULTISEG && d.CELLREFINE) {
      u.msg(" POST REFINEMENT (POSTREF)");
      u.msg(" ===============");
      for (int i = 0; i < 5; ++i) u.msg(" **** WARNING ****");
      u.msg(core::strf(" Cell parameters will  NOT be refined because only%3d images are to be",
                       npacks));
      u.msg(core::strf(" processed (PROCESS keyword) but%3d images are required for cell parameter",
                       nadd + 1));
      u.msg(" refinement (NADD or WIDTH subkeywords on POSTREF keyword).");
      u.msg(" Because post-refinement uses partially recorded reflections at the end of");
      u.msg(" one image and the start of the next, it is necessary to process ONE MORE");
      u.msg(" image than the number to be used in the refinement");
      u.msg("");
      u.msg(" The crystal orientation will be refined for every image");
      u.msg("");
      return;
    }
    u.msg("");
    u.msg(" POST REFINEMENT (POSTREF)");
    u.msg(" ===============");
    u.msg(d.CELLREFINE
              ? " Post refinement will be used to refine cell parameters and missetting angles."
              : " Post refinement will be used to refine missetting angles.");
    u.msg(" Use POSTREF OFF to prevent post refinement.");
    nref_lines();
    if (d.CELLREFINE) {
      u.msg(" The following cell parameters will be refined ");
      u.msg(" (Use FIX keyword to fix individual parameters or FIX ALL to fix ");
      u.msg(" all of them):");
      u.msg(" " + cells);
    } else {
      u.msg(" All cell parameters will be fixed");
    }
    // Set only after the lines above have been printed, since they depend on the value
    // postref_values derived from the list of free cell parameters.
    d.CELLREFINE = true;
    if (r.MULTISEG) {
      multiseg();
    } else {
      u.msg(core::strf(" Data from the%3d (ADD or WIDTH) previous images will be added together",
                       nadd));
      u.msg(" and used to refine the current parameters.");
      u.msg(" However, the missetting angles will be refined after every image");
      u.msg(" until enough images have been processed to allow cell parameter refinement");
    }
    return;
  }
  // Reached only with NADD equal to 1. A single image has no neighbour to share partials with, so
  // there is nothing to refine.
  if (npacks < 2) {
    u.msg(" POST REFINEMENT (POSTREF)");
    u.msg(" ===============");
    u.msg(" No post-refinement will be done as only one image is being processed");
    return;
  }
  u.msg("");
  u.msg(" POST REFINEMENT");
  u.msg(" ===============");
  u.msg(" Post refinement will be used to refine the  missetting angles after each");
  u.msg(" image (POSTREF, use POSTREF OFF to prevent post refinement");
  if (d.CELLREFINE) {
    u.msg(" In addition, the following cell parameters will be refined:");
    u.msg(" " + cells);
    // This is the same test by which postref_values picks a pooled width over refinement after
    // each image. The warning therefore appears when such a cell is refined one image at a time
    // all the same.
    if (p.block<geometry::Crystal>().LCON[1] == -1) {
      u.msg("  *** BEWARE ***");
      u.msg("  CELL REFINEMENT MAY BE UNSTABLE FOR CRYSTAL SYMMETRY LOWER THAN TRIGONAL");
    }
  } else {
    u.msg(" All cell parameters will be fixed");
  }
  if (r.MULTISEG) multiseg();
  nref_lines();
  (void)ps;
}

}  // namespace

// Settles which cell parameters are free, how many images are pooled and where the divergences
// start, printing each choice as it goes. Each step uses the one before: the fixed flags give the
// list of free parameters, the list decides CELLREFINE, and that decides how NADD is derived.
void postref_values(KeywordCall& c) {
  restore_part_set_settings(c.prog);  // what an earlier fine-sliced run changed
  core::Program& p = c.prog;
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& d = p.block<core::RunDerived>();
  auto& det = p.block<geometry::DetPar>();
  const auto& sc = p.block<images::ScannerSettings>();
  // step 10: the fixed detector parameters
  static constexpr const char* kNames[] = {"XCEN",  "YCEN", "OMEGA0", "YSCAL",  "XTOFRA", "TILT",
                                           "TWIST", "ROFF", "TOFF",   "RDTOFF", "RDROFF"};
  // The list is appended to below, so without this a repeated echo would name each fixed parameter
  // twice.
  d.FIXLIST.clear();
  // The radial and tangential offsets, from ROFF on, are listed only for a spiral scanner. FIXPAR
  // counts from 1 and the names from 0, so entries 2 and 4 give "YCEN,YSCAL".
  const int n = sc.SPIRAL ? 11 : 7;
  for (int i = 1; i <= n; ++i) {
    if (det.FIXPAR[static_cast<size_t>(i)] == 0) continue;
    if (!d.FIXLIST.empty()) d.FIXLIST += ",";
    d.FIXLIST += kNames[i - 1];
  }
  print_refinement(p);
  // Without post-refinement only step 10 applies, so the cell flags, NADD and the divergences stay
  // as they are.
  if (!r.POSTREF) return;
  // step 11
  auto& ps = p.block<geometry::PostrefSettings>();
  auto& pf = p.block<geometry::IntegrationSettings>().profile;
  auto& o = p.block<geometry::Orient>();
  const auto& lcon = p.block<geometry::Crystal>().LCON;
  const auto& keys = p.block<images::ImageState>().keys;
  // Switched on here so that the profile sections, which look at the same flag, treat the run as
  // one with profile fitting.
  if (!pf.PROFFIT) {
    pf.PROFFIT = true;
    u.msg("");
    u.msg(" Postrefinement option requires that profile fitting is used, so it has been turned on");
  }
  bool default_width = false;  // the pool's width is the default one, not given
  // Applies only when the user chose no pooling and the run is not multi-segment. LCON[1] decides:
  // if it is not -1 each image is refined by itself, otherwise a width of 10 degrees is taken,
  // which the NADD == 0 step below turns into a number of images.
  if (!ps.ADDWIDTHSINGLE && !r.MULTISEG) {
    if (lcon[1] != -1) {
      r.NADD = 1;
    } else {
      ps.WIDTH = 10.0f;
      default_width = true;
    }
  }
  if (r.NADD == 1) {
    // When images are refined singly and no FIX was given, the cell parameters marked -1 in LCON
    // are freed by default, except where LCON[1] is itself -1.
    if (!ps.FIXGIVEN && lcon[1] != -1)
      for (int i = 0; i < 6; ++i)
        if (lcon[static_cast<size_t>(i)] == -1) d.CELLFREE[static_cast<size_t>(i)] = true;
    // CELLFIX is set to the opposite of CELLFREE for all six parameters, which gives the requests
    // below a complete starting point.
    for (int i = 0; i < 6; ++i)
      d.CELLFIX[static_cast<size_t>(i)] = !d.CELLFREE[static_cast<size_t>(i)];
  }
  // The user's own requests come after the defaults so that they override them. UNFIX is applied
  // last, so it wins if both are set for one parameter.
  for (int i = 0; i < 6; ++i) {
    if (ps.FIX[static_cast<size_t>(i)]) d.CELLFIX[static_cast<size_t>(i)] = true;
    if (ps.UNFIX[static_cast<size_t>(i)]) d.CELLFIX[static_cast<size_t>(i)] = false;
  }
  static constexpr const char* kCell[] = {"A", "B", "C", "ALPHA", "BETA", "GAMMA"};
  std::string text;
  for (int i = 0; i < 6; ++i) {
    // A parameter is listed only if its LCON is negative and postref_cell_fixed does not report it
    // as fixed. If only A and C pass, the text is "A,C".
    if (lcon[static_cast<size_t>(i)] >= 0 || geometry::postref_cell_fixed(p, static_cast<size_t>(i)))
      continue;
    if (!text.empty()) text += ",";
    text += kCell[i];
  }
  // The list decides the flag: with no free parameter left, only the missetting angles are
  // refined.
  d.CELLREFINE = !text.empty();
  c.args.cellref = text;
  // The caller gets the list padded with blanks to 50 characters. The longest possible list has
  // 22, so nothing is cut off.
  c.args.cellref.resize(50, ' ');
  // The full width in degrees, twice the mean divergence plus ETA, times MAXRESFAC. Half-widths of
  // 0.05 and 0.15 degrees give 0.4, and a factor of 2 makes the limit 0.8 degrees.
  d.RESIDLIMIT = static_cast<float>(ps.MAXRESFAC * 2.0 * ((o.DIVH + o.DIVV) / 2.0 + o.ETA) / kDtor);
  if (r.NADD == 0) {
    // Turns the width into a number of images: 10 degrees of 0.5 degree images gives 20. An
    // oscillation angle of zero would divide by zero, so it gives 1, as does a run whose cell is
    // not refined.
    r.NADD = d.CELLREFINE && keys.OSCANGLE != 0.0 ? nint(ps.WIDTH / keys.OSCANGLE) : 1;
    // images finer than a third of a degree: the default width is more
    // images than the post-refinement holds, so it pools as many as it can
    if (default_width && r.NADD > geometry::NIMAX) {
      u.msg("");
      msg_and_brief(u, core::strf(" The cell is post-refined over%3d images (%5.2f degrees), the most that can be", geometry::NIMAX,
                                  geometry::NIMAX * std::fabs(keys.OSCANGLE)));
      msg_and_brief(u, core::strf(" pooled, in place of the default%6.2f degrees (%3d images); POSTREF WIDTH sets it",
                                  static_cast<double>(ps.WIDTH), r.NADD));
      // Lowered only after the message, which still has to show the number the default width would
      // have needed.
      r.NADD = geometry::NIMAX;
    }
    // A default width has been cut down to the limit above, so only a width the user asked for can
    // still be too large here. That is refused and not changed silently.
    if (r.NADD >= geometry::NIMAX + 1) {
      msg_and_brief(u, " **** FATAL ERROR ****");
      msg_and_brief(
          u, core::strf(" You have asked for the post-refinement to be done over%3d", r.NADD));
      msg_and_brief(
          u, core::strf(" images but this exceeds the maximum allowed (%3d", geometry::NIMAX));
      msg_and_brief(u, " Either reduce WIDTH or change parameter NIMAX and recompile");
      plain_stop(u);
    }
  }
  // The limit has to be tested again because the block above is skipped when NADD was already set,
  // as it can be for several segments.
  if (r.MULTISEG && r.NADD >= geometry::NIMAX + 1) {
    u.msg(" **** FATAL ERROR ****");
    u.msg(core::strf(" You have asked for the post-refinement using a total of%3d", r.NADD));
    u.msg(core::strf(" images but this exceeds tha maximum allowed (%3d", geometry::NIMAX));
    u.msg(" Either reduce WIDTH or change parameter NIMAX and recompile");
    plain_stop(u);
  }
  print_postref_header(p, text);
  // step 11.8: beam parameters, with the divergences' start values for an
  // independent refinement
  const int npacks = d.NPK;
  // The beam parameters, like the cell, need at least one more image than are pooled. Without it
  // this part is skipped, and the start values for the divergences are not set either.
  if (r.NADD < npacks) {
    if (ps.BEAMREF == 0) {
      u.msg(" No beam parameters will be refined (BEAM).");
    } else if (ps.BEAMREF == 1) {
      u.msg(" One beam parameter (isotropic divergence for conventional source,");
      u.msg(" mosaic spread for synchrotron) will be refined (BEAM)");
    } else if (ps.BEAMREF == 2) {
      if (o.DIVH + o.DIVV == 0.0f) {
        // Remembered in a variable because ETA is set to zero before the message that depends on
        // it.
        const bool from_mosaic = o.ETA > 0.0f;
        if (from_mosaic) {
          // Moves the whole width from the mosaic spread to the divergences: an ETA of 0.15
          // degrees gives both divergences that half-width and a DIVSTART of 0.30. They must be
          // copied before ETA is cleared.
          d.DIVSTART = static_cast<float>(2.0 * o.ETA / kDtor);
          o.DIVH = o.DIVV = o.ETA;
          o.ETA = 0.0f;
        } else {
          // With no mosaic spread to take over, a full width of 0.1 degrees is used; the
          // divergences get half of it, in radians.
          d.DIVSTART = 0.1f;
          o.DIVH = o.DIVV = static_cast<float>(0.05 * kDtor);
        }
        u.msg(" If refining vertical and horizontal beam divergences independently");
        u.msg(" their initial values must be non-zero.");
        if (from_mosaic) {
          u.msg(core::strf(
              " Therefore horizontal and vertical  divergence have been set to %5.2f degrees and",
              static_cast<double>(d.DIVSTART)));
          u.msg(" the mosaic spread set to zero.");
        } else {
          u.msg(core::strf(
              " Therefore horizontal and vertical  divergence have been set to %5.2f degrees",
              static_cast<double>(d.DIVSTART)));
        }
      }
      u.msg(" Horizontal and vertical beam divergences will be refined (BEAM).");
    }
    // USEBEAM has an effect only if at least one beam parameter is refined, so with BEAMREF 0 the
    // input values are announced.
    if (ps.USEBEAM && ps.BEAMREF >= 1) {
      u.msg(
          " The refined beam parameters will be used in generating the reflection list (USEBEAM)");
    } else {
      u.msg(" The input (not refined) beam parameters will be used in generating");
      u.msg(" the reflection list (USEBEAM to use refined values)");
    }
    if (ps.BEAMREF != 0) u.msg(" Use POSTREF BEAM 0 to turn off beam parameter refinement");
  }
  if (p.run.POSTREF && !ps.FINECELL)
    u.msg(" Where partials over three or more images serve the post-refinement, the cell is kept"
          " at the run's end (FINECELL OFF)");
  // step 11.9
  u.msg(core::strf(" Reflections with I .GT.%4.1f sigma will be used in refinement (SDFAC)",
                   static_cast<double>(ps.SDFAC)));
  u.msg(core::strf(" If the refinement residual is greater than%5.2f processing will be abandoned.",
                   static_cast<double>(d.RESIDLIMIT)));
  u.msg(" (Controlled by MAXRESID, limit is MAXRESID*(EPS+MEAN(DIVH,DIVV)).)");
  // With single images both limits lead to that image being reprocessed. With pooled images only
  // the angle limit does, and a large cell change restarts the processing, at most REPEAT times. A
  // pooled multi-segment run gets neither text, as its images are not integrated.
  if (r.NADD == 1) {
    u.msg(core::strf(" If the rms change in missetting angles is greater than%5.2f degrees",
                     static_cast<double>(ps.MAXSHIFT)));
    u.msg(" (MAXSHIFT), or if the change in cell parameters is more than");
    u.msg(core::strf(" %5.1f times the estimated standard deviation (SHIFTFAC)",
                     static_cast<double>(ps.SHIFTFAC)));
    u.msg(" the image will be reprocessed with an updated reflection list");
  } else if (!r.MULTISEG) {
    u.msg(core::strf(" If the rms change in missetting angles is greater than%5.2f degrees",
                     static_cast<double>(ps.MAXSHIFT)));
    u.msg(" (MAXSHIFT) then that image will be reprocessed");
    u.msg(" If, on the first refinement of cell parameters, any cell parameter changes by");
    u.msg(
        core::strf(" more than%5.1f times its estimated sd (SHIFTFAC) then the processing will be",
                   static_cast<double>(ps.SHIFTFAC)));
    u.msg(" restarted using the updated parameters");
    u.msg(core::strf(" This will be done a maximum of %2d (REPEAT) times", ps.REPEAT));
  }
}

}  // namespace rav::control

namespace rav::control {

// Prints the closing summary of images and output files. It also finishes one setting: an error
// factor still unset in a run without profile fitting becomes 0.0, as print_image_source
// announced.
void processing_banner(KeywordCall& c) {
  core::Program& p = c.prog;
  core::Units& u = p.units;
  const auto& d = p.block<core::RunDerived>();
  const auto& pl = p.block<ProcessList>();
  const auto& out = p.block<integrate::OutputFiles>();
  auto& integ = p.block<geometry::IntegrationSettings>();
  // step 16.1
  if (!integ.profile.PROFFIT && integ.ERRFACTOR < -900.0f) integ.ERRFACTOR = 0.0f;
  // At least one part is assumed, so that the lookup of the last part below uses entry 1 or
  // higher.
  const int nser = std::max(c.run().NSER, 1);
  u.msg("");
  u.msg("");
  const std::string stars79(79, '*');
  if (d.NIMGRUN < 2) {
    u.msg(" " + std::string(50, '*'));
    u.msg(core::strf(" Processing image%4d", pl.IMGFIRST[1]));
    u.msg(" The output generate file is " + out.GENFILE);
  } else {
    u.msg(" " + stars79);
    // The range runs from the first image of the first part to the last image of the last part;
    // gaps between parts are not shown.
    u.msg(core::strf(" Processing images%4d to%4d", pl.IMGFIRST[1],
                     pl.IMGLAST[static_cast<size_t>(nser)]));
    u.msg(" The output  generate file is " + out.GENFILE);
  }
  u.msg(" The output MTZ file is " + c.run().HKLOUT);
  // With several parts each has its own offset, and an offset of zero is printed too. With one
  // part, a zero offset would change nothing, so the line is left out.
  if (nser > 1 && d.NIMGRUN >= 2) {
    for (int i = 1; i <= nser; ++i) {
      u.msg(
          core::strf(" %6d will be added to image numbers in part%2d to generate the batch numbers",
                     pl.BATCHADD[static_cast<size_t>(i)], i));
      u.msg(" in the MTZ file");
    }
  } else if (pl.BATCHADD[1] >= 1) {
    u.msg(core::strf(" %6d will be added to all image numbers to generate the batch numbers",
                     pl.BATCHADD[1]));
    u.msg(" in the MTZ file");
  }
  u.msg(" " + stars79);
  u.msg("");
  u.msg("");
}

}  // namespace rav::control
