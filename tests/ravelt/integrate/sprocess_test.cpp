// Strip integration through MEAS's strip mode: intensities against the
// truth, and the negative flags of null, overloaded and bad spots.
#include "ravelt/integrate/sprocess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "kernel_env.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/integrate/limits.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/refmatch.hpp"
#include "test_support.hpp"

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

double frac(int p, int q, double s) {
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(p + 0.5) - F(p - 0.5)) * (F(q + 0.5) - F(q - 0.5));
}

// 100 spots on a grid (intensities 100 .. 10000 over a background of 40; spot
// 55 overloaded, 66 on a steep background) and one at the image edge,
// integrated by MEAS's strip mode; `input` answers the online review.
struct StripRun {
  rav::core::Program prog;
  std::ostringstream log, term;
  std::istringstream in;
  std::vector<double> truth = std::vector<double>(200, 0.0);
  bool automatch = false;  // the matching mode: the results go to the big list
  StripRun(bool online, const std::string& input, bool spotdump = false, bool match = false,
           bool debug = false, bool plot = false)
      : in(input), automatch(match) {
    prog.block<IntegrationSettings>().reject.BADPLOT = plot;
    prog.units.DEBUGSW[DEBUG_SPRO] = debug ? 1 : 0;
    prog.units.log = &log;
    prog.units.term = &term;
    prog.units.in = &in;
    prog.units.ONLINE = online;
    prog.block<IntegrationSettings>().SPOTDUMP = spotdump;
    run();
  }
  std::string rest_of_input() { return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()); }
  void run() {
    auto& set = prog.block<IntegrationSettings>();
    set.ERRFACTOR = 0.0f;  // counting statistics only
    set.raster.NXS = set.raster.NYS = 13;
    set.raster.NC = 3;
    set.raster.NRX = set.raster.NRY = 2;
    set.overload.CUTOFF = 30000;
    auto& img = prog.block<rav::images::ImageState>();
    img.keys.NULLPIX = 0;
    img.set.ADCOFFSET = 0;
    auto& pel = img.pel;
    pel.NREC = pel.IYLEN = 400;
    pel.reserve_slots(1);
    // a cubic cell of 100 A at 1 A, integrated to 1 A: reflection (n, 0, 0)
    // lies at d = 100 / n
    prog.block<RotPar>().WAVELENGTH = 1.0f;
    prog.block<Orient>().DSTMAX = 1.0f;
    prog.block<Crystal>().RCELL = {0.01f, 0.01f, 0.01f, 90.0f, 90.0f, 90.0f};
    auto& lay = prog.block<ProfileLayout>();
    rav::integrate::testing::one_area_layout(lay, 40000, 13);
    lay.scale = 0.01f;
    lay.maxNXNY = 169;
    // 100 spots on a grid, intensities 100 .. 10000 over a background of 40
    std::mt19937 rng(9);
    std::vector<double> img_mean(400 * 400, 40.0);
    auto sort = std::make_unique<rav::geometry::SortList>();
    auto& ref = prog.block<rav::geometry::RefList>();
    int n = 0;
    for (int gx = 0; gx < 10; ++gx)
      for (int gy = 0; gy < 10; ++gy) {
        const int x = 30 + 35 * gx, y = 30 + 35 * gy;
        ++n;
        truth[static_cast<size_t>(n)] = 100.0 * (1 + (n * 37) % 100);
        if (n == 55) truth[55] = 2.0e6;  // overloaded
        for (int p = -6; p <= 6; ++p)
          for (int q = -6; q <= 6; ++q) {
            img_mean[static_cast<size_t>((x + p - 1) * 400 + (y + q - 1))] += truth[static_cast<size_t>(n)] * frac(p, q, 1.1);
            if (n == 66) img_mean[static_cast<size_t>((x + p - 1) * 400 + (y + q - 1))] += 30.0 * (p + 6);  // a steep background
          }
        sort->MEASX[static_cast<size_t>(n)] = x;
        sort->MEASY[static_cast<size_t>(n)] = y;
        sort->MEASREC[static_cast<size_t>(n)] = n;
        ref.H[static_cast<size_t>(n)] = static_cast<std::int16_t>(n);  // indices (n, 0, 0)
      }
    // one spot at the image edge: its box reaches outside (null pixels)
    ++n;
    sort->MEASX[static_cast<size_t>(n)] = 3;
    sort->MEASY[static_cast<size_t>(n)] = 200;
    sort->MEASREC[static_cast<size_t>(n)] = n;
    sort->NMEAS = n;
    // the edge spot goes first (the list is sorted by X)
    std::rotate(&sort->MEASX[1], &sort->MEASX[static_cast<size_t>(n)], &sort->MEASX[static_cast<size_t>(n)] + 1);
    std::rotate(&sort->MEASY[1], &sort->MEASY[static_cast<size_t>(n)], &sort->MEASY[static_cast<size_t>(n)] + 1);
    std::rotate(&sort->MEASREC[1], &sort->MEASREC[static_cast<size_t>(n)], &sort->MEASREC[static_cast<size_t>(n)] + 1);
    for (size_t k = 0; k < img_mean.size(); ++k) {
      int v = std::poisson_distribution<int>(img_mean[k])(rng);
      pel.IJBA[k] = static_cast<std::int16_t>(rav::images::PACKPIX(pel, v));
    }
    MeasState ms;
    MeasArgs a;
    a.LPROFILE = false;
    a.automatch = automatch;
    prog.block<SprocessState>().automatch = automatch;
    if (automatch) prog.block<BigList>().reset(sort->NMEAS);
    a.strip = [&](const std::array<std::int32_t, 6>& rec, const std::int16_t* pix, int npix) {
      SPROCESS(prog, pel, npix, rec, pix, false);
    };
    KernelEnv env(prog.units, set);
    MEAS(env, ms, pel, *sort, ref, lay, a);
  }
};

}  // namespace

