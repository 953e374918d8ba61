// Beam, resolution and detector-area keywords through CONTROL.
#include "ravelt/control/keywords_beam.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "keyword_session.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/images/image_state.hpp"

using keyword_test::Session;
using rav::control::KeywordInput;
using rav::geometry::Orient;
using rav::geometry::ScanPar;

namespace {
// The tolerance is relative to the expected value `b`, with an absolute floor of 1e-5 when `b` is
// below 1 in size. An expected 15050 may be off by about 0.15, while an expected 0.0035 still gets
// the full 1e-5.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b)); }
}  // namespace

// Each row runs its keyword lines in its own Session, so no setting leaks from one row to the
// next. The row's function then reads the blocks of the stopped program.
TEST(BeamKeywords, EdgeCaseTable) {
  struct Case {
    const char* input;
    std::function<bool(Session&)> check;
  } cases[] = {
      {"RESOLUTION 2.0\n",
       [](Session& s) {
         // A single number sets the high limit and leaves the low limit at 0.
         return near(s.block<KeywordInput>().RESHIGH, 2.0) && s.block<KeywordInput>().RESLOW == 0;
       }},
      {"RESOLUTION 30 2.0\n",
       [](Session& s) {
         // The order typed does not matter: this row and the next give the same pair in opposite
         // orders, and the smaller number must end in RESHIGH both times.
         return near(s.block<KeywordInput>().RESHIGH, 2.0) &&
                near(s.block<KeywordInput>().RESLOW, 30);
       }},
      {"RESOLUTION 2.0 30\n",
       [](Session& s) {
         return near(s.block<KeywordInput>().RESHIGH, 2.0) &&
                near(s.block<KeywordInput>().RESLOW, 30);
       }},
      {"RESOLUTION 2.0 CUTOFF 1.5\n",
       [](Session& s) {
         // The number after CUTOFF goes to the integration settings, so it must not replace the
         // 2.0 already taken as the high limit.
         return near(s.block<KeywordInput>().RESHIGH, 2.0) &&
                near(s.block<rav::geometry::IntegrationSettings>().RESCUTOFF, 1.5);
       }},
      {"RESOLUTION EXCLUDE 3.7 3.9\n",
       [](Session& s) {
         // A range is stored larger number first, so 3.7 3.9 becomes {3.9, 3.7}. It must not be
         // mistaken for the resolution limits, hence RESHIGH still 0.
         const auto& e = s.block<ScanPar>().RESEXCL;
         return e.size() == 1 && near(e[0][0], 3.9) && near(e[0][1], 3.7) &&
                s.block<KeywordInput>().RESHIGH == 0;
       }},
      {"SYNC PX72 DIVH 0.2\n",
       [](Session& s) {
         // The typed 0.2 does not survive beside PX72, although DIVH comes later on the line. The
         // next row swaps the order and uses PX96, and 0.2 gives way there too.
         return near(s.block<KeywordInput>().DIVHDEG, 0.15) && s.block<Orient>().SYNCHROTRON;
       }},
      {"SYNC DIVH 0.2 PX96\n",
       [](Session& s) { return near(s.block<KeywordInput>().DIVHDEG, 0.06); }},
      {"SYNC POLA 0.9\n",
       [](Session& s) { return near(s.block<rav::images::ImageState>().keys.POLARISATION, 0.9); }},
      {"DISTANCE 150.5\n",
       [](Session& s) { return near(s.block<rav::images::ImageState>().keys.DIST, 15050); }},
      {"INTE 500\n",
       [](Session& s) { return s.block<rav::geometry::IntegrationSettings>().MINT == 500; }},
      {"RASTER 19 19 0 2 2\n",
       [](Session& s) {
         // A zero NC is raised to 1 and logged, not refused: the raster still counts as set and
         // the input runs on to END.
         const auto& r = s.block<rav::geometry::IntegrationSettings>().raster;
         return r.NC == 1 && r.NXS == 19 && r.RASTSET &&
                s.logged(
                    "Corner parameter (NC) must be greater than zero, new raster parameters  19  "
                    "19   1   2   2");
       }},
      // an even box is checked as the odd box the run measures
      {"RASTER 10 10 3 2 2\n",
       [](Session& s) {
         // The box keeps its typed size, but MAXR counts pixels with even sides raised by one: 11
         // x 11 = 121 here, and 13 x 11 = 143 for the 12 x 11 box below.
         const auto& r = s.block<rav::geometry::IntegrationSettings>().raster;
         return r.NXS == 10 && r.NYS == 10 && r.RASTSET && r.MAXR == 121;
       }},
      {"RASTER 12 11 3 2 2\n",
       [](Session& s) { return s.block<rav::geometry::IntegrationSettings>().raster.MAXR == 143; }},
      {"LIMITS EXCLUDE 10 -5 2 5\n",
       [](Session& s) {
         // The two corners may come in any order. Here (10, -5) and (2, 5) are stored as lowest x,
         // lowest y, highest x, highest y, each times 100.
         const auto& e = s.block<ScanPar>().EXCLUDE;
         return e.size() == 1 && e[0] == std::array<float, 4>{200, -500, 1000, 500};
       }},
      {"LIMITS RSCAN 90 XMAX 80 CENTRE 1 2\n",
       [](Session& s) {
         // These lengths are also held times 100, so the second CENTRE number, 2, is stored as
         // 200.
         const auto& p = s.block<ScanPar>();
         return p.RSCAN == 9000 && p.XMAX == 8000 && p.CENTRE[1] == 200;
       }},
      {"PIXEL 0.1 0.105\n",
       [](Session& s) { return std::fabs(s.block<KeywordInput>().YSCALE - 0.952f) < 0.001f; }},
      {"SEPARATION 0.6 0.7 TRIM 2 CLOSE\n",
       [](Session& s) {
         // The separations are integers in hundredths, 0.6 giving 60. TRIM and CLOSE must still be
         // recognised after the two numbers on the same line.
         const auto& r = s.block<rav::geometry::IntegrationSettings>().raster;
         return r.SEPARATION == std::array<int, 2>{60, 70} && r.SEPSET == 2 && r.TRIM == 2 &&
                r.CLOSE;
       }},
      {"MOSAIC 0.4\nDIVERGENCE 0.1\n",
       [](Session& s) {
         // ETA holds half the typed mosaic spread in radians: 0.4 degrees gives 0.2 x 0.01745 =
         // 0.0035. One DIVERGENCE number fills both directions, and the test for DIVH above 0
         // rules out two unset values comparing equal.
         const auto& o = s.block<Orient>();
         return near(o.ETA, 0.2 * 0.0174532925) && near(o.DIVV, o.DIVH) && o.DIVH > 0;
       }},
  };
  for (const Case& k : cases) {
    Session s(k.input);
    EXPECT_EQ(s.status, 0) << k.input << s.log.str();
    EXPECT_TRUE(k.check(s)) << k.input << "\n" << s.log.str();
  }
}

