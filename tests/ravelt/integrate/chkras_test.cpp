// CHKRAS: a batch run never reads keyword input; online, scripted answers
// change the box.
#include "ravelt/integrate/chkras.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/limits.hpp"
#include "ravelt/integrate/prprof.hpp"
#include "ravelt/integrate/setmask.hpp"

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

// Share of a Gaussian spot (sigma s pixels, centred) in pixel (p, q).
double pixel_share(int p, int q, double s) {
  auto f = [&](int i) { return 0.5 * (std::erf((i + 0.5) / (s * std::sqrt(2.0))) - std::erf((i - 0.5) / (s * std::sqrt(2.0)))); };
  return f(p) * f(q);
}

// The central profile of a box nx by ny: a spot of `counts` on a flat background.
std::vector<int> spot_profile(int nx, int ny, double sigma, double counts, int bg) {
  std::vector<int> v(static_cast<size_t>(nx * ny));
  for (int k = 0; k < nx * ny; ++k)
    v[static_cast<size_t>(k)] = bg + static_cast<int>(std::lround(counts * pixel_share(k / ny - nx / 2, k % ny - ny / 2, sigma)));
  return v;
}

struct ChkrasRun {
  rav::core::Program prog;
  std::ostringstream log, term;
  std::istringstream in;
  explicit ChkrasRun(const std::string& input, bool online) : in(input) {
    prog.units.log = &log;
    prog.units.term = &term;
    prog.units.in = &in;
    prog.units.ONLINE = online;
    auto& bs = prog.block<IntegrationSettings>().raster;
    bs.NXS = bs.NYS = 13;
    bs.NC = 3;
    bs.NRX = bs.NRY = 2;
    prog.block<rav::images::ImageState>().set.ADCOFFSET = 0;
    auto& cs = prog.block<ChkrasState>();
    cs.IBOX.assign(13 * 13, 0);
    for (int k = 0; k < 169; ++k) {
      const int p = k / 13 - 6, q = k % 13 - 6;
      cs.IBOX[static_cast<size_t>(k)] = 400 + static_cast<int>(std::lround(9000.0 * std::exp(-(p * p + q * q) / 2.0)));
    }
  }
  std::string rest() {
    std::string r((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return r;
  }
};

}  // namespace

TEST(Chkras, BatchNeverReadsTheKeywordInput) {
  ChkrasRun r("RUN\nEND\n", false);
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 0);
  EXPECT_EQ(maxr, 169);
  EXPECT_EQ(r.rest(), "RUN\nEND\n");
  // the weighting profile: background zeroed, the peak above the plane (the
  // optimised peak leaves a little of the spot's tail in the background)
  const auto& cs = r.prog.block<ChkrasState>();
  EXPECT_EQ(cs.IBOX[0], 0);
  EXPECT_NEAR(cs.IBOX[84], 9000, 10);
  EXPECT_NE(r.log.str().find("Average spot profile for central region."), std::string::npos);
}

// A display that keeps what it is asked to show.
struct RecordingDisplay : rav::core::DisplayHooks {
  std::vector<std::vector<int>>* opened;
  std::vector<std::pair<std::string, int>>* shown;
  RecordingDisplay(std::vector<std::vector<int>>* o, std::vector<std::pair<std::string, int>>* t) : opened(o), shown(t) {}
  void VQZCIO(int w, int a, int b, int c, int d) override { opened->push_back({w, a, b, c, d}); }
  void VQZTXT(std::string_view text, int code) override { shown->emplace_back(std::string(text), code); }
};

TEST(Chkras, TheCentralProfileGoesToTheDisplaysThirdWindowWhenItIsActive) {
  std::vector<std::vector<int>> opened;
  std::vector<std::pair<std::string, int>> shown;
  ChkrasRun r("RUN\nEND\n", false);
  r.prog.set_display(std::make_unique<RecordingDisplay>(&opened, &shown));
  r.prog.block<rav::images::ImageState>().IMAGENAME = "/data/run 1/lys_001.img";
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_TRUE(shown.empty());  // no display active: the log only
  r.prog.run.DISPACTIVE = true;
  request = 1;
  CHKRAS(r.prog, request, maxr, true, 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::vector<int>{20, 50, 16, 100, 100}));  // 13 x 13 box: 50 columns, 16 rows
  ASSERT_EQ(shown.size(), 14u);
  EXPECT_EQ(shown[0].first, "Central profile: lys_001.img");
  for (const auto& [text, code] : shown) EXPECT_EQ(code, 22);
  // the window gets the log's lines, top row (largest Y) first
  const std::string log = r.log.str();
  EXPECT_NE(log.find(std::string(20, ' ') + shown[1].first + "\n"), std::string::npos);
  EXPECT_EQ(shown[1].first.size(), 26u);
  EXPECT_EQ(image_base_name("DISK:[DATA]X_001.IMG"), "X_001.IMG");
  EXPECT_EQ(image_base_name("plain"), "plain");
}

