// The parameter echo of a complete run against text written by hand from the
// echo's line formats: a MAR 1200 plate that agrees with the keywords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keyword_session.hpp"
#include "test_support.hpp"

using keyword_test::Session;

namespace {

// A "MAR " record file, 1200 x 1200: header record of 2n bytes (sizes and no
// overloads), then n records of n 16-bit values.
std::vector<unsigned char> mar_plate() {
  // Everything is sized from n. The header is 2400 bytes and the pixels 2 x 1200 x 1200 =
  // 2,880,000 bytes, so the file holds 1201 records of 2400 bytes. The echo's 1200 stripes, 1200
  // pixels and one header record have to agree with these sizes.
  const int n = 1200;
  // Filled with zeros first, because the five words below cover only 20 of the 2400 bytes and the
  // rest of the record must still have a defined value.
  std::vector<unsigned char> b(2 * static_cast<std::size_t>(n), 0);
  const std::int32_t words[5] = {n, n, 2 * n, n, 0};
  std::memcpy(b.data(), words, sizeof words);
  // A flat plate: each of the 1,440,000 pixels is 10. The echo depends on the plate's size and the
  // keywords, so no spots are drawn.
  std::vector<std::uint16_t> pix(static_cast<std::size_t>(n) * n, 10);
  // The pixels are appended as raw bytes in the byte order of the machine running the test, as the
  // header words are.
  const auto* p = reinterpret_cast<const unsigned char*>(pix.data());
  b.insert(b.end(), p, p + 2 * pix.size());
  return b;
}

// Formats one number with the same kind of fixed-width field as the echo, so a computed value can
// be joined into the expected text. The format must take exactly one double; float arguments are
// widened by the call. Output beyond 63 characters would be cut, far above the 10 columns used
// here.
std::string f(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The text from `first` up to and including `last` (found after `first`),
// or "" when either is missing.
std::string between(const std::string& log, const std::string& first, const std::string& last) {
  const auto a = log.find(first);
  // A missing marker gives an empty string, so the caller's comparison fails and shows the
  // expected text, instead of substr throwing on npos.
  if (a == std::string::npos) return "";
  // The search starts behind the whole of `first`, so an end marker that also occurs inside the
  // start marker, or earlier in the log, is not taken.
  const auto b = log.find(last, a + first.size());
  if (b == std::string::npos) return "";
  // The length counts the end marker too: with `first` at 10 and a 5-character `last` at 100, 95
  // characters are returned.
  return log.substr(a, b + last.size() - a);
}

// RUN is left out, and the test adds it after these lines. Lengths here are in mm while the
// detector sums below work in hundredths, so BEAM 91.0 89.5 becomes 9100 and 8950. Many expected
// numbers derive from these values, so a change here has to be carried through the sections below.
const char* kKeys =
    "SCANNER MAR\nIDENT gold\nEXTENSION image\nPROCESS 1 TO 3 START 0 ANGLE 1\n"
    "SYMMETRY 19\nCELL 50 60 70 90 90 90\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 91.0 89.5\n"
    "DISTANCE 100\nWAVELENGTH 1.5420\nDIVERGENCE 0.10 0.02\nDISPERSION 0.0025\nMOSAIC 0.4\n"
    "RESOLUTION 2.5\nRASTER 19 19 4 4 4\nSEPARATION 1.2 1.4\n";

// The working directory of a test, holding one plate for each image of the run. The order of the
// members matters: `cwd` is built from `dir`, so `dir` must be declared first, and destruction
// runs the other way, `cwd` before `dir`. An object of this type has to exist before the session,
// which looks for the images in the current directory.
struct Plates {
  suite_test::TempDir dir{"echogold"};
  suite_test::ScopedCwd cwd{dir.path()};
  Plates() {
    const auto b = mar_plate();
    // The names follow IDENT, a three-digit image number and EXTENSION: gold_001.image to
    // gold_003.image. The fixed "00" holds only for single-digit numbers.
    for (int n = 1; n <= 3; ++n)
      suite_test::write_bytes(dir / ("gold_00" + std::to_string(n) + ".image"), b);
  }
};

}  // namespace

// Builds the echo in four pieces, in the order it is printed, and compares them with the log in
// one exact match. An extra blank, a missing line or a section out of order therefore fails it.
// Spelling, spacing and brackets in the strings must follow the echo as it is; tidying them only
// here breaks the match.
TEST(EchoGolden, BeamCrystalDetectorSectionsAndBanner) {
  Plates plates;
  // Declared before the session so that it is in force while the keywords are run; the banner at
  // the end expects the MTZ name made from the image name, gold_001.mtz.
  suite_test::ScopedEnv no_hklout("HKLOUT", "", true);
  Session s(std::string(kKeys) + "RUN\n", false, false, true);
  // With another status the echo may be incomplete, so the test stops here and shows the log
  // instead of a long text difference.
  ASSERT_EQ(s.status, -1) << s.log.str();
  const std::string log = s.log.str();

  // Orthorhombic cell: reciprocal lengths 1/a, 1/b, 1/c, held (and printed)
  // in units of the wavelength; with U the identity [A] is diagonal.
  const double lambda = 1.5420;
  // In units of the wavelength 1.5420 / 50 = 0.030840, 1.5420 / 60 = 0.025700 and 1.5420 / 70 =
  // 0.022029. The same three numbers appear as the reciprocal cell and on the diagonal of [A].
  const double ra = 1.0 / 50, rb = 1.0 / 60, rc = 1.0 / 70;
  std::string gold;
  // The expected text opens with the very string that is used as the start marker, since the
  // extracted part includes its markers.
  gold += "\n\n Beam Parameters\n ===============\n";
  gold += " Wavelength 1.5420\n";
  // The echo shows the full angles as given by DIVERGENCE; the post-refinement limit further down
  // works from their halves, 0.05 and 0.01.
  gold += " Beam divergence:  Horizontal (DIVH) 0.100   Vertical (DIVV) 0.020\n";
  gold += " Wavelength dispersion (DISP) 0.00250 Correlated Del-Lambda (DELCOR) 0.00000\n";
  // No POLARISATION is given. At this wavelength the echo takes an unpolarised beam, while the
  // 0.9000 of the next test gives a degree of 0.990.
  gold += " The X-ray beam is assumed to be unpolarised (this is appropriate for pinhole\n";
  gold += " or double mirror collimation)\n";
  gold += "\n Crystal Parameters\n ===================\n";
  gold += " Crystal identifier (used as template for image file names (IDENT): gold\n";
  gold += " Space group (SYMMETRY)   19 (P212121)\n";
  gold += " Real cell parameters (CELL):\n";
  gold += "     50.000    60.000    70.000    90.000    90.000    90.000\n";
  gold += " Reciprocal cell parameters :\n";
  gold += " " + f("%10.6f", lambda * ra) + f("%10.6f", lambda * rb) + f("%10.6f", lambda * rc) +
          "     90.00     90.00     90.00\n";
  gold += "\n Mosaic spread (MOSAIC) 0.400 degrees\n";
  gold += " Rotation matrix U defining standard setting :\n";
  gold += "              1.00000  0.00000  0.00000\n";
  gold += "              0.00000  1.00000  0.00000\n";
  gold += "              0.00000  0.00000  1.00000\n";
  // The columns are A*, B* and C*, the rows X, Y and Z, so with U the identity each row has one
  // number other than zero.
  gold += "\n Orientation Matrix [A], Components of A*,B*,C*\n";
  gold += "    Along X " + f("%10.6f", lambda * ra) + "  0.000000  0.000000\n";
  gold += "    Along Y   0.000000" + f("%10.6f", lambda * rb) + "  0.000000\n";
  gold += "    Along Z   0.000000  0.000000" + f("%10.6f", lambda * rc) + "\n";
  gold += "           Misorientation Angles\n";
  gold += "         0.000    0.000    0.000\n";
  // Setting ECHO_DUMP to anything, even an empty value, prints the whole log, which helps when the
  // expected text has to be compared by eye.
  if (std::getenv("ECHO_DUMP")) std::fputs(log.c_str(), stderr);

  // Detector section. The MAR 1200 plate: 0.15 mm pixels, 180 mm across, its
  // centre 9000 hundredths from the first pixel, scanner limit 9000.
  const float centre = 9000, xbeam = 9100, ybeam = 8950, scan = 9000;
  // Centre minus beam, so the sign matters: 9000 - 9100 = -100 prints as -1.00 mm and 9000 - 8950
  // = 50 as 0.50 mm.
  const float xoff = centre - xbeam, yoff = centre - ybeam;
  // The farthest scanned point along each axis as seen from the beam. The offset counts by its
  // size, whichever way the beam is displaced: 100 + 9000 gives 91.00 mm and 50 + 9000 gives 90.50
  // mm.
  const float xmax = std::fabs(xoff) + scan, ymax = std::fabs(yoff) + scan;
  // 0.05 x 9050 = 452.5, or 4.525 mm, lies on the border between two printed values. The precision
  // of the sum can decide the last digit, so keep these variables as floats.
  const float rmin = 0.05f * std::min(xmax, ymax);
  // The far edge of the scanned circle from the beam: the offset's length, about 111.8, plus 9000
  // gives 91.12 mm.
  const float rmax = std::sqrt(xoff * xoff + yoff * yoff) + scan;
  // Bragg's law at the inner radius. The 10000 is the distance of 100 mm in hundredths; the
  // arctangent gives twice theta, hence the half. The result is about 0.0452, and 1.5420 /
  // 0.0452153 prints as a low resolution cutoff of 34.10 A.
  const double dstmin = 2 * std::sin(std::atan(rmin / 10000.0) / 2);
  std::string det;
  det += "\n Detector parameters\n ===================\n";
  det += " Pixel size in the \"slow\" (X) direction in the image (PIXEL)  0.150 mm\n";
  det += " Physical limits of detector (LIMITS) relative to direct beam position\n";
  det += " Minimum and maximum X coordinate (XMIN,XMAX)   0.00" + f("%7.2f", xmax / 100) + " mm\n";
  det += " Minimum and maximum Y coordinate (YMIN,YMAX)   0.00" + f("%7.2f", ymax / 100) + " mm\n";
  det += " Minimum and maximum radial coordinates (RMIN,RMAX)" + f("%7.2f", rmin / 100) +
         f("%7.2f", rmax / 100) + " mm\n";
  det += " For Mar scanners, X is horizontal, Y is vertical\n";
  det += "\n Radius of scanned area (RSCAN)  90.0mm\n";
  det += "\n\n Detector translations: XOFF" + f("%7.2f", xoff / 100) + " mm   YOFF" +
         f("%7.2f", yoff / 100) + " mm\n";
  det += " These are the distances between the direct beam position and the centre of\n";
  det += " the image.\n\n";
  det += " Crystal to detector distance (DIST) 100.00 mm\n";
  det += " Detector swing angle (TWOTHETA)   0.00 degrees\n";
  det += " Maximum resolution (RESOLUTION or RMAX) 2.500A\n";
  det += " Low resolution cutoff (RESOL or RMIN and RCENTRE)" + f("%9.2f", lambda / dstmin) + "A\n";
  det += "\n Minimum spot separation before spots will be classified as overlapping:\n";
  det += " (SEPARATION) In scanner X,Y directions  1.20  1.40mm\n";

  // Measurement details, image source and scanner error (the error factor
  // 0.07 stands from the start of keyword input, so it overrides the
  // calculated one), detector details with the distortion block.
  std::string rest;
  rest += " When rejecting background pixels due to overlap of adjacent spots\n";
  rest += " the peak size of the neighbouring spots will be reduced by 0 pixels\n";
  rest += " in both directions (TRIM).\n";
  rest += " In addition, there must be at least 1 adjacent spots overlapping\n";
  rest += " any given pixel before it is rejected (NOVERLAP).\n";
  rest += "\n Detector gain (GAIN) 1.00\n";
  rest += " Scanner adc offset (ADCOFFSET)  8\n";
  rest += " Pixels outside active area have values of   0 (NULLPIX)\n";
  rest += " Non-linearity correction (quadratic correction)0.000E+00 (NONLINEARITY)\n";
  rest += " Nominal detector thickness (controls expansion of measurement box) 0.20 mm\n";
  // The beam is echoed as given because the detector is not swung; with TWOTHETA the next test has
  // to move it before the translations are worked out.
  rest += " Direct beam coordinates (BEAM) set to    91.000    89.500 mm\n";
  rest += " Note that these coordinates are wrt an origin at the first pixel\n";
  rest += " in the image, with X the slowly changing direction and Y the\n";
  rest += " fast direction in the image.\n";
  rest += " For the Mar scanner this  is the lower right corner of the image as\n";
  rest += " viewed from behind the detector looking towards the source.\n";
  rest += " The scanner X axis is horizontal and the Y axis is vertical\n";
  // No directory is named in the keywords, so the images come from the current one, which `Plates`
  // has set.
  rest += "\n Images will be read from the local directory\n";
  rest += " The filename extension is: image\n";
  rest += "\n Scanner instrument error factor set to  0.070\n";
  rest += " This value will override that calculated by the program\n";
  rest += " (the default factor: the sigmas written to the MTZ file leave its term out; ERROR keeps it)\n";
  rest += " Direct beam search box size (FIDUCIAL BEAM)(mm) 0.0\n";
  rest += " Threshold for locating direct beam (FIDUCIAL THRESHOLD      0\n";
  // There is no SIZE keyword in the list; the numbers agree with the size words in the plate's
  // header.
  rest += " Image consists of  1200 stripes each of  1200 pixels (SIZE)\n";
  rest += " Header information is contained in the first 1 records of the file\n";
  rest += "\n Distortion parameters (DISTORTION):\n";
  rest += " Crystal to detector distance scalar (XTOFRA) 1.0000\n";
  rest += " Dividing factor relating pixel size in fast scan direction\n";
  rest += " to that in slow direction ( YSCAL) 1.0000\n";
  rest += " Detector Tilt (TILT)    0   Twist (TWIST)    0\n";
  rest += " Radial offset (mm) (ROFF)  0.00  Tangential offset (mm) (TOFF)   0.00\n";
  rest += " Radially dependent ROFF (RDROFF)  0.00mm,Radially dependent TOFF (RDTOFF)  0.00mm\n";
  rest += " Camera constants (mm and degrees): CCX   0.00  CCY   0.00  CCOM   0.000\n";
  rest += "\n The oscillation axis is parallel to the slow axis in the image (scanner X)\n";
  // Refinement: the defaults of keyword input (20 spots, 2 weighted cycles,
  // weighted residual 5.0, I/sigma 40 + 10 per bin, gradient 0.03, 0.5 of
  // the background), the MAR 1200's central radius of 45 mm, NSIG 20 with
  // the measurement box; a spiral plate refines ROFF and TOFF, not the
  // radially dependent offsets.
  rest += "\n Parameters affecting refinement (REFINE keyword)\n";
  rest += " ================================================\n";
  rest += " Initial refinement uses 20 (NREF) reflections up to  45.0mm (LIMIT) from\n";
  rest += " the image centre with an rms variation in pixel values more than 20 times \n";
  rest += " that expected for a uniform background (NSIG)\n";
  rest += " PARTIALS and OVERLOADS will be rejected for positional refinement\n";
  rest += " (Use INCLUDE PARTIALS or INCLUDE OVERLOADS to use these spots)\n";
  rest += " The measurement box will be used in the initial determination of the centre\n";
  rest += " of gravity of spots in the central region (USEBOX)\n";
  rest += "\n Following   2 cycles of refinement (CYCLES) if the weighted residual\n";
  rest += " exceeds 5.0 (RESID) then processing will be abandoned.\n";
  rest += " For the outer regions of the image, spots with I/(sigma(I)) > CUTOFF will be\n";
  rest += " selected where CUTOFF is  40 for the outermost bins and is incremented by\n";
  rest += "  10 for each bin working towards centre of image (IMIN)\n";
  rest += " For spots selected for refinement, the maximum  allowed value for\n";
  rest += " (background gradient)/(average background is 0.030 (GRADIENT) and the\n";
  rest += " maximum allowed fraction of rejected background pixels is 0.50 (BGREJECT)\n";
  rest += " Reflections will be weighted by the estimated error in the position\n";
  rest += " of their centre of gravity (WEIGHT)\n";
  rest += "\n The following parameters will be fixed during the positional refinement\n";
  rest += " (FIX; use FREE to allow refinement of parameters that are fixed by default):\n";
  rest += " RDTOFF,RDROFF\n";
  // Post-refinement: b independent, so a width of 10 degrees, 10 images on
  // 1-degree images; 3 images cannot refine the cell. The residual limit is
  // 2 ((DIVH + DIVV) / 2 + MOSAIC) in degrees with the half angles.
  const double residlimit = 2.0 * ((0.05 + 0.01) / 2 + 0.2);
  rest += " POST REFINEMENT (POSTREF)\n ===============\n";
  for (int i = 0; i < 5; ++i) rest += " **** WARNING ****\n";
  // The 11 is the 10 images needed for the width plus one: a partial is paired across the boundary
  // between two images, so 11 images give 10 boundaries. PROCESS 1 TO 3 gives only 3, which brings
  // out the warning.
  rest += " Cell parameters will  NOT be refined because only  3 images are to be\n";
  rest += " processed (PROCESS keyword) but 11 images are required for cell parameter\n";
  rest += " refinement (NADD or WIDTH subkeywords on POSTREF keyword).\n";
  rest += " Because post-refinement uses partially recorded reflections at the end of\n";
  rest += " one image and the start of the next, it is necessary to process ONE MORE\n";
  rest += " image than the number to be used in the refinement\n";
  rest += "\n The crystal orientation will be refined for every image\n\n";
  rest += " Reflections with I .GT. 3.0 sigma will be used in refinement (SDFAC)\n";
  // With the numbers above, 2 x (0.03 + 0.2) = 0.46, printed in five columns.
  rest += " If the refinement residual is greater than" + f("%5.2f", residlimit) +
          " processing will be abandoned.\n";
  rest += " (Controlled by MAXRESID, limit is MAXRESID*(EPS+MEAN(DIVH,DIVV)).)\n";
  // The limits printed from here on, 0.05 degrees, 2.5 sds and 5 repeats, are the numbers at which
  // the scripted table of the repeat decision changes its answer, so a changed default touches
  // both tests.
  rest += " If the rms change in missetting angles is greater than 0.05 degrees\n";
  rest += " (MAXSHIFT) then that image will be reprocessed\n";
  rest += " If, on the first refinement of cell parameters, any cell parameter changes by\n";
  rest += " more than  2.5 times its estimated sd (SHIFTFAC) then the processing will be\n";
  rest += " restarted using the updated parameters\n";
  rest += " This will be done a maximum of  5 (REPEAT) times\n";
  // Profile fitting with the PROFILE defaults; 2.5 A gives the 9 profiles.
  rest += "\n\n PROFILE FITTING\n ===============\n";
  rest += " (Use PROFILE OFF to suppress profile fitting)\n";
  // RESOLUTION 2.5 lies exactly on the limit named in the next line and takes the case of 9
  // profiles.
  rest += " The default profile binning for this resolution giving 9 standard profiles\n";
  rest += " will be used (Default is 21 bins above 2.5A, 9 below)\n";
  rest += " To change this use XLINES/YLINES to define the areas you want\n";
  rest += " The measurement box parameters will be optimised for every standard\n";
  rest += " profile independantly (OPTIMISE). The parameters used in the optimisation are:\n";
  rest += " Tolerance (TOLERANCE) Minimum 0.001 Maximum 0.001  Boundary (BOUNDARY)  6\n";
  rest += " See the help library for a description of these parameters\n";
  rest += " (To switch off optimisation for all standard profiles use NOOPT, to turn it off\n";
  rest += " for the average central spot profile also use NOOPT ATALL)\n";
  rest += " The overall dimensions of the box will not be altered in the optimisation (FIXBOX)\n";
  rest += " Reflections with peak pixel intensity less than  2 times (ISDR) the rms\n";
  rest += " variation in background density will be rejected from the STANDARD PROFILES\n";
  rest += " (partials need 5 times that)\n";
  rest += " For the standard profiles, background points which lie more than\n";
  rest += "  99.0 sigma (BGSIG) from the best least squares plane will be rejected\n";
  rest += " Spots with more than  0 (NOVPIX under OVERLOADS) pixel values greater\n";
  // This cutoff of 65000 is for the profiles. The integration section below prints its own CUTOFF,
  // 100000, so the two must not be merged.
  rest += " than   65000 (CUTOFF) will be treated as OVERLOADS and excluded.\n";
  rest += " The rejection criteria applied to each profile are:\n";
  rest += " Minimum number of reflections contributing to profile  10 (NREF)\n";
  rest += " Maximum rms variation in background (after scaling peak to 255) 10.0 (RMSBG)\n";
  rest += "\n Pixel values will be interpolated to place CALCULATED spot position\n";
  rest += " in centre of measurement box (INTERPOLATE)\n";
  rest += "\n The background mask for each measurement box will be updated on the basis of\n";
  rest += " background points rejected from the standard profile for that box.\n";
  rest += " The updated mask will be used in the integration pass (CHANGEMASK)\n";
  // No BLOCK is given, and the count equals the three images of PROCESS. A different image range
  // would also touch the warning on cell refinement and the banner.
  rest += "\n Profiles will be accumulated over  3 images (BLOCK subkeyword on PROCESS line)\n";
  rest += " prior to integration (ACCUMULATE)\n";
  rest += "\n All profiles will be printed (PRINT)\n";
  rest += "\n The least-squares fit of the standard profiles to individual spot pixel\n";
  rest += " values will be weighted (WEIGHT)\n";
  rest += " In the formation of the standard profiles, each reflection will\n";
  rest += " be weighted using counting statistics (WSUM)\n";
  rest += "\n A separate profile will be calculated for every reflection as a\n";
  rest += " weighted sum of neighbouring profiles (VARIABLE)\n";
  rest += "\n For fully recorded reflections, individual peak pixels will be rejected\n";
  rest += " from profile fitting if their fit to the scaled profile deviates by more\n";
  rest += " than   20.0 times the expected error (WDLIM1).\n";
  rest += " For ALL reflections, for pixels adjacent to overlapped pixels, the\n";
  rest += " rejection factor is   20.0 (WDLIM2).\n";
  // Integration: cutoff 100000, background 0.8 and 3 sigma, recovery to
  // 5 x 10 pixels, the rejection defaults; 5-degree partials on 1-degree
  // images.
  rest += "\n\n REFLECTION INTEGRATION\n ======================\n";
  rest += " OVERLOADS (OVERLOAD):\n";
  rest += " Any reflection with more than  0 (NOVER) pixels with a\n";
  rest += " value greater than 100000 (CUTOFF) will be flagged as overloads.\n";
  rest += "\n Background evaluation (BACKGROUND):\n";
  rest += " A fraction 0.80 (BGFRAC) of the background pixels\n";
  rest += " will be used in the initial determination of the plane constants\n";
  rest += " Pixels deviating by more than  3.0 (BGSIG) sigma from this initial\n";
  rest += " plane will be rejected.\n";
  rest += "\n If there are fewer than 50 background pixels remaining after rejecting\n";
  rest += " those overlapped by neighbouring spots, background pixels with\n";
  rest += " the lowest values in the standard profile will be included until 50 background\n";
  rest += " pixels are obtained. This number is RECLEVEL*NBGMIN where RECLEVEL is set by\n";
  rest += " keywords BACKGROUND RECOVER RECLEVEL and NBGMIN by REJECTION MINBG NBGMIN\n";
  rest += "\n REJECTION CRITERIA (REJECTION):\n";
  rest += " Reflections for which the (background gradient)/(average background) is\n";
  rest += " greater than 0.030 will be rejected (GRADMAX)\n";
  rest += " Minimum number of background pixels remaining after rejection of\n";
  // The same 10 enters the 50 background pixels above, as 5 x 10, so a new default changes both
  // places.
  rest += " outliers  10 (MINB)\n";
  rest += " Maximum BGRATIO  3.0 (BGRATIO)\n";
  rest += " Maximum PKRATIO  3.5 (PKRATIO)\n";
  rest += " Reflections failing the PKRATIO test will be rejected (use REJECT PKRATIO ACCEPT\n";
  rest += "  to keep the summation integration value.)\n";
  rest += "\n Rejected reflections will be omitted from the MTZ file.\n";
  rest += "\n Partial reflections spanning more than10 images will NOT be integrated\n";
  rest += " (use MAXWIDTH to change)\n";
  rest += "\n\n Other options\n =============\n";
  rest += " Average spot profile will be printed for all packs\n";

  // Kept in one string because the row serves both as part of the banner and as the end marker of
  // the comparison.
  const std::string stars(79, '*');
  // Both file names come from IDENT and the first image of the run, 1, written with three digits.
  const std::string banner = "\n\n " + stars + "\n Processing images   1 to   3\n" +
                             " The output  generate file is gold_001.gen\n" +
                             " The output MTZ file is gold_001.mtz\n " + stars + "\n\n\n";
  // The end marker is a row of stars with three newlines. The banner's opening row is followed by
  // only one, so the search passes over it and stops at the closing row.
  EXPECT_EQ(between(log, "\n\n Beam Parameters\n", stars + "\n\n\n"), gold + det + rest + banner);
}

// The lines that differ from the reference run for a synchrotron wavelength
// without POLARISATION or DIVERGENCE, a swung detector with the beam given
// for the unswung one, two PROCESS parts with ADD, excluded areas and
// resolution ranges, and no post-refinement.
TEST(EchoGolden, SynchrotronSwungTwoPartsExclusionsNoPostref) {
  // Needed here as well: the keywords name the same three images, now split over two PROCESS
  // parts.
  Plates plates;
  suite_test::ScopedEnv no_hklout("HKLOUT", "", true);
  // The second part starts at 2 degrees, where the two 1-degree images of the first part end.
  // DIVERGENCE, DISPERSION and POLARISATION are left out so that the defaults for this wavelength
  // show in the echo. RUN is already the last line, so nothing is added to the list.
  const std::string keys =
      "SCANNER MAR\nIDENT gold\nEXTENSION image\nPROCESS 1 TO 2 START 0 ANGLE 1 ADD 100\n"
      "PROCESS 3 TO 3 START 2 ANGLE 1 ADD 200\nSYMMETRY 19\nCELL 50 60 70 90 90 90\n"
      "UMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 91.0 89.5\nDISTANCE 100\nWAVELENGTH 0.9000\n"
      "TWOTHETA 10\nMOSAIC 0.4\nRESOLUTION 2.5 EXCLUDE 3.9 3.7\nLIMITS EXCLUDE 10 -5 2 5\n"
      "RASTER 19 19 4 4 4\nSEPARATION 1.2 1.4\nPOSTREF OFF\nRUN\n";
  Session s(keys, false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  const std::string log = s.log.str();
  if (std::getenv("ECHO_DUMP")) std::fputs(log.c_str(), stderr);
  // Looks for a piece of text anywhere in the log, so the checks below test that lines are
  // present, not their order. Lines that belong together are passed as one string to tie them to
  // each other.
  auto has = [&log](const std::string& text) { return log.find(text) != std::string::npos; };

  // synchrotron defaults: polarisation 0.99, divergences 0.1 and 0.02 degrees,
  // dispersion 0.0015
  EXPECT_TRUE(has(" Wavelength 0.9000\n"
                  " Beam divergence:  Horizontal (DIVH) 0.100   Vertical (DIVV) 0.020\n"
                  " Wavelength dispersion (DISP) 0.00150 Correlated Del-Lambda (DELCOR) 0.00000\n"
                  " The X-ray beam is assumed to have a degree of polarisation of 0.990\n"));
  // the beam given for the unswung detector, moved by D tan(2theta) across
  // the rotation axis (the MAR's axis is its X, OMEGA 90) for the
  // translations; the plate's centre is 90 mm from the first pixel
  const double ycen = 89.5 + 100.0 * std::tan(10.0 * 3.14159265358979 / 180);
  // 100 x tan(10 degrees) = 17.63 mm, so the beam moves from 89.5 to 107.13 and YOFF is 90 -
  // 107.13 = -17.13 mm. XOFF stays at 90 - 91 = -1.00 mm, as the shift is only across the rotation
  // axis.
  EXPECT_TRUE(has(" Detector translations: XOFF  -1.00 mm   YOFF" + f("%7.2f", 90.0 - ycen) +
                  " mm\n"));
  EXPECT_TRUE(has(" Detector swing angle (TWOTHETA)  10.00 degrees\n"));
  // The blanks after the second limit are part of the printed line and have to stay in the
  // expected text.
  EXPECT_TRUE(has(" Spots lying within the following resolution ranges will not be integrated:\n"
                  "  3.90 to  3.70   \n"));
  // The corners come out with the smaller coordinate first: 10 -5 2 5 on the keyword is echoed as
  // 2, -5 to 10, 5. Only the X pair is given in the other order, so only it changes places.
  EXPECT_TRUE(has(" Spots lying within the rectangular areas defined by the following corners "
                  "will not be integrated:\n"
                  "    2.00,  -5.00 to   10.00,   5.00 (mm.)\n"));
  // This is the title the first test expects for the section; if the title changes, change it here
  // too, or its absence no longer shows that POSTREF OFF took effect.
  EXPECT_FALSE(has("POST REFINEMENT"));

  const std::string stars(79, '*');
  // One banner covers both parts, with the images as a single range and one MTZ file. The parts
  // are numbered from 1 in the order of the PROCESS lines, each with its own ADD: images 1 and 2
  // become batches 101 and 102, and image 3 becomes 203.
  EXPECT_TRUE(has("\n\n " + stars + "\n Processing images   1 to   3\n" +
                  " The output  generate file is gold_001.gen\n" +
                  " The output MTZ file is gold_001.mtz\n" +
                  "    100 will be added to image numbers in part 1 to generate the batch numbers\n"
                  " in the MTZ file\n"
                  "    200 will be added to image numbers in part 2 to generate the batch numbers\n"
                  " in the MTZ file\n " +
                  stars + "\n\n\n"));
}
