// The geometry state of the integration program: orientation (ORIENT),
// rotation (ROTPAR), detector parameters (DETPAR), scanner limits and image
// geometry used by the prediction (SCANPAR / IMAGEPAR share), film and camera
// constants (FILMCON) and the generation block (generate-file positions,
// pack state, partial-width codes). The crystal cell and the matrices A, U,
// B and the metric tensor are in Crystal (crystal.hpp, p.block<Crystal>()).
//
// Units: lengths on the detector are in 10-micrometre units (100 x mm) unless
// a field says otherwise; angles of the beam and crystal model (ETA, DIVH,
// DIVV) are half-widths in radians; rotation angles are degrees.
//
// How to use (keyword handlers store, the per-image loop reads):
//   auto& o = p.block<rav::geometry::Orient>();      o.ETA = 0.2f * kDtor / 2;
//   auto& r = p.block<rav::geometry::RotPar>();      r.PHIBEG = 0; r.PHIEND = 1;
//   auto& d = p.block<rav::geometry::DetPar>();      d.XCEN = 10240; d.YCEN = 10240;
//   auto& s = p.block<rav::geometry::ScanPar>();     s.NREC = 2048; s.PIXEL = 0.1f;
//   auto& f = p.block<rav::geometry::FilmCon>();     f.XTOFD = 10000;
//   auto& g = p.block<rav::geometry::GenPar>();      g.IPACKHEAD ...
// A default-constructed block holds the values the program starts with.
#pragma once

#include <array>
#include <vector>

#include "crystal.hpp"
#include "limits.hpp"