TEST(Chkras, NooptimiseStillOptimisesTheCentralBoxAndAtallDoesNot) {
  for (const bool atall : {false, true}) {
    ChkrasRun r("", false);
    auto& pf = r.prog.block<IntegrationSettings>().profile;
    pf.OPTIMISE = false;    // PROFILE NOOPTIMISE
    pf.OPTCENTRAL = !atall;  // ... ATALL
    int request = 1, maxr = 169;
    CHKRAS(r.prog, request, maxr, true, 1);
    EXPECT_EQ(r.log.str().find(" Final optimised raster parameters:") != std::string::npos, !atall) << atall;
    EXPECT_EQ(r.log.str().find(" No backgnd points") != std::string::npos, atall) << atall;
  }
}

TEST(Chkras, BatchBoxTooLargeStopsWithTheRasterAdvice) {
  ChkrasRun r("RUN\n", false);
  auto& bs = r.prog.block<IntegrationSettings>().raster;
  bs.NXS = bs.NYS = 41;
  int request = 1, maxr = 0;
  EXPECT_THROW(CHKRAS(r.prog, request, maxr, true, 1), rav::core::ProgramStop);
  EXPECT_NE(r.log.str().find(" NXS*NYS Must be less than or equal to  1500"), std::string::npos);
  EXPECT_NE(r.log.str().find("The measurement box cannot be changed in a batch run: give a smaller box with the RASTER keyword"),
            std::string::npos);
  EXPECT_EQ(r.rest(), "RUN\n");
}

TEST(Chkras, OnlineAnswersChangeTheBox) {
  ChkrasRun r("y\n   15   15    0    3    3    0   99\nn\n", true);
  // the question comes without optimisation (PROFILE NOOPTIMISE ATALL)
  r.prog.block<IntegrationSettings>().profile.OPTIMISE = false;
  r.prog.block<IntegrationSettings>().profile.OPTCENTRAL = false;
  auto& bs = r.prog.block<IntegrationSettings>().raster;
  bs.BOXSHIFTY = 2;
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 1);  // sum the profile again with the new box
  EXPECT_EQ(bs.NXS, 15);
  EXPECT_EQ(bs.NC, 3);    // 0 keeps the value
  EXPECT_EQ(bs.NRX, 3);
  EXPECT_EQ(bs.BOXSHIFTY, 0);  // 99 gives 0
  EXPECT_TRUE(bs.RASTSET);
  auto& cs = r.prog.block<ChkrasState>();
  cs.IBOX.assign(225, 100);
  cs.IBOX[112] = 5000;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 0);
  EXPECT_EQ(maxr, 225);
}

TEST(Chkras, OptimisedPeakHoldsTheSpotWithinTheTolerance) {
  ChkrasRun r("", false);
  auto& set = r.prog.block<IntegrationSettings>();
  auto& bs = set.raster;
  bs.NXS = bs.NYS = 21;
  bs.NC = bs.NRX = bs.NRY = 1;
  r.prog.block<rav::geometry::ScanPar>().PIXEL = 0.1f;
  auto& cs = r.prog.block<ChkrasState>();
  cs.IBOX = spot_profile(21, 21, 1.2, 50000.0, 40);
  int request = 1, maxr = 441;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 0);
  EXPECT_EQ(bs.NXS, 21);  // FIXBOX: the box stays
  EXPECT_GT(bs.NRX, 3);   // the peak shrank to the spot ...
  EXPECT_GT(bs.NRY, 3);
  std::vector<int> m(441);
  build_mask(m.data(), bs.box());
  double inside = 0;
  for (int k = 0; k < 441; ++k)
    if (m[static_cast<size_t>(k)] == 1) inside += pixel_share(k / 21 - 10, k % 21 - 10, 1.2);
  EXPECT_GT(inside, 1.0 - set.profile.TOLMIN - 0.005);  // ... holding all but the tolerance
  EXPECT_NE(r.log.str().find(" Final optimised raster parameters:"), std::string::npos);
  // no SEPARATION given: the peak size becomes the separation (0.01 mm)
  EXPECT_EQ(bs.SEPARATION[0], (21 - 2 * bs.NRX) * 10);
  EXPECT_EQ(bs.SEPARATION[1], (21 - 2 * bs.NRY) * 10);
}

