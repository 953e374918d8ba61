// NEXT's selection by detector bins on a synthetic image: one reflection per
// bin with I/sigma 7 lowers ISDR 8 to 5 and then takes all 60; a tie goes to
// the later reflection; an overload mark (9999) or a non-positive INTSUM or
// SDSUM is never taken; the spots are measured where they were drawn.
// SEEKRS's spacing of about 5 mm between accepted spots.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/control/run_end.hpp"
#include "ravelt/core/warnsum.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/refspots.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

constexpr int kPix = 1024;
constexpr float kPixel = 0.1f;

struct Fixture {
  rav::core::Program p;
  std::ostringstream log;
  std::vector<std::array<float, 2>> drawn;  // pixel centre drawn for each list entry (0: none)
  Fixture() {
    p.units.log = &log;
    auto& sc = p.block<ScanPar>();
    sc.NREC = sc.IYLEN = kPix;
    sc.PIXEL = kPixel;
    sc.FACT = 0.01f / kPixel;
    auto& d = p.block<DetPar>();
    d.XCEN = d.YCEN = 5120.0f;  // the image centre, 10 micrometres
    p.block<rav::geometry::IntegrationSettings>().raster.set_box({13, 13, 3, 2, 2});
    auto& pel = p.block<rav::images::ImageState>().pel;
    pel.NREC = pel.IYLEN = kPix;
    pel.reserve_slots(1);
    std::fill(pel.IJBA.begin(), pel.IJBA.end(), std::int16_t{20});
    drawn.assign(1, {0, 0});
  }
  // Adds a list entry at (x, y) (10 micrometres from the beam); with `spot`
  // a Gaussian spot of 5000 counts is drawn 0.3 px off its predicted pixel.
  int add(float x, float y, int intsum, int sdsum, int ir = 0, bool spot = true) {
    auto& L = p.block<RefList>();
    const int n = ++L.NREF;
    L.X[static_cast<std::size_t>(n)] = x;
    L.Y[static_cast<std::size_t>(n)] = y;
    L.IR[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(ir);
    L.INTSUM[static_cast<std::size_t>(n)] = intsum;
    L.SDSUM[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(sdsum);
    const float xc = (5120.0f + x) * 0.1f + 0.3f, yc = (5120.0f + y) * 0.1f - 0.3f;
    drawn.push_back(spot ? std::array<float, 2>{xc, yc} : std::array<float, 2>{0, 0});
    if (spot) {
      auto& pel = p.block<rav::images::ImageState>().pel;
      for (int r = static_cast<int>(xc) - 6; r <= static_cast<int>(xc) + 6; ++r)
        for (int j = static_cast<int>(yc) - 6; j <= static_cast<int>(yc) + 6; ++j) {
          const double g = 5000.0 / (2 * M_PI) * std::exp(-((r - xc) * (r - xc) + (j - yc) * (j - yc)) / 2.0);
          pel.IJBA[static_cast<std::size_t>((r - 1) * kPix + (j - 1))] += static_cast<std::int16_t>(std::lround(g));
        }
    }
    return n;
  }
};

TEST(Next, BinSelectionLowersTheRatioAndMeasuresTheSpots) {
  Fixture f;
  // the bin extents: reflections that are never candidates (status 1)
  f.add(4500, 4000, 100, 1, 1, false);
  f.add(-4500, -4000, 100, 1, 1, false);
  // one reflection of ratio 7 in each of the 60 bins: columns 0..9 of width
  // XMAX / 5, rows 1..6 of height YMAX / 4 (rows 0 and 7 clamp into 1 and 6)
  int tie_first = 0, tie_later = 0, mark = 0;
  for (int c = 0; c < 10; ++c)
    for (int r = 1; r <= 6; ++r) {
      const float x = -4500.0f + (c + 0.5f) * 900.0f;
      const float y = -4000.0f + (r + 0.5f) * 1000.0f;
      if (c == 2 && r == 3) {
        tie_first = f.add(x - 150, y, 700, 100);
        tie_later = f.add(x + 150, y, 7000, 1000);  // same integer ratio: the later one wins
        mark = f.add(x, y + 250, 9999, 1, 0, false);  // overload mark: never a candidate
        f.add(x - 250, y + 250, 0, 1, 0, false);     // no intensity
        f.add(x + 250, y + 250, 5000, 0, 0, false);  // no sigma
      } else {
        f.add(x, y, 700, 100);
      }
    }
  const SpotContext ctx = spot_context(f.p, false);
  int isdr = 8, stat = 0;
  NEXT(f.p, ctx, false, 0, 0, true, stat, false, false, false, isdr);
  EXPECT_EQ(stat, 0);
  EXPECT_EQ(isdr, 5);
  EXPECT_NE(f.log.str().find("greater than   8 Sigma **** Ratio reduced to   5"), std::string::npos) << f.log.str();
  EXPECT_NE(f.log.str().find("   60 Spots to be measured"), std::string::npos);
  const auto& s = f.p.block<RefinementSpots>();
  ASSERT_EQ(s.NRS, 60);
  bool later = false;
  for (int i = 1; i <= s.NRS; ++i) {
    const int e = s.IREF[static_cast<std::size_t>(i)];
    EXPECT_NE(e, tie_first);
    EXPECT_NE(e, mark);
    later = later || e == tie_later;
    // measured centre (pixels) against the drawn one
    const auto& dr = f.drawn[static_cast<std::size_t>(e)];
    EXPECT_NEAR(s.XG[static_cast<std::size_t>(i)] * ctx.FACT, dr[0], 0.05) << e;
    EXPECT_NEAR(s.YG[static_cast<std::size_t>(i)] * ctx.FACT, dr[1], 0.05) << e;
  }
  EXPECT_TRUE(later);
  // re-measuring the list (LIST) keeps the same 60 spots
  NEXT(f.p, ctx, true, 0, 0, false, stat, false, false, false, isdr);
  EXPECT_EQ(s.NRS, 60);
}

TEST(Next, TooFewCandidatesAbandonsTheImage) {
  Fixture f;
  f.add(4500, 4000, 100, 1, 1, false);
  f.add(-4500, -4000, 100, 1, 1, false);
  for (int c = 0; c < 5; ++c) f.add(-4000.0f + c * 1800.0f, 0.0f, 300, 100);  // ratio 3
  const SpotContext ctx = spot_context(f.p, false);
  int isdr = 8, stat = 0;
  NEXT(f.p, ctx, false, 0, 0, false, stat, false, false, false, isdr);
  EXPECT_EQ(stat, -1);
  EXPECT_EQ(f.p.block<RefinementSpots>().NRS, 0);
  EXPECT_LT(isdr, 2);
  EXPECT_NE(f.log.str().find("Abandon processing of this film"), std::string::npos);
}

// A listed spot whose box reaches past the first record is not measured
// (no pixel outside the image is read): standard output names its first
// record (clamped to 1), the candidate, its X and the box half-width.
TEST(Next, AListedBoxPastTheImageEdgeIsReportedAndSkipped) {
  Fixture f;
  const int edge = f.add(-5090, 0, 0, 0, 0, false);  // record 3, half-width 6
  const int good = f.add(0, 0, 0, 0);
  auto& rs = f.p.block<RefinementSpots>();
  rs.NRS = 2;
  rs.IREF[1] = edge;
  rs.IREF[2] = good;
  std::ostringstream out;
  f.p.units.stdout_ = &out;
  int isdr = 8, stat = 0;
  NEXT(f.p, spot_context(f.p, false), true, 0, 0, false, stat, false, false, false, isdr);
  EXPECT_EQ(stat, 0);
  ASSERT_EQ(rs.NRS, 1);
  EXPECT_EQ(rs.IREF[1], good);
  EXPECT_EQ(out.str(), " In NEXT IBLK,INDF,X,HWX       1     1       3   6\n");
}

// Boxes reaching pixels at or below NULLPIX (0 here: a dead pixel in the
// background of three of the 60 boxes) are rejected; with MARKNULL the
// end-of-run warning on such pixels near the beam is raised and printed,
// without it the flag stays clear.
TEST(Next, NullPixelsInTheBoxesRaiseTheEndOfRunWarningWithMarknull) {
  for (const bool marknull : {true, false}) {
    SCOPED_TRACE(marknull);
    Fixture f;
    f.add(4500, 4000, 100, 1, 1, false);
    f.add(-4500, -4000, 100, 1, 1, false);
    auto& pel = f.p.block<rav::images::ImageState>().pel;
    for (int c = 0; c < 10; ++c)
      for (int r = 1; r <= 6; ++r) {
        const float x = -4500.0f + (c + 0.5f) * 900.0f, y = -4000.0f + (r + 0.5f) * 1000.0f;
        f.add(x, y, 700, 100);
        if (r == 2 && c < 3) {  // a dead pixel 5 px from the spot: inside its 13 x 13 box
          const auto& dr = f.drawn.back();
          const int rec = static_cast<int>(dr[0]) + 5, pix = static_cast<int>(dr[1]);
          pel.IJBA[static_cast<std::size_t>((rec - 1) * kPix + (pix - 1))] = 0;
        }
      }
    const SpotContext ctx = spot_context(f.p, false);
    int isdr = 8, stat = 0;
    NEXT(f.p, ctx, false, 0, 0, false, stat, false, false, marknull, isdr);
    EXPECT_EQ(f.p.block<RefinementSpots>().NRS, 57);
    EXPECT_EQ(f.p.warn.on[rav::core::kWarnNullPixels], marknull);
    // the report at the end of the run names the central region's radius;
    // BIAS (which lifts every pixel above NULLPIX) silences it
    auto report = [&f] {
      std::ostringstream end;
      f.p.units.log = &end;
      rav::control::warn_settings(f.p);
      rav::core::WARNSUM(f.p.units, f.p.warn);
      return end.str();
    };
    f.p.block<rav::geometry::RefinementSettings>().LIMITR = 4500;
    const std::string end = report();
    EXPECT_EQ(end.find("PIXELS IN CENTRE OF DETECTOR WITH VALUES OF LESS THAN (OR EQUAL TO)    0") !=
                  std::string::npos,
              marknull)
        << end;
    EXPECT_EQ(end.find("(within  45mm of the direct beam position)") != std::string::npos, marknull);
    f.p.block<rav::images::ImageState>().set.BIAS = 5;
    EXPECT_EQ(report().find("PIXELS IN CENTRE"), std::string::npos);
  }
}

TEST(Seekrs, KeepsAcceptedSpotsAboutFiveMillimetresApart) {
  Fixture f;
  // MINSEP = 200 / (40 x 0.1) = 50 pixels: B lies 40 pixels from A in both
  // directions and is skipped; C lies 100 pixels further along X, so its Y
  // is tested against 0 and it is taken
  const int a = f.add(-2000, -2000, 0, 0);
  const int b = f.add(-1600, -1600, 0, 0);
  const int c = f.add(-1000, -1550, 0, 0);
  auto& sl = f.p.block<SortList>();
  sl.NMEAS = 3;
  for (int e : {a, b, c}) {
    const auto& dr = f.drawn[static_cast<std::size_t>(e)];
    sl.MEASX[static_cast<std::size_t>(e)] = static_cast<int>(std::lround(dr[0] - 0.3f));
    sl.MEASY[static_cast<std::size_t>(e)] = static_cast<int>(std::lround(dr[1] + 0.3f));
    sl.MEASREC[static_cast<std::size_t>(e)] = e;
  }
  sl.MEASREC[4] = 0;
  const SpotContext ctx = spot_context(f.p, false);
  std::ostringstream term, brief;
  f.p.units.ONLINE = true;
  f.p.units.term = &term;
  f.p.units.BRIEFOUT = true;
  f.p.units.brief = &brief;
  int imin = 3, incr = 0;
  SEEKRS(f.p, ctx, imin, incr, 0, 0, false, false);
  // at the terminal the entries and bins to measure; the lowered threshold
  // is announced on the brief output
  EXPECT_NE(term.str().find("     3 Reflections to be measured in  8 bins"), std::string::npos) << term.str();
  EXPECT_NE(brief.str().find(" Insufficient spots found, reducing threshold"), std::string::npos);
  const auto& s = f.p.block<RefinementSpots>();
  ASSERT_EQ(s.NRS, 2) << f.log.str();
  EXPECT_EQ(s.IREF[1], a);
  EXPECT_EQ(s.IREF[2], c);
  EXPECT_EQ(imin, 2);  // lowered (too few spots) and kept for the next image
}

}  // namespace
