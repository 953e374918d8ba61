// Profile-area layout (PROFBINS, RMAXR), the area of a spot (GETBOX,
// GETCENT, BOXCOL, BOXROW) and the weighted spot profile (GETPROF).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>
#include <sstream>

#include "kernel_env.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/integrate/getbox.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/profwidth.hpp"
#include "ravelt/integrate/setmask.hpp"

using namespace rav::integrate;
using namespace rav::geometry;
using rav::integrate::testing::Env;

namespace {

// A 2000 x 2000 detector of 0.1 mm pixels (200 mm), beam in the middle,
// 200 mm distance.
DetectorView detector(float dmin) {
  DetectorView d;
  d.NXPIX = d.NYPIX = 2000;
  d.PIXEL = 0.1f;
  d.XCEN = d.YCEN = 10000.0f;
  d.WAVE = 1.0f;
  d.DSTMAX = 1.0f / dmin;
  d.XTOFD = 20000.0f;
  return d;
}

// 9 areas between the lines 0, 60, 120, 180 mm, all valid, boxes 15 x 13.
std::unique_ptr<ProfileLayout> nine_areas() {
  auto lay = std::make_unique<ProfileLayout>();
  lay->NXLINES = lay->NYLINES = 4;
  for (int i = 1; i <= 4; ++i)
    lay->XLINES[static_cast<size_t>(i)] = lay->YLINES[static_cast<size_t>(i)] = 6000.0f * (i - 1);
  lay->NPBOX = 9;
  lay->scale = 0.1f;
  for (int k = 1; k <= 9; ++k) {
    lay->genuine[static_cast<size_t>(k)] = true;
    lay->NX[static_cast<size_t>(k)] = 15;
    lay->NY[static_cast<size_t>(k)] = 13;
  }
  return lay;
}

// The layout of `d` and its boxes from the raster 15 15 4 3 3; RMAXR's status.
int layout_15(Env& e, ProfileLayout& lay, const DetectorView& d) {
  PROFBINS(e.k, lay, d);
  auto& bs = e.set.raster;
  bs.NXS = bs.NYS = 15;
  bs.NC = 4;
  bs.NRX = bs.NRY = 3;
  int status = -1;
  RMAXR(e.k, lay, d, 5000, 20.0f, status);
  return status;
}

bool stops(const std::function<void()>& f) {
  try {
    f();
  } catch (const rav::core::ProgramStop& s) {
    return s.status != 0;
  }
  return false;
}

}  // namespace

TEST(Profbins, ResolutionChoosesTheLayout) {
  for (auto [dmin, nlines] : {std::pair{2.5f, 4}, std::pair{2.49f, 6}}) {
    Env e;
    auto lay = std::make_unique<ProfileLayout>();
    PROFBINS(e.k, *lay, detector(dmin));
    EXPECT_EQ(lay->NXLINES, nlines) << dmin;
    EXPECT_EQ(lay->NPBOX, (nlines - 1) * (nlines - 1));
    EXPECT_FLOAT_EQ(lay->XLINES[1], 0.0f);
    EXPECT_FLOAT_EQ(lay->XLINES[static_cast<size_t>(nlines)], 20000.0f);
    if (nlines == 6) {
      for (int k : {1, 5, 21, 25}) EXPECT_FALSE(lay->genuine[static_cast<size_t>(k)]) << k;
    }
    EXPECT_TRUE(lay->genuine[static_cast<size_t>((lay->NPBOX + 1) / 2)]);
  }
}

TEST(Profbins, OffsetBeamOnACircularDetectorNeedsLines) {
  Env e;
  auto lay = std::make_unique<ProfileLayout>();
  DetectorView d = detector(2.0f);
  d.XCEN = 10000.0f + 1500.0f;
  PROFBINS(e.k, *lay, d);
  EXPECT_FALSE(lay->OFFDET);
  d.XCEN = 10000.0f + 1501.0f;
  EXPECT_TRUE(stops([&] { PROFBINS(e.k, *lay, d); }));
  EXPECT_NE(e.log.str().find("must be set up explicitly using PROFILE XLINES,YLINES"),
            std::string::npos);
  // with the lines given: one box, genuine, lines left where they are
  e.set.profile.PROFLAYOUT = e.set.profile.PROFLINES = true;
  e.set.profile.NXLINE = e.set.profile.NYLINE = 2;
  e.set.profile.XLINE = {1000, 19000};
  e.set.profile.YLINE = {2000, 18000};
  PROFBINS(e.k, *lay, d);
  EXPECT_EQ(lay->NPBOX, 1);
  EXPECT_TRUE(lay->genuine[1]);
  EXPECT_FLOAT_EQ(lay->XLINES[1], 1000.0f);
  EXPECT_FLOAT_EQ(lay->YLINES[2], 18000.0f);
}

