// The run set-up after RUN: required input reported all at once, the file
// names, the partial width, the synchrotron defaults, and the first image's
// header.
#include "ravelt/control/run_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "keyword_session.hpp"
#include "pack_image.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "test_support.hpp"

using keyword_test::Session;
namespace fs = std::filesystem;

namespace {

// Packed images lyso_NNN.pck (no header values) in `dir`.
void packed_images(const suite_test::TempDir& dir, int first, int last) {
  // A flat image of 64 x 64 pixels, all 10, is enough because these tests look at names, settings
  // and log text, not at spots. The number is padded to three digits, so image 7 becomes
  // lyso_007.pck.
  std::vector<std::int16_t> img(64 * 64, 10);
  for (int n = first; n <= last; ++n)
    kyp::pack_word_image(img.data(), 64, 64, (dir / rav::core::strf("lyso_%03d.pck", n)).string());
}

// A four-module detector: no image-size table applies to the small test images.
const char* kRun =
    "SCANNER TORV\nIDENT lyso\nEXTENSION pck\nPROCESS 7 TO 9 START 0 ANGLE 1\nSYMMETRY 19\n"
    "CELL 50 60 70\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 4.8 4.8\nDISTANCE 100\n";

}  // namespace

// SYMMETRY, BEAM and DISTANCE are all left out of one input, and all three messages must appear in
// the one log: the checks go on after the first gap and only then does the run stop with status 1.
TEST(RunSetup, MissingInputReportedTogetherThenRefused) {
  suite_test::TempDir dir("setup");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 1, 3);
  Session s(
      "IDENT lyso\nEXTENSION pck\nPROCESS 1 TO 3 START 0 ANGLE 1\nCELL 50 60 70\n"
      "UMATRIX 1 0 0 0 1 0 0 0 1\nRUN\n",
      false, false, true);
  EXPECT_EQ(s.status, 1) << s.log.str();
  EXPECT_TRUE(s.logged(" No SYMMETRY keyword  has been given."));
  EXPECT_TRUE(s.logged(
      " No BEAM keyword (specifying coordinates of direct beam position) has been given."));
  EXPECT_TRUE(s.logged(" ****** No DISTANCE keyword has been given *****"));
  // The refusal comes before any output is opened, so no file is left behind under the default
  // names.
  EXPECT_FALSE(fs::exists(dir / "lyso_001.gen"));
  EXPECT_FALSE(fs::exists(dir / "lyso_001.mtz"));
  // With nothing but RUN the image name and the list of images are missing too, and again both are
  // reported together.
  Session none("RUN\n", false, false, true);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.logged(" No IDENT or TEMPLATE keywords have been given."));
  EXPECT_TRUE(none.logged(" ****** No PROCESS (SERIAL) or IMAGE keyword has been given *****"));
}

// The names come from the first image to be processed, number 7 here, unless HKLOUT gives one; the
// generate file then takes the MTZ file's name with its own extension.
TEST(RunSetup, OutputNamesFromTheFirstImage) {
  suite_test::TempDir dir("setupnames");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 9);
  // HKLOUT in the environment takes the place of the default name, as the next block shows, so a
  // value inherited from the shell has to be kept out of this part.
  suite_test::ScopedEnv no_hklout("HKLOUT", "", true);
  Session s(std::string(kRun) + "RUN\n", false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_TRUE(s.logged(" No MTZ filename given, so filename has been set to: lyso_007.mtz"));
  EXPECT_EQ(s.p.run.HKLOUT, "lyso_007.mtz");
  EXPECT_EQ(s.block<rav::integrate::OutputFiles>().GENFILE, "lyso_007.gen");
  EXPECT_TRUE(s.a.NEWGENFILE);
  {
    suite_test::ScopedEnv env("HKLOUT", "run.a.mtz");
    Session e(std::string(kRun) + "RUN\n", false, false, true);
    ASSERT_EQ(e.status, -1) << e.log.str();
    EXPECT_EQ(e.p.run.HKLOUT, "run.a.mtz");
    EXPECT_FALSE(e.logged("No MTZ filename given"));
    // Only the last extension is replaced: run.a.mtz becomes run.a.gen and the inner dot stays.
    EXPECT_EQ(e.block<rav::integrate::OutputFiles>().GENFILE, "run.a.gen");
  }
  {
    // the generate file's name follows HKLOUT into its directory
    suite_test::ScopedEnv env("HKLOUT", "run.v2/data");
    Session e(std::string(kRun) + "RUN\n", false, false, true);
    // The dot in run.v2 belongs to the directory. Cutting at the last dot of the whole path would
    // give run.gen in the wrong place.
    EXPECT_EQ(e.block<rav::integrate::OutputFiles>().GENFILE, "run.v2/data.gen");
  }
  Session big(std::string(kRun) + "RUN\n", false, false, true);
  EXPECT_EQ(big.status, -1);
}

