// Detector, film and option keywords through CONTROL: tables of lines and
// the values they leave.
#include "ravelt/control/keywords_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "keyword_session.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

using keyword_test::Session;
using rav::control::KeywordInput;
using rav::control::ProcessList;
using rav::geometry::IntegrationSettings;
namespace g = rav::geometry;

namespace {
// One row of a table: the keyword lines, a test of the state they leave, and whether they are
// typed at a terminal. Rows are batch input unless they end in true, which matters because some
// keywords answer differently in the two modes.
struct Case {
  const char* input;
  std::function<bool(Session&)> check;
  bool online = false;
};
// Every row gets a new session, so no value carries over from the row before. A failing row prints
// its input and the whole log, since the check itself gives only true or false.
void run_table(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Session s(k.input, k.online);
    EXPECT_TRUE(k.check(s)) << k.input << "\n" << s.log.str();
  }
}
// The tolerance is relative for expected values above 1 and absolute below: 5000 may be off by
// 0.05, 0.3 by 0.00001. This absorbs the rounding of values held as float.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b)); }
ProcessList& pl(Session& s) { return s.block<ProcessList>(); }
}  // namespace

// Several lengths are typed in mm and held in hundredths of a mm, so the expected numbers are 100
// times the input: ROFF 0.5 becomes 50, CCX 0.25 becomes 25 and THICKNESS 0.3 becomes 30.
TEST(DetectorKeywords, BeamDistortionCameraAndSize) {
  run_table({
      {"BEAM 100 101\n",
       [](Session& s) {
         // Two values are a centre for all images, so elements far apart (1000 and 7) are sampled
         // to show that the arrays were filled.
         return pl(s).XCENPACK[1000] == std::array<float, 3>{100, 100, 100} &&
                pl(s).YBEAM[7] == 101.0f && pl(s).BEAMSOURCE == 2;
       }},
      {"PROCESS 10 TO 20\nBEAM 12 100 101 102 103\n",
       [](Session& s) {
         // Five values are an image number and two x, y pairs. Image 12 of a run from 10 is
         // element 12 - 10 + 1 = 3; the second pair fills both the second and third places, and
         // element 4 stays untouched.
         return pl(s).XCENPACK[3] == std::array<float, 3>{100, 102, 102} &&
                pl(s).YCENPACK[3][2] == 103.0f && pl(s).XCENPACK[4][0] == 0.0f;
       }},
      {"BEAM SWUNG 100 101\n", [](Session& s) { return pl(s).SWUNG; }},
      {"PROCESS 100 TO 101\nBEAM 100 101 102 103 104\n",
       [](Session& s) {
         // The leading 100 could pass for a coordinate, but with five values it is the image
         // number, so the x values start at 101.
         return pl(s).BEAMIMAGE == 100 && pl(s).XCENPACK[1] == std::array<float, 3>{101, 103, 103};
       }},
      {"DISTORTION ROFF 0.5\n",
       [](Session& s) { return near(s.block<g::DetPar>().ROFF, 50) && !s.logged("WARNING"); }},
      {"DISTORTION ROFF 50\n",
       [](Session& s) {
         // An offset of 50 is still stored as 5000; the warning does not replace the value.
         return near(s.block<g::DetPar>().ROFF, 5000) && s.logged("Offsets must be given in mm");
       }},
      {"DISTORTION NODE 1 PHI 3.7\n",
       [](Session& s) {
         // NODES 1 is stored as 0, and the phase 3.7 loses its fraction to become 3.
         return s.block<g::DetPar>().NODES == 0 && s.block<g::DetPar>().IPHASE == 3 &&
                s.logged("A value of 1 for NODES will have NO EFFECT");
       }},
      {"DISTORTION PHI 4\n",
       [](Session& s) {
         // A phase given without NODES has nothing to act on and goes back to 0.
         return s.block<g::DetPar>().IPHASE == 0 && s.logged("NPHI will be reset to zero");
       }},
      {"DISTORTION YSCALE 1.01 XTOF 0.99\n",
       [](Session& s) {
         return near(s.block<KeywordInput>().YSCALE, 1.01) &&
                near(s.block<KeywordInput>().XTOFRA, 0.99);
       }},
      {"CAMCONSTANTS CCX 0.25\n",
       [](Session& s) {
         return s.block<g::FilmCon>().CCX[0] == 25 &&
                s.logged("The use of camera constants CCX and CCY is to be avoided.");
       }},
      {"SIZE 4000 8000 HEAD 2 BYTE 512\n",
       [](Session& s) {
         const auto& img = s.block<rav::images::ImageState>();
         return img.pel.NREC == 4000 && img.pel.IYLEN == 8000 && img.hdr.NHEADREC == 2 &&
                img.hdr.HEADBYTES == 512;
       }},
      {"EXTENSION pckx\n",
       [](Session& s) { return !s.block<rav::images::ImageState>().set.PACKED; }},
      {"OVERLOAD CUTOFF 60000 NOVE 3\nADDPART\nTHICKNESS MODI 0.3\nBACKGROUND BGSIG 4 RECO 2\n",
       [](Session& s) {
         // Four keyword lines share this session, so the row also shows that they leave each
         // other's values alone.
         const auto& i = s.block<IntegrationSettings>();
         return i.overload.CUTOFF == 60000 && i.overload.OVERCUTSET && i.overload.NOVPIX == 3 &&
                s.p.run.ADDPART && near(i.THICKNESS, 30) && i.background.BGSIG == 4.0f &&
                i.background.RECLEVEL == 2.0f && i.background.RECOVER && i.background.RECOVERSPOTS;
       }},
      // without RECOVER the profiles' areas alone are given pixels back
      {"BACKGROUND BGSIG 2.5\n",
       [](Session& s) {
         const auto& b = s.block<IntegrationSettings>().background;
         return b.RECOVER && !b.RECOVERSPOTS && b.RECLEVEL == 5.0f;
       }},
      {"FIDUCIAL POSITION 1 2 3 4 5 6 7\n",
       [](Session& s) {
         // Three x, y pairs are the most that fit, and the seventh number only brings the message.
         // The x values are stored first and then the y values, so 1 2 3 4 5 6 is held as 1 3 5 2
         // 4 6.
         const auto& f = s.block<g::FilmCon>();
         return f.NFID == 3 && f.FIDXY == std::array<float, 6>{1, 3, 5, 2, 4, 6} &&
                s.logged("At most three fiducial positions");
       }},
  });
  // a negative detector thickness (it shrank the profile boxes to nothing
  // and the integration wrote outside them) is refused, naming the keyword
  Session thin("THICKNESS MODIFY -5\n");
  EXPECT_EQ(thin.status, 1);
  EXPECT_TRUE(thin.logged(" THICKNESS MODIFY -5: a detector thickness cannot be negative"));
  // At a terminal the refused line changes nothing: the 30 from the first line is still in force.
  Session kept("THICKNESS MODIFY 0.3\nTHICKNESS MODIFY -0.1\n", true);
  EXPECT_FLOAT_EQ(kept.block<g::IntegrationSettings>().THICKNESS, 30.0f);
  // The limit is on the first number: 4000 is accepted in the table above, and 4001 is one too
  // many.
  Session size("SIZE 4001 100\n");
  EXPECT_EQ(size.status, 1);
  EXPECT_TRUE(size.logged("Change the parameter IXWDTH"));
  // a size past the range of an integer reads as huge, not as its low bits
  Session huge("SIZE 36E14 10\n");
  EXPECT_EQ(huge.status, 1);
  EXPECT_TRUE(huge.logged(" to 4294967294 with a global edit")) << huge.log.str();
  // sizes and header lengths that no image has are refused, naming the
  // keyword; at a terminal the size in force is kept
  const struct {
    const char* line;
    // Part of the expected message, beginning with the keyword and the value refused.
    const char* says;
  } refused[] = {
      {"SIZE -5 100", " SIZE -5 100: an image has at least one stripe of at least one pixel"},
      {"SIZE 100 0", " SIZE 100 0: an image has at least one stripe of at least one pixel"},
      {"SIZE 100 100 HEAD -3", " SIZE ... HEAD -3: the number of header records cannot be"},
      {"SIZE 100 100 HEAD 1 BYTE -9", " SIZE ... BYTE -9: a header record cannot be shorter"},
  };
  // Each line is tried three ways: in batch, where it stops the run; at a terminal after a good
  // SIZE, which must survive; and at a terminal with no size before it.
  for (const auto& r : refused) {
    Session batch(std::string(r.line) + "\n");
    EXPECT_EQ(batch.status, 1) << r.line;
    EXPECT_TRUE(batch.logged(r.says)) << r.line << batch.log.str();
    Session online(std::string("SIZE 300 200 HEAD 2 BYTE 512\n") + r.line + "\n", true);
    const auto& img = online.block<rav::images::ImageState>();
    EXPECT_EQ(online.status, 0) << r.line;  // END, the line refused on the way
    // The rows with HEAD carry a valid 100 100 ahead of the bad header value, so that size is
    // taken. In the other rows the size itself is bad and 300 stays.
    EXPECT_EQ(img.pel.NREC, std::string(r.line).find("HEAD") == std::string::npos ? 300 : 100)
        << r.line;
    // These are bounds and not exact values because the BYTE row brings its own valid HEAD 1,
    // where the others start from 2. What matters is that neither -3 nor -9 is stored.
    EXPECT_GE(img.hdr.NHEADREC, 1) << r.line;
    EXPECT_GE(img.hdr.HEADBYTES, 0) << r.line;
    Session alone(std::string(r.line) + "\n", true);  // a refused size is no size given
    EXPECT_EQ(alone.block<rav::images::ScannerSettings>().SIZESET,
              std::string(r.line).find("HEAD") != std::string::npos)
        << r.line;
  }
  // A single number is an x without its y.
  Session beam("BEAM 100\n");
  EXPECT_EQ(beam.status, 1);
  EXPECT_TRUE(beam.logged(" *** ERROR IN Parameters on BEAM card ***"));
  // The image number 12 can be turned into an element only when the run's first image is known, so
  // the three-value form needs PROCESS before it.
  Session before("BEAM 12 100 101\n");
  EXPECT_EQ(before.status, 1);
  EXPECT_TRUE(before.logged("keyword MUST be given before the BEAM keywords."));
}

