// Collection of the post-refinement observations: the fraction and sigma
// limits at their edges, the background-ratio correction, the cyclic slots
// of the pooled list, the per-image capacity.
#include "ravelt/geometry/postrefl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/images/image_state.hpp"

using namespace rav::geometry;

namespace {

struct Prog {
  rav::core::Program p;
  std::ostringstream log;
  explicit Prog(int adcoffset = 0) {
    p.units.log = &log;
    p.block<rav::images::ImageState>().set.ADCOFFSET = adcoffset;
    p.block<RotPar>().PHIEND = 2.0f;
    postrefl_start_run(p);
  }
  PostrefState& st() { return p.block<PostrefState>(); }
  // one pair: first part i1 (sd1), total (sdt), backgrounds
  void pair(int rec, int i1, int sd1, int itot, int sdt, float bg1 = 0, float bg2 = 0) {
    POSTREFL(p, rec, i1, sd1, bg1, 1, 2, 3);
    POSTREFL(p, rec, itot, sdt, bg2, 1, 2, 3);
  }
};

TEST(Postrefl, FractionAndSigmaLimits) {
  Prog a;
  struct Case {
    int i1, itot;
    bool kept;
  };
  for (const Case c : {Case{500, 10000, true}, Case{9500, 10000, true}, Case{499, 10000, false},
                       Case{9501, 10000, false}}) {
    postrefl_start_image(a.p);
    a.pair(7, c.i1, 1, c.itot, 1);
    EXPECT_EQ(a.st().image.size(), c.kept ? 1u : 0u) << c.i1;
    if (c.kept) {
      EXPECT_FLOAT_EQ(a.st().image[0].o.phi, 2.0f);
    }
  }
  // both parts exactly SDFAC x sigma are accepted; just below is not
  const float k = a.p.block<PostrefSettings>().SDFAC;
  postrefl_start_image(a.p);
  a.pair(8, static_cast<int>(k * 100), 100, static_cast<int>(k * 1000), 1000);
  EXPECT_EQ(a.st().image.size(), 1u);
  a.pair(9, static_cast<int>(k * 100) - 1, 100, static_cast<int>(k * 1000), 1000);
  EXPECT_EQ(a.st().rej_sd, 1);
}

TEST(Postrefl, BackgroundRatioCorrection) {
  // ratios (second/first - 1 as stored) with mean 1.06: corrected when M/S > 20
  for (const float spread : {0.05f, 0.06f}) {
    Prog a;
    postrefl_start_image(a.p);
    for (int i = 0; i < 40; ++i) {
      const float r = 1.06f + (i % 2 == 0 ? spread : -spread) * 1.0f;
      // background ratio = (bg2 - bg1)/bg1 = r
      a.pair(100 + i, 2000, 10, 4000, 10, 100.0f, 100.0f * (1.0f + r));
    }
    a.p.block<GenPar>().NREFPOST = 1000;  // no refinement: only the collection
    postrefl_refine(a.p, 5);
    const float f = a.st().image[0].o.frac;
    if (spread == 0.05f)
      EXPECT_NEAR(f, 2000.0 / (2000.0 / 1.06 + 2000.0), 1e-4) << "M/S 21.2: corrected";
    else
      EXPECT_FLOAT_EQ(f, 0.5f) << "M/S 17.7: unchanged";
  }
}

TEST(Postrefl, ExposureChangeRaisesItsWarningOncePerImage) {
  // background ratios of mean m and spread s on images 5 (twice: a repeat), 6 and 7
  struct Case {
    float mean, spread;
    bool warned;
  };
  for (const Case c : {Case{1.06f, 0.05f, true}, Case{1.06f, 0.06f, false}, Case{0.93f, 0.04f, true},
                       Case{1.04f, 0.01f, false}}) {
    Prog a;
    a.p.block<GenPar>().NREFPOST = 1000;  // no refinement: only the collection
    for (int image : {5, 5, 6, 7}) {
      postrefl_start_image(a.p);
      for (int i = 0; i < 40; ++i) {
        const float r = c.mean + (i % 2 == 0 ? c.spread : -c.spread);
        a.pair(100 + i, 2000, 10, 4000, 10, 100.0f, 100.0f * (1.0f + r));
      }
      postrefl_refine(a.p, image);
    }
    const auto& w = a.p.warn;
    EXPECT_EQ(w.on[13], c.warned) << c.mean << " " << c.spread;
    if (!c.warned) continue;
    EXPECT_EQ(w.ctx.nexposure, 3);
    EXPECT_EQ(w.ctx.exposure_images, (std::vector<int>{5, 6, 7}));
    ASSERT_EQ(w.ctx.exposure_ratios.size(), 3u);
    EXPECT_NEAR(w.ctx.exposure_ratios[0], c.mean, 1e-4);
  }
}

TEST(Postrefl, TheBackgroundRatioLeavesTheDetectorOffsetOut) {
  // backgrounds that carry an offset of 40 a pixel (ADCOFFSET 40): the
  // second image's background is 1.06 times the first's once the offset
  // is taken out, and only then does the exposure change show (with the
  // offset left in, the ratio reads 1.043 and raises no warning)
  Prog a(40);
  a.p.block<GenPar>().NREFPOST = 1000;
  postrefl_start_image(a.p);
  for (int i = 0; i < 40; ++i) {
    const float r = 1.06f + (i % 2 == 0 ? 0.05f : -0.05f);
    a.pair(100 + i, 2000, 10, 4000, 10, 100.0f + 40.0f, 100.0f * (1.0f + r) + 80.0f);
  }
  postrefl_refine(a.p, 3);
  EXPECT_TRUE(a.p.warn.on[13]);
  ASSERT_EQ(a.p.warn.ctx.exposure_ratios.size(), 1u);
  EXPECT_NEAR(a.p.warn.ctx.exposure_ratios[0], 1.06, 1e-4);
}

TEST(Postrefl, ExposureWarningListsTheFirst19Images) {
  Prog a;
  a.p.block<GenPar>().NREFPOST = 1000;
  for (int image = 1; image <= 25; ++image) {
    postrefl_start_image(a.p);
    for (int i = 0; i < 40; ++i)
      a.pair(100 + i, 2000, 10, 4000, 10, 100.0f, 100.0f * (2.1f + (i % 2 ? 0.01f : -0.01f)));
    postrefl_refine(a.p, image);
  }
  EXPECT_EQ(a.p.warn.ctx.nexposure, 25);
  EXPECT_EQ(a.p.warn.ctx.exposure_images.size(), 19u);
  EXPECT_EQ(a.p.warn.ctx.exposure_images.back(), 19);
}

TEST(Postrefl, SlotsFillCyclicallyAndTheImageListHasItsCapacity) {
  Prog a;
  a.p.run.NADD = 3;
  postrefl_start_run(a.p);
  a.p.block<GenPar>().NREFPOST = 1000000;  // collection only
  for (int image = 1; image <= 4; ++image) {
    postrefl_start_image(a.p);
    for (int i = 0; i < 1999; ++i) add_fraction(a.p, image, i % 50, i / 50, 0.5f, float(image));
    postrefl_refine(a.p, image);
  }
  const auto& s = a.st();
  ASSERT_EQ(s.slots.size(), 3u);
  EXPECT_EQ(s.slots[0].size(), 1999u);
  EXPECT_EQ(s.slots[0][0].h, 4) << "the fourth image took the first image's slot";
  EXPECT_EQ(s.slots[1][0].h, 2);
  EXPECT_EQ(a.log.str().find("Only one in every"), std::string::npos);
  // beyond 6000 / NADD = 2000 per slot: every NBIT-th observation
  postrefl_start_image(a.p);
  for (int i = 0; i < 4500; ++i) add_fraction(a.p, 5, i % 50, i / 50, 0.5f, 5.0f);
  postrefl_refine(a.p, 5);
  EXPECT_EQ(s.slots[1].size(), 1500u);
  EXPECT_NE(a.log.str().find("Only one in every  3 will be used"), std::string::npos);
  postrefl_start_image(a.p);
  for (int i = 0; i < MAXPROBS + 1; ++i) add_fraction(a.p, 1, 1, 1, 0.5f, 1.0f);
  EXPECT_EQ(s.image.size(), static_cast<size_t>(MAXPROBS));
  EXPECT_TRUE(s.overflow);
}

TEST(Postrefl, PooledAnglesOfAnImageOrOfItsPartner) {
  // slots filled cyclically: images 4, 2, 3 (image 1's slot taken over by 4)
  PooledAngles a;
  a.assign(3);
  a.image = {4, 2, 3};
  a.miss = {{0.4f, 0.4f, 0.4f}, {0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}};
  a.sd = {{0, 0.04f, 0.04f}, {0, 0.02f, 0.02f}, {0, 0.03f, 0.03f}};
  struct Case {
    int image;
    bool found;
    float miss;
  };
  for (const Case c :
       {Case{3, true, 0.3f}, Case{4, true, 0.4f}, Case{1, true, 0.2f}, Case{5, false, -1.0f}}) {
    std::array<float, 3> m{-1, -1, -1}, sd{};
    EXPECT_EQ(pooled_missets(a, c.image, m, sd), c.found) << c.image;
    EXPECT_EQ(m[1], c.miss) << c.image;
    if (c.found) {
      EXPECT_FLOAT_EQ(sd[1], c.miss / 10) << c.image;
    }
  }
  // an empty pool holds nothing: the angles passed in stay
  PooledAngles none;
  none.assign(3);
  std::array<float, 3> m{7, 7, 7}, sd{};
  EXPECT_FALSE(pooled_missets(none, 2, m, sd));
  EXPECT_EQ(m[0], 7.0f);
}

// An image of the group whose own angles never came out of a refinement
// (the first images of a finely sliced run: too few partials over two
// images) starts a repeat from the nearest refined image's angles, not from
// the angles of its first measurement; with nothing refined, as pooled.
TEST(Postrefl, RepeatAnglesComeFromTheNearestRefinedImage) {
  PooledAngles a;
  a.assign(6);
  a.image = {1, 2, 3, 4, 5, 6};
  for (size_t j = 0; j < 6; ++j) {
    a.miss[j] = {0.0f, 0.01f * static_cast<float>(j + 1), 0.0f};
    a.sd[j] = {0.0f, 0.001f * static_cast<float>(j + 1), 0.0f};
  }
  a.miss[0] = a.miss[1] = {0.0f, 0.0f, 0.0f};  // as first measured
  a.refined = {0, 0, 1, 1, 0, 1};
  struct Case {
    int image;
    float miss;
  };
  for (const Case c : {Case{1, 0.03f}, Case{2, 0.03f}, Case{3, 0.03f}, Case{5, 0.06f}, Case{6, 0.06f}, Case{9, 0.06f}}) {
    std::array<float, 3> m{-1, -1, -1}, sd{};
    EXPECT_TRUE(refined_missets(a, c.image, m, sd)) << c.image;
    EXPECT_FLOAT_EQ(m[1], c.miss) << c.image;
    EXPECT_FLOAT_EQ(sd[1], c.miss / 10) << c.image;
  }
  // nothing refined yet: the image's own (or its partner's) as pooled
  a.refined.assign(6, 0);
  std::array<float, 3> m{-1, -1, -1}, sd{};
  EXPECT_TRUE(refined_missets(a, 1, m, sd));
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_FALSE(refined_missets(a, 9, m, sd));
}

}  // namespace