// The width is the angular range divided by the oscillation angle, held within limits: 5/0.5 gives
// 10 and 5/0.1 gives 50, while 5/10 is raised to 2 and 5/0.01 = 500 is cut to 100.
TEST(RunSetup, PartialWidthAndWavelengths) {
  struct Case {
    float osc;
    int width;
    bool wide;
  } cases[] = {{0.5f, 10, false}, {0.1f, 50, true}, {10.0f, 2, false}, {0.01f, 100, true}};
  for (const Case& k : cases) {
    // Reset for each case, so a true left by an earlier case cannot pass for this one's result.
    bool wide = false;
    EXPECT_EQ(rav::control::max_partial_width(5.0f, k.osc, wide), k.width) << k.osc;
    EXPECT_EQ(wide, k.wide) << k.osc;
  }
  suite_test::TempDir dir("setupwave");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 9);
  // 1.5420 is 0.0002 from the CuKa value and still counts as CuKa, while the 0.7110 used further
  // down is 0.0003 from the Mo value and is treated as synchrotron radiation.
  Session cu(std::string(kRun) + "WAVELENGTH 1.5420\nRUN\n", false, false, true);
  ASSERT_EQ(cu.status, -1) << cu.log.str();
  EXPECT_FALSE(cu.block<rav::geometry::Orient>().SYNCHROTRON);
  EXPECT_EQ(cu.block<rav::geometry::GenPar>().MAXWIDTH, 10);  // the default 10 degrees of 1-degree images
  // The second RUN line is the input for the later syn.run(), which carries on in the same
  // program.
  Session syn(std::string(kRun) + "WAVELENGTH 0.7110\nRUN\nRUN\n", false, false, true);
  ASSERT_EQ(syn.status, -1) << syn.log.str();
  EXPECT_TRUE(syn.block<rav::geometry::Orient>().SYNCHROTRON);
  EXPECT_TRUE(
      syn.logged("Because input wavelength ( 0.7110) is not CuKa (1.5418) or Mo (0.7107),"));
  EXPECT_EQ(syn.block<rav::images::ImageState>().keys.POLARISATION, rav::images::kSynchrotronPolarisation);
  syn.run();  // a second run of the same program: the note is not repeated
  const std::string log = syn.log.str();
  // First and last match at the same place means the note occurs once in the log of both runs.
  // That it occurs at all was checked above.
  EXPECT_EQ(log.find("is not CuKa"), log.rfind("is not CuKa"));
}

// Post-refinement needs neighbouring images, so a list of one pack turns POSTREF off with a note
// instead of stopping the run.
TEST(RunSetup, SinglePackAndOrientation) {
  suite_test::TempDir dir("setupone");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 7);
  Session s(
      "SCANNER TORV\nIDENT lyso\nEXTENSION pck\nPROCESS 7 TO 7 START 0 ANGLE 1\nSYMMETRY 19\n"
      "CELL 50 60 70\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 4.8 4.8\nDISTANCE 100\nRUN\n",
      false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_TRUE(s.logged("Because only one pack is to be processed, no post refinement or"));
  EXPECT_FALSE(s.p.run.POSTREF);
  // the orientation set up from the cell and U: A = U B
  EXPECT_NEAR(s.p.block<rav::geometry::Crystal>().AMAT[0], 1.5418f / 50.0f, 1e-5);
  // With U the identity and a right-angled cell, A is diagonal with wavelength / edge: 1.5418/50 =
  // 0.0308 first and 1.5418/70 = 0.0220 last. The input has no WAVELENGTH, so 1.5418 is the
  // default at work.
  EXPECT_NEAR(s.p.block<rav::geometry::Crystal>().AMAT[8], 1.5418f / 70.0f, 1e-5);
}

