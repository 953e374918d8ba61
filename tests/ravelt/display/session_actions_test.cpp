// Menu actions of the display session with scripted answers (no screen is
// needed: without a display connection nothing is drawn and the answers
// come from the script): Read image with numbers and names, its refusals
// and the 100-slot limit; the keyword lines of Refine cell; the limits of
// the run set-ups checked before anything is written; an autoindexing that
// fails keeps the old orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "display_fixture.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/control/run_setup.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/limits.hpp"
#include "ravelt/display/display.hpp"
#include "ravelt/display/dspgeom.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "test_support.hpp"

namespace {

using namespace rav::display;
using rav::core::Program;

struct Session {
  Program p;
  int mode = 0, request = 0, first_pack = 0;
  bool first_image = true, first_of_pass = true;
  SessionCall call{mode, first_image, request, first_pack, first_of_pass};
  rav::core::Dialogs& d = p.block<rav::core::Dialogs>();
  explicit Session(const kyp::sim::Truth& t) {
    p.set_display(std::make_unique<rav::display::Display>());
    display_test::load_run(p, t, 0);
    p.run.IMAGEDISPLAY = true;
    p.block<SessionState>().image_display = true;
    auto& set = p.block<rav::images::ImageState>().set;
    set.IDENT = "sim";
    set.IDENTSET = true;
    set.EXTENSION = "img";
    p.block<rav::geometry::SpotCom>().NUMBER[1] = 1;
    p.block<rav::control::KeywordInput>().NUMBERTEXT = "001";
  }
  bool wrote(const std::string& line) const {
    return std::find(d.written.begin(), d.written.end(), line) != d.written.end();
  }
  bool asked(const std::string& line) const {
    return std::find(d.asked.begin(), d.asked.end(), line) != d.asked.end();
  }
};

kyp::sim::Truth run() { return kyp::sim::predict_run(display_test::small_run()); }

// The defaults shown in the session's questions are their number fields
// left-justified: "Give starting phi (7.25) :".
TEST(SessionQuestions, DefaultsAreLeftJustified) {
  EXPECT_EQ(left("   7.25"), "7.25");
  EXPECT_EQ(left(" 1.00  "), "1.00");
  EXPECT_EQ(left("-12.50"), "-12.50");
  EXPECT_EQ(left("    "), "");
}

TEST(SessionReadImage, MissingImagesAndIllegalNamesAreAskedAgain) {
  suite_test::TempDir dir("session images");
  Session s(run());
  auto& set = s.p.block<rav::images::ImageState>().set;
  set.DIRNAMES = {dir.path().string() + "/"};
  auto& slots = s.p.block<SlotState>();
  // an illegal name, a missing image by name and by number, then nothing
  s.d.lines = {"noseparator.img", "sim_007.img", "9", ""};
  read_image(s.p, s.call);
  EXPECT_TRUE(s.wrote("Illegal filename: noseparator.img"));
  EXPECT_EQ(std::count(s.d.written.begin(), s.d.written.end(), "Image does not exist, try again"), 2);
  EXPECT_TRUE(s.d.lines.empty());
  // the slot was given up each time: the current image is still the only one
  EXPECT_EQ(slots.NSLOTS, 1);
  EXPECT_EQ(s.p.block<rav::geometry::SpotCom>().NUMBER[2], 0);
  EXPECT_EQ(set.IDENT, "sim");
  EXPECT_EQ(s.p.block<rav::control::KeywordInput>().NUMBERTEXT, "001");
}

TEST(SessionReadImage, TheHundredFirstImageIsRefusedNamingTheLimit) {
  Session s(run());
  s.p.block<SlotState>().NSLOTS = rav::geometry::MAXSPTIMG;
  s.d.lines = {"2"};
  read_image(s.p, s.call);
  ASSERT_FALSE(s.d.asked.empty());
  EXPECT_NE(s.d.asked.back().find("100 image slots"), std::string::npos) << s.d.asked.back();
  EXPECT_EQ(s.d.lines.size(), 1u);  // nothing was asked
  EXPECT_EQ(s.p.block<SlotState>().NSLOTS, 100);
}

TEST(SessionFindSpots, GoesOnFromThePanelsRestartCodeWhileSpotsAreDrawn) {
  Session s(run());
  s.p.block<rav::control::ProcessList>().BEAMSOURCE = 2;
  auto& spot = s.p.block<rav::geometry::SpotSearchSettings>();
  spot.THRESHSET = true;
  spot.RMIN = 8.0f;  // a strip inside the image
  spot.RMAX = 40.0f;
  auto& ss = s.p.block<SessionState>();
  auto& da = s.p.block<DisplayArrays>();
  const std::string strip_question = "Do you wish to continue ? (Y):";
  // spots drawn and the threshold edited (code 1): no strip, no question
  // about it, the search runs at once with the code
  da.DX = {100};
  da.DY = {100};
  da.DK = {1};
  ss.restart = 1;
  s.d.lines = {"N", "N"};  // not by hand, none added
  find_spots(s.p, s.call);
  EXPECT_EQ(std::count(s.d.written.begin(), s.d.written.end(), strip_question), 0);
  EXPECT_TRUE(s.d.lines.empty());
  EXPECT_EQ(ss.restart, 1);
  EXPECT_GT(ss.current_spots, 0);
  // nothing drawn: the search starts from scratch, the strip shown and asked about
  da.DX.clear();
  da.DY.clear();
  da.DK.clear();
  ss.restart = 2;
  s.d.lines = {"N"};
  find_spots(s.p, s.call);
  EXPECT_EQ(std::count(s.d.written.begin(), s.d.written.end(), strip_question), 1);
  EXPECT_EQ(ss.restart, 0);
}

// A state ready for the run set-ups: an orientation, space group P4(1)22
// (number 91, so one segment is proposed), stored keyword lines of an
// earlier input.
void ready_for_runs(Session& s) {
  auto& x = s.p.block<rav::geometry::Crystal>();
  x.AMATSET = true;
  x.NSPGRP = 91;
  s.p.block<rav::geometry::Symmetry>().SPGNAME = "P41212";
  auto& o = s.p.block<rav::geometry::Orient>();
  o.ETA = 0.002f;
  auto& box = s.p.block<rav::geometry::IntegrationSettings>().raster;
  box.RASTSET = true;
  box.SEPSET = 2;
  s.p.block<rav::control::ProcessList>().BEAMSOURCE = 2;
  auto& keys = s.p.block<rav::images::ImageState>().keys;
  keys.DISTSET = keys.DISTKEY = true;  // a DISTANCE keyword
  s.p.block<rav::integrate::OutputFiles>().GENFILESET = true;
  // gain, backstop and polarisation given: Integrate does not offer them
  s.p.block<rav::images::ScannerSettings>().GAINSET = true;
  s.p.block<rav::control::KeywordInput>().BACKSTOPSET = true;
  s.p.block<rav::images::ImageState>().keys.POLARSET = true;
  s.p.frame.stored = {"image sim_001.img", "BEAM 76.8 76.8", "Mosaic 0.3", "RUN", "go"};
  s.p.run.NEWMAT = "sim_001.mat";
}

// The measurement box and separation the session's spot-size step finds on
// the image are kept: the run set-ups write them (Refine cell's lines) and a
// second call finds them given. SEPARATION CLOSE alone leaves the
// separation to the spots.
TEST(SessionSpotSize, TheBoxAndSeparationFoundAreKeptAndWritten) {
  Session s(run());
  ready_for_runs(s);
  auto& box = s.p.block<rav::geometry::IntegrationSettings>().raster;
  box.RASTSET = false;
  box.SEPSET = 1;  // SEPARATION CLOSE
  box.CLOSE = box.CLOSEPEAK = true;
  ASSERT_TRUE(ensure_spot_size(s.p));
  EXPECT_TRUE(box.RASTSET);
  EXPECT_TRUE(box.separation_given());
  EXPECT_GT(box.NXS, 0);
  EXPECT_GT(box.SEPARATION[0], 0);
  const auto lines = refine_cell_lines(s.p, 1, true);
  auto has = [&](const std::string& head) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  };
  EXPECT_TRUE(has("RASTER")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("SEPARATION")) << ::testing::PrintToString(lines);
  const auto nxs = box.NXS;
  ASSERT_TRUE(ensure_spot_size(s.p));
  EXPECT_EQ(box.NXS, nxs);
}