TEST(Chkras, TooLittleBackgroundEnlargesTheBoxThenGrowsItBack) {
  ChkrasRun r("", false);
  auto& set = r.prog.block<IntegrationSettings>();
  set.profile.FIXBOX = false;
  auto& bs = set.raster;
  bs.NXS = bs.NYS = 11;
  bs.NC = bs.NRX = bs.NRY = 1;
  bs.SEPSET = 1;
  auto& cs = r.prog.block<ChkrasState>();
  cs.IBOX = spot_profile(11, 11, 1.6, 80000.0, 30);
  int request = 1, maxr = 121;
  CHKRAS(r.prog, request, maxr, true, 1);
  ASSERT_EQ(request, 1);  // sum the profile again over the larger box
  ASSERT_TRUE(cs.pending);
  const int nx = bs.NXS, ny = bs.NYS;
  EXPECT_GT(nx, 11);
  EXPECT_EQ(nx, ny);
  cs.IBOX = spot_profile(nx, ny, 1.6, 80000.0, 30);
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 0);
  EXPECT_FALSE(cs.pending);
  EXPECT_GE(bs.NXS, 11);
  EXPECT_LE(bs.NXS, nx);
  EXPECT_GE(bs.NYS, 11);
  EXPECT_LE(bs.NYS, ny);
  EXPECT_EQ(bs.NXS % 2, 1);
  // the grown box has more background for its peak than the first one had
  std::vector<int> m(static_cast<size_t>(bs.NXS * bs.NYS));
  build_mask(m.data(), bs.box());
  int npk = 0, nbg = 0;
  for (int v : m) (v == 1 ? npk : nbg) += v != 0;
  EXPECT_GT(static_cast<double>(nbg) / npk, 1.0);
  EXPECT_EQ(bs.SEPARATION[0], 0);  // SEPARATION given: kept
  EXPECT_NE(r.log.str().find(" Final optimised raster parameters:"), std::string::npos);
}

// The questions in the display's text window: each invalid raster is named
// and asked again; a valid one becomes the box and the profile is summed again.
TEST(Chkras, DisplayWindowDialogueChecksTheNewRaster) {
  ChkrasRun r("", true);
  auto& pf = r.prog.block<IntegrationSettings>().profile;
  pf.OPTIMISE = pf.OPTCENTRAL = false;  // PROFILE NOOPTIMISE ATALL: the box is offered
  r.prog.run.DISPACTIVE = true;
  auto& d = r.prog.block<rav::core::Dialogs>();
  d.lines = {"yes", "14 15 3 3 3", "15 15 0 3 3", "15 15 3 3 -2", "15 x 3 3 3", "15 15 3", "1e30 15 3 3 3",
             "15.2 17 4 3 4"};
  auto& bs = r.prog.block<IntegrationSettings>().raster;
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_EQ(request, 1);  // sum the profile again with the new box
  EXPECT_EQ(maxr, 169);
  EXPECT_EQ((std::vector<int>{bs.NXS, bs.NYS, bs.NC, bs.NRX, bs.NRY}), (std::vector<int>{15, 17, 4, 3, 4}));
  EXPECT_TRUE(bs.RASTSET);
  EXPECT_TRUE(d.lines.empty());
  const std::vector<std::string> asked = {"Do you want to change the measurement box parameters (N):",
                                          "Give new parameters:", "Give new parameters:", "Give new parameters:",
                                          "Give new parameters:", "Give new parameters:", "Give new parameters:",
                                          "Give new parameters:"};
  EXPECT_EQ(d.asked, asked);
  const std::string log = r.log.str();
  EXPECT_NE(log.find(" NXS, NYS (first two values) must be ODD and less than 41"), std::string::npos);
  EXPECT_NE(log.find(" NC (third value) must be > 0"), std::string::npos);
  EXPECT_NE(log.find(" All values must be > zero"), std::string::npos);
  EXPECT_TRUE(r.rest().empty());  // nothing read from the keyword input
  // declined, or an empty line after yes: the box stays and MAXR takes it
  for (const auto& answers : {std::deque<std::string>{"n"}, std::deque<std::string>{"Y", ""}}) {
    ChkrasRun q("", true);
    auto& qp = q.prog.block<IntegrationSettings>().profile;
    qp.OPTIMISE = qp.OPTCENTRAL = false;
    q.prog.run.DISPACTIVE = true;
    q.prog.block<rav::core::Dialogs>().lines = answers;
    int rq = 1, mr = 0;
    CHKRAS(q.prog, rq, mr, true, 1);
    EXPECT_EQ(rq, 0);
    EXPECT_EQ(mr, 169);
    EXPECT_EQ(q.prog.block<IntegrationSettings>().raster.NXS, 13);
    EXPECT_FALSE(q.prog.block<IntegrationSettings>().raster.RASTSET);
  }
}

