// SITE and SCANNER through CONTROL.
#include "ravelt/control/keywords_scanner.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

using keyword_test::Session;
using rav::images::ImageState;
using rav::images::ScannerSettings;

namespace {
// One row of input and the values expected after it. Scanner names are padded with blanks to four
// characters, as in "MAR ", and a size of 0 means that the line set no image size.
struct Expect {
  const char* input;
  const char* scanner;
  int nrec, iylen;
  double pixel;
  float omega;
  int invertx;
};

// Runs the input and checks the scanner values it leaves.
void check(const Expect& k) {
  // The inputs have no RUN line, so a good session ends with status 0. The ASSERT leaves only this
  // function, and the remaining rows are still checked.
  Session s(k.input);
  ASSERT_EQ(s.status, 0) << k.input << s.log.str();
  auto& img = s.block<ImageState>();
  EXPECT_EQ(img.pel.SCANNER, k.scanner) << k.input;
  EXPECT_EQ(img.pel.NREC, k.nrec) << k.input;
  EXPECT_EQ(img.pel.IYLEN, k.iylen) << k.input;
  // Compared with a tolerance because sizes such as 0.105 have no exact binary form.
  EXPECT_NEAR(img.keys.PIXEL, k.pixel, 1e-6) << k.input;
  EXPECT_FLOAT_EQ(s.block<ScannerSettings>().OMEGA, k.omega) << k.input;
  EXPECT_EQ(img.set.INVERTX, k.invertx) << k.input;
}
}  // namespace

// A scanner with a known format replaces an earlier PIXEL or SIZE: the first row asks for 1200
// pixels of 0.1 and gets 950 of 0.21. COARSE halves the 1900 pixels and doubles their 0.105 size,
// so the scanned width stays 199.5. HORIZONTAL has no common angle: it gives 0 for RAXISIV, but
// 180 for RAXIS and LIPS. An OMEGA of -90 is kept as typed and not folded to 270.
TEST(ScannerKeyword, ScannerTypesTable) {
  const Expect cases[] = {
      {"PIXEL 0.1\nSIZE 1200 1200\nSCANNER RAXIS COARSE\n", "RAXI", 950, 950, 0.21, 90, 0},
      {"SCANNER RAXISIV HORIZONTAL\n", "RAXI", 3000, 3000, 0.1, 0, 0},
      {"SCANNER RAXIS HORIZONTAL\n", "RAXI", 1900, 1900, 0.105, 180, 0},
      {"SCANNER RAXIS4\n", "RAXI", 3000, 3000, 0.1, 90, 0},
      {"SCANNER DIP2000 VERTICAL\n", "DIP2", 2500, 2500, 0.08, 90, 1},
      {"SCANNER DIP2030\n", "DIP2", 3000, 3000, 0.1, 180, 1},
      {"SIZE 1200 1200\nSCANNER MAR\n", "MAR ", 2000, 2000, 0.15, 90, 1},
      {"SCANNER SMALLMAR\n", "MAR ", 1200, 1200, 0.15, 90, 1},
      {"SCANNER OMEGA 270 REVE\n", "MAR ", 0, 0, 0.15, 90, 1},
      {"SCANNER OMEGA -90\n", "MAR ", 0, 0, 0.15, -90, 1},
      {"SCANNER ROTATION H A ORIGIN LR FAST V RECT\n", "UNK ", 0, 0, 0.15, 90, 1},
      {"SCANNER ROTATION V C ORIGIN LR FAST V RECT\n", "UNK ", 0, 0, 0.15, 180, 1},
      {"SCANNER LIPS\n", "LIPS", 0, 0, 0.15, 270, 1},
      {"SCANNER LIPS HORIZONTAL\n", "LIPS", 0, 0, 0.15, 180, 1},
      {"SCANNER FUJI BA100\n", "FUJI", 2560, 2048, 0.1, 90, 0},
      {"SCANNER TYPE DIP\n", "DIP ", 0, 0, 0.15, 90, 1},
  };
  for (const Expect& k : cases) check(k);
  Session dip("SCANNER DIP2000\n");
  EXPECT_TRUE(dip.logged("It is assumed that the scanner has been modified"));
  // Two bytes for each of the 2500 pixels in a record.
  EXPECT_EQ(dip.block<ImageState>().pel.NBYTE, 5000);
  Session fuji("SCANNER FUJI BA100\n");
  EXPECT_DOUBLE_EQ(fuji.block<ImageState>().set.FUJIMAX, 255.0);
  // The scanner keyword also writes outside the image blocks, here into the post-refinement
  // settings.
  EXPECT_TRUE(fuji.block<rav::geometry::PostrefSettings>().POSTHOC);
  Session esrf("SCANNER ESRF CCD\n");
  // MODEL is padded to eight characters, unlike the four of SCANNER, and the comparison includes
  // the blanks.
  EXPECT_EQ(esrf.block<ImageState>().pel.MODEL, "CCD     ");
  Session torv("SCANNER TORV\n");
  const auto& ts = torv.block<ScannerSettings>();
  // The diagonal of a square of side 9400, the XSCAN value checked below: 9400 times the square
  // root of 2 is 13293.6.
  EXPECT_NEAR(ts.DEFRMAX, 13293.6f, 0.01f);
  EXPECT_EQ(ts.MODTABLE[0].start[0], 1153);
  EXPECT_EQ(torv.block<rav::geometry::IntegrationSettings>().overload.CUTOFF, 65500);
  EXPECT_FLOAT_EQ(torv.block<rav::geometry::ScanPar>().XSCAN, 9400.0f);
  EXPECT_TRUE(ts.XSCANSET && ts.YSCANSET) << "defaults put in: the set-up takes the box margin off";
  // limits given before the scanner keyword are kept, and not marked as defaults
  Session given("LIMITS XSCAN 80 YSCAN 70\nSCANNER TORV\n");
  // Limits are stored multiplied by 100, so 80 becomes 8000.
  EXPECT_FLOAT_EQ(given.block<rav::geometry::ScanPar>().XSCAN, 8000.0f);
  EXPECT_FLOAT_EQ(given.block<rav::geometry::ScanPar>().YSCAN, 7000.0f);
  // XSCANSET and YSCANSET are true when the scanner keyword filled in the limits, not when the
  // user did. Read the other way round, the box margin would be taken off the user's own limits.
  EXPECT_FALSE(given.block<ScannerSettings>().XSCANSET || given.block<ScannerSettings>().YSCANSET);
}

