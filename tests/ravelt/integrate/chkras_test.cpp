// CHKRAS: a batch run never reads keyword input; online, scripted answers
// change the box.
#include "ravelt/integrate/chkras.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ravelt/control/errors.hpp"
#include "ravelt/control/program.hpp"
#include "ravelt/images/image_state.hpp"

using namespace rav::integrate;

namespace {

struct ChkrasRun {
  rav::control::Program prog;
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
  // the weighting profile: background zeroed, the peak above the plane
  const auto& cs = r.prog.block<ChkrasState>();
  EXPECT_EQ(cs.IBOX[0], 0);
  EXPECT_NEAR(cs.IBOX[84], 9000, 2);
  EXPECT_NE(r.log.str().find("Average spot profile for central region."), std::string::npos);
}

TEST(Chkras, BatchBoxTooLargeStopsWithTheRasterAdvice) {
  ChkrasRun r("RUN\n", false);
  auto& bs = r.prog.block<IntegrationSettings>().raster;
  bs.NXS = bs.NYS = 41;
  int request = 1, maxr = 0;
  EXPECT_THROW(CHKRAS(r.prog, request, maxr, true, 1), rav::control::ProgramStop);
  EXPECT_NE(r.log.str().find(" NXS*NYS Must be less than or equal to  1500"), std::string::npos);
  EXPECT_NE(r.log.str().find("The measurement box cannot be changed in a batch run: give a smaller box with the RASTER keyword"),
            std::string::npos);
  EXPECT_EQ(r.rest(), "RUN\n");
}

TEST(Chkras, OnlineAnswersChangeTheBox) {
  ChkrasRun r("y\n   15   15    0    3    3    0   99\nn\n", true);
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
