// Settings of the integration that the keyword handlers fill: the measurement
// box (RASTER, SHIFT, SEPARATION), profile fitting (PROFILE), background
// evaluation (BACKGROUND), rejection of reflections (REJECT), overloads
// (OVERLOAD), the detector thickness (THICKNESS), the dumps (DUMP) and the
// resolution cut-off of the written data (RESOLUTION CUTOFF).
//
// How to use (a keyword handler, or the integration):
//   auto& s = prog.block<rav::geometry::IntegrationSettings>();
//   s.profile.WSUM = false;            // PROFILE NOWSUM
//   s.raster.NXS = 19;                 // RASTER 19 ...
//   rav::geometry::Raster r = s.raster.box();
// Every field starts at the value it has before any keyword is read; the
// handlers change only what their line names. Fields the integration itself
// changes during a run (the raster after box optimisation, RECLEVEL lowered
// by background recovery, BGFRAC raised by the raster check, a negative BGSIG
// made positive) are changed here in place and stay changed for the run.
// Flags are bool; "integer" values are int, lengths in units of 0.01 mm
// unless stated.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ravelt/core/member_only.hpp"

namespace rav::geometry {

// A measurement-box raster: box size NX by NY pixels (odd in normal use),
// corner cut NC, background rim widths NRX, NRY (pixels).
struct Raster {
  int NX = 0, NY = 0, NC = 0, NRX = 0, NRY = 0;
  // Pixels of the box as it is laid out: offsets -NX/2 .. NX/2 by -NY/2 ..
  // NY/2 (integer halves), so an even size counts as the odd size one above,
  // the box the run measures (the generate file's START makes NXS, NYS odd).
  // For odd sizes this is NX * NY.
  int npix() const { return (2 * (NX / 2) + 1) * (2 * (NY / 2) + 1); }
};

// RASTER, SHIFT and SEPARATION: the overall measurement box and spot
// separation.
struct BoxSettings {
  // RASTER nxs nys nc nrx nry: the overall box (0: the set-up derives it from
  // the spots). Box optimisation and RMAXR change these in place.
  int NXS = 0, NYS = 0, NC = 0, NRX = 0, NRY = 0;
  bool RASTSET = false;   // RASTER given (or set by the spot-size determination)
  bool RASTSET2 = false;  // the second RASTER-given switch
  int MAXR = 0;           // pixel count of the overall box (NXS*NYS), set with the raster
  // SHIFT dx [dy]: box displacement from the predicted position, pixels.
  int BOXSHIFTX = 0, BOXSHIFTY = 0;
  // SEPARATION x y: minimum spot separation in X and Y (0.01 mm).
  std::array<int, 2> SEPARATION{0, 0};
  int SEPSET = 0;         // 1 SEPARATION given (0 after an unknown sub-keyword), 2 values given
  // The separation values were given (SEPARATION x y, or set from the
  // spots): SEPARATION with sub-keywords only (CLOSE, TRIM, OVERLAP) leaves
  // them to the spot sizes of the first image, as no SEPARATION does.
  bool separation_given() const { return SEPSET == 2; }
  // The separation the spot sizes set (0.01 mm), taken as given.
  void take_separation(int x, int y) {
    SEPARATION = {x, y};
    SEPSET = 2;
  }
  // The box the spot sizes set (NXS NYS NC NRX NRY), taken as given.
  void take_box(const std::array<int, 5>& r) {
    NXS = r[0];
    NYS = r[1];
    NC = r[2];
    NRX = r[3];
    NRY = r[4];
    MAXR = NXS * NYS;
    RASTSET = true;
    CHANGED = true;
  }
  int TRIM = 0;           // SEPARATION TRIM: pixels added to NC, NRX, NRY of neighbours' peaks
  int NOVERLAP = 1;       // SEPARATION OVER: neighbours that must cover a pixel to mask it
  bool CLOSE = false;     // SEPARATION CLOSE: overlap masks per spot
  bool CLOSEPEAK = false; // the second close-spot switch: profile fitted to peak pixels only
  bool CHANGED = false;   // changed since the generate file's run header was last written
  // The five box values in the order of the generate file's run header
  // (0 NXS, 1 NYS, 2 NC, 3 NRX, 4 NRY).
  int& word(int k) {
    switch (k) {
      case 0: return NXS;
      case 1: return NYS;
      case 2: return NC;
      case 3: return NRX;
      default: return NRY;
    }
  }
  Raster box() const { return Raster{NXS, NYS, NC, NRX, NRY}; }
  void set_box(const Raster& r) {
    NXS = r.NX;
    NYS = r.NY;
    NC = r.NC;
    NRX = r.NRX;
    NRY = r.NRY;
  }
};

// A partial joins the standard profiles only when its quick I/sigma reaches
// this many times ISDRPROF, the least of a fully recorded reflection. The
// weak parts carry almost no weight in the counting-statistics sums of the
// profile, yet each costs a background evaluation and an accumulation: with
// the whole rocking curve predicted, most boxes of a fine-sliced image are
// parts, many of them small.
inline constexpr int kPartialProfileFactor = 5;

// Default box-optimisation tolerance (PROFILE TOLERANCE), for every source.
inline constexpr float kPeakTolerance = 0.001f;

// PROFILE: forming standard profiles and fitting them.
struct ProfileSettings {
  bool PROFFIT = true;       // profile fitting is used
  bool ACCUMULATE = true;    // profiles accumulated over the block (multi-pass switch)
  bool INTERPOLATE = true;   // pixels interpolated to centre the predicted position
  bool PROFPRINT = true;     // all profiles are printed
  bool PROFPARTIALS = false; // partials contribute to the standard profiles
  bool PROFFULLS = false;    // only fully recorded reflections form the profiles
  bool CHANGEMASK = true;    // box masks updated from the profiles' rejected background
  bool BFILM = false, CFILM = false;  // profiles also from the second / third reading
  bool PROFREAD = false;     // standard profiles read from the profile file
  bool PROFSAVE = false;     // standard profiles written to the profile file
  std::string PROFREADFILE;  // name of the profile file to read (100 characters)
  std::string PROFSAVEFILE;  // what the names of the profile files written begin with
  int ISDRPROF = 2;          // least quick-summation I/sigma of a profile reflection
  float BGSIGPROF = 99.0f;   // background rejection level of the standard profiles
  int PROFCUTOFF = 65000;    // PRCUTOFF: pixel value above which a box is kept out of profiles
  bool CUTOFFSET = false;    // PROFILE CUTOFF was given
  int NREFPROF = 10;         // least number of reflections of an acceptable profile
  float RMSBG = 10.0f;       // largest rms background of a profile (peak scaled to 255)
  int PROFPLOT = 0;          // plot threshold ("prplot.dat"); 0 off
  bool WEIGHT = true;        // weighted profile fit
  // The relative error of the standard profiles' shape: the profile-fitted
  // intensity is the fit blended with summation by their errors, the fit's
  // counting noise plus this fraction of I against summation's counting
  // noise (0: the fit alone): see fitblend.hpp.
  float SHAPEERR = 0.0125f;
  // The same for a partial's part fitted with the profile moved to where the
  // part lies (SHIFTPARTS): the moved profile is an approximation of its
  // shape.
  float SHAPEERRSHIFT = 0.05f;
  // A partial's part displaced a pixel or more from the predicted position
  // fitted with the profile moved to where the part lies (the blocks that
  // record it tilt its spot along the arc about the beam), up to 2.5 pixels;
  // off, or further: such parts keep their summation intensity.
  bool SHIFTPARTS = true;
  // A part that keeps its summation intensity because its spot lies beyond
  // the moved profile's reach is summed over its predicted track across the
  // image (TRACKSUM): the peak region joined with its copies moved from the
  // spot's position at the start of the image to the one at its end, over
  // the background plane fitted again outside them. Off: over the compact
  // peak region, which misses the spot's stretch beyond it.
  bool TRACKPARTS = true;
  // The parts of a partial written to the MTZ file as their shares of the
  // whole reflection estimated from all of them at once (weighed by their
  // calculated fractions against their noise, blended with their plain sum
  // by the fractions' error FRACERR): see partjoint.hpp. Off: each part's
  // own profile-fitted intensity.
  bool JOINTPARTS = true;
  float FRACERR = 0.02f;
  bool WSUM = true;          // weighted profile accumulation
  bool PROFOVERLOAD = false; // overloaded reflections estimated by profile fitting
  bool PROFEDGE = false;     // boxes partly outside the scanned area profile fitted
  bool VARIABLE = true;      // variable (interpolated) profiles
  bool OPTIMISE = true;      // box optimised for every standard profile
  bool OPTCENTRAL = true;    // with OPTIMISE off, still optimised for the central area
  // The box-optimisation tolerance: the fraction of a spot's intensity the
  // optimised peak may leave outside (at the detector centre, and at its
  // edge). Summation counts only the peak, and what is left outside raises
  // the background plane as well: the default keeps the loss below 0.1 %.
  float TOLMIN = kPeakTolerance;
  float TOLMAX = kPeakTolerance;
  bool TOLGIVEN = false;     // TOLERANCE was given
  float BADTOL = 0.05f;      // second tolerance of the box optimisation
  int BOUNDARY = 6;          // boundary (pixels) of the optimisation
  bool FIXBOX = true;        // the overall box is not changed by the optimisation
  bool NOFIXBOX = false;     // the overall box may change when sized from the spots
  float RATIO = 2.0f;        // least background/peak pixel ratio when the box is sized
  float STOPFRAC = 0.5f;     // box expansion stops above this rejected fraction
  bool DISCARD = false;      // background-feature test of profile reflections on
  float PKBGRATIO = 0.0f;    // ... its ratio
  bool PROFDECO = false;     // deconvolution switch of the fit
  float WDLIM1 = 20.0f;      // peak-pixel rejection limit of the fit (expected errors)
  float WDLIM2 = 20.0f;      // ... for pixels next to overlapped pixels
  float WDLIM3 = 1000.0f;    // third pixel-deviation limit of the fit
  int WDLOW = 0, WDHIGH = 0; // outlier window of pixel values ...
  float WDLIMOUT = 0.0f;     // ... and its limit (0 off)
  bool PRUPDATE = false;     // PRUP: profiles formed again with the optimised boxes
  bool PEAKONLY = false;     // profile fitted to the peak pixels only
  bool PROFLAYOUT = false;   // PRSET: the profile areas were set by keyword
  bool PROFLINES = false;    // lines-given: XLINE / YLINE gave the bin lines
  bool HIGHRES = false, LOWRES = false;  // 5x5 or 3x3 automatic layout requested
  int NXLINE = 0, NYLINE = 0;            // bin lines given along X and Y (at most 6)
  std::array<float, 6> XLINE{}, YLINE{}; // the lines, 0.01 mm, ascending
  bool PROFPRINT_DEBUG = false;          // profile print switch of DEBUG
};

// BACKGROUND: the background plane of every box.
struct BackgroundSettings {
  float BGSIG = 3.0f;     // rejection level (sigma) of background pixels; EVAL makes it positive
  float BGFRAC = 0.8f;    // fraction of background pixels of the first plane; RASTCHK raises it
  bool RECOVER = true;    // background recovery (MOREBG) on
  // BACKGROUND RECOVER given: a reflection of a variable profile short of
  // background pixels is given pixels back too. Off by default: on rendered
  // weak runs it cost accuracy at high resolution; the profiles' areas are
  // recovered either way.
  bool RECOVERSPOTS = false;
  float RECLEVEL = 5.0f;  // recovery level: boxes keep RECLEVEL*NBGMIN background pixels; MOREBG lowers it
};

// REJECT (integration part): bad-spot limits.
struct RejectSettings {
  float BGRATIO = 3.0f;   // largest BGRATIO of an integrated reflection
  float PKRATIO = 3.5f;   // largest PKRATIO
  bool PKACCEPT = false;  // PKRATIO failures keep their summation values
  float GRADMAX = 0.03f;  // largest background gradient / mean background
  int NBGMIN = 10;        // least number of background pixels after rejection
  bool BADPLOT = false;   // pixel values of bad spots printed
  bool REJDUMP = false;   // bad spots dumped
};

// OVERLOAD: overloaded reflections.
struct OverloadSettings {
  int CUTOFF = 100000;      // overload cut-off (pixel value) for the integration
  bool OVERCUTSET = false;  // OVERLOAD CUTOFF was given
  int NOVPIX = 0;           // pixels above a cut-off that make a reflection overloaded
};

// DUMP: debug dumps read by the integration.
struct DumpSettings {
  // DUMPFLAGS(1..10): 1 REFL, 2 PROF, 3 ODS, 4 BGR, 5 OVER, 6 EDGE, 8 SPOTL, 9 FULL, 10 PKRE.
  std::array<bool, 11> DUMPFLAGS{};
  bool DUMPPIXELS = false;  // DUMP SPOT: pixel dumps by routines with DEBUG on
  int DUMPEVERY = 100;      // every n-th reflection dumped
  int DUMPMAX = 100;        // at most this many dumped
  int DUMPIMIN = 0;         // profiles dumped only above this intensity
  int DUMPIMAX = 0;         // ... and below this one (0: no upper limit)
  float DUMPBGR = 0.0f;     // threshold of the rejected-background dump
  int DUMPPKRATIO = 0;      // threshold of the PKRATIO dump
  // Reflections whose every debug switch is turned on while they are handled.
  std::array<std::array<int, 3>, 20> DUMPHKL{};
  int NDUMPHKL = 0;
  bool flag(int i) const { return i >= 1 && i <= 10 && DUMPFLAGS[static_cast<std::size_t>(i)]; }
};

// The integration's settings block.
// The scanner instrument error factor of a run that gives none.
inline constexpr float DEFAULT_ERRFACTOR = 0.07f;

struct IntegrationSettings {
  BoxSettings raster;
  ProfileSettings profile;
  BackgroundSettings background;
  RejectSettings reject;
  OverloadSettings overload;
  DumpSettings dump;
  float THICKNESS = 20.0f;  // THICKNESS MODI x: nominal detector thickness, 0.01 mm
  int RREF = 0;             // reference radius of the box expansion, 0.01 mm (0: scanner default)
  float RESCUTOFF = 0.0f;   // RESOLUTION CUTOFF: I/sigma of the resolution estimate (0 off)
  int MINT = 300;           // least stored summation intensity re-measured on a later reading
  bool SPOTDUMP = false;    // the strip integration dumps its spots ("SPOTDUMP")
  bool BADDUMP = false;     // BAD keyword: bad-spot pixel print
  // Scanner instrument error factor (SCANNER ... ERRO x); a value above -900
  // is used as given, a smaller one lets the integration calculate it.
  float ERRFACTOR = DEFAULT_ERRFACTOR;
  // The factor was given with the ERROR item. Without it the default factor
  // is the bad-spot test's allowance for a spot's shape and a floor under
  // the weights the run's own refinements and partial sets take, but the
  // sigmas written to the MTZ file leave its term out: on a detector
  // without such error it makes the strong reflections' sigmas several
  // times their errors, and the scaling program's error model, fitted to
  // the symmetry mates, takes up what a real detector adds.
  bool ERRFACTOR_GIVEN = false;
  // Added by the keyword input: the Rsym threshold (SDMO), the NOLP switch
  // of the MTZ writer, and the BAD keyword's selection of listed spots.
  float SDMO = 0.0f;
  bool NOLP = false;
  bool BADSEL = false;           // listing selected by position
  int BADSTART = 1, BADTOTAL = 30000;
  int BADIXMIN = 1, BADIXMAX = 2000, BADIYMIN = 1, BADIYMAX = 2000;  // pixels
  std::array<float, 2> BADRESO{0.0f, 0.0f};  // (smaller, larger), Angstrom
  int BADIMIN = -100000, BADIMAX = 10000000;
  std::vector<std::array<int, 3>> BADHKL;    // at most 50 (program run)
};

}  // namespace rav::geometry

// The integration's settings are one block: its parts are never blocks.
template <>
struct rav::core::member_only<rav::geometry::BoxSettings> : std::true_type {};
template <>
struct rav::core::member_only<rav::geometry::ProfileSettings> : std::true_type {};
template <>
struct rav::core::member_only<rav::geometry::BackgroundSettings> : std::true_type {};
template <>
struct rav::core::member_only<rav::geometry::RejectSettings> : std::true_type {};
template <>
struct rav::core::member_only<rav::geometry::OverloadSettings> : std::true_type {};
template <>
struct rav::core::member_only<rav::geometry::DumpSettings> : std::true_type {};