// Uses images written by the example simulator, which unlike the packed ones have headers, so that
// what the keywords leave out can be filled in from there.
TEST(RunSetup, HeaderValuesOfSimulatedImages) {
  suite_test::TempDir dir("setupsim");
  // The program writes its images into the temporary directory and must succeed before anything
  // else here means anything; its output is shown when it does not.
  const auto made = suite_test::run_program(
      {suite_test::bin_path("simulate_run"), "--example", dir.path().string()}, "", dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  suite_test::ScopedCwd cwd(dir.path());
  // Distance, wavelength, pixel size and rotation angles are left out on purpose; each has to come
  // from the header.
  const std::string keys =
      "SCANNER TORV OMEGA 90\nIDENT sim\nPROCESS 1 TO 10\nSYMMETRY 96\n"
      "CELL 78 78 37 90 90 90\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 76.5 77.1\n";
  Session s(keys + "RUN\n", false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_TRUE(s.logged(" Crystal to detector distance of  150.00mm taken from image header"));
  EXPECT_TRUE(s.logged(" Wavelength of 1.00000A taken from image header"));
  EXPECT_TRUE(s.logged(" Pixel size of 0.1500mm taken from image header."));
  const auto& pl = s.block<rav::control::ProcessList>();
  // Pack numbers start at 1, and image k covers k - 1 to k degrees: image 1 runs from 0 to 1 and
  // image 10 from 9 to 10.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_NEAR(pl.PACKPHI1[static_cast<size_t>(k)], k - 1, 1e-4) << k;
    EXPECT_NEAR(pl.PACKPHI2[static_cast<size_t>(k)], k, 1e-4) << k;
  }
  EXPECT_EQ(s.p.run.HKLOUT, "sim_001.mtz");
  // the echo's detector details and the processing banner
  EXPECT_TRUE(s.logged(" Image consists of  1024 stripes each of  1024 pixels (SIZE)"));
  EXPECT_TRUE(
      s.logged(" The oscillation axis is parallel to the slow axis in the image (scanner X)"));
  EXPECT_TRUE(
      s.logged(" Processing images   1 to  10\n The output  generate file is sim_001.gen\n"
               " The output MTZ file is sim_001.mtz\n"));
  EXPECT_TRUE(s.logged(" Space group (SYMMETRY)   96 (P43212)"));
  EXPECT_TRUE(s.logged("     78.000    78.000    37.000    90.000    90.000    90.000\n"));
  // The header says 150.00 mm. A keyword value 0.08 mm away is accepted silently, one 0.11 mm away
  // brings the warning, and the keyword's value is the one used.
  Session quiet(keys + "DISTANCE 150.08\nRUN\n", false, false, true);
  EXPECT_FALSE(quiet.logged("does NOT agree")) << quiet.log.str();
  Session warned(keys + "DISTANCE 150.11\nRUN\n", false, false, true);
  EXPECT_TRUE(
      warned.logged("\n ***** WARNING *****\n ***** WARNING *****\n ***** WARNING *****\n"
                    " ***** WARNING *****\n"
                    " Input crystal to detector distance (150.11mm) does NOT agree with value in "
                    "the image header (150.00mm)\n The input distance will be used.\n"));
}

namespace {

// A program state prepared as the first half of the set-up leaves it.
struct Prepared {
  // The log pointer set in the constructor refers to this object's own stream, so a Prepared must
  // not be moved once built.
  rav::core::Program p;
  rav::control::ControlArgs a;
  std::ostringstream log;
  // Sizes come in pixels and mm, but DIST is kept in 0.01 mm, so 300 mm is stored as 30000. The
  // beam of pack 1 is put at the middle of the image: 3450 pixels of 0.10 mm give 172.5 mm.
  Prepared(const std::string& scanner, int nrec, int iylen, double pixel, double dist_mm) {
    p.units.log = &log;
    auto& img = p.block<rav::images::ImageState>();
    img.pel.set_scanner(scanner, "        ");
    img.pel.NREC = nrec;
    img.pel.IYLEN = iylen;
    img.keys.PIXEL = pixel;
    img.keys.DIST = 100.0 * dist_mm;
    img.keys.WAVELENGTH = 1.0;
    auto& pl = p.block<rav::control::ProcessList>();
    pl.XCENPACK[1][0] = static_cast<float>(nrec * pixel / 2);
    pl.YCENPACK[1][0] = static_cast<float>(iylen * pixel / 2);
  }
  // Turns a fatal stop into its status and returns -1 when there was none. It can be called again
  // on the same state, which is how the tests below imitate a later RUN.
  int run() {
    try {
      rav::control::detector_limits(p, a);
    } catch (const rav::core::ProgramStop& s) {
      return s.status;
    }
    return -1;
  }
};

}  // namespace

// Checks the limits against the geometry worked out independently: a radius r at distance D is
// seen at 2 theta = atan(r/D), and the resolution limits are 2 sin(theta).
TEST(DetectorLimits, ScannerDefaultsAndLimits) {
  Prepared m("MAR ", 3450, 3450, 0.10, 300.0);
  ASSERT_EQ(m.run(), -1);
  const auto& s = m.p.block<rav::geometry::ScanPar>();
  const auto& d = m.p.block<rav::core::RunDerived>();
  // 17250 is half of 3450 pixels of 0.1 mm, in units of 0.01 mm; the offset XOFF widens it
  // whatever its sign. LIMIT, in mm, is half of the 172.5 mm.
  EXPECT_NEAR(s.XMAX, std::fabs(d.XOFF) + 17250.0f, 1e-2);
  EXPECT_FLOAT_EQ(m.p.block<rav::geometry::RefinementSettings>().LIMIT, 86.25f);
  // the prediction limit: DSTMAX widened by twice the separation (4 mm when none)
  const auto& o = m.p.block<rav::geometry::Orient>();
  // DSTMAX is turned back into an angle and then into a radius on the detector, the margin is
  // added there, and the wider radius is converted again. Adding the margin to DSTMAX itself would
  // not give the same limit, because the two are not proportional.
  const double th = std::asin(o.DSTMAX / 2.0);
  const double pp = 30000.0 * std::tan(2 * th) + 400.0;
  EXPECT_NEAR(o.DSTPL, 2 * std::sin(std::atan(pp / 30000.0) / 2), 1e-6);
  EXPECT_NEAR(o.DSTPL2, o.DSTPL * o.DSTPL, 1e-7);
  // the high-resolution limit at the detector edge
  const double r = std::max({s.XMAX, s.YMAX, s.RMAX});
  // The largest of the three limits decides. For scale, a radius of 17250 at distance 30000 would
  // give 2 sin(atan(0.575)/2), about 0.516.
  EXPECT_NEAR(o.DSTMAX, 2 * std::sin(std::atan(r / 30000.0) / 2), 1e-6);
  EXPECT_NEAR(o.DSTMIN, 2 * std::sin(std::atan(s.RMIN / 30000.0) / 2), 1e-7);

  // A MAR image must have one of the known sizes; any other stops the run, since the defaults hang
  // on the size.
  Prepared odd("MAR ", 1234, 1234, 0.15, 100.0);
  EXPECT_EQ(odd.run(), 1);
  EXPECT_NE(odd.log.str().find(" Image size of  1234 not recognised for Mar Scanners."),
            std::string::npos);
  Prepared marc("MARC", 2048, 2048, 0.07, 100.0);
  ASSERT_EQ(marc.run(), -1);
  EXPECT_FLOAT_EQ(marc.p.block<rav::images::ScannerSettings>().DEFXMAX, 0.0f);
  Prepared dip("DIP2", 3000, 3000, 0.1, 100.0);
  ASSERT_EQ(dip.run(), -1);
  // Half of this image's 150 mm half-width would be 75, as for the MAR above, but DIP2 has 50 as
  // its own value.
  EXPECT_FLOAT_EQ(dip.p.block<rav::geometry::RefinementSettings>().LIMIT, 50.0f);
}

TEST(DetectorLimits, BackstopRadiusAndScanLimits) {
  Prepared p("TORV", 1000, 1000, 0.1, 100.0);
  auto& s = p.p.block<rav::geometry::ScanPar>();
  // Limits set before the run are kept and used: 0.05 x 12000 = 600, where XMAX would have given
  // 750.
  s.XMAX = 15000;
  s.YMAX = 12000;
  ASSERT_EQ(p.run(), -1);
  EXPECT_FLOAT_EQ(s.RMIN, 600.0f);  // 0.05 x the smaller limit
  Prepared far("TORV", 1000, 1000, 0.1, 100.0);
  auto& fs = far.p.block<rav::geometry::ScanPar>();
  // A backstop shadow of radius 1 mm near the image corner cannot cover the beam at 50 mm, so
  // there is no low-resolution cut at all: both the effective radius and DSTMIN must be zero.
  fs.RMIN = 100;
  fs.RCENTRE = {100.0f, 100.0f};  // 1 mm from the first pixel, far from the beam
  ASSERT_EQ(far.run(), -1);
  EXPECT_FLOAT_EQ(far.p.block<rav::core::RunDerived>().RMINEFF, 0.0f);
  EXPECT_FLOAT_EQ(far.p.block<rav::geometry::Orient>().DSTMIN, 0.0f);
  // with a bias the default scan radius is reduced once, not again at a later RUN
  Prepared b("FUJI", 2560, 2048, 0.1, 100.0);
  b.p.block<rav::images::ImageState>().set.BIAS = 5;
  ASSERT_EQ(b.run(), -1);
  const float once = b.p.block<rav::geometry::ScanPar>().XSCAN;
  EXPECT_FLOAT_EQ(once, 12475.0f - 225.0f);
  // A second run on the same state must start from the unreduced radius. Taking off the 225 again
  // would give 12025 in place of 12250.
  ASSERT_EQ(b.run(), -1);
  EXPECT_FLOAT_EQ(b.p.block<rav::geometry::ScanPar>().XSCAN, once);
  // the same for a limit the scanner keyword put in (the four-module
  // default, 94 mm) and for one given by LIMITS: reduced by the box margin
  // (2.25 mm) once
  Prepared k("TORV", 2048, 2048, 0.1, 100.0);
  // BIAS is what brings in the reduction by the box margin, here for limits that were given and
  // not worked out.
  k.p.block<rav::images::ImageState>().set.BIAS = 5;
  auto& ks = k.p.block<rav::geometry::ScanPar>();
  ks.XSCAN = ks.YSCAN = 9400.0f;
  // The SET flags mark these limits as given, so the run reduces them and does not put the
  // scanner's default in their place.
  k.p.block<rav::images::ScannerSettings>().XSCANSET = true;
  k.p.block<rav::images::ScannerSettings>().YSCANSET = true;
  ks.RSCAN = 8000.0f;
  k.p.block<rav::control::KeywordInput>().RSCANSET = true;
  // Both passes expect the same numbers, 9175 for XSCAN and YSCAN and 7775 for RSCAN. The square
  // must follow the reduced radius, 7775 squared, not the 8000 put in.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(k.run(), -1);
    EXPECT_FLOAT_EQ(ks.XSCAN, 9400.0f - 225.0f);
    EXPECT_FLOAT_EQ(ks.YSCAN, 9400.0f - 225.0f);
    EXPECT_FLOAT_EQ(ks.RSCAN, 8000.0f - 225.0f);
    EXPECT_FLOAT_EQ(ks.RSCANSQ, ks.RSCAN * ks.RSCAN);
  }
}