// DEBUG CHKR and BEST on the 13 x 13 profile of 400 + 9000 exp(-r^2/2): its
// scale, and the four cycles of the peak search (mode 0) with their rows.
TEST(Chkras, DebugListsTheScaleAndThePeakSearch) {
  ChkrasRun r("", false);
  r.prog.units.DEBUGSW[DEBUG_CHKR] = 1;
  r.prog.units.DEBUGSW[DEBUG_BEST] = 1;
  r.prog.units.DEBUGSW[DEBUG_PKRI] = 1;
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  const std::string log = r.log.str();
  EXPECT_NE(log.find(" In CHKRAS, MINOD =      400 MAXOD =     9400 SCALE =    0.02833\n"), std::string::npos);
  EXPECT_NE(log.find(" PKRIM, CTOT is "), std::string::npos);
  for (int cycle = 1; cycle <= 4; ++cycle)
    EXPECT_NE(log.find(rav::core::strf(" CYCLE%3d\n For this cycle BGSIG=%8.1f\n", cycle,
                                       cycle <= 2 ? 10000.0 : double(r.prog.block<IntegrationSettings>().background.BGSIG))),
              std::string::npos)
        << cycle;
  EXPECT_NE(log.find(" Optimising NRX Range"), std::string::npos);
  EXPECT_NE(log.find(" NC RX RY NBG NPK REJ      I          BKG       sigma I/sigma IBEST\n"), std::string::npos);
  EXPECT_NE(log.find(rav::core::strf(" After interpolation, final IBEST for TOL=%7.3f is",
                                     double(r.prog.block<IntegrationSettings>().profile.TOLMIN))),
            std::string::npos);
  // the merged lists: no rejected pixels came in, so the merge holds the new ones
  EXPECT_NE(log.find(" Number of rejected pixels in MASKREJ    0 Values:\n"), std::string::npos);
  const auto& bs = r.prog.block<IntegrationSettings>().raster;
  EXPECT_NE(log.find(rav::core::strf(" Final optimised raster parameters:%5d%5d%5d%5d%5d", bs.NXS, bs.NYS, bs.NC, bs.NRX,
                                     bs.NRY)),
            std::string::npos);
}

// The centroid shifts are printed in mm: a box shifted by 2 pixels of 0.1 mm
// over a centred spot is 0.2 mm off in X.
TEST(Chkras, CentroidShiftsAreInMillimetres) {
  ChkrasRun r("", false);
  auto& sp = r.prog.block<rav::geometry::ScanPar>();
  sp.PIXEL = 0.1f;
  sp.FACT = 0.01f / sp.PIXEL;
  r.prog.block<IntegrationSettings>().raster.BOXSHIFTX = 2;
  int request = 1, maxr = 169;
  CHKRAS(r.prog, request, maxr, true, 1);
  EXPECT_NE(r.log.str().find(" C. of G. SHIFTS =   0.20   0.00 mm"), std::string::npos) << r.log.str();
}

// A grown box whose final evaluation fails ends the run with the BGSIG
// message cut after "Increasing BGSIG to ".
TEST(Chkras, FailedEvaluationOfTheGrownBoxStopsTheRun) {
  ChkrasRun r("", false);
  auto& set = r.prog.block<IntegrationSettings>();
  set.profile.FIXBOX = false;
  set.reject.NBGMIN = 5000;  // more background than any box holds
  auto& cs = r.prog.block<ChkrasState>();
  cs.pending = true;  // the box was enlarged by one step on the last call
  cs.NEXPAND = 1;
  auto& bs = set.raster;
  bs.NC = 4;
  bs.NRX = bs.NRY = 3;
  int request = 1, maxr = 169;
  EXPECT_THROW(CHKRAS(r.prog, request, maxr, true, 1), rav::core::ProgramStop);
  const std::string log = r.log.str();
  EXPECT_NE(log.find(" With the current BGSIG factor of"), std::string::npos);
  EXPECT_NE(log.find(" Increasing BGSIG to \n"), std::string::npos);
  EXPECT_EQ(log.find("to allow determination"), std::string::npos);
}
