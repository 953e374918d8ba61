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
  const int n = 1200;
  std::vector<unsigned char> b(2 * static_cast<std::size_t>(n), 0);
  const std::int32_t words[5] = {n, n, 2 * n, n, 0};
  std::memcpy(b.data(), words, sizeof words);
  std::vector<std::uint16_t> pix(static_cast<std::size_t>(n) * n, 10);
  const auto* p = reinterpret_cast<const unsigned char*>(pix.data());
  b.insert(b.end(), p, p + 2 * pix.size());
  return b;
}

std::string f(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The text from `first` up to and including `last` (found after `first`),
// or "" when either is missing.
std::string between(const std::string& log, const std::string& first, const std::string& last) {
  const auto a = log.find(first);
  if (a == std::string::npos) return "";
  const auto b = log.find(last, a + first.size());
  if (b == std::string::npos) return "";
  return log.substr(a, b + last.size() - a);
}

const char* kKeys =
    "SCANNER MAR\nIDENT gold\nEXTENSION image\nPROCESS 1 TO 3 START 0 ANGLE 1\n"
    "SYMMETRY 19\nCELL 50 60 70 90 90 90\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 91.0 89.5\n"
    "DISTANCE 100\nWAVELENGTH 1.5420\nDIVERGENCE 0.10 0.02\nDISPERSION 0.0025\nMOSAIC 0.4\n"
    "RESOLUTION 2.5\nRASTER 19 19 4 4 4\nSEPARATION 1.2 1.4\n";

struct Plates {
  suite_test::TempDir dir{"echogold"};
  suite_test::ScopedCwd cwd{dir.path()};
  Plates() {
    const auto b = mar_plate();
    for (int n = 1; n <= 3; ++n)
      suite_test::write_bytes(dir / ("gold_00" + std::to_string(n) + ".image"), b);
  }
};

}  // namespace

