// Keyword input from the display (DSPKEY): the keyword interpreter reads
// the lines typed into the display's text window until END, applies them to
// the run's set-up and returns to the display.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/display/display.hpp"
#include "ravelt/display/startup.hpp"
#include "ravelt/images/image_state.hpp"

TEST(DisplayKeywordInput, LinesApplyUntilEnd) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  p.units.ONLINE = true;
  p.set_display(std::make_unique<rav::display::Display>());
  p.block<rav::core::Dialogs>().lines = {"DISTANCE 120.5", "END", "DISTANCE 1"};
  rav::display::DSPKEY(p, true, true, 1);
  EXPECT_DOUBLE_EQ(p.block<rav::images::ImageState>().keys.DIST, 12050.0);
  // the line after END is left for later
  EXPECT_EQ(p.block<rav::core::Dialogs>().lines.size(), 1u);
  EXPECT_NE(log.str().find("RAVELT => DISTANCE 120.5"), std::string::npos) << log.str();
}