TEST(Sprocess, StripIntegrationOfAnImage) {
  StripRun run(false, "");
  auto& ref = run.prog.block<rav::geometry::RefList>();
  auto& log = run.log;
  auto& truth = run.truth;
  EXPECT_EQ(ref.MEASFLG[101], -64);  // null pixels
  EXPECT_EQ(ref.MEASFLG[55], -32);   // overloaded
  EXPECT_EQ(ref.INTSUM[55], 999999);
  EXPECT_EQ(ref.MEASFLG[66], -8);    // background gradient too steep
  EXPECT_EQ(ref.SDSUM[66], -9999);   // rejected in batch, and listed
  EXPECT_NE(log.str().find(" List of badspots"), std::string::npos);
  int good = 0;
  double sumz = 0, sumz2 = 0;
  for (int k = 1; k <= 100; ++k) {
    if (k == 55 || k == 66) continue;
    ASSERT_GT(ref.SDSUM[static_cast<size_t>(k)], 0) << k;
    const double z = (ref.INTSUM[static_cast<size_t>(k)] - truth[static_cast<size_t>(k)]) / ref.SDSUM[static_cast<size_t>(k)];
    sumz += z;
    sumz2 += z * z;
    ++good;
  }
  const double mean = sumz / good, sd = std::sqrt(sumz2 / good - mean * mean);
  EXPECT_LT(std::fabs(mean), 0.35);
  EXPECT_GT(sd, 0.75);
  EXPECT_LT(sd, 1.3);
  EXPECT_NE(log.str().find(" Number of bad spots =     1"), std::string::npos);
  // the resolution analysis: reflection (n, 0, 0) in bin 1 + (n^2/10^4) / (1/8),
  // every integrated one but the overload, with its summation intensity
  std::vector<int> expected(9, 0);
  long isum = 0;
  for (int k = 1; k <= 100; ++k) {
    if (k == 55) continue;
    ++expected[static_cast<size_t>(std::min(8, static_cast<int>((k * k / 1e4 - 1e-6) / ((1 - 1e-6) / 8)) + 1))];
    isum += ref.INTSUM[static_cast<size_t>(k)];
  }
  const std::string text = log.str();
  const auto at = text.find(" Summation integration fully recorded:\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream rows(text.substr(at + 40));
  std::string label;
  std::vector<long> number(10), imean(10);
  rows >> label;
  for (int b = 1; b <= 9; ++b) rows >> number[static_cast<size_t>(b)];
  rows >> label;
  for (int b = 1; b <= 9; ++b) rows >> imean[static_cast<size_t>(b)];
  for (int b = 1; b <= 8; ++b) EXPECT_EQ(number[static_cast<size_t>(b)], expected[static_cast<size_t>(b)]) << b;
  EXPECT_EQ(number[9], 99);
  EXPECT_EQ(imean[9], isum / 99) << "the summation intensities";
  EXPECT_NE(text.find(" Res (Ang)      2.83   2.00   1.63   1.41   1.26   1.15   1.07   1.00 Overall"),
            std::string::npos);
}

TEST(Sprocess, DebugListingLeavesTheIntensities) {
  StripRun plain(false, "");
  StripRun dbg(false, "", false, false, true);
  const std::string log = dbg.log.str();
  EXPECT_NE(log.find(" Initialising variables in SPROCESS"), std::string::npos);
  EXPECT_NE(log.find(" SPROCESS, Setting up new masks for strip   1 NPBOX   1"), std::string::npos);
  EXPECT_NE(log.find(" BADSPOT, KREC,ISPOT,ISDBSI,IBGND:     66"), std::string::npos);
  EXPECT_EQ(plain.log.str().find("SPROCESS"), std::string::npos);
  const auto& a = plain.prog.block<rav::geometry::RefList>();
  const auto& b = dbg.prog.block<rav::geometry::RefList>();
  for (std::size_t k = 1; k <= 101; ++k) {
    EXPECT_EQ(a.INTSUM[k], b.INTSUM[k]) << k;
    EXPECT_EQ(a.SDSUM[k], b.SDSUM[k]) << k;
  }
}

TEST(Sprocess, SpotdumpListsItsReflectionsForTheReviewOnceAndTheOthersAreStillTested) {
  suite_test::TempDir tmp("spotdump");
  const std::string list = (tmp / "dump.lst").string();
  { std::ofstream(list) << "12 0 0\n66 0 0\n"; }
  setenv("SPOTDUMP", list.c_str(), 1);
  // review without plots: 12 (good, listed) kept, 66 (bad and listed: once) rejected
  StripRun r(true, "y\nn\nn\ny\n", true);
  unsetenv("SPOTDUMP");
  const auto& ref = r.prog.block<rav::geometry::RefList>();
  EXPECT_NE(r.log.str().find(" Badspots output will contain specified reflections"), std::string::npos);
  EXPECT_NE(r.log.str().find(" Number of bad spots =     2"), std::string::npos) << r.log.str();
  EXPECT_GT(ref.SDSUM[12], 0);
  EXPECT_EQ(ref.SDSUM[66], -9999);
  EXPECT_EQ(ref.MEASFLG[66], -8);
  EXPECT_EQ(r.rest_of_input(), "");  // two questions for two spots
  // the centroid shifts of the full spots are printed at the end of the image
  EXPECT_NE(r.log.str().find("  Analysis of c. of g. shifts for full spots (mm)"), std::string::npos);
}

// The bad spot's line (indices, pixel position, intensity, sigma, BGRATIO,
// plane) under its heading, and its pixels when they are asked for: in batch
// by REJECT PLOT, online by the review's second question.
TEST(Sprocess, BadSpotListingWithItsPixels) {
  const std::string heading =
      "\n    H   K   L   M    XG    YG    XS    YS   INT S.D.  BGRATIO PLANE A       B       C\n   66   0   0";
  const std::string pixels = " Dump of pixel values, X across page, Y up page";
  StripRun plain(false, "");
  EXPECT_EQ(plain.log.str().find(pixels), std::string::npos);
  EXPECT_NE(plain.log.str().find("\n   66   0   0   0"), std::string::npos);
  StripRun batch(false, "", false, false, false, true);
  const std::string b = batch.log.str();
  const auto at = b.find(heading);
  ASSERT_NE(at, std::string::npos) << b;
  const auto dump = b.find(" Pixel values for this spot\n" + pixels, at);
  EXPECT_NE(dump, std::string::npos);
  EXPECT_EQ(batch.prog.block<RefList>().SDSUM[66], -9999);
  // online: check, plot, keep (66 is the image's only bad spot)
  StripRun online(true, "y\ny\nn\n");
  const std::string o = online.log.str();
  const auto line = o.find(heading);
  ASSERT_NE(line, std::string::npos) << o;
  EXPECT_NE(o.find(pixels, line), std::string::npos);
  EXPECT_NE(o.find(" Reject (Y or N)? \n N"), std::string::npos);
  EXPECT_GT(online.prog.block<RefList>().SDSUM[66], 0);
  EXPECT_EQ(online.rest_of_input(), "");
}

TEST(Sprocess, CentroidShiftGrid) {
  rav::core::Units u;
  std::ostringstream log;
  u.log = &log;
  CgShiftSums s;
  // half-bin 100 (RMAX 200): X = 0 is column 2, X = B column 3, Y = 0 row offset 4
  struct Case {
    float x, y;
    int bin;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 6}, {100, 0, 7}, {-101, 150, 1}, {101, -101, 16}, {-100, -1, 10}})
    CGSHIFT(u, 2.0f, -4.0f, c.x, c.y, s, 1, 200.0f);
  for (const Case& c : std::vector<Case>{{0, 0, 6}, {100, 0, 7}, {-101, 150, 1}, {101, -101, 16}, {-100, -1, 10}})
    EXPECT_EQ(s.n[static_cast<size_t>(c.bin)], 1) << c.x << " " << c.y;
  CGSHIFT(u, 4.0f, 0.0f, 0.0f, 0.0f, s, 1, 200.0f);
  CGSHIFT(u, 0, 0, 0, 0, s, 2, 200.0f);
  EXPECT_DOUBLE_EQ(s.dx[6], 3.0);  // the mean of 2 and 4
  EXPECT_DOUBLE_EQ(s.dy[6], -2.0);
  EXPECT_NE(log.str().find(" (Bin size is   1.00 mm)"), std::string::npos);
  EXPECT_NE(log.str().find("   2  0.030 -0.020"), std::string::npos) << log.str();  // second row, second bin
}