TEST(SessionRefineCell, StoredLinesCommentedOutAndTheRunsLinesAppended) {
  Session s(run());
  ready_for_runs(s);
  // two segments: 1..3 and 40..42, phi given, the current orientation
  s.d.lines = {"2",   "",   "sim", "N", "0.0", "1.0", "3", "",  // segment 1
               "40",  "sim2", "N", "",    "",    "3", "",       // segment 2
               "",    "N"};                                     // matrix file; do not proceed
  EXPECT_FALSE(refine_cell(s.p, s.call).has_value());
  EXPECT_TRUE(s.d.lines.empty());
  // nothing written when the user does not proceed
  EXPECT_EQ(s.p.frame.stored.size(), 5u);
  EXPECT_EQ(s.p.frame.stored[0], "image sim_001.img");
  // the lines the set-up appends
  const std::vector<std::string> golden{
      "PLOT", "POSTREF SEGMENT  2", "SYMMETRY P41212    ", "EXTENSION img",
      "IDENT sim", "PROCESS     1 TO     3 START    0.000 ANGLE   1.000", "RUN",
      "IDENT sim2", "PROCESS    40 TO    42 START   39.000 ANGLE   1.000", "RUN"};
  EXPECT_EQ(refine_cell_lines(s.p, 2, true), golden);
  // a distance taken from a header is written for the run
  s.p.block<rav::images::ImageState>().keys.DISTKEY = false;
  EXPECT_EQ(refine_cell_lines(s.p, 2, true).at(2), "DISTANCE    150.00");
  s.p.block<rav::images::ImageState>().keys.DISTKEY = true;
  // going on with DEBUG VQZS: the packs and the stored lines are listed
  // before the run is set up (the set-up of this bare state then stops,
  // which does not matter here)
  std::ostringstream log;
  s.p.units.log = &log;
  s.p.units.DEBUGSW[rav::core::DEBUG_VQZS] = 1;
  s.d.lines = {"2",  "",     "sim", "N", "0.0", "1.0", "3", "",
               "40", "sim2", "N",   "",  "",    "3",   "", "", "Y"};
  try {
    (void)refine_cell(s.p, s.call);
  } catch (...) {
  }
  EXPECT_NE(log.str().find(" Pack   4 ID   40 Phistart  39.00 Phiend  40.00"), std::string::npos) << log.str();
  // segment 1 is the run's first part
  EXPECT_EQ(s.p.run.FIRST_PART_FIRST, 1);
  EXPECT_EQ(s.p.run.FIRST_PART_LAST, 3);
  EXPECT_NE(log.str().find(" Stored line  6 is: PLOT"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" Stored line  1 is: !image sim_001.img"), std::string::npos) << log.str();
  // the stored lines the run would be disturbed by
  struct Case {
    const char* line;
    bool out;
  } cases[] = {{"image sim_001.img", true}, {"IMAGE x", true}, {"RUN", true},  {"go", true},
               {"GOLD", false},            {"END", true},      {"ENDX", false}, {"Mosaic 0.3", false},
               {"  symm p4", true},        {"POSTREF", true},  {"BEAM 1 2", false}};
  for (const Case& c : cases) EXPECT_EQ(disturbs_cell_refinement(c.line), c.out) << c.line;
}