TEST(EchoGolden, BeamCrystalDetectorSectionsAndBanner) {
  Plates plates;
  suite_test::ScopedEnv no_hklout("HKLOUT", "", true);
  Session s(std::string(kKeys) + "RUN\n", false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  const std::string log = s.log.str();

  // Orthorhombic cell: reciprocal lengths 1/a, 1/b, 1/c, held (and printed)
  // in units of the wavelength; with U the identity [A] is diagonal.
  const double lambda = 1.5420;
  const double ra = 1.0 / 50, rb = 1.0 / 60, rc = 1.0 / 70;
  std::string gold;
  gold += "\n\n Beam Parameters\n ===============\n";
  gold += " Wavelength 1.5420\n";
  gold += " Beam divergence:  Horizontal (DIVH) 0.100   Vertical (DIVV) 0.020\n";
  gold += " Wavelength dispersion (DISP) 0.00250 Correlated Del-Lambda (DELCOR) 0.00000\n";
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
  gold += "\n Orientation Matrix [A], Components of A*,B*,C*\n";
  gold += "    Along X " + f("%10.6f", lambda * ra) + "  0.000000  0.000000\n";
  gold += "    Along Y   0.000000" + f("%10.6f", lambda * rb) + "  0.000000\n";
  gold += "    Along Z   0.000000  0.000000" + f("%10.6f", lambda * rc) + "\n";
  gold += "           Misorientation Angles\n";
  gold += "         0.000    0.000    0.000\n";
  EXPECT_EQ(between(log, "\n\n Beam Parameters\n", "         0.000    0.000    0.000\n"), gold);
  if (std::getenv("ECHO_DUMP")) std::fputs(log.c_str(), stderr);

  // Detector section. The MAR 1200 plate: 0.15 mm pixels, 180 mm across, its
  // centre 9000 hundredths from the first pixel, scanner limit 9000.
  const float centre = 9000, xbeam = 9100, ybeam = 8950, scan = 9000;
  const float xoff = centre - xbeam, yoff = centre - ybeam;
  const float xmax = std::fabs(xoff) + scan, ymax = std::fabs(yoff) + scan;
  const float rmin = 0.05f * std::min(xmax, ymax);
  const float rmax = std::sqrt(xoff * xoff + yoff * yoff) + scan;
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
  EXPECT_EQ(between(log, "\n Detector parameters\n", "directions  1.20  1.40mm\n"), det);

  // The beam as given, with X on the mirrored plate (180 - 91 mm) in use.
  EXPECT_NE(log.find(" Direct beam coordinates (BEAM) set to    91.000    89.500 mm\n"),
            std::string::npos);
  EXPECT_NE(log.find(" Image consists of  1200 stripes each of  1200 pixels (SIZE)\n"
                     " Header information is contained in the first 1 records of the file\n"),
            std::string::npos);

  EXPECT_NE(log.find("\n Images will be read from the local directory\n"
                     " The filename extension is: image\n"),
            std::string::npos);

  // Detector details: no distortion given, and the MAR's rotation axis along X.
  const std::string distortion =
      "\n Distortion parameters (DISTORTION):\n"
      " Crystal to detector distance scalar (XTOFRA) 1.0000\n"
      " Dividing factor relating pixel size in fast scan direction\n"
      " to that in slow direction ( YSCAL) 1.0000\n"
      " Detector Tilt (TILT)    0   Twist (TWIST)    0\n"
      " Radial offset (mm) (ROFF)  0.00  Tangential offset (mm) (TOFF)   0.00\n"
      " Radially dependent ROFF (RDROFF)  0.00mm,Radially dependent TOFF (RDTOFF)  0.00mm\n"
      " Camera constants (mm and degrees): CCX   0.00  CCY   0.00  CCOM   0.000\n"
      "\n The oscillation axis is parallel to the slow axis in the image (scanner X)\n";
  EXPECT_EQ(between(log, "\n Distortion parameters", "(scanner X)\n"), distortion);

  const std::string stars(79, '*');
  const std::string banner = "\n\n " + stars + "\n Processing images   1 to   3\n" +
                             " The output  generate file is gold_001.gen\n" +
                             " The output MTZ file is gold_001.mtz\n " + stars + "\n\n\n";
  EXPECT_EQ(between(log, "\n\n " + stars + "\n Processing", stars + "\n\n\n"), banner);
}

// The lines that differ from the reference run for a synchrotron wavelength
// without POLARISATION or DIVERGENCE, a swung detector with the beam given
// for the unswung one, two PROCESS parts with ADD, excluded areas and
// resolution ranges, and no post-refinement.
TEST(EchoGolden, SynchrotronSwungTwoPartsExclusionsNoPostref) {
  Plates plates;
  suite_test::ScopedEnv no_hklout("HKLOUT", "", true);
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
  auto has = [&log](const std::string& text) { return log.find(text) != std::string::npos; };

  // synchrotron defaults: polarisation 0.86, divergences 0.1 and 0.02 degrees,
  // dispersion 0.0015
  EXPECT_TRUE(has(" Wavelength 0.9000\n"
                  " Beam divergence:  Horizontal (DIVH) 0.100   Vertical (DIVV) 0.020\n"
                  " Wavelength dispersion (DISP) 0.00150 Correlated Del-Lambda (DELCOR) 0.00000\n"
                  " The X-ray beam is assumed to have a degree of polarisation of 0.860\n"));
  // the beam given for the unswung detector, moved by D tan(2theta) across
  // the rotation axis (the MAR's axis is its X, OMEGA 90) for the
  // translations; the plate's centre is 90 mm from the first pixel
  const double ycen = 89.5 + 100.0 * std::tan(10.0 * 3.14159265358979 / 180);
  EXPECT_TRUE(has(" Detector translations: XOFF  -1.00 mm   YOFF" + f("%7.2f", 90.0 - ycen) +
                  " mm\n"));
  EXPECT_TRUE(has(" Detector swing angle (TWOTHETA)  10.00 degrees\n"));
  EXPECT_TRUE(has(" Spots lying within the following resolution ranges will not be integrated:\n"
                  "  3.90 to  3.70   \n"));
  EXPECT_TRUE(has(" Spots lying within the rectangular areas defined by the following corners "
                  "will not be integrated:\n"
                  "    2.00,  -5.00 to   10.00,   5.00 (mm.)\n"));
  EXPECT_FALSE(has("POST REFINEMENT"));

  const std::string stars(79, '*');
  EXPECT_TRUE(has("\n\n " + stars + "\n Processing images   1 to   3\n" +
                  " The output  generate file is gold_001.gen\n" +
                  " The output MTZ file is gold_001.mtz\n" +
                  "    100 will be added to image numbers in part 1 to generate the batch numbers\n"
                  " in the MTZ file\n"
                  "    200 will be added to image numbers in part 2 to generate the batch numbers\n"
                  " in the MTZ file\n " +
                  stars + "\n\n\n"));
}