namespace {

// Runs scanner_run_defaults on a state prepared by the lambda; returns the
// stop status (-1: none) and leaves the log in `log`.
int run_defaults(rav::core::Program& p, std::ostringstream& log) {
  p.units.log = &log;
  rav::control::ControlArgs a;
  rav::control::KeywordCall c{p, a};
  try {
    rav::control::scanner_run_defaults(c);
  } catch (const rav::core::ProgramStop& s) {
    return s.status;
  }
  return -1;
}

}  // namespace

// Each block builds its own program, so a cutoff or scanner set in one cannot leak into the next.
TEST(ScannerRunDefaults, CutoffsAndSizeLimits) {
  using rav::geometry::IntegrationSettings;
  {
    rav::core::Program p;
    std::ostringstream log;
    p.block<rav::images::ScannerSettings>().SITEWORD = "QPT ";
    ASSERT_EQ(run_defaults(p, log), -1);
    // Naming the site is enough to choose the scanner: both the cutoff and the number of records
    // come from it, with no scanner set here.
    EXPECT_EQ(p.block<IntegrationSettings>().overload.CUTOFF, 31999);
    EXPECT_EQ(p.block<rav::images::ImageState>().pel.NREC, 1187);
  }
  {
    rav::core::Program p;
    std::ostringstream log;
    p.block<rav::images::ScannerSettings>().SITEWORD = "QPT ";
    auto& o = p.block<IntegrationSettings>().overload;
    o.CUTOFF = 32000;
    // OVERCUTSET marks the cutoff as the user's own. It is then kept at 32000, and the log says
    // that 31999 would suit this scanner, but the run is not stopped.
    o.OVERCUTSET = true;
    ASSERT_EQ(run_defaults(p, log), -1);
    EXPECT_EQ(o.CUTOFF, 32000);
    EXPECT_NE(log.str().find(" Cutoff value of     32000 is not appropriate for this type of "
                             "scanner. Should be 31999 *******"),
              std::string::npos);
  }
  {
    rav::core::Program p;
    std::ostringstream log;
    auto& s = p.block<IntegrationSettings>();
    s.overload.CUTOFF = 20000;
    s.overload.OVERCUTSET = true;
    ASSERT_EQ(run_defaults(p, log), -1);
    // A cutoff given for overloads also becomes the cutoff for the profiles when none was given
    // for those.
    EXPECT_EQ(s.profile.PROFCUTOFF, 20000);
  }
  for (double pixel : {0.15, 0.10}) {
    rav::core::Program p;
    std::ostringstream log;
    auto& img = p.block<rav::images::ImageState>();
    img.pel.set_scanner("MAR ", "M345");
    img.keys.PIXEL = pixel;
    ASSERT_EQ(run_defaults(p, log), -1);
    // The same scanner has two defaults depending on pixel size: 150000 at 0.15 mm and 65000 at
    // 0.10 mm. Comparing with 0.149 avoids an equality test on a decimal fraction.
    EXPECT_EQ(p.block<IntegrationSettings>().overload.CUTOFF, pixel > 0.149 ? 150000 : 65000);
  }
  {
    rav::core::Program p;
    std::ostringstream log;
    p.block<rav::images::ImageState>().pel.set_scanner("TORV", "        ");
    p.block<rav::geometry::FilmCon>().FIDTHR = 2.9f;
    p.block<rav::images::ImageState>().pel.NREC = 100;
    p.block<rav::images::ImageState>().pel.IYLEN = 8000;
    EXPECT_EQ(run_defaults(p, log), -1);
    // The threshold is cut to a whole number, not rounded: 2.9 becomes 2.
    EXPECT_EQ(p.block<rav::core::RunDerived>().FIDBEAMTHRESH, 2);
    // A length of 8000 just passed; one more pixel is refused with status 1. Each run gets a fresh
    // stream, so the message found must come from that run.
    p.block<rav::images::ImageState>().pel.IYLEN = 8001;
    std::ostringstream log2;
    EXPECT_EQ(run_defaults(p, log2), 1);
    EXPECT_NE(log2.str().find("The image is too large. Change the parameter IYLENGTH in the code "),
              std::string::npos);
    p.block<rav::images::ImageState>().pel.IYLEN = 100;
    // IYLEN goes back to 100 first, so that only the other dimension can be the cause of this stop
    // and of the IXWDTH message.
    p.block<rav::images::ImageState>().pel.NREC = 4001;
    std::ostringstream log3;
    EXPECT_EQ(run_defaults(p, log3), 1);
    EXPECT_NE(log3.str().find("IXWDTH"), std::string::npos);
  }
}