namespace {

TEST(Postrefl, StartReportGivesTheSourceGeometryInFullWidths) {
  // half-widths of 0.1 and 0.05 degrees are reported as full widths
  constexpr double kRad = 0.017453292519943295;
  for (const bool sync : {false, true}) {
    Prog a;
    auto& o = a.p.block<Orient>();
    o.SYNCHROTRON = sync;
    o.ETA = static_cast<float>(0.1 * kRad);
    o.DIVH = static_cast<float>(0.05 * kRad);
    o.DELCOR = 0.0025f;
    o.PHIY = 0.25f;
    auto& x = a.p.block<Crystal>();
    x.LCON = {-1, 1, -1, 0, -1, 0};  // two lengths and one angle refined
    postrefl_start_image(a.p);
    a.p.block<GenPar>().NREFPOST = 1000;  // too few: the report, no refinement
    postrefl_refine(a.p, 1);
    const std::string s = a.log.str();
    EXPECT_NE(s.find("No. of refined cell angles         1"), std::string::npos) << s;
    EXPECT_NE(s.find(sync ? "Synchrotron source geometry" : "Conventional source geometry"), std::string::npos);
    EXPECT_NE(s.find(sync ? "Mosaic spread (DEG)              0.200000" : "Effective mosaic spread(DEG)     0.200000"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("Horizontal beam diverg (DEG)     0.100000"), std::string::npos);
    EXPECT_EQ(s.find("Correlated spectral dispersion   0.002500") != std::string::npos, sync);
    EXPECT_NE(s.find("Initial orientation angles (DEG):     0.000     0.250     0.000"), std::string::npos) << s;
    EXPECT_NE(s.find("Reciprocal cell dimensions:"), std::string::npos);
  }
}

}  // namespace

// Weak sets (I/sigma 10, the parts' SDs alike, as where the background
// holds the counts) whose true fraction is 0.1, 0.5 or 0.9: taken by the
// set's significance and the model's fraction the measured fractions come
// out near the truth on average; taken by each part's own I/sigma (as the
// parts were once cut) the small part enters only where its noise lifts it
// and the fractions come out pulled far towards 0.5.
TEST(SetFraction, WeakSetsFractionsComeOutNearTheTruth) {
  std::uint32_t seed = 4242u;
  auto uni = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) + 0.5) / 16777216.0;
  };
  auto gauss = [&uni] { return std::sqrt(-2.0 * std::log(uni())) * std::cos(6.283185307179586 * uni()); };
  const double total = 1000.0, sd = total / 10.0 / std::sqrt(2.0);
  for (const double f : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(f);
    double sum_set = 0.0, sum_part = 0.0;
    int n_set = 0, n_part = 0, n_weak = 0;
    for (int i = 0; i < 20000; ++i) {
      const double a = f * total + sd * gauss(), b = (1.0 - f) * total + sd * gauss();
      float frac = 0.0f, sdfrac = 0.0f;
      bool weak = false;
      if (set_fraction(a, sd, b, sd, static_cast<float>(f), 3.0f, 0.05f, 0.95f, frac, sdfrac, weak)) {
        sum_set += frac;
        ++n_set;
        EXPECT_GT(sdfrac, 0.0f);
      }
      n_weak += weak;
      if (a >= 3.0 * sd && b >= 3.0 * sd && a / (a + b) >= 0.05 && a / (a + b) <= 0.95) {
        sum_part += a / (a + b);
        ++n_part;
      }
    }
    ASSERT_GT(n_set, 15000);
    EXPECT_LT(n_weak, 20) << "a set of I/sigma 10 is significant";
    EXPECT_NEAR(sum_set / n_set, f, 0.012);
    if (f != 0.5) {
      EXPECT_GT(std::fabs(sum_part / n_part - f), 0.08) << "the cut on the parts";
    }
  }
}