TEST(Rmaxr, BoxesGrowOutwardsAndStayWithinTheLimits) {
  Env e;
  auto lay = std::make_unique<ProfileLayout>();
  DetectorView d = detector(2.0f);
  auto& bs = e.set.raster;
  int status = layout_15(e, *lay, d);
  EXPECT_EQ(status, 0);
  const int centre = (lay->NPBOX + 1) / 2;
  EXPECT_LE(lay->NX[static_cast<size_t>(centre)], 15);
  for (int k = 1; k <= lay->NPBOX; ++k) {
    if (!lay->genuine[static_cast<size_t>(k)]) continue;
    EXPECT_GE(lay->NX[static_cast<size_t>(k)], lay->NX[static_cast<size_t>(centre)]);
    EXPECT_EQ(lay->NX[static_cast<size_t>(k)] % 2, 1);
  }
  EXPECT_LE(lay->maxNXNY, MAXBOX);
  // a raster too large for the limits is reduced, then fails once the rims are 1
  bs.NXS = bs.NYS = 37;
  bs.NRX = bs.NRY = 6;
  RMAXR(e.k, *lay, d, 5000, 20.0f, status);
  EXPECT_EQ(status, 1);
  EXPECT_LT(bs.NRX, 6);
  EXPECT_EQ(bs.NXS, 37 - 2 * (6 - bs.NRX));
  EXPECT_LE(lay->maxNXNY, MAXBOX);
  EXPECT_NE(e.log.str().find(rav::core::strf(
                " Overall dimensions of measurement box reduced to%4d%4d", bs.NXS, bs.NYS)),
            std::string::npos);
  bs.NXS = bs.NYS = 41;
  bs.NRX = bs.NRY = 1;
  RMAXR(e.k, *lay, d, 5000, 20.0f, status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(e.log.str().find("which is bigger than maximum allowed ( 1500)"), std::string::npos);
}

TEST(Getbox, AreaOfASpotAndTheLastLine) {
  Env e;
  auto lay = nine_areas();
  int nx = 0, ny = 0, k = 0;
  GETBOX(e.k, *lay, 1000, 100, nx, ny, k);  // (100 mm, 10 mm)
  EXPECT_EQ(k, 4);
  EXPECT_EQ(nx, 15);
  EXPECT_EQ(ny, 13);
  EXPECT_EQ(BOXCOL(*lay, 6), 2);
  EXPECT_EQ(BOXROW(*lay, 6), 3);
  GETBOX(e.k, *lay, 1800, 1800, nx, ny, k);  // exactly on the last lines
  EXPECT_EQ(k, 9);
  // not valid: the neighbour in the next row is taken (first row)
  lay->genuine[4] = false;
  GETBOX(e.k, *lay, 1000, 100, nx, ny, k);
  EXPECT_EQ(k, 5);
  // a unit beyond the last line is fatal
  EXPECT_TRUE(stops([&] { GETBOX(e.k, *lay, 1801, 900, nx, ny, k); }));
  const std::string log = e.log.str();
  EXPECT_NE(log.find(" *** FATAL ERROR ***"), std::string::npos);
  EXPECT_NE(log.find(" The spot with coordinates  180.1   90.0 mm wrt an origin at lower left"),
            std::string::npos);
  EXPECT_NE(log.find(" In X direction     0.0    60.0   120.0   180.0"), std::string::npos);
  // GETCENT: beyond the last line gives flag 0; a quarter from a line is not central
  int c = 0, flag = 1;
  GETCENT(e.k, *lay, 1801, 900, c, flag);
  EXPECT_EQ(flag, 0);
  GETCENT(e.k, *lay, 900, 900, c, flag);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(flag, 1);
  GETCENT(e.k, *lay, 750, 900, c, flag);  // 15 mm = a quarter of 60 mm from the line at 60
  EXPECT_EQ(flag, 0);
}

TEST(Getprof, CentresAlignAndSmallWeightsAreIgnored) {
  Env e;
  auto lay = nine_areas();
  auto st = std::make_unique<ProfileStore>();
  lay->NX[1] = lay->NY[1] = 15;
  lay->NX[2] = lay->NY[2] = 13;
  // area 1: value 1000 + 100 p + q over its 15 x 15 box; one rejected pixel at (5, 5)
  for (int p = -7; p <= 7; ++p)
    for (int q = -7; q <= 7; ++q) st->area[1].prof[static_cast<size_t>((p + 7) * 15 + q + 7)] = 1000 + 100 * p + q;
  st->area[1].rej[0] = 1;
  st->area[1].rej[1] = (5 + 7) * 15 + (5 + 7) + 1;
  st->area[3].prof.fill(5000);
  st->area[3].rej[0] = 1;
  st->area[3].rej[1] = 1;
  Raster r{13, 13, 3, 2, 2};
  std::vector<int> mask(169);
  SETMASK(e.u, mask.data(), r);
  SpotProfile out;
  std::array<int, 9> nums{1, 3, 0, 0, 0, 0, 0, 0, 0};
  std::array<float, 9> wts{0.5f, 0.0005f, 0, 0, 0, 0, 0, 0, 0};
  GETPROF(e.k, *lay, *st, 0, 2, nums, wts, mask.data(), out, false);
  for (int p = -6; p <= 6; ++p)
    for (int q = -6; q <= 6; ++q)
      EXPECT_EQ(out.prof[static_cast<size_t>((p + 6) * 13 + q + 6)], nint(0.5f * (1000 + 100 * p + q)));
  // the rejected pixel of area 1 carries over at the same offset; area 3's does not
  ASSERT_EQ(out.rej.count(), 1);
  EXPECT_EQ(out.rej[1], (5 + 6) * 13 + (5 + 6) + 1);
  EXPECT_FLOAT_EQ(out.pqsums[5], 169.0f - 81.0f + 0.0f - 1.0f);  // background less the rejected pixel
  // the listings: none without their switches; with the print flag the counts
  // of the sources' lists, the spot's list and its sums
  PixList rej;
  GETREJ(e.k, *lay, *st, 2, 1, nums, mask.data(), rej);
  EXPECT_TRUE(e.log.str().empty()) << e.log.str();
  GETPROF(e.k, *lay, *st, 0, 2, nums, wts, mask.data(), out, true);
  e.u.DEBUGSW[DEBUG_GETR] = 1;
  GETREJ(e.k, *lay, *st, 2, 1, nums, mask.data(), rej);
  const std::string log = e.log.str();
  for (const char* line : {" In GETPROF, NSBOX   2 Profile numbers:   1   3   0   0   0   0   0   0   0",
                           " Number of rejected pixels for 4 profiles    1    1    0    0",
                           " Number for weighted profile    1", " Averaged ods",
                           " Number of non-rejected background pixels    87", " Array profsums", " Array WPROFSUMS",
                           " Profile numbers:   1   3   0   0   0   0   0   0   0"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // the profile 20 to a line: pixels (-6, -6 .. 6) of 0.5 (1000 + 100 p + q), then (-5, -6 ..)
  EXPECT_NE(log.find("   197   198   198   199   199   200   200   201   201   202   202   203   203   247   248   248   249   249   250   250\n"), std::string::npos) << log;
}

// The cache of the weight-independent part: a call that may reuse the area's
// entry gives what an uncached call gives, and other sources or another mask
// are not served from it.
TEST(Getprof, CachedCallsEqualUncachedOnesAndOtherSourcesOrMasksMiss) {
  Env e;
  auto lay = nine_areas();
  auto st = std::make_unique<ProfileStore>();
  for (int k = 1; k <= 3; ++k) {
    lay->NX[static_cast<size_t>(k)] = lay->NY[static_cast<size_t>(k)] = 15;
    for (int j = 0; j < 225; ++j) st->area[static_cast<size_t>(k)].prof[static_cast<size_t>(j)] = 100 * k + (j * 37) % 900;
  }
  st->area[1].rej[0] = 1;
  st->area[1].rej[1] = 3;   // a background pixel of the first line
  st->area[3].rej[0] = 1;
  st->area[3].rej[1] = 17;  // one of the second line
  Raster r{15, 15, 4, 3, 3};
  std::vector<int> mask(225), other(225);
  SETMASK(e.u, mask.data(), r);
  other = mask;
  other[1] = 0;
  auto cache = std::make_unique<GetprofCache>();
  auto same = [](const SpotProfile& a, const SpotProfile& b) {
    return std::equal(a.prof.begin(), a.prof.begin() + 225, b.prof.begin()) && a.psums == b.psums &&
           a.scalesums == b.scalesums && a.pqsums == b.pqsums && a.pqinv == b.pqinv && a.rej.count() == b.rej.count() &&
           std::equal(a.rej.v.begin(), a.rej.v.begin() + a.rej.count() + 1, b.rej.v.begin());
  };
  struct Call {
    std::array<int, 9> nums;
    float w0;
    const std::vector<int>* m;
    bool hit;
  };
  const Call calls[] = {
      {{1, 2, 0, 0, 0, 0, 0, 0, 0}, 0.25f, &mask, false},  // first use of area 2's entry
      {{1, 2, 0, 0, 0, 0, 0, 0, 0}, 0.75f, &mask, true},   // other weights, same sources
      {{3, 2, 0, 0, 0, 0, 0, 0, 0}, 0.75f, &mask, false},  // another source: its rejected pixel
      {{3, 2, 0, 0, 0, 0, 0, 0, 0}, 0.75f, &other, false}, // another mask
      {{3, 2, 0, 0, 0, 0, 0, 0, 0}, 0.6f, &other, true},
  };
  for (const Call& c : calls) {
    std::array<float, 9> wts{c.w0, 1.0f - c.w0, 0, 0, 0, 0, 0, 0, 0};
    auto cached = std::make_unique<SpotProfile>(), plain = std::make_unique<SpotProfile>();
    GETPROF(e.k, *lay, *st, 0, 2, c.nums, wts, c.m->data(), *cached, false, cache.get());
    EXPECT_EQ(cache->hit, c.hit) << c.nums[0] << " " << c.w0;
    GETPROF(e.k, *lay, *st, 0, 2, c.nums, wts, c.m->data(), *plain, false);
    EXPECT_TRUE(same(*cached, *plain)) << c.nums[0] << " " << c.w0;
  }
  // without the squares only psums[3] and scalesums[3] differ (left 0)
  std::array<float, 9> wts{0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0};
  auto full = std::make_unique<SpotProfile>(), nosq = std::make_unique<SpotProfile>();
  GETPROF(e.k, *lay, *st, 0, 2, calls[0].nums, wts, mask.data(), *full, false);
  GETPROF(e.k, *lay, *st, 0, 2, calls[0].nums, wts, mask.data(), *nosq, false, nullptr, false);
  EXPECT_GT(full->psums[3], 0.0f);
  EXPECT_EQ(nosq->psums[3], 0.0f);
  EXPECT_EQ(nosq->scalesums[3], 0.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nosq->psums[static_cast<size_t>(i)], full->psums[static_cast<size_t>(i)]);
    EXPECT_EQ(nosq->scalesums[static_cast<size_t>(i)], full->scalesums[static_cast<size_t>(i)]);
  }
}

// A spot's profile taken from its source's ladder of stretched copies: at
// the source's own R^2 and direction the profile as it is (less its faint
// tails), in another
// direction the profile turned with it, elsewhere the blend of two copies
// whose second moments are the width model's at the spot's R^2 (here 1.3
// and 0.6 times the source's R), and without the model the plain mix.
TEST(Getprof, SourcesStretchedToTheSpotsWidth) {
  Env e;
  auto lay = nine_areas();
  auto st = std::make_unique<ProfileStore>();
  lay->NX[1] = lay->NY[1] = 25;
  auto w = std::make_unique<ProfileWidths>();
  w->ok = true;
  w->at = 1.2f, w->ct = 6e-6f, w->ar = 1.6f, w->cr = 7e-7f;
  w->xb = w->yb = 0.0f;
  const float r2 = 800.0f * 800.0f;
  w->r2[1] = r2;
  w->rx[1] = 1.0f;  // the area lies along X from the beam
  w->step[1] = 0.12f * (w->at + w->ct * r2) / w->ct;
  const double vr = w->ar + w->cr * r2, vt = w->at + w->ct * r2;
  for (int p = -12; p <= 12; ++p)
    for (int q = -12; q <= 12; ++q)
      st->area[1].prof[static_cast<size_t>((p + 12) * 25 + q + 12)] =
          static_cast<int>(std::lround(20000.0 * std::exp(-0.5 * (p * p / vr + q * q / vt))));
  const ProfileMoments m0 = profile_moments(st->area[1].prof.data(), 25, 25, std::vector<int>(625, 1).data(), 1, 0);
  w->cp[1] = m0.cp, w->cq[1] = m0.cq;
  Raster r{25, 25, 6, 5, 5};
  std::vector<int> mask(625), all(625, 1);
  SETMASK(e.u, mask.data(), r);
  const std::array<int, 9> nums{1, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::array<float, 9> wts{1, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> scratch(45 * 45);
  auto plain = std::make_unique<SpotProfile>(), out = std::make_unique<SpotProfile>();
  GETPROF(e.k, *lay, *st, 0, 1, nums, wts, mask.data(), *plain, false);
  for (float R : {800.0f, 1040.0f, 480.0f}) {
    const WidthAt at{w.get(), R, 0.0f, scratch.data()};
    GETPROF(e.k, *lay, *st, 0, 1, nums, wts, mask.data(), *out, false, nullptr, true, &at);
    if (R == 800.0f) {  // as it is, but for its faint tails (below 1/500 of its peak) beyond the spot
      for (int k = 0; k < 625; ++k)
        EXPECT_LE(std::abs(out->prof[static_cast<size_t>(k)] - plain->prof[static_cast<size_t>(k)]), 40) << k;
      EXPECT_EQ(out->psums[2], plain->psums[2]);
      continue;
    }
    // moments of the profile less those of the plain one at the source: the model's change
    const ProfileMoments m = profile_moments(out->prof.data(), 25, 25, all.data(), 1, 0);
    ASSERT_TRUE(m.ok);
    EXPECT_NEAR(m.vt - m0.vt, w->ct * (R * R - r2), 0.03f * m0.vt) << R;
    EXPECT_NEAR(m.vr - m0.vr, w->cr * (R * R - r2), 0.03f * m0.vr) << R;
    EXPECT_NEAR(out->psums[2] / plain->psums[2], 1.0f, R > 800.0f ? 0.1f : 0.02f) << R;  // about the same volume
  }
  {  // a spot at the source's R, a quarter turn about the beam: the arc turned with it
    const WidthAt at{w.get(), 0.0f, 800.0f, scratch.data()};
    GETPROF(e.k, *lay, *st, 0, 1, nums, wts, mask.data(), *out, false, nullptr, true, &at);
    const ProfileMoments m = profile_moments(out->prof.data(), 25, 25, all.data(), 0, 1);
    EXPECT_NEAR(m.vt, m0.vt, 0.01f * m0.vt);
    EXPECT_NEAR(m.vr, m0.vr, 0.01f * m0.vr);
  }
  w->ok = false;  // no model: the plain mix
  const WidthAt at{w.get(), 1040.0f, 0.0f, scratch.data()};
  GETPROF(e.k, *lay, *st, 0, 1, nums, wts, mask.data(), *out, false, nullptr, true, &at);
  EXPECT_TRUE(std::equal(out->prof.begin(), out->prof.begin() + 625, plain->prof.begin()));
}

TEST(Profbins, DebugListingsGiveTheLinesAndEveryBox) {
  // 2.5 A: the 3 x 3 layout with d = 8520 x 7/18 (R = tan(2 asin 0.2) x 200 mm)
  Env e;
  e.u.DEBUGSW[DEBUG_PRSE] = e.u.DEBUGSW[DEBUG_RMAX] = 1;
  auto lay = std::make_unique<ProfileLayout>();
  DetectorView d = detector(2.5f);
  layout_15(e, *lay, d);
  const std::string log = e.log.str();
  for (const char* t : {" Centre of image (10mu units) XMID,YMID   10000.0   10000.0",
                        " Direct beam coords (10 mu)  XCEN,YCEN   10000.0   10000.0",
                        " Number of X-lines  4 Coords (10 mu units)      0.0   6686.7  13313.3  20000.0",
                        " Number of Y-lines  4 Coords (10 mu units)      0.0   6686.7  13313.3  20000.0",
                        // box 1's limits are the lines before the outer ones move to the edges
                        " Num  1 Genuine 1 XPMAX,YPMAX   8520.0   8520.0 Box X coords (10mu)   1480   6686",
                        " **** DEBUG OUTPUT FROM RMAXR ****", " Box number     XMAX      YMAX    NX   NY",
                        " Final box sizes", " at centre of image"})
    EXPECT_NE(log.find(t), std::string::npos) << t << "\n" << log;
  EXPECT_EQ(log.find("offset detector"), std::string::npos);  // the beam is central
  // the central box's line: its far edges 3313.3 (10 mu) = 331.3 pixels from the beam
  EXPECT_NE(log.find(rav::core::strf(" %6d     %9.1f %9.1f%6d%5d", 5, 331.3, 331.3, lay->NX[5], lay->NY[5])),
            std::string::npos);
}