// The Y scale a scanner's make fixes replaces a DISTORTION YSCALE; the
// R-AXIS default elsewhere keeps it; two pixel sizes are always kept.
TEST(ScannerRunDefaults, YScaleOfTheScanner) {
  struct Row {
    const char* site;
    const char* scanner;
    bool distortion;  // DISTORTION YSCALE 1.01 given
    bool two_pixels;  // YSCALE 1.02 from two pixel sizes
    float want;
  };
  // The given 1.01 loses to the KORL site's 1.03245 and to the fixed 1.0 of DIP2 and CCD2, but
  // survives on an R-AXIS elsewhere. The 1.02 from two pixel sizes wins in both rows that have it.
  const Row rows[] = {
      {"KORL", "RAXI", false, false, 1.03245f}, {"KORL", "RAXI", true, false, 1.03245f},
      {"KORL", "RAXI", false, true, 1.02f},     {"    ", "RAXI", true, false, 1.01f},
      {"    ", "RAXI", false, false, 1.03245f}, {"    ", "DIP2", true, false, 1.0f},
      {"    ", "CCD2", true, false, 1.0f},      {"    ", "QPT ", false, true, 1.02f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.site) + r.scanner + (r.distortion ? " D" : "") +
                 (r.two_pixels ? " P" : ""));
    rav::core::Program p;
    std::ostringstream log;
    p.block<rav::images::ScannerSettings>().SITEWORD = r.site;
    auto& img = p.block<rav::images::ImageState>();
    img.pel.set_scanner(r.scanner, "        ");
    // The sizes must be within the image limits, or the run would stop before the Y scale could be
    // checked.
    img.pel.NREC = img.pel.IYLEN = 100;
    auto& in = p.block<rav::control::KeywordInput>();
    if (r.distortion) {
      // The value and its flag go together: the flag tells where YSCALE came from, which decides
      // whether it may be replaced. The result is read from DetPar, not from this input block.
      in.YSCALE = 1.01f;
      in.YSCALESET = true;
    }
    if (r.two_pixels) {
      in.YSCALE = 1.02f;
      in.YSCALEPIX = true;
    }
    ASSERT_EQ(run_defaults(p, log), -1);
    EXPECT_FLOAT_EQ(p.block<rav::geometry::DetPar>().YSCALE, r.want);
  }
}