// In batch a refused line ends the run with status 1, so these inputs never reach the status 0 of
// their END line.
TEST(BeamKeywords, RefusedLines) {
  Session inte("INTE ALL\n");
  EXPECT_EQ(inte.status, 1);
  // a lone RESOLUTION asks for its two numbers
  Session reso("RESOLUTION\n");
  EXPECT_EQ(reso.status, 1);
  EXPECT_TRUE(reso.logged(" *** Too few numbers -   0 Found when   2 Expected")) << reso.log.str();
  Session pix("PIXEL 100\n");
  EXPECT_EQ(pix.status, 1);
  EXPECT_TRUE(pix.logged("Pixel size must now be given in mm, NOT microns"));
  Session box("RASTER 1 1 1 0 0\n");
  EXPECT_EQ(box.status, 1);
  EXPECT_TRUE(box.logged("peak pixels."));
  // a box past the measurement arrays, even one whose pixel count overflows,
  // is refused naming the limit and leaves the box as it was
  const int unset = Session("").block<rav::geometry::IntegrationSettings>().raster.MAXR;
  // The first box is too long on one side only. In the second, 37E14 x 10 is far beyond a 32-bit
  // int, so the limit has to be tested before any pixel count is trusted.
  for (const char* big : {"RASTER 43 21 3 2 2\n", "RASTER 37E14 10 3 2 2\n"}) {
    Session huge(big);
    EXPECT_EQ(huge.status, 1) << big;
    EXPECT_TRUE(huge.logged("is larger than MAXDIM")) << big << huge.log.str();
    // Comparing with the MAXR of an empty input shows that the refusal comes before the count is
    // stored.
    EXPECT_EQ(huge.block<rav::geometry::IntegrationSettings>().raster.MAXR, unset) << big;
  }
  // The sixth number is what gets this line refused; rasters of five numbers are accepted in the
  // table above.
  Session old("RASTER 19 19 4 2 2 100\n");
  EXPECT_EQ(old.status, 1);
  EXPECT_TRUE(old.logged("Pixel size must now be given in mm using a PIXEL keyword"));
  // no Ewald sphere: refused at the keyword, before a run could use it
  for (const char* w : {"WAVELENGTH -1.0\n", "WAVELENGTH 0\n"}) {
    Session wave(w);
    EXPECT_EQ(wave.status, 1) << w;
    EXPECT_TRUE(wave.logged("The wavelength must be greater than zero")) << w;
    EXPECT_FALSE(wave.block<rav::images::ImageState>().keys.WAVESET == 2) << w;
  }
  Session dist("DIST XTOF 1.0\n");  // a distortion line, not a distance
  EXPECT_EQ(dist.block<rav::images::ImageState>().keys.DISTSET, false);
}

