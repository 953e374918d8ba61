// The MTZ file names of the blocks of a run under HKLOUT MULTIPLE; the
// precession set-up's raster edit checked by the integration's raster check;
// an image that cannot be read: the fatal stop in batch, back to the
// display when it is active.
#include "ravelt/control/image_loop.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/precession.hpp"

namespace {

TEST(ImageLoop, BlockFileNames) {
  struct Case {
    const char* name;
    int block;
    const char* want;
  } cases[] = {
      {"example_001.mtz", 2, "example_002.mtz"},  // the first block's name, as the set-up makes it
      {"example_002.mtz", 3, "example_003.mtz"},
      {"out_001", 2, "out_002"},                  // a name without "."
      {"data/run.v2/x_009.mtz", 10, "data/run.v2/x_010.mtz"},
      {"data/run.v2/x_001", 2, "data/run.v2/x_002"},  // a "." only in the directory
      {"x_999.mtz", 1000, "x_1000.mtz"},          // no block overwrites another
      {"plain.mtz", 2, "plain_002.mtz"},
  };
  for (const auto& c : cases) EXPECT_EQ(rav::control::block_file_name(c.name, c.block), c.want) << c.name;
}

TEST(ImageLoop, ThePrecessionRasterEditIsCheckedAsTheRunsRaster) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  rav::control::connect_run_outputs(p);
  const auto check = p.block<rav::geometry::PrecessionHooks>().raster_check;
  ASSERT_NE(check, nullptr);
  auto& box = p.block<rav::geometry::IntegrationSettings>().raster;
  box.NXS = box.NYS = 9;
  box.NC = box.NRX = box.NRY = 2;
  check(p);
  // the 9 x 9 box with rims of 2: a peak of 5 x 5, the rest background
  EXPECT_NE(log.str().find(" For this BOX there are   25 Points in the PEAK"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("   56 Points in the BACKGROUND"), std::string::npos);
}

// A program at a terminal, its log and terminal captured, with or without
// the display.
void at_a_terminal(rav::core::Program& p, std::ostringstream& log, std::ostringstream& term, bool display) {
  p.units.log = &log;
  p.units.term = &term;
  p.units.ONLINE = true;
  p.run.DISPACTIVE = display;
}

TEST(ImageLoop, AnUnreadableImageEndsTheRunBackInTheDisplayOrStops) {
  struct Case {
    int number;
    bool display;
    const char* log;     // the reason, in the log either way
    const char* window;  // the display's word
  } cases[] = {
      {rav::images::IMAGE_MISSING, true, " Image file not found, abandoning processing",
       "Image does not exist (see terminal window).   Hit return to continue"},
      {rav::images::IMAGE_READ_ERROR, true, " Error in reading image, abandoning processing",
       "Error reading image (see terminal window).   Hit return to continue"},
      {rav::images::IMAGE_MISSING, false, " Image file not found, abandoning processing", ""},
  };
  for (const auto& c : cases) {
    rav::core::Program p;
    std::ostringstream log, term;
    at_a_terminal(p, log, term, c.display);
    auto& d = p.block<rav::core::Dialogs>();
    d.lines = {""};  // Return
    if (c.display) {
      EXPECT_FALSE(rav::control::image_unavailable(p, c.number, "run/sim_004.img"));
      ASSERT_EQ(d.asked.size(), 1u);
      EXPECT_EQ(d.asked[0], c.window);
      EXPECT_TRUE(d.lines.empty());
    } else {
      EXPECT_THROW(rav::control::image_unavailable(p, c.number, "run/sim_004.img"), rav::core::ProgramStop);
      EXPECT_TRUE(d.asked.empty());
    }
    EXPECT_NE(log.str().find(std::string(c.log) + "\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("run/sim_004.img"), std::string::npos);
    EXPECT_NE(term.str().find(c.log), std::string::npos);
  }
}

// RMAXR's verdict on the measurement box: a reduced box is shown in a
// pop-up with the display; an unusable one stops a batch run and with the
// display abandons the run (back to the display).
TEST(ImageLoop, MeasurementBoxReducedOrUnusable) {
  struct Case {
    int status;
    bool display;
    bool usable;
    const char* popup;  // the pop-up's first line, or none
  } cases[] = {
      {0, true, true, nullptr},
      {1, true, true, "Overall dimensions of measurement box reduced to:"},
      {1, false, true, nullptr},
      {2, true, false, nullptr},
  };
  for (const auto& c : cases) {
    rav::core::Program p;
    std::ostringstream log, term;
    at_a_terminal(p, log, term, c.display);
    p.block<rav::geometry::IntegrationSettings>().raster.NXS = 25;
    p.block<rav::geometry::IntegrationSettings>().raster.NYS = 23;
    auto& d = p.block<rav::core::Dialogs>();
    EXPECT_EQ(rav::control::measurement_box_usable(p, c.status), c.usable) << c.status;
    if (c.popup == nullptr) {
      EXPECT_TRUE(d.asked.empty()) << c.status;
    } else {
      ASSERT_EQ(d.asked.size(), 1u);
      EXPECT_EQ(d.asked[0], c.popup);
    }
    EXPECT_EQ(log.str().find("the run is abandoned") != std::string::npos, !c.usable) << log.str();
  }
  rav::core::Program batch;
  std::ostringstream log;
  batch.units.log = &log;
  EXPECT_THROW(rav::control::measurement_box_usable(batch, 2), rav::core::ProgramStop);
  EXPECT_NE(log.str().find("The measurement boxes cannot be set up (RASTER)"), std::string::npos);
}

}  // namespace