// Covers the names for output in blocks and the checks made before a run goes on. The number goes
// in front of the extension, or at the end if the file name has none.
TEST(RunOutputs, NamesSummaryAndChecks) {
  EXPECT_EQ(rav::control::first_block_name("data.mtz"), "data_001.mtz");
  EXPECT_EQ(rav::control::first_block_name("data"), "data_001");
  EXPECT_EQ(rav::control::first_block_name("run.v2/data"), "run.v2/data_001");  // a "." only in the directory
  EXPECT_EQ(rav::control::first_block_name("run.v2/data.mtz"), "run.v2/data_001.mtz");
  suite_test::TempDir dir("outputs");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 9);
  // MULTIPLE is what turns data.mtz into data_001.mtz. The separations are in mm here and stored
  // in 0.01 mm, so 1.0 and 0.6 become 100 and 60.
  Session s(std::string(kRun) + "HKLOUT data.mtz MULTIPLE\nTITLE My run\nSEPARATION 1.0 0.6\nRUN\n",
            false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_EQ(s.p.run.HKLOUT, "data_001.mtz");
  EXPECT_TRUE(s.logged("The MTZ file data_001.mtz is not written by this version of the program"));
  EXPECT_TRUE(s.a.GENOPEN);
  const auto& scan = s.block<rav::geometry::ScanPar>();
  // OMEGA 0 for this detector: the separations keep their axes
  EXPECT_EQ(scan.MINDTX, 100);
  EXPECT_EQ(scan.MINDTY, 60);
  // HIGHRES and explicit lines are two ways of choosing the profile areas, so giving both stops
  // the run instead of letting one win.
  Session layout(std::string(kRun) + "PROFILE XLINE 10 20 HIGHRES\nRUN\n", false, false, true);
  EXPECT_EQ(layout.status, 1);
  EXPECT_TRUE(
      layout.logged("the keywords LOWRES, HIGHRES, and XLINE/YLINE are mutually exclusive"));
  // XLINE without YLINE describes only half of the grid and is refused as well.
  Session oneway(std::string(kRun) + "PROFILE XLINE 10 20\nRUN\n", false, false, true);
  EXPECT_EQ(oneway.status, 1);
  EXPECT_TRUE(oneway.logged("they must be given for both X and Y directions"));
}

// Calls the echo directly on a hand-made state, first with a beam missing for one pack and then
// complete, and twice in the complete form to find values changed on each pass.
TEST(EchoValues, BeamPositionsAndTheBeamCheck) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  rav::control::ControlArgs a;
  a.IFIRSTPACK = 1;
  rav::control::KeywordCall c{p, a};
  auto& img = p.block<rav::images::ImageState>();
  // With X inverted, beam positions are mirrored in the image width, 2000 x 0.15 = 300 mm, so an
  // input of 140 turns into 160.
  img.set.INVERTX = 1;
  img.pel.NREC = 2000;
  img.keys.PIXEL = 0.15;
  img.keys.WAVELENGTH = 1.0;
  auto& pl = p.block<rav::control::ProcessList>();
  p.run.NPACK = 5;
  for (int i = 1; i <= 5; ++i) pl.IMAGENUM[static_cast<size_t>(i)] = i;
  // Pack 5 is left out, so its beam stays at 0 and mirrors to 300. That makes the echo log the
  // pack and return false.
  for (int i = 1; i <= 4; ++i) {
    pl.XBEAM[static_cast<size_t>(i)] = 140.0f;
    pl.YBEAM[static_cast<size_t>(i)] = 150.0f;
  }
  EXPECT_FALSE(rav::control::echo_values(c));
  EXPECT_NEAR(pl.XCENPACK[1][0], 160.0f, 1e-4);
  EXPECT_NEAR(pl.XCENPACK[5][0], 300.0f, 1e-4);  // never given: used at X 300, Y 0
  EXPECT_NE(log.str().find(" *** NO BEAM Parameters supplied for pack   5 ***"), std::string::npos);
  // The low-resolution limit starts at 1000 A, and DSTMIN is wavelength / resolution: 1.0/1000 =
  // 0.001.
  EXPECT_NEAR(p.block<rav::core::RunDerived>().RESLOW, 1000.0f, 1e-3);
  EXPECT_NEAR(p.block<rav::geometry::Orient>().DSTMIN, 0.001f, 1e-7);
  // with a beam for every pack the echo goes on: LIMIT from XMAX
  pl.XBEAM[5] = 140.0f;
  pl.YBEAM[5] = 150.0f;
  p.block<rav::geometry::ScanPar>().XMAX = 15000.0f;
  p.block<rav::geometry::ScanPar>().CENTRE = {1000.0f, 0.0f};
  EXPECT_TRUE(rav::control::echo_values(c));
  // 15000 in 0.01 mm is 150 mm, and LIMIT is half of it in mm; LIMITR is the same length in 0.01
  // mm.
  EXPECT_FLOAT_EQ(p.block<rav::geometry::RefinementSettings>().LIMIT, 75.0f);
  EXPECT_EQ(p.block<rav::geometry::RefinementSettings>().LIMITR, 7500);
  // CENTRE X is mirrored once, not again at a later echo
  EXPECT_FLOAT_EQ(p.block<rav::geometry::ScanPar>().CENTRE[0], 30000.0f - 1000.0f);
  // Mirroring 29000 again would bring back 1000, so an unchanged value after the second echo shows
  // that the first one was remembered.
  EXPECT_TRUE(rav::control::echo_values(c));
  EXPECT_FLOAT_EQ(p.block<rav::geometry::ScanPar>().CENTRE[0], 29000.0f);
}