TEST(ScannerKeyword, RefusedLines) {
  // ROTATION, ORIGIN and FAST are given but the fourth item, RECT in the table above, is missing,
  // so the line is refused as a whole.
  Session three("SCANNER ROTATION H A ORIGIN LR FAST V\n");
  EXPECT_EQ(three.status, 1);
  EXPECT_TRUE(three.logged("  keywords MUST ALL be given"));
  Session unknown("SCANNER XYZ\n");
  EXPECT_EQ(unknown.status, 1);
  // The message shows the name as it is held, padded to four characters; the Fuji type below is
  // padded to eight.
  EXPECT_TRUE(unknown.logged(" Scanner \"XYZ \" not known"));
  Session rot("SCANNER ROTATION H\n");  // a missing value reads nothing beyond the line
  EXPECT_EQ(rot.status, 1);
  EXPECT_TRUE(rot.logged("ROTATION must be Horizontal or Vertical"));
  Session fuji("SCANNER FUJI XX\n");
  EXPECT_EQ(fuji.status, 1);
  EXPECT_TRUE(fuji.logged(" ***ERROR, Fuji scanner type XX       not known"));
}

// The angle depends on station and detector together: at CHESS A1 a CCD gives 180 but FUJI gives
// 0. Names may be typed in lower case. A scanner chosen earlier is kept by SITE SSRL MAR, so the
// RAXIS row still shows RAXI with 1900 pixels.
TEST(SiteKeyword, SitesTable) {
  const Expect cases[] = {
      {"SITE CHESS F1 CCD 2KBINNED\n", "CCD1", 1024, 1024, 0.0819, 0, 0},
      {"SITE CHESS A1 CCD 2KBINNED\n", "CCD1", 1024, 1024, 0.0819, 180, 0},
      {"SITE chess a1 CCD 1K\n", "CCD1", 1024, 1024, 0.0508, 180, 0},
      {"SITE CHESS A1 FUJI\n", "FUJI", 2560, 2048, 0.1, 0, 0},
      {"SITE CHESS F2 FUJI\n", "FUJI", 2560, 2048, 0.1, 180, 0},
      {"SITE EMBL\n", "MAR ", 1187, 1187, 0.187, 90, 1},
      {"SITE KORL RAXIS COARSE\n", "RAXI", 0, 0, 0.21, 180, 0},
      {"SITE SSRL TORV\n", "TORV", 0, 0, 0.15, 0, 1},
      {"SCANNER RAXIS\nSITE SSRL MAR\n", "RAXI", 1900, 1900, 0.105, 90, 0},
      {"SITE IMPC\n", "MAR ", 0, 0, 0.15, 90, 1},
  };
  for (const Expect& k : cases) check(k);
  Session ccd("SITE CHESS F1 CCD 2KBINNED\n");
  EXPECT_EQ(ccd.block<ImageState>().pel.MODEL, "CCD     ");
  // The text after the keyword is kept in full, although the scanner name derived from it is only
  // CCD1.
  EXPECT_EQ(ccd.block<ScannerSettings>().SITETEXT, "CHESS F1 CCD 2KBINNED");
  EXPECT_EQ(ccd.block<ImageState>().set.EXTENSION, "tif");
  Session embl("SITE EMBL\n");
  EXPECT_FLOAT_EQ(embl.block<ScannerSettings>().DEFRMIN, 1000.0f);
  EXPECT_EQ(embl.block<ImageState>().hdr.NHEADREC, 0);
  EXPECT_EQ(embl.block<ImageState>().set.EXTENSION, "corr");
}

TEST(SiteKeyword, RefusedLines) {
  // SCR1 and SCR2 cannot be combined, even when they come on separate SITE lines.
  Session two("SITE EMBL SCR1\nSITE EMBL SCR1\nSITE EMBL SCR2\n");
  EXPECT_EQ(two.status, 1);
  EXPECT_TRUE(two.logged("MUST USE ONLY ONE OF SCR1,SCR2,SCR3 CARDS"));
  Session bad("SITE NOWHERE\n");
  EXPECT_EQ(bad.status, 1);
  // The site name is cut to four letters, so the message quotes NOWH for NOWHERE.
  EXPECT_TRUE(bad.logged(" The site \"NOWH\" is not known, must be one of:"));
  // A refused site must not count as given.
  EXPECT_FALSE(bad.block<ScannerSettings>().SITESET);
  Session st("SITE CHESS X9 CCD 1K\n");
  EXPECT_EQ(st.status, 1);
  EXPECT_TRUE(st.logged("not recognised, must be A1, F1 or F2"));
  Session alone("SITE\n");
  EXPECT_EQ(alone.status, 1);
  EXPECT_TRUE(alone.logged("No value given for Key_Word SITE"));
}