// Each row gives a keyword's usual form or one of its corrections: values brought into range,
// defaults for numbers left out, and keywords that are ignored with a message.
TEST(OptionKeywords, Table) {
  run_table({
      {"FIND THRESHOLD 0.5\n",
       [](Session& s) {
         // A threshold below 1 is raised to 1, yet it still counts as given.
         return s.block<g::SpotSearchSettings>().THRESH == 1.0f &&
                s.block<g::SpotSearchSettings>().THRESHSET;
       }},
      {"FIND THRESHMAX 5000\n",
       [](Session& s) {
         // The upper limit is separate from the threshold, which keeps its default of 5.
         return s.block<g::SpotSearchSettings>().THRESHMAX == 5000.0f &&
                s.block<g::SpotSearchSettings>().THRESH == 5.0f;
       }},
      {"MAXWIDTH 3 PADS 2\n",
       [](Session& s) {
         // The unknown PADS is reported without undoing the width read before it.
         return s.block<KeywordInput>().MAXWIDTHDEG == 3.0f &&
                s.logged("Sub-keyword NOT Recognised: PADS");
       }},
      {"POLARISATION SYNCHROTRON 0.9\n",
       [](Session& s) {
         return s.block<KeywordInput>().POLMODE == 2 &&
                near(s.block<rav::images::ImageState>().keys.POLARISATION, 0.9);
       }},
      {"POLARISATION SYNCHROTRON\n",
       [](Session& s) {
         // Exact comparison is right here, because the named constant itself is the default when
         // no number follows.
         return s.block<rav::images::ImageState>().keys.POLARISATION == rav::images::kSynchrotronPolarisation;
       }},
      {"DUMP\n",
       [](Session& s) {
         return s.block<IntegrationSettings>().dump.flag(5) &&
                s.logged(
                    " Every 100th reflection will be dumped , up to a maximum of   100 "
                    "reflections");
       }},
      {"SHIFT 2\n",
       [](Session& s) { return s.block<IntegrationSettings>().raster.BOXSHIFTX == 2; }},
      {"SHIFT 1 2 3\n",
       [](Session& s) {
         return s.block<IntegrationSettings>().raster.BOXSHIFTX == 0 &&
                s.logged("The measurement box will be displaced by");
       }},
      {"NOFIDUCIALS HORIZONTAL\n",
       [](Session& s) {
         return s.block<KeywordInput>().NOFIDUCIALS && near(s.block<KeywordInput>().SINROT, 1.0);
       }},
      {"AUTOMATCH NSTEP 12 ELIMIT 0.3\n",
       [](Session& s) {
         // NSTEP is cut from 12 to 10, and ELIMIT is held in hundredths like the lengths above.
         const auto& r = s.block<g::RefinementSettings>();
         return r.AUTO && r.NSTEP == 10 && near(r.ELIMIT, 30);
       }},
      {"AUTOMATCH MOSAIC 0.5 OFF\n",
       [](Session& s) {
         // OFF turns off the refinement of the divergence only: AUTO stays on and the limit of 0.5
         // is kept.
         const auto& r = s.block<g::RefinementSettings>();
         return r.AUTO && !r.DIVREFINE && near(r.DIVMAXREF, 0.5);
       }},
      {"CASSETTE 3 7\n",
       [](Session& s) {
         return s.logged(" **** ERROR ***** CASS not appropriate for image plates, ignored");
       }},
      {"BAD RESO 3.0 2.0\n",
       [](Session& s) {
         // The limits are put in rising order, so 3.0 2.0 is held as 2.0, 3.0.
         const auto& i = s.block<IntegrationSettings>();
         return i.BADRESO == std::array<float, 2>{2.0f, 3.0f} && !i.BADSEL && i.BADDUMP;
       }},
      {"BAD HKL 1 2 3 HKL 4 5 6\n",
       [](Session& s) {
         // A repeated HKL adds a reflection and does not replace the one before it.
         return s.block<IntegrationSettings>().BADHKL.size() == 2 &&
                s.logged("Extensive debug data will be printed");
       }},
      {"BAD ALL HKL 1 2 3\n", [](Session& s) { return !s.block<IntegrationSettings>().BADSEL; }},
      {"GRAPHICS TEK 40\n", [](Session& s) { return s.block<KeywordInput>().NSCREENLINES == 40; }},
      {"GRAPHICS XWINDOW\n", [](Session& s) { return s.block<KeywordInput>().GRAPHDEV == 7; }},
      {"GRAPHICS\n",
       [](Session& s) { return s.logged("*** UNKNOWN GRAPHICS, Must be SIG or TX (TEK)"); }},
      {"MOD OLDB XYZ\n",
       [](Session& s) {
         // The first and last places agree unless the message occurs twice, so this row rejects a
         // repeated report.
         return s.log.str().find("Modification not recognised") ==
                s.log.str().rfind("Modification not recognised");
       }},
      {"PLOT 12\n",
       [](Session& s) { return s.logged("*** Cannot call X-windows display from batch job"); }},
      {"PROCESS 10 20\nPLOT 12\n",
       [](Session& s) {
         // Image 12 of a run from 10 is element 3. The row is typed at a terminal because a batch
         // job has no display, as the row before it shows.
         return pl(s).PLOTSEL[3] == 1 && pl(s).PLOTSEL[4] == 0 &&
                s.logged(" Use interactive graphics display for following images\n  12\n");
       },
       true},
      {"PROCESS 10 30\nPLOT 12 15\nPLOT 20 21\n",
       [](Session& s) {
         // A second PLOT adds to the first: images 12, 15 and 20 are elements 3, 6 and 11, and all
         // of them stay selected.
         return pl(s).PLOTSEL[3] == 1 && pl(s).PLOTSEL[6] == 1 && pl(s).PLOTSEL[11] == 1 &&
                pl(s).NPLOT == 2;
       },
       true},
      {"PROCESS 10 20\nPLOT\n",
       [](Session& s) { return s.logged("Use interactive graphics display for all images"); },
       true},
  });
  // FOIL stops a batch run, but at a terminal it only brings a message and the input goes on to a
  // normal end.
  Session foil("FOIL 0.2\n");
  EXPECT_EQ(foil.status, 1);
  Session foil_online("FOIL\n", true);
  EXPECT_EQ(foil_online.status, 0);
  EXPECT_TRUE(foil_online.term.str().find("FOIL not appropriate for image plates") !=
              std::string::npos);
  // An unknown direction is an error in batch, unlike HORIZONTAL in the table.
  Session nofid("NOFIDUCIALS X\n");
  EXPECT_EQ(nofid.status, 1);
}