// The number of images in a post-refinement group is width / oscillation angle, and 30 is the most
// allowed: 30 degrees of 1-degree images pass and 31 stop the run.
TEST(PostrefValues, ImagesAddedAndDivergenceStart) {
  // Sets up a state in which the first three cell parameters are free and a width has been given;
  // the cases below change only what they are about.
  auto prepared = [](rav::core::Program& p, float width) {
    auto& ps = p.block<rav::geometry::PostrefSettings>();
    ps.WIDTH = width;
    ps.ADDWIDTHSINGLE = true;
    p.block<rav::images::ImageState>().keys.OSCANGLE = 1.0;
    // The -1 entries mark the free parameters, which is why the list in cellref must start with
    // "A,B,C ".
    p.block<rav::geometry::Crystal>().LCON = {-1, -1, -1, 0, 0, 0};
    p.run.POSTREF = true;
  };
  // Returns the stop status or -1. The cellref check runs only when there was no stop, since a
  // stopped run need not have got that far.
  auto run = [](rav::core::Program& p, std::ostringstream& log) {
    p.units.log = &log;
    rav::control::ControlArgs a;
    rav::control::KeywordCall c{p, a};
    try {
      rav::control::postref_values(c);
    } catch (const rav::core::ProgramStop& s) {
      return s.status;
    }
    EXPECT_EQ(a.cellref.substr(0, 6), "A,B,C ");
    return -1;
  };
  rav::core::Program p30;
  std::ostringstream l30;
  prepared(p30, 30.0f);
  EXPECT_EQ(run(p30, l30), -1);
  EXPECT_EQ(p30.run.NADD, 30);
  rav::core::Program p31;
  std::ostringstream l31;
  prepared(p31, 31.0f);
  EXPECT_EQ(run(p31, l31), 1);
  EXPECT_NE(l31.str().find(" You have asked for the post-refinement to be done over 31"),
            std::string::npos);
  // neither ADD nor WIDTH given, b free: the default 10 degrees are 40 images
  // of 0.25 degrees, more than can be held: the pool takes the 30 it can,
  // says so, and the run goes on; the same width given stops it
  for (const float osc : {0.25f, 0.1f}) {
    // A default that is too wide is cut, not refused. The degrees reported follow the images
    // actually used: 30 x 0.25 = 7.50 and 30 x 0.1 = 3.00.
    rav::core::Program d;
    std::ostringstream ld;
    prepared(d, 0.0f);
    d.block<rav::geometry::PostrefSettings>().ADDWIDTHSINGLE = false;
    d.block<rav::images::ImageState>().keys.OSCANGLE = osc;
    EXPECT_EQ(run(d, ld), -1) << ld.str();
    EXPECT_EQ(d.run.NADD, 30);
    EXPECT_NE(ld.str().find(rav::core::strf(" The cell is post-refined over 30 images (%5.2f degrees)", 30 * osc)),
              std::string::npos)
        << ld.str();
    EXPECT_EQ(ld.str().find("FATAL"), std::string::npos);
  }
  rav::core::Program g;
  std::ostringstream lg;
  prepared(g, 10.0f);
  // The same 10 degrees of 0.25-degree images, but now asked for by the user: 40 images are
  // refused, because cutting them would quietly change the request.
  g.block<rav::images::ImageState>().keys.OSCANGLE = 0.25;
  EXPECT_EQ(run(g, lg), 1);
  EXPECT_NE(lg.str().find(" You have asked for the post-refinement to be done over 40"), std::string::npos);
  rav::core::Program b;
  std::ostringstream lb;
  prepared(b, 3.0f);
  b.block<rav::geometry::PostrefSettings>().BEAMREF = 2;
  b.block<rav::core::RunDerived>().NPK = 10;
  auto& o = b.block<rav::geometry::Orient>();
  // ETA holds half of the mosaic spread in radians, so 0.4 degrees goes in as 0.2. When the beam
  // is refined this moves over to the divergence: DIVH takes the 0.2, DIVSTART reports the full
  // 0.40 degrees and ETA is left at zero, so the width is not counted twice.
  o.ETA = 0.2f * 0.017453292f;  // MOSAIC 0.4
  EXPECT_EQ(run(b, lb), -1);
  EXPECT_NEAR(b.block<rav::core::RunDerived>().DIVSTART, 0.40f, 1e-5);
  EXPECT_NEAR(o.DIVH, 0.2f * 0.017453292f, 1e-7);
  EXPECT_EQ(o.ETA, 0.0f);
}

// The same three images are run twice with AUTOMATCH. With post-refinement off that is a fatal
// error; with it on, the run goes ahead and matches the first image only.
TEST(RunSetup, EchoSectionsAndTheAutoMatchingRule) {
  suite_test::TempDir dir("setupecho");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 9);
  Session s(std::string(kRun) + "AUTOMATCH\nPOSTREF OFF\nRUN\n", false, false, true);
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(
      s.logged(" ***** fatal error *****\n If AUTO orientation refinement is to be performed, then "
               "only ONE pack can"));
  Session ok(std::string(kRun) + "AUTOMATCH\nPRINT\nRUN\n", false, false, true);
  ASSERT_EQ(ok.status, -1) << ok.log.str();
  EXPECT_TRUE(
      ok.logged(" Orientation refinement using AUTO will ONLY be performed on the first image"));
  EXPECT_TRUE(
      ok.logged(" Additional printout for the following:\n Refinement,   Intensity statistics \n"));
  EXPECT_TRUE(ok.logged(" REFLECTION INTEGRATION\n ======================\n"));
  EXPECT_TRUE(ok.logged(" Parameters affecting refinement (REFINE keyword)"));
}