TEST(Sprocess, SpotdumpListReader) {
  using L = std::vector<std::array<int, 3>>;
  EXPECT_EQ(parse_spotdump("1 2 3\n-4 5 6\n"), (L{{1, 2, 3}, {-4, 5, 6}}));
  EXPECT_EQ(parse_spotdump("1 2 3\n4 x 6\n7 8 9\n"), (L{{1, 2, 3}}));  // ends at the first bad line
  EXPECT_EQ(parse_spotdump(""), L{});
  std::string many;
  for (int i = 0; i < 60; ++i) many += std::to_string(i) + " 0 0\n";
  EXPECT_EQ(parse_spotdump(many).size(), 50u);
}

TEST(Sprocess, TheMatchingModeFillsTheBigListByTheBoxesSortedEntries) {
  // the boxes are numbered 1..101 in sorted order (the edge spot first), and
  // each result goes to that entry of the big list; the reflection list is
  // left alone, no bad spot is listed and overloads are not tested
  StripRun run(false, "", false, true);
  const auto& big = run.prog.block<BigList>();
  const auto& ref = run.prog.block<rav::geometry::RefList>();
  ASSERT_EQ(big.NBIG, 101);
  EXPECT_EQ(big.SD[1], -9999);  // the edge spot: null pixels
  EXPECT_EQ(big.X[1], 3);
  EXPECT_EQ(big.Y[1], 200);
  int good = 0;
  for (int n = 2; n <= 101; ++n) {
    const int spot = n - 1;  // grid spot `spot` is sorted entry n
    const auto e = static_cast<size_t>(n);
    EXPECT_EQ(big.X[e], 30 + 35 * ((spot - 1) / 10)) << n;
    if (spot == 66) {
      EXPECT_EQ(big.SD[e], -9999);  // the steep background: bad, no trial sigma
      continue;
    }
    if (spot == 55) {
      EXPECT_GT(big.SD[e], 0);  // overloaded, and still measured
      continue;
    }
    ASSERT_GT(big.SD[e], 0) << n;
    EXPECT_LT(std::fabs(big.I[e] - run.truth[static_cast<size_t>(spot)]), 5.0 * big.SD[e]) << n;
    ++good;
  }
  EXPECT_EQ(good, 98);
  for (int n = 1; n <= 101; ++n) {
    EXPECT_EQ(ref.INTSUM[static_cast<size_t>(n)], 0) << n;
    EXPECT_EQ(ref.MEASFLG[static_cast<size_t>(n)], 0) << n;
  }
  EXPECT_EQ(run.log.str().find(" List of badspots"), std::string::npos);
}
