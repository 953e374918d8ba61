// What the display reports and asks without a screen: the circle-fit report
// with its warnings, its default answer and the beam it moves; the slot
// listing for autoindexing; the spot-file save that cannot open its file;
// and the image state that DSPMOD keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "ravelt/core/program.hpp"
#include "ravelt/display/circles.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/spots.hpp"
#include "ravelt/display/startup.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/spotcom.hpp"

namespace {

using rav::core::Program;
using namespace rav::display;

// Substring search over all recorded lines, so a check passes wherever the text stands and
// whatever surrounds it; neither order nor repetition is tested.
bool wrote(Program& p, const std::string& text) {
  for (const auto& l : p.block<rav::core::Dialogs>().written)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(CircleFitReport, WarningsDefaultAnswerAndTheBeamMoved) {
  struct Case {
    const char* name;
    int count;
    // The call below passes these two in the opposite order, yfactor before rms; both are floats,
    // so a swap would still compile.
    float rms, yfactor;
    const char* answer;
    // moved follows from the answer and the default together: an empty or blank answer takes the
    // default, which is No as soon as either warning applies. With Y factor -0.5 and answer " "
    // the default No leaves the beam alone, while "yes" at 3.5 overrides it.
    bool large, silly, default_yes, moved;
  } cases[] = {
      {"good fit, empty answer takes Yes", 6, 0.1f, 1.0f, "", false, false, true, true},
      {"good fit answered n", 6, 0.1f, 1.0f, "n", false, false, true, false},
      {"large residual, empty answer takes No", 5, 6.0f, 1.0f, "", true, false, false, false},
      {"silly Y factor answered yes", 4, 0.2f, 3.5f, "yes", false, true, false, true},
      {"negative Y factor", 4, 0.2f, -0.5f, " ", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Program for each case, since lines left in written by one case would satisfy the next
    // one's checks.
    Program p;
    auto& d = p.block<rav::geometry::DetPar>();
    // 5000 differs from both fitted results, 6150 and 5941.5, so a moved beam cannot be mistaken
    // for an untouched one.
    d.XCEN = 5000.0f;
    d.YCEN = 5000.0f;
    d.YSCALE = 1.02f;
    p.block<rav::core::Dialogs>().lines.push_back(c.answer);
    VQZCFR(p, c.count, c.count, {61.5f, 58.25f}, 40.0f, c.yfactor, c.rms);
    // The count is right-justified in six columns: five blanks before one digit, four before two.
    EXPECT_TRUE(wrote(p, " Best fit circle to" + std::string(c.count < 10 ? "     " : "    ") +
                             std::to_string(c.count) + " points"));
    EXPECT_EQ(wrote(p, "WARNING: large residual"), c.large);
    EXPECT_EQ(wrote(p, "WARNING: silly value for Y distortion"), c.silly);
    EXPECT_TRUE(wrote(p, c.default_yes ? "Update main beam position? (Y)"
                                       : "Update main beam position? (N)"));
    if (c.moved) {  // hundredths of a mm, Y in the scanner's scale
      EXPECT_FLOAT_EQ(d.XCEN, 6150.0f);
      EXPECT_FLOAT_EQ(d.YCEN, 100.0f * 1.02f * 58.25f);
    } else {
      EXPECT_EQ(d.XCEN, 5000.0f);
      EXPECT_EQ(d.YCEN, 5000.0f);
    }
  }
  // three points: no report and no question
  Program p;
  // This answer must still be queued at the end, which shows that no question consumed it.
  p.block<rav::core::Dialogs>().lines.push_back("y");
  VQZCFR(p, 3, 3, {1.0f, 1.0f}, 1.0f, 1.0f, 0.0f);
  EXPECT_TRUE(p.block<rav::core::Dialogs>().written.empty());
  EXPECT_EQ(p.block<rav::core::Dialogs>().lines.size(), 1u);
}

TEST(SlotSelection, CountsPerSlotAndTheProcessedSlots) {
  Program p;
  auto& sl = p.block<rav::geometry::SpotCom>();
  auto& slots = p.block<SlotState>();
  slots.NSLOTS = 3;
  sl.NUMBER[1] = 7;  // one spot
  // FIRST and LAST are both inclusive: equal values mean one spot, and 2 to 41 gives 41 - 2 + 1 =
  // 40.
  sl.FIRST[1] = sl.LAST[1] = 1;
  slots.HASSPOTS[1] = true;
  sl.NUMBER[2] = 8;  // none
  sl.NUMBER[3] = 9;  // spots 2 to 41
  sl.FIRST[3] = 2;
  sl.LAST[3] = 41;
  slots.HASSPOTS[3] = true;
  p.block<rav::core::Dialogs>().lines.push_back("1,3");
  std::string answer;
  EXPECT_EQ(DSPSEL(p, answer), 2);
  // Only the first three characters are compared, so whatever may follow the typed text is not
  // tested.
  EXPECT_EQ(answer.substr(0, 3), "1,3");
  EXPECT_TRUE(wrote(p, " Slot  1  image number   7   number of spots    1"));
  EXPECT_TRUE(wrote(p, " Slot  2  image number   8   number of spots    0"));
  EXPECT_TRUE(wrote(p, " Slot  3  image number   9   number of spots   40"));
  EXPECT_TRUE(wrote(p, " A total of  3 images have been read of which  2 have been processed"));
  EXPECT_TRUE(wrote(p, " The slot numbers of processed images are:"));
  const auto& w = p.block<rav::core::Dialogs>().written;
  // The slot list must come directly after its heading, which wrote() cannot show because it
  // ignores order.
  const auto it = std::find(w.begin(), w.end(), " The slot numbers of processed images are:");
  ASSERT_NE(it, w.end());
  EXPECT_EQ(*(it + 1), " 1,3");
}

TEST(SpotSave, AbortAfterAFailedOpenWritesNothingAndTryAgainTakesANewName) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("dspsav test " + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The parent folder is never created, so opening a file there for writing fails.
  const std::string bad = (dir / "no such folder" / "spots.spt").string();
  const std::string good = (dir / "saved spots.spt").string();
  {
    Program p;
    auto& d = p.block<rav::core::Dialogs>();
    p.block<rav::geometry::SpotCom>().NAME = bad;
    d.names.push_back("");  // keeps the name
    d.buttons.push_back(2);  // Abort
    DSPSAV(p, false);
    EXPECT_EQ(d.asked.front(), "Saving spots, filename (" + bad + "): ");
    // Being the last thing asked, this shows that Abort led to no further question.
    EXPECT_EQ(d.asked.back(), "Cannot open file");
    EXPECT_FALSE(std::filesystem::exists(bad));
  }
  {
    Program p;
    auto& d = p.block<rav::core::Dialogs>();
    auto& sl = p.block<rav::geometry::SpotCom>();
    sl.NAME = bad;
    d.names = {"", good};  // the first name fails, the second is typed after Try again
    d.buttons.push_back(1);
    DSPSAV(p, false);
    EXPECT_EQ(sl.NAME, good);
    EXPECT_TRUE(std::filesystem::exists(good));
  }
  // The checks above are EXPECTs, which carry on after a failure, so the folder is still removed
  // then.
  std::filesystem::remove_all(dir);
}

// IMSTATE holds two things: its size is the mode (DSPMOD with 0 gives 2, with 1 gives 1) and its
// sign tells whether the view exists. DSPMOD must change the size and keep the sign: -1 to -2 and
// back, then 1 to 2.
TEST(ImageState, ModeAndSignOfTheImageView) {
  Program p;
  auto& ds = p.block<DisplayState>();
  ds.IMSTATE = -1;  // no image view yet
  DSPMOD(p, 0);
  EXPECT_EQ(ds.IMSTATE, -2);
  DSPMOD(p, 1);
  EXPECT_EQ(ds.IMSTATE, -1);
  ds.IMSTATE = 1;  // the view exists
  DSPMOD(p, 0);
  EXPECT_EQ(ds.IMSTATE, 2);
}

}  // namespace