// Strategy runs read no images, so none are written here; the cell, orientation and detector
// keywords are enough.
TEST(RunSetup, StrategySection) {
  suite_test::TempDir dir("strategy");  // the run opens HKLOUT for its predictions
  suite_test::ScopedCwd cwd(dir.path());
  const std::string base =
      "SCANNER MAR\nSYMMETRY 19\nCELL 50 60 70\nUMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 150 150\n"
      "DISTANCE 200\n";
  // 100 degrees is not a whole number of 30-degree steps and becomes 90. That is three steps for
  // four segments, so it is raised to 120, one step for each.
  Session a(base + "STRATEGY ROTATE 100 STEP 30 SEGMENTS 4\nRUN\n", false, false, true);
  ASSERT_EQ(a.status, -1) << a.log.str();
  EXPECT_TRUE(a.logged(" Automatic data collection strategy"));
  EXPECT_TRUE(a.logged(" Total rotation changed to   90 degrees so that it"));
  EXPECT_TRUE(a.logged(" Total rotation increased to  120 degrees so that there"));
  EXPECT_TRUE(
      a.logged(" The rotation will be split up into  4 segments of approximately equal size"));
  EXPECT_FALSE(a.logged("Processing images"));  // a strategy run has no banner
  // the default speed-up: 4 operators x 210000 A^3 / 400000, to the nearest integer
  EXPECT_TRUE(a.logged(" Default speedup set to      2.0"));
  EXPECT_TRUE(a.logged("the cell volume will be reduced by a factor of   2.0"));
  // Two STRATEGY lines add two segments to the same run. The first names no step and gets 5.0,
  // while the second keeps its 2.0.
  Session e(base + "STRATEGY START -30 END 60\nSTRATEGY START 90 END 120 STEP 2\nRUN\n", false,
            false, true);
  ASSERT_EQ(e.status, -1) << e.log.str();
  EXPECT_TRUE(
      e.logged(" Reflections will be generated in   2 segments as listed below\n"
               "    Phi start     Phi end   step size\n Run number  1\n"
               "        -30.0        60.0         5.0\n         90.0       120.0         2.0\n"));
  // Both runs still hold their prediction files open, so these are closed before the temporary
  // directory is removed.
  a.close_mtz();
  e.close_mtz();
}

// Compares the whole summary, so nothing else may be written there during set-up. The surplus
// blanks around the title are dropped, while those within it stay.
TEST(RunOutputs, SummaryFileTitleLines) {
  suite_test::TempDir dir("setupsum");
  suite_test::ScopedCwd cwd(dir.path());
  packed_images(dir, 7, 9);
  std::istringstream in(std::string(kRun) + "TITLE  Lysozyme, form 2  \nRUN\nEND\n");
  std::ostringstream log, summary;
  rav::core::Program p;
  rav::control::ControlArgs a;
  p.units.in = &in;
  p.units.log = &log;
  p.units.summary = &summary;
  // Drives CONTROL directly with its own streams; the END line finishes the input, and a fatal
  // stop would show up here as an exception.
  ASSERT_NO_THROW(rav::control::CONTROL(p, a)) << log.str();
  EXPECT_EQ(summary.str(),
            "\n Generate File TITLE:   Lysozyme, form 2\n Crystal Identifier:   lyso\n");
}

// An interactive strategy on a flat orthogonal detector whose corners reach
// beyond the inscribed circle is warned (log and the display's stored
// messages, which are then shown and cleared); a batch one is not.
TEST(DetectorLimits, StrategyResolutionBeyondTheInscribedCircle) {
  suite_test::TempDir dir("strategy_circle");  // the run opens HKLOUT for its predictions
  suite_test::ScopedCwd cwd(dir.path());
  // The beam is in the middle of a 100 x 100 mm image, with limits of 50 and 40 mm, so the corners
  // lie further out than either limit.
  Session s(
      "SCANNER TORV\nSIZE 1000 1000\nPIXEL 0.1\nSYMMETRY 19\nCELL 50 60 70\n"
      "UMATRIX 1 0 0 0 1 0 0 0 1\nBEAM 50 50\nDISTANCE 100\nWAVELENGTH 1.0\n"
      "LIMITS XMAX 50 YMAX 40\nSTRATEGY START 0 END 30\nRUN\n",
      false, false, true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_EQ(s.log.str().find("inscribed circle"), std::string::npos);  // batch
  // the same limits worked out again for the display's strategy request
  s.a.CALLMODE = 10;
  // CALLMODE 10 is the only thing changed since the batch run, so the warning that now appears is
  // due to the interactive request.
  rav::control::detector_limits(s.p, s.a);
  const std::string log = s.log.str();
  EXPECT_EQ(s.p.msgs.line[1].find_first_not_of(' '), std::string::npos);  // shown and cleared
  // the inscribed circle: the larger limit, 50 mm, at 100 mm; the
  // resolution limit lies beyond it, at the corners
  const double circle = 1.0 / (2 * std::sin(std::atan(0.5) / 2));
  // With 50 mm at 100 mm and wavelength 1.0, the circle's limit is 1/(2 sin(atan(0.5)/2)), about
  // 2.18 A. The resolution printed right after this opening is not compared.
  const std::size_t at = log.find("**** WARNING ****\nThe current resolution limit (");
  ASSERT_NE(at, std::string::npos) << log;
  char tail[300];
  // The text is a printf format, so the doubled percent sign comes out as one, matching the "100%"
  // in the log.
  std::snprintf(tail, sizeof tail,
                "A) is beyond the inscribed circle\n limit (%5.2fA) ie extends into the corners of "
                "the detector.\n You may not be able to get 100%% completeness at high "
                "resolution,\n and so the overall completeness may be low.\n",
                circle);
  EXPECT_NE(log.find(tail, at), std::string::npos) << log.substr(at, 400);
  s.close_mtz();
}