TEST(SessionRunLimits, RefusedNamingTheLimitBeforeAnythingIsWritten) {
  {  // more segments than the tables hold: asked again
    Session s(run());
    ready_for_runs(s);
    s.d.lines = {"21", "0"};
    EXPECT_FALSE(refine_cell(s.p, s.call).has_value());
    EXPECT_TRUE(s.wrote("At most 20 segments (MAXSEGMENTS), try again"));
    EXPECT_EQ(s.p.frame.stored.size(), 5u);
  }
  {  // the stored lines would pass 200
    Session s(run());
    ready_for_runs(s);
    s.p.frame.stored.resize(195, "Mosaic 0.3");
    s.d.lines = {"1", "", "", "N", "0.0", "1.0", "2", "", "", ""};
    EXPECT_FALSE(refine_cell(s.p, s.call).has_value());
    ASSERT_FALSE(s.d.asked.empty());
    EXPECT_NE(s.d.asked.back().find("200 stored lines"), std::string::npos) << s.d.asked.back();
    EXPECT_EQ(s.p.frame.stored.size(), 195u);
    EXPECT_EQ(s.p.frame.stored[0], "image sim_001.img");  // not commented out
    EXPECT_EQ(s.p.run.NPACK, 0);
  }
  {  // more than 1000 packs: nothing handed to the set-up
    Session s(run());
    ready_for_runs(s);
    s.d.lines = {"1 1001", "N", "1.0", "0.0", "", "N", "", ""};
    EXPECT_FALSE(integrate(s.p, s.call).has_value());
    ASSERT_FALSE(s.d.asked.empty());
    EXPECT_NE(s.d.asked.back().find("1000 packs"), std::string::npos) << s.d.asked.back();
    EXPECT_EQ(s.p.run.NPACK, 0);
    EXPECT_EQ(s.p.block<rav::control::ProcessList>().IMAGENUM[1], 0);
  }
}