namespace rav::geometry {

// ORIENT: missetting, resolution limits, beam and mosaic model, measurement box.
struct Orient {
  // Missetting angles about X, Y, Z (degrees). They are also the missetting
  // increments DELPHI(1..3) of the generators: RMC = R_Y(PHIY) R_X(PHIX), and
  // REEKE turns the crystal by PHIZ about the spindle. NEWLIST sets them.
  float PHIX = 0.0f, PHIY = 0.0f, PHIZ = 0.0f;
  Mat3 RMC = kIdentity3;  // missetting rotation R_Y(PHIY) R_X(PHIX), rebuilt by the generators
  // Resolution limits as d* in wavelength units (lambda / d): measurement
  // limits DSTMAX (high resolution), DSTMIN (low), the limit as set up by
  // the run (DSTMAXS), and the prediction limit DSTPL with its square.
  float DSTMAX = 0.0f, DSTMIN = 0.0f, DSTMAXS = 0.0f, DSTPL = 0.0f, DSTPL2 = 0.0f;
  float ETA = 0.0f;         // mosaic spread, half-width, radians (MOSAIC)
  float DIVH = 0.0f;        // horizontal beam divergence, half-width, radians
  float DIVV = 0.0f;        // vertical beam divergence, half-width, radians
  float DIVH0 = 0.0f, DIVV0 = 0.0f;  // starting divergences kept by AUTOMATCH (NEWLIST's modes)
  float DISPERSION = 0.0f;  // wavelength dispersion delta lambda / lambda (DISP)
  float DELCOR = 0.0f;      // correlated dispersion (keyword DELCOR)
  // Standard deviation of a reciprocal-lattice point's own extent along the
  // sphere's normal (units of 1/wavelength): the broadening of the rocking
  // curve by the finite size of the crystal's coherent blocks (rocking.hpp),
  // found by the post-refinement and used with the refined beam parameters
  // (USEBEAM; 0 until the first refinement, and without USEBEAM).
  float RLPSIG = 0.0f;
  bool SYNCHROTRON = false; // synchrotron source (keyword SYNC): divergence model of DSTAR
};

// ROTPAR: the rotation of the current image and the generator's axis order.
struct RotPar {
  float PHIBEG = 0.0f, PHIEND = 0.0f;  // rotation range of the image (degrees)
  // Axis numbers (1 = h, 2 = k, 3 = l) of REEKE's loops P, Q, R; IPQR[2] is
  // the R axis (JUMPAX of the generate file and the MTZ batch header).
  std::array<int, 3> IPQR{1, 2, 3};
  float WAVELENGTH = 0.0f;  // Angstrom (the run's value, copied at set-up)
  std::vector<float> PARM, SIG;  // post-refinement parameters and their sigmas
};

// DETPAR: the detector parameters refined by the positional refinement and
// applied by MMTOSCAN (lengths in 10-micrometre units).
struct DetPar {
  float XCEN = 0.0f, YCEN = 0.0f;  // direct beam in scanner coordinates (YCEN times YSCALE)
  float COSOM = 1.0f, SINOM = 0.0f;  // detector rotation angle about the beam
  float XTOFRA = 1.0f;   // distance scale factor
  float YSCALE = 1.0f;   // relative scale of the scanner's Y axis
  float TILT = 0.0f, TWIST = 0.0f;  // change of the scale factor per unit of X and of Y
  float ROFF = 0.0f, TOFF = 0.0f;   // constant radial and tangential offsets (ROFF: bulge)
  float RDROFF = 0.0f, RDTOFF = 0.0f;    // amplitudes of the sinusoidal offsets
  float ROFFPHI = 0.0f, TOFFPHI = 0.0f;  // their phases (radians)
  int NODES = 0;            // half-waves of the sinusoidal offsets across RMAX
  int IPHASE = 0;           // phase code 0..3 (DISTORTION PHI)
  float DISTUNIT = 0.0001f; // unit of TILT and TWIST as given by DISTORTION (integers times it)
  // Fix flags of the refinement, slots 1..14 (index 0 unused): XCEN, YCEN,
  // OMEGA, YSCALE, distance, TILT, TWIST, ROFF, TOFF, RDTOFF, RDROFF ...;
  // by default slots 1..7 free (0) and 8..14 fixed (1).
  std::array<int, 15> FIXPAR{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
  bool DETGEOM = false;     // detector-geometry flag
  float CBAR = 0.0f;        // film-era constant kept in the pack header
};

// The scanner's geometry and the limits of the active area used by the
// prediction (SCANLIM, MMTOSCAN, GENSORT). Set at run set-up from the
// image input and the keywords LIMITS, BACKSTOP, RESOLUTION, SEPARATION.
struct ScanPar {
  int NREC = 0;         // pixels along X (records, slow direction)
  int IYLEN = 0;        // pixels along Y (pixels per record, fast direction)
  float PIXEL = 0.0f;   // pixel size (mm)
  float FACT = 0.0f;    // pixels per 10-micrometre unit: 0.01 / PIXEL
  bool INVERTX = false; // the scanner's X axis is reversed
  // Active-area shape: a circular limit (RMAX from CENTRE) or a rectangular
  // one (XSCAN, YSCAN from CENTRE); exactly one is set per scanner type.
  bool CIRCULAR = true;
  float XMIN = 0.0f, XMAX = 0.0f, YMIN = 0.0f, YMAX = 0.0f;  // |x|, |y| from the beam
  float RMIN = 0.0f;    // backstop shadow radius (from RCENTRE, or from the beam)
  float RMAX = 0.0f;    // maximum radius from CENTRE
  float RMIN2 = 0.0f, RMAX2 = 0.0f;  // their squares
  float XSCAN = 0.0f, YSCAN = 0.0f;  // half-sizes of a rectangular active area
  std::array<float, 2> CENTRE{0.0f, 0.0f};   // centre of the limits (0, 0: image centre)
  std::array<float, 2> RCENTRE{0.0f, 0.0f};  // backstop centre (0, 0: the direct beam)
  // Excluded resolution bands (D1, D2 in Angstrom; at most MAXEXCL).
  std::vector<std::array<float, 2>> RESEXCL;
  // Excluded rectangles x1, y1, x2, y2 in scanner coordinates (at most MAXEXCL).
  std::vector<std::array<float, 4>> EXCLUDE;
  int MINDTX = 0, MINDTY = 0;  // minimum spot separation in X and Y (10 micrometres)
  // Added by the keyword input (LIMITS RSCAN): the radius of a circular
  // scanned area (10 micrometres) and its square, set at once in display mode.
  float RSCAN = 0.0f, RSCANSQ = 0.0f;
};

// FILMCON: distance, detector swing and the film and camera constants.
struct FilmCon {
  float XTOFD = 0.0f;     // crystal-to-detector distance (10 micrometres)
  float OMEGAF = 0.0f;    // detector (film) rotation angle, radians
  float TWOTHETA = 0.0f;  // detector swing angle, degrees
  // The film model of a scanned film (FILMPOS): scale constants D1, D2
  // along the two film directions, skew A1 and rotation A2 (degrees); the
  // overall scale is SCALE1 x 0.1 x SCALE2. FIDREF refines them.
  float D1 = 0.0f, D2 = 0.0f, A1 = 0.0f, A2 = 0.0f;
  float SCALE1 = 1.0f, SCALE2 = 1.0f;
  // Centre of the film in scanner coordinates (10 micrometres), from the
  // fiducial marks (FIDUS); the direct beam is CCX, CCY from it.
  float XCENF = 0.0f, YCENF = 0.0f;
  std::array<float, 2> REFPOS{0.0f, 0.0f};            // reference position
  float REFANG = 0.0f;                                // reference angle
  // Camera constants of films A, B, C (index 0, 1, 2).
  std::array<int, 3> CCX{0, 0, 0}, CCY{0, 0, 0};
  std::array<float, 3> CCOMEGA{0.0f, 0.0f, 0.0f};
  bool FILMMODE = false;  // film data (not image data)
  int ICASS = 0;          // cassette type (1: V-shaped)
  bool VEE = false;       // V-shaped cassette geometry
  std::array<float, 3> VEEPAR{0.0f, 0.0f, 0.0f};  // its three parameters (IBNEG, IBPOS, IVERT)
  // Added by the keyword input (FIDUCIAL): search boxes for the fiducials and
  // the direct beam (0: the set-up chooses), the threshold, and the given
  // fiducial positions (X of 1 to 3, then Y of 1 to 3).
  float FIDBOX = 0.0f, FIDBEAMBOX = 0.0f, FIDTHR = 0.0f;
  int NFID = 0;
  std::array<float, 6> FIDXY{};
};

// The generation block: generate-file positions, the current pack and the
// switches and counts of the generation and the sort.
struct GenPar {
  int IPACKHEAD = 21;  // record of the current pack header (21: the first)
  int IPACKREC = 21;   // record where the next read or write starts
  int IRECLAST = 21;   // record after the last pack written
  int IDG = 0;         // image number of the pack last read
  int TOSPT = 0;       // reflections of the pack last read
  int NFULL = 0;       // fully recorded reflections of the pack
  int NFILM = 0;       // films per pack (pack-header word 6; 0 for image data)
  int FILM = 1;        // current film within its pack, 1 = A
  bool STARTA = true;  // the current film is the first of its pack
  bool ONFILMB = false, ONFILMC = false;  // the current film is B; C or later
  int NPACKS = 0;      // packs of the file (run-header word 40 of a precession file)
  // Width code base W of the status codes and the largest number of images
  // a partial may span (larger: IR = 3).
  int NWMAX = 100;
  int MAXWIDTH = 10;
  int NXMAX = 0, NYMAX = 0;        // largest measurement box (pixels)
  int RECFIRST = 1, RECLAST = 0;   // usable records of the image
  bool FEWFULLS = false, FEWPARTIALS = false;
  // FEWPARTIALS set because most of an image's partials span three or more
  // images (rather than too few spanning two)
  bool WIDEPARTIALS = false;
  int NREFPOST = 10;   // fewest two-image partials the post-refinement needs
  bool PRECMODE = false;   // precession photographs (PRECESSION keyword)
  bool STRATEGY = false;   // REEKE stores into the strategy store
  bool STRATTEST = false;  // strategy-test mode of REEKE and OVERLAP
  bool SPOTLIST = false;   // DUMP SPOTLIST: REEKE writes the spot-list file
  int REEKEDEBUG = 0;      // DEBUG REEKE count (candidates traced)
  long NGEN = 0;           // records in the strategy store (the strategy caller resets it)
  // Resolution estimate left by the integration of the image (1/d^2 in
  // Angstrom^-2, 0 when none) and the I/sigma(I) limit it was made with
  // (RESOLUTION CUTOFF); WRGEN reports them.
  float RESEST = 0.0f, ISIGCUT = 0.0f;
  int NDEBUGREF = 0;       // candidates traced so far in the run
};

}  // namespace rav::geometry