// CRYSTAL's class; the ten-entry limits of the
// excluded resolution ranges and rectangles; the YSCALE warning of PIXEL.
TEST(BeamKeywords, ClassLimitsAndWarnings) {
  using rav::geometry::Crystal;
  // the counts grow over the lines of one input
  std::string eleven_ranges, eleven_boxes;
  // The last range is written 3.10, which equals the 3.1 of the second line, but it is the one
  // refused. The rectangles are all identical, so repeats count towards the limit.
  for (int i = 0; i < 11; ++i) {
    eleven_ranges += "RESOLUTION EXCL 3." + std::to_string(i) + " 2.9\n";
    eleven_boxes += "LIMITS EXCL 1 1 2 2\n";
  }
  struct Case {
    std::string input;
    int status;
    const char* text;  // in the log ("" for none)
    std::function<bool(Session&)> check;
  };
  // The last row needs only its message: 0.1 / 0.105 rounds to the 0.9524 that replaces the 1.01
  // given before it.
  const Case cases[] = {
      {"CRYSTAL RHOMBOHEDRAL\n", 0, " Then give the symmetry as: SYMMETRY 1146.",
       [](Session& s) {
         const auto& x = s.block<Crystal>();
         return x.ISYS == 8 && x.LCON == std::array<int, 6>{-1, 1, 1, -1, 4, 4};
       }},
      {"CRYSTAL HEXAGONAL\n", 0, " Only allowed CRYSTAL class is RHOMBOHEDRAL which specifies use",
       [](Session& s) { return s.block<Crystal>().ISYS == 0; }},
      // SYMMETRY 0 withdraws the space group: CRYSTAL may follow
      {"SYMMETRY 0\nCRYSTAL R\n", 0, "", [](Session& s) { return s.block<Crystal>().ISYS == 8; }},
      {eleven_ranges, 0, " A maximum of 10 resolution ranges can be excluded.",
       [](Session& s) { return s.block<ScanPar>().RESEXCL.size() == 10; }},
      // the eleventh rectangle is refused and its numbers are words of no meaning
      {eleven_boxes, 0, " A maximum of 10 rectangular regions can be excluded.",
       [](Session& s) { return s.block<ScanPar>().EXCLUDE.size() == 10; }},
      {"DISTORTION YSCALE 1.01\nPIXEL 0.1 0.105\n", 0,
       " fast directions (0.9524) will supercede the value given on by DISTORTION YSCAL keywords",
       nullptr},
  };
  for (const Case& c : cases) {
    // Every row expects status 0: an entry over the limit or an unknown class is reported in the
    // log and the input carries on.
    Session s(c.input);
    EXPECT_EQ(s.status, c.status) << c.input << s.log.str();
    if (*c.text != '\0') {
      EXPECT_TRUE(s.logged(c.text)) << c.input << s.log.str();
    }
    // A row may give nullptr for its check, and calling an empty std::function would throw
    // std::bad_function_call.
    if (c.check) {
      EXPECT_TRUE(c.check(s)) << c.input;
    }
  }
}