// The number of images "Integrate" asks for refining the cell is the
// post-refinement's pool (as POSTREF ADD n); 0 images fix the cell, and a
// later set-up without cell refinement pools as the keywords said.
TEST(SessionIntegrate, ImagesForTheCellAreThePostRefinementsPool) {
  Session s(run());
  ready_for_runs(s);
  auto& ps = s.p.block<rav::geometry::PostrefSettings>();
  auto integrate_with = [&](std::vector<std::string> cell, const char* images = "1 10",
                            const char* osc = "1.0") {
    s.d.lines = {images, "N", osc, "0.0", ""};
    s.d.lines.insert(s.d.lines.end(), cell.begin(), cell.end());
    s.d.lines.insert(s.d.lines.end(), {"", "", "Y"});
    try {  // the set-up of this bare state may stop: the pool is set before it
      (void)integrate(s.p, s.call);
    } catch (...) {
    }
  };
  // space group 91 over 9 degrees: 5 degrees of 1-degree images offered
  integrate_with({"Y", "4"});
  EXPECT_TRUE(s.asked("Number of images to use ( 5) :"));
  EXPECT_EQ(s.p.run.NADD, 4);
  EXPECT_TRUE(ps.ADDGIVEN);
  EXPECT_TRUE(ps.ADDWIDTHSINGLE);
  EXPECT_FALSE(ps.FIX[0]);
  // the cell fixed: the keywords' pool again
  integrate_with({"N"});
  EXPECT_EQ(s.p.run.NADD, 0);
  EXPECT_FALSE(ps.ADDGIVEN);
  EXPECT_FALSE(ps.ADDWIDTHSINGLE);
  EXPECT_TRUE(ps.FIX[0] && ps.FIX[5]);
  // no images for the cell: fixed, the pool untouched
  integrate_with({"Y", "0"});
  EXPECT_TRUE(s.wrote("No images to use: the cell will not be refined."));
  EXPECT_EQ(s.p.run.NADD, 0);
  EXPECT_FALSE(ps.ADDGIVEN);
  EXPECT_TRUE(ps.FIX[0] && ps.FIX[5]);
  // 0.1-degree images: 5 degrees are 50, more than the post-refinement
  // holds; the offer is its 30 and a larger count is asked again
  integrate_with({"Y", "40", ""}, "1 100", "0.1");
  EXPECT_TRUE(s.asked("Number of images to use (30) :"));
  EXPECT_TRUE(s.wrote("At most 30 images (NIMAX), try again"));
  EXPECT_EQ(s.p.run.NADD, rav::geometry::NIMAX);
}

// A beam moved in the panel becomes every pack's beam, in the scanner's
// frame for the per-image loop and in the keyword's frame from which a run
// set-up derives the packs' beams again (X reversed or not, detector swung
// or not): that derivation gives the same beam back.
TEST(SessionPanel, AMovedBeamIsEveryPacksBeamInBothFrames) {
  for (const bool reversed : {false, true})
    for (const float swing : {0.0f, 12.0f}) {
      Session s(run());
      auto& det = s.p.block<rav::geometry::DetPar>();
      auto& film = s.p.block<rav::geometry::FilmCon>();
      auto& img = s.p.block<rav::images::ImageState>();
      auto& scan = s.p.block<rav::geometry::ScanPar>();
      scan.INVERTX = reversed;
      img.set.INVERTX = reversed ? 1 : 0;
      img.keys.PIXEL = scan.PIXEL;  // as a run's set-up leaves them
      ASSERT_EQ(img.pel.NREC, scan.NREC);
      film.TWOTHETA = swing;
      film.OMEGAF = 0.3f;
      film.CCX[0] = 12.0f;
      film.CCY[0] = -8.0f;
      det.XCEN = 7012.0f;  // 70.00 mm from the camera constants' origin
      det.YCEN = 6492.0f;  // 65.00 mm
      PanelChanges ch;
      ch.beam = true;
      session_panel_changes(s.p, 0, ch);
      auto& pl = s.p.block<rav::control::ProcessList>();
      for (const size_t k : {size_t{1}, size_t{rav::core::MAXPAX}}) {
        EXPECT_NEAR(pl.XCENPACK[k][0], 70.0f, 1e-4f);
        EXPECT_NEAR(pl.YCENPACK[k][0], 65.0f, 1e-4f);
      }
      const auto x_key = pl.XBEAM[1], y_key = pl.YBEAM[1];
      rav::control::pack_beam_positions(s.p);
      EXPECT_NEAR(pl.XCENPACK[1][0], 70.0f, 1e-3f) << reversed << " " << swing;
      EXPECT_NEAR(pl.YCENPACK[1][0], 65.0f, 1e-3f) << reversed << " " << swing;
      if (swing == 0.0f && !reversed) {
        EXPECT_NEAR(x_key, 70.0f, 1e-4f);
        EXPECT_NEAR(y_key, 65.0f / det.YSCALE, 1e-4f);
      }
    }
}