// The tests one set's fraction passes, at their edges.
TEST(SetFraction, SignificanceAndFractionWindowAtTheirEdges) {
  struct Case {
    const char* what;
    double a, b, sd;
    float fcalc;
    bool kept, weak;
  };
  const Case cases[] = {
      {"set just above 3 SDs", 30.0, 54.86, 20.0, 0.3f, true, false},
      {"set just below 3 SDs", 30.0, 54.8, 20.0, 0.3f, false, true},
      {"no total", 50.0, -50.0, 20.0, 0.3f, false, true},
      {"model's fraction at FRACMIN", 3000.0, 7000.0, 30.0, 0.05f, true, false},
      {"model's fraction below FRACMIN", 3000.0, 7000.0, 30.0, 0.049f, false, false},
      {"model's fraction above FRACMAX", 3000.0, 7000.0, 30.0, 0.951f, false, false},
      {"measured 0.02", 200.0, 9800.0, 30.0, 0.06f, true, false},
      {"measured 0.005", 50.0, 9950.0, 30.0, 0.06f, false, false},
      {"measured 0.995", 9950.0, 50.0, 30.0, 0.94f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float frac = -1.0f, sdfrac = 0.0f;
    bool weak = false;
    EXPECT_EQ(set_fraction(c.a, c.sd, c.b, c.sd, c.fcalc, 3.0f, 0.05f, 0.95f, frac, sdfrac, weak), c.kept);
    EXPECT_EQ(weak, c.weak);
    if (c.kept) {
      EXPECT_NEAR(frac, c.a / (c.a + c.b), 1e-6);
      EXPECT_FLOAT_EQ(sdfrac, fraction_sd(c.a, c.sd, c.b, c.sd));
    }
  }
}
