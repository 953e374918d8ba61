// The found-spot list on the display without a screen: spots added at the
// cursor (centre of gravity of a known spot, I/sigma 1000, the limits of the
// list and of the box), the spots drawn above the intensity threshold with
// every rejected spot listed once, and the spot-search instructions shown
// in full through the stored message lines.
#include <gtest/gtest.h>

#include <cmath>

#include "ravelt/core/program.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt/display/spots.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"

namespace {

using rav::core::Program;
using namespace rav::display;

// An image of nrec x len zero pixels of 0.1 mm.
void blank_image(Program& p, int nrec = 200, int len = 200) {
  auto& pel = p.block<rav::images::ImageState>().pel;
  pel.NREC = nrec;
  pel.IYLEN = len;
  pel.reserve_slots(1);
  std::fill(pel.IJBA.begin(), pel.IJBA.end(), 0);
  auto& s = p.block<rav::geometry::ScanPar>();
  s.NREC = nrec;
  s.IYLEN = len;
  s.PIXEL = 0.1f;
  auto& dc = p.block<DispCom>();
  dc.NX = nrec;
  dc.NY = len;
  p.block<rav::geometry::SpotCom>().clear();
}

void set_pixel(Program& p, int X, int Y, int v) {
  auto& pel = p.block<rav::images::ImageState>().pel;
  pel.IJBA[static_cast<size_t>((X - 1) * pel.IYLEN + (Y - 1))] = static_cast<std::int16_t>(v);
}

TEST(SpotAdd, CentreOfGravityOfAKnownSpot) {
  Program p;
  blank_image(p);
  p.block<rav::geometry::DetPar>().YSCALE = 1.0f;
  // a narrow Gaussian round (100.3, 80.6): the window's centroid is its centre
  const double cx = 100.3, cy = 80.6, s2 = 2 * 0.7 * 0.7;
  for (int X = 90; X <= 110; ++X)
    for (int Y = 70; Y <= 90; ++Y)
      set_pixel(p, X, Y, static_cast<int>(std::lround(20000 * std::exp(-((X - cx) * (X - cx) + (Y - cy) * (Y - cy)) / s2))));
  int status = 0;
  DSPADD(p, 102, 79, 5, 5, 10, 10, status);
  const auto& sl = p.block<rav::geometry::SpotCom>();
  ASSERT_EQ(sl.COUNT[1], 1);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(sl.X[1] / 0.1, cx, 0.05);
  EXPECT_NEAR(sl.Y[1] / 0.1, cy, 0.05);
  EXPECT_EQ(sl.I[1], 1000 * sl.SIGI[1]);
}

TEST(SpotAdd, SigmaFromTheTotalLimitsAndRefusals) {
  struct Case {
    int total, sig;
  } sums[] = {{400, 1}, {2600, 3}};
  for (const Case& c : sums) {
    Program p;
    blank_image(p);
    set_pixel(p, 50, 60, c.total);
    int status = 0;
    DSPADD(p, 50, 60, 5, 5, 10, 10, status);
    const auto& sl = p.block<rav::geometry::SpotCom>();
    ASSERT_EQ(sl.COUNT[1], 1) << c.total;
    EXPECT_EQ(sl.SIGI[1], c.sig);
    EXPECT_EQ(sl.I[1], 1000 * c.sig);
  }
  Program p;
  blank_image(p);
  std::ostringstream log;
  p.units.log = &log;
  auto& sl = p.block<rav::geometry::SpotCom>();
  int status = 0;
  // a box of zeros, and a maximum one pixel from the corner: nothing added
  DSPADD(p, 100, 100, 5, 5, 10, 10, status);
  set_pixel(p, 2, 2, 900);
  DSPADD(p, 4, 4, 5, 5, 10, 10, status);
  EXPECT_EQ(sl.COUNT[1], 0);
  EXPECT_EQ(status, 0);
  // a spot size above 20 (box above 41 pixels) is refused, naming the limit
  set_pixel(p, 100, 100, 900);
  DSPADD(p, 100, 100, 21, 21, 42, 42, status);
  EXPECT_EQ(status, ADD_SIZE_TOO_LARGE);
  EXPECT_EQ(sl.COUNT[1], 0);
  EXPECT_NE(log.str().find("MAXADDBOX = 41"), std::string::npos) << log.str();
  // spot number 5000 is stored, the next one refused
  status = 0;
  sl.ISLOT = 2;
  sl.FIRST[1] = 1;
  sl.LAST[1] = 4990;
  sl.COUNT[2] = 9;
  sl.FIRST[2] = 4991;
  sl.LAST[2] = 4999;
  DSPADD(p, 100, 100, 5, 5, 10, 10, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sl.LAST[2], rav::geometry::NSPOTS);
  DSPADD(p, 100, 100, 5, 5, 10, 10, status);
  EXPECT_EQ(status, ADD_LIST_FULL);
  EXPECT_EQ(sl.LAST[2], rav::geometry::NSPOTS);
}

TEST(SpotPlot, ThresholdAndRejectedSpotsListedOnce) {
  Program p;
  blank_image(p);
  auto& sl = p.block<rav::geometry::SpotCom>();
  const float xy[][2] = {{5, 5}, {6, 6}, {7, 7}, {50, 50}};  // mm; the last off the image
  const int I[] = {500, 9000, -800, 9000};
  for (int k = 1; k <= 4; ++k) {
    sl.X[static_cast<size_t>(k)] = xy[k - 1][0];
    sl.Y[static_cast<size_t>(k)] = xy[k - 1][1];
    sl.I[static_cast<size_t>(k)] = I[k - 1];
    sl.SIGI[static_cast<size_t>(k)] = 100;
  }
  sl.NSPT = sl.COUNT[1] = sl.LAST[1] = 4;
  sl.FIRST[1] = 1;
  sl.ISIGMIN = 20;  // the first spot (I/sigma 5) is below it
  DSPSPOT(p, 0);
  const auto& da = p.block<DisplayArrays>();
  ASSERT_EQ(da.nspot(), 2);
  EXPECT_EQ(da.DK, (std::vector<int>{2, 3}));
  EXPECT_EQ(da.DX[0], 60);
  // above every ratio, still every rejected spot
  sl.ISIGMIN = 1000;
  DSPSPOT(p, 0);
  EXPECT_EQ(da.DK, (std::vector<int>{3}));
  // a click on the rejected spot takes it back
  DSPTOG(p, 72, 68);
  EXPECT_EQ(sl.I[3], 800);
}

// A display that keeps what it was asked to show.
class Recorder : public rav::core::DisplayHooks {
 public:
  explicit Recorder(std::vector<std::string>& shown) : shown_(shown) {}
  void VQZTXT(std::string_view text, int /*code*/) override { shown_.emplace_back(text); }

 private:
  std::vector<std::string>& shown_;
};

TEST(SpotSearchInstructions, EveryLineReachesTheWindow) {
  for (bool along_x : {true, false}) {
    Program p;
    std::vector<std::string> shown;
    p.set_display(std::make_unique<Recorder>(shown));
    p.block<rav::geometry::SpotSearchSettings>().YOFFSW = along_x;
    p.block<rav::core::Dialogs>().lines = {""};
    std::string answer;
    bool open = false;
    DSPFSH(p, true, answer, open);
    EXPECT_TRUE(open);
    std::vector<std::string> want;
    for (const auto& l : dspfsh_lines(p))
      if (!l.empty()) want.push_back(l);
    ASSERT_EQ(want.size(), 26u);
    // the lines reach the window through the stored messages, paragraph
    // breaks included; the last paragraph names the strip's offsets
    ASSERT_EQ(shown.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(shown[i], want[i].substr(0, want[i].find_last_not_of(' ') + 1)) << i;
    EXPECT_EQ(shown.back(), along_x ? "enter any value (including zero) for Xoffset"
                                    : "enter any value (including zero) for Yoffset");
  }
}

}  // namespace