// "Measure cell": two clicks and the number of orders between them give
// the spacing, N over the length of the scattering vectors' difference; an
// empty answer is one order, and a count below one or a word is asked again.
TEST(SessionMeasureCell, SpacingOfTwoClicksOverTheOrders) {
  Session s(run());
  auto& ss = s.p.block<SessionState>();
  const auto& film = s.p.block<rav::geometry::FilmCon>();
  const float lambda = s.p.block<rav::geometry::RotPar>().WAVELENGTH;
  const std::array<float, 4> pts{300.0f, 400.0f, 340.0f, 460.0f};  // record, pixel of each
  const float one = DSPCEL(s.p, pts, 1, film.XTOFD * 0.01f, film.TWOTHETA, lambda);
  ASSERT_GT(one, 0.0f);
  struct Case {
    std::vector<std::string> answers;
    int orders;
  } cases[] = {{{""}, 1}, {{"0", "-2", "x", "3.7"}, 3}, {{"2"}, 2}};
  ss.measure = 1;  // "Measure cell" chosen
  for (const Case& c : cases) {
    s.d.lines.assign(c.answers.begin(), c.answers.end());
    s.d.written.clear();
    measure_click(s.p, 400, 300);
    measure_click(s.p, 460, 340);
    EXPECT_TRUE(s.d.lines.empty());
    EXPECT_EQ(ss.orders, c.orders);
    EXPECT_NEAR(ss.notice.spacing, c.orders * one, 1e-3f * c.orders * one);
    EXPECT_TRUE(s.wrote("Spacing is" + rav::core::strf("%7.2f", double(c.orders * one)) + "A"))
        << c.orders;
    EXPECT_EQ(ss.measure, 1);  // ready for the next pair
  }
}

TEST(SessionAutoindex, AFailedSearchKeepsTheOrientationAndClearsTheChain) {
  suite_test::TempDir dir("session index");
  Session s(run());
  auto& x = s.p.block<rav::geometry::Crystal>();
  x.AMATSET = true;
  x.AMAT = {0.01f, 0.0f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.02f};
  const auto amat = x.AMAT;
  s.p.block<rav::control::ProcessList>().BEAMSOURCE = 2;
  // three spots on the current image: too few to index
  auto& sl = s.p.block<rav::geometry::SpotCom>();
  sl.NSPT = 3;
  sl.FIRST[1] = 1;
  sl.LAST[1] = 3;
  sl.WRITE[1] = 1;
  s.p.block<SlotState>().HASSPOTS[1] = true;
  for (int i = 1; i <= 3; ++i) {
    sl.X[static_cast<size_t>(i)] = 10.0f * i;
    sl.Y[static_cast<size_t>(i)] = 5.0f * i;
    sl.I[static_cast<size_t>(i)] = 1000;
    sl.SIGI[static_cast<size_t>(i)] = 10;
  }
  sl.NAME = (dir.path() / "sim_001.spt").string();
  s.d.lines = {"", "", "", "", ""};  // new method, cell edge, fix distance, matrix file, proceed
  s.d.buttons = {2, 2, 2, 2};        // no retries of the search
  autoindex(s.p, s.call);
  EXPECT_TRUE(s.asked("KYP Auto-indexing has failed..see terminal window"));
  EXPECT_EQ(x.AMAT, amat);
  EXPECT_TRUE(x.AMATSET);
  EXPECT_FALSE(s.p.block<SessionState>().chain);
  EXPECT_FALSE(s.p.block<SessionState>().indexing);
  EXPECT_NE(s.p.block<rav::control::KeywordInput>().MATSOURCE, "autoindexing");
}

}  // namespace
