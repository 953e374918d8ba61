// Known-answer tests of the background evaluation and of the summation and
// profile-fitting kernels on synthetic boxes with Poisson noise.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_env.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/integrate/bestmask.hpp"
#include "ravelt/integrate/eval.hpp"
#include "ravelt/integrate/integ.hpp"
#include "ravelt/integrate/limits.hpp"
#include "ravelt/integrate/profwidth.hpp"
#include "ravelt/integrate/setmask.hpp"
#include "ravelt/integrate/tracksum.hpp"

using namespace rav::integrate;
using namespace rav::geometry;
using rav::integrate::testing::Env;

namespace {

// A box with its mask and sums.
struct Box {
  Raster r;
  std::vector<int> mask, pix;
  BoxSums ms;
  PlaneSums plane;
  Box(Env& e, Raster rr) : r(rr), mask(static_cast<size_t>(rr.npix())), pix(mask.size()) {
    SETMASK(e.u, mask.data(), r);
    BOXNORM(mask.data(), r, ms, plane);
  }
  int index(int p, int q) const { return (p + r.NX / 2) * r.NY + (q + r.NY / 2); }
  PixList none;
  // Profile-fit input for this box with profile `prof`, no rejected pixels.
  Integ2In fit_input(const int* prof) {
    none.clear();
    Integ2In in;
    in.box = pix.data();
    in.prof = prof;
    in.raster = r;
    in.mask = mask.data();
    in.profrej = &none;
    for (int i = 0; i < 6; ++i) {
      in.msums[static_cast<size_t>(i)] = ms.v[static_cast<size_t>(i)];
      in.pqsums[static_cast<size_t>(i)] = plane.pq[static_cast<size_t>(i)];
    }
    in.pqinv = plane.inv;
    return in;
  }
};

// Fraction of a unit Gaussian spot (sigma s, centred) falling on pixel (p, q).
double pixel_fraction(int p, int q, double s) {
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(p + 0.5) - F(p - 0.5)) * (F(q + 0.5) - F(q - 0.5));
}

Sums6 to6(const std::array<float, 6>& a) { return Sums6{a[0], a[1], a[2], a[3], a[4], a[5]}; }

// A centred Gaussian spot (sigma `sig` px) on box `b`: each pixel's share
// of a unit spot, the standard profile (peak 10000) and its sums over the
// peak pixels and over the whole box, and the spot's share in the peak.
struct GaussSpot {
  std::vector<double> frac;
  std::vector<int> prof;
  Sums4 ps{}, ss{};
  double peak_share = 0;
  GaussSpot(const Box& b, double sig) {
    const int n = b.r.npix(), hx = b.r.NX / 2, hy = b.r.NY / 2, ny = 2 * hy + 1;
    frac.resize(static_cast<size_t>(n));
    prof.resize(static_cast<size_t>(n));
    double fmax = 0;
    for (int k = 0; k < n; ++k) {
      frac[static_cast<size_t>(k)] = pixel_fraction(k / ny - hx, k % ny - hy, sig);
      fmax = std::max(fmax, frac[static_cast<size_t>(k)]);
    }
    for (int k = 0; k < n; ++k) {
      const auto uk = static_cast<size_t>(k);
      const int P = nint(10000.0 * frac[uk] / fmax);
      prof[uk] = P;
      const int p = k / ny - hx, q = k % ny - hy;
      const float t[4] = {static_cast<float>(P * p), static_cast<float>(P * q), static_cast<float>(P),
                          static_cast<float>(P) * P};
      for (int i = 0; i < 4; ++i) {
        ss[static_cast<size_t>(i)] += t[i];
        if (b.mask[uk] > 0) ps[static_cast<size_t>(i)] += t[i];
      }
      if (b.mask[uk] > 0) peak_share += frac[uk];
    }
  }
};

// The fit input of a box holding a Gaussian spot's profile: its sums, the
// fit of a part or of a fully recorded spot, a model error of 0.05.
Integ2In spot_fit_input(Box& b, const GaussSpot& spot, bool full) {
  Integ2In in = b.fit_input(spot.prof.data());
  in.psums = spot.ps;
  in.scalesums = spot.ss;
  in.fullfit = full;
  in.moderr2 = 0.0025f;
  return in;
}

}  // namespace

TEST(Eval, RejectsOnlyTheZingersAndRecoversThePlane) {
  Env e;
  Box b(e, Raster{13, 13, 3, 3, 3});
  std::mt19937 rng(12345);
  const double A = 0.5, B = -0.3, C = 100.0;
  for (int p = -6; p <= 6; ++p)
    for (int q = -6; q <= 6; ++q) {
      std::poisson_distribution<int> pois(A * p + B * q + C);
      b.pix[static_cast<size_t>(b.index(p, q))] = pois(rng);
    }
  const int zingers[5][2] = {{-6, -6}, {6, 2}, {-5, 5}, {0, 6}, {4, -6}};
  std::vector<int> expect;
  for (auto& z : zingers) {
    b.pix[static_cast<size_t>(b.index(z[0], z[1]))] += 1200;
    expect.push_back(b.index(z[0], z[1]) + 1);
  }
  std::sort(expect.begin(), expect.end());
  // the caller's first plane and sums, as INTEG forms them
  Aspot a;
  double sp = 0, sq = 0, sv = 0;
  for (int k = 0; k < b.r.npix(); ++k)
    if (b.mask[static_cast<size_t>(k)] < 0) {
      const int p = k / 13 - 6, q = k % 13 - 6;
      sp += b.pix[static_cast<size_t>(k)] * p;
      sq += b.pix[static_cast<size_t>(k)] * q;
      sv += b.pix[static_cast<size_t>(k)];
    }
  a[6] = static_cast<float>(sp);
  a[7] = static_cast<float>(sq);
  a[8] = static_cast<float>(sv);
  a[9] = a[6] / b.ms.v[1];
  a[10] = a[7] / b.ms.v[3];
  a[11] = a[8] / b.ms.v[5];
  Sums6 pq = to6(b.plane.pq);
  float bgsig = 3.0f;
  int nrmax = nint(pq[5]) - 10;
  PixList rej;
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 1, rej, false, false, a);
  ASSERT_NE(nrmax, -999);
  ASSERT_EQ(rej.count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rej[i + 1], expect[static_cast<size_t>(i)]);
  EXPECT_FLOAT_EQ(a[15], 5.0f);
  // plane within 3 sigma: the variance of the fitted constants is C times
  // the diagonal of the inverse normal matrix of the remaining pixels
  Mat9 inv{};
  PQINV(pq, inv);
  EXPECT_NEAR(a[9], A, 3 * std::sqrt(C * inv[0]));
  EXPECT_NEAR(a[10], B, 3 * std::sqrt(C * inv[4]));
  EXPECT_NEAR(a[11], C, 3 * std::sqrt(C * inv[8]));
  EXPECT_NEAR(a[3], std::sqrt(C), 0.3 * std::sqrt(C));  // RMSBG near the Poisson spread
  // nothing listed so far; DEBUG EVAL 1 lists the first printed box alone,
  // with the rejected pixels and (DUMP SPOT) the box
  EXPECT_TRUE(e.log.str().empty()) << e.log.str();
  e.u.DEBUGSW[DEBUG_EVAL] = 1;
  e.u.DEBUGLEVEL[DEBUG_EVAL] = 1;
  e.set.dump.DUMPPIXELS = true;
  std::string want = " MASKREJ values";
  for (int k : expect) want += rav::core::strf("%5d", k);
  Aspot listed;  // the result of the listed (first) call
  for (int call = 0; call < 2; ++call) {
    Aspot a2;
    for (int i = 6; i <= 11; ++i) a2[i] = i <= 8 ? a[i] : 0;
    a2[9] = a[6] / b.ms.v[1];
    a2[10] = a[7] / b.ms.v[3];
    a2[11] = a[8] / b.ms.v[5];
    Sums6 pq2 = to6(b.plane.pq);
    int nrmax2 = nint(pq2[5]) - 10;
    PixList rej2;
    EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq2, bgsig, nrmax2, 1, rej2, true, false, a2);
    if (call == 0) listed = a2;
  }
  const std::string log = e.log.str();
  EXPECT_NE(log.find(want + "\n"), std::string::npos) << log;
  // the plane after the rejection's test is the truncated one; the block
  // after the solution shows the plane EVAL returns, and its rejections
  const std::string solved = rav::core::strf("NEW A,B,C%10.3f%10.3f%10.2f", listed[9], listed[10], listed[11]);
  const auto after_test = log.find(" After BGTEST"), after_solve = log.find(" After BGSOLVE");
  ASSERT_NE(after_test, std::string::npos) << log;
  ASSERT_NE(after_solve, std::string::npos) << log;
  EXPECT_LT(after_test, after_solve);
  EXPECT_EQ(log.find(solved), log.find(solved, after_solve)) << log;
  EXPECT_NE(log.find(want + "\n", after_solve), std::string::npos) << log;
  EXPECT_EQ(log.find(" In EVAL, IRAS   13   13    3    3    3"), log.rfind(" In EVAL, IRAS")) << log;
  // the box dump holds the zingers' values
  EXPECT_NE(log.find(std::to_string(b.pix[static_cast<size_t>(b.index(-6, -6))])), std::string::npos) << log;
}

TEST(Eval, KeepsTheCallersPlaneWhenNothingIsRejected) {
  Env e;
  Box b(e, Raster{9, 9, 2, 2, 2});
  for (int& v : b.pix) v = 40;  // flat, noise-free
  Aspot a;
  a[8] = 40.0f * b.ms.v[5];
  a[9] = 0.0f;
  a[10] = 0.0f;
  a[11] = 40.0f;
  Sums6 pq = to6(b.plane.pq);
  float bgsig = 3.0f;
  int nrmax = 100;
  PixList rej;
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 1, rej, false, false, a);
  EXPECT_EQ(rej.count(), 0);
  // the caller's plane, its constant raised only by the little that the
  // window (centred on the truncated plane, above the box's level) would
  // leave in the counting noise of a background of 40
  EXPECT_FLOAT_EQ(a[11] - a[17], 40.0f);
  EXPECT_GT(a[17], 0.0f);
  EXPECT_LT(a[17], 0.05f);
  EXPECT_FLOAT_EQ(a[3], 0.0f);
  EXPECT_FLOAT_EQ(a[15], 0.0f);
  // a negative BGSIG takes the rms form once and comes back positive
  bgsig = -3.0f;
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 1, rej, false, false, a);
  EXPECT_FLOAT_EQ(bgsig, 3.0f);
}

// A plane steeper than 10 per pixel is listed under DEBUG EVAL with the
// coordinates of the spot the box was cut around.
TEST(Eval, SteepPlaneListingNamesTheSpotsPixel) {
  Env e;
  Box b(e, Raster{9, 9, 2, 2, 2});
  for (int p = -4; p <= 4; ++p)
    for (int q = -4; q <= 4; ++q) b.pix[static_cast<size_t>(b.index(p, q))] = 200 + 12 * p;  // noise-free
  Aspot a;
  a[6] = 12.0f * b.ms.v[1];
  a[8] = 200.0f * b.ms.v[5];
  a[9] = 12.0f;
  a[11] = 200.0f;
  Sums6 pq = to6(b.plane.pq);
  float bgsig = 3.0f;
  int nrmax = 100;
  PixList rej;
  e.u.DEBUGSW[DEBUG_EVAL] = 1;
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 1, rej, true, false, a, SpotXY{123, 1456});
  EXPECT_EQ(rej.count(), 0);
  EXPECT_FLOAT_EQ(a[9], 12.0f);
  const std::string log = e.log.str();
  const auto warn = log.find(" GRADIENT GREATER THAN 10\n PIXEL COORDS   123  1456\n");
  EXPECT_NE(warn, std::string::npos) << log;
  // a gradient divisor of 2 (pixels twice the coordinate unit) halves it: no warning
  e.log.str("");
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 2, rej, true, false, a, SpotXY{123, 1456});
  EXPECT_EQ(e.log.str().find("GRADIENT"), std::string::npos) << e.log.str();
}

TEST(Eval, TooManyRejectionsFailTheBox) {
  Env e;
  Box b(e, Raster{9, 9, 2, 2, 2});
  for (size_t k = 0; k < b.pix.size(); ++k) b.pix[k] = (k % 2) ? 10 : 400;
  Aspot a;
  a[11] = 10.0f;
  Sums6 pq = to6(b.plane.pq);
  float bgsig = 3.0f;
  int nrmax = 2;
  PixList rej;
  EVAL(e.k, b.pix.data(), b.mask.data(), b.r, pq, bgsig, nrmax, 1, rej, false, false, a);
  EXPECT_EQ(nrmax, -999);
}

// MOREBG on a box of 40 background pixels with listed (rejected) pixels.
struct MorebgCase {
  int nlisted;
  float reclevel_after;
  bool message;
  int background_after;
};

class Morebg : public ::testing::TestWithParam<MorebgCase> {};

TEST_P(Morebg, RecoversInRisingOrderOrLowersRECLEVEL) {
  const MorebgCase c = GetParam();
  Env e;
  // 7 x 11 box: 7 x 1 peak column... build the mask by hand: 70 background
  // pixels are candidates; 40 form the background, nlisted are listed
  Raster r{7, 11, 1, 3, 0};
  std::vector<int> mask(77, 1), pix(77, 0);
  int nbg = 0;
  PixList rej;
  rej.clear();
  for (int k = 0; k < 77; ++k) {
    if (k % 11 == 5) continue;  // the q = 0 row stays peak
    if (nbg < 40) {
      mask[static_cast<size_t>(k)] = -1;
      pix[static_cast<size_t>(k)] = 5;
      ++nbg;
    } else if (rej.count() < c.nlisted) {
      mask[static_cast<size_t>(k)] = -1;
      rej[rej.count() + 1] = k + 1;
      rej[0] += 1;
      pix[static_cast<size_t>(k)] = 100 + 10 * rej.count();  // rising values
    } else {
      mask[static_cast<size_t>(k)] = 0;
    }
  }
  for (int k = 0; k < 77; ++k)
    if (k % 11 == 5) pix[static_cast<size_t>(k)] = 1000;
  Sums6 pq{};
  pq[5] = 40.0f;
  Mat9 inv{};
  MOREBG(e.k, pix.data(), r, mask.data(), rej, pq, inv, 1);
  EXPECT_FLOAT_EQ(e.set.background.RECLEVEL, c.reclevel_after);
  EXPECT_EQ(e.log.str().find("RECLEVEL has been reduced to  4.0") != std::string::npos, c.message);
  EXPECT_EQ(e.warn.on[WARN_RECLEVEL], c.message);
  // pixels with mask 0 count as background again in the rebuilt sums
  const int zeros = 77 - 7 - 40 - c.nlisted;
  EXPECT_EQ(nint(pq[5]) - zeros, c.background_after);
  // the returned pixels are the lowest listed ones
  for (int i = 1; i <= rej.count(); ++i) EXPECT_GT(pix[static_cast<size_t>(rej[i] - 1)], 100);
  if (rej.count() > 0) {
    EXPECT_EQ(c.nlisted - rej.count(), c.background_after - 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Morebg,
                         ::testing::Values(MorebgCase{30, 5.0f, false, 50},
                                           MorebgCase{5, 4.0f, true, 40}));

TEST(Morebg, EndlessCasesEnd) {
  Env e;
  Raster r{5, 5, 1, 1, 1};
  std::vector<int> mask(25, -1), pix(25, 7);
  // no background at all and nothing listed: unchanged, RECLEVEL kept
  PixList rej;
  rej.clear();
  Sums6 pq{};
  Mat9 inv{};
  MOREBG(e.k, pix.data(), r, mask.data(), rej, pq, inv, 1);
  EXPECT_FLOAT_EQ(e.set.background.RECLEVEL, 5.0f);
  EXPECT_EQ(rej.count(), 0);
  // no positive peak value: every listed pixel comes back
  for (int k = 0; k < 25; ++k) mask[static_cast<size_t>(k)] = k == 12 ? 1 : -1;
  pix[12] = 0;
  for (int i = 1; i <= 20; ++i) rej[i] = i;
  rej[0] = 20;
  pq[5] = 4.0f;
  MOREBG(e.k, pix.data(), r, mask.data(), rej, pq, inv, 1);
  EXPECT_EQ(rej.count(), 0);
  EXPECT_FLOAT_EQ(pq[5], 24.0f);
}

// Summation and profile fitting of Gaussian spots (sigma 1.3 px) on a flat
// background of 50 with Poisson noise: the standardised errors must have
// mean near 0 and unit spread at every intensity level, and the profile
// fit must beat summation for weak spots.
TEST(Integrate, StandardisedErrorsOfSummationAndProfileFitting) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{15, 15, 4, 3, 3});
  const int n = b.r.npix();
  const double bg = 50.0;
  const GaussSpot spot(b, 1.3);
  const std::vector<double>& frac = spot.frac;
  Integ2In in = b.fit_input(spot.prof.data());
  in.psums = spot.ps;
  in.scalesums = spot.ss;
  const double npk = b.ms.npeak(), nbg = b.ms.nbg();
  std::mt19937 rng(2024);
  for (double itrue : {0.0, 50.0, 500.0, 5000.0}) {
    std::vector<double> zs, zp;
    double ssum = 0, sprf = 0;
    for (int rep = 0; rep < 2000; ++rep) {
      for (int k = 0; k < n; ++k) {
        std::poisson_distribution<int> pois(bg + itrue * frac[static_cast<size_t>(k)]);
        b.pix[static_cast<size_t>(k)] = pois(rng);
      }
      // summation (INTEG) with the variance of the integration stage
      Aspot a;
      PixList rej;
      Sums6 pq;
      float bgsig = 3.0f;
      INTEG(e.k, b.pix.data(), b.r, b.mask.data(), in.msums, 1, true, bgsig, rej, pq, 1, a);
      ASSERT_NE(a[1], -9999.0f);
      const double nb = nbg - a[15];
      const double vs = std::fabs(a[1]) + a[2] + a[2] * npk / nb;
      zs.push_back((a[1] - itrue) / std::sqrt(vs));
      ssum += std::sqrt(vs);
      // profile fitting (INTEG2)
      Integ2Out out;
      Aspot f;
      INTEG2(e.k, in, out, f);
      ASSERT_NE(f[1], -9999.0f);
      ASSERT_GT(f[16], 0.0f);
      zp.push_back((f[13] - itrue) / std::sqrt(f[16]));
      sprf += std::sqrt(f[16]);
    }
    auto stats = [](const std::vector<double>& z, double& m, double& sd) {
      m = 0;
      for (double v : z) m += v;
      m /= static_cast<double>(z.size());
      sd = 0;
      for (double v : z) sd += (v - m) * (v - m);
      sd = std::sqrt(sd / static_cast<double>(z.size() - 1));
    };
    double m, sd;
    stats(zs, m, sd);
    EXPECT_LT(std::fabs(m), 0.2) << "summation, I=" << itrue;
    EXPECT_GE(sd, 0.85) << "summation, I=" << itrue;
    EXPECT_LE(sd, 1.2) << "summation, I=" << itrue;
    stats(zp, m, sd);
    EXPECT_LT(std::fabs(m), 0.2) << "profile fit, I=" << itrue;
    EXPECT_GE(sd, 0.85) << "profile fit, I=" << itrue;
    EXPECT_LE(sd, 1.2) << "profile fit, I=" << itrue;
    if (itrue == 50.0) {
      EXPECT_LT(sprf, ssum) << "mean profile sigma below summation sigma";
    }
  }
}

// A weak spot on a known flat Poisson background, over many boxes: the
// mean of summation and of the fit must be the truth (the spot's photons in
// the peak region, the region both measure) within their standard errors.
// A bias of a tenth of a sigma is invisible in one box but adds up over the
// parts of a finely sliced reflection and over a resolution shell of
// reflections near I/sigma 1. Background 30 photons a pixel, ADU = gain x
// photons + 40 (the ADC offset), spots of 0 to 100 photons (sigma 1.3 px),
// gain 1 and 2, fully recorded (the fit takes its own plane) and a part
// (the fit on EVAL's plane, at the part's own scale). The rejection window
// about the background plane kept the skewed counting noise's low side more
// than its high side and the plane lay low by about 0.065 photons a pixel:
// the summation came out 5 photons (10 standard errors here) high and the
// fit 1.5, whatever the spot's intensity. (The fit's weights take the
// spot's share from its own summation, so they move with its counting
// noise: the fit leans high by a count or so per 100 in the stronger spots,
// and more for a part whose weights take the whole reflection's scale; see
// docs/ravelt.md.)
TEST(Integrate, WeakSpotsMeanTheTruthOnAFlatPoissonBackground) {
  struct Case {
    float gain;
    double photons;
    bool full;
  };
  const Case cases[] = {{1, 0, true}, {1, 20, true},  {1, 100, true}, {1, 20, false},
                        {2, 0, true}, {2, 20, false}, {2, 100, false}};
  unsigned seed = 11;
  for (const Case& c : cases) {
    Env e;
    e.k.GAIN = c.gain;
    e.k.ADCOFFSET = 40;
    Box b(e, Raster{15, 15, 4, 3, 3});
    const GaussSpot spot(b, 1.3);
    const Integ2In in = spot_fit_input(b, spot, c.full);
    const double truth = c.gain * c.photons * spot.peak_share;
    std::mt19937 rng(seed++);
    double s1 = 0, s2 = 0, f1 = 0, f2 = 0;
    int m = 0;
    for (int rep = 0; rep < 12000; ++rep) {
      for (size_t k = 0; k < b.pix.size(); ++k) {
        std::poisson_distribution<int> pois(30.0 + c.photons * spot.frac[k]);
        b.pix[k] = nint(c.gain * static_cast<float>(pois(rng))) + 40;
      }
      Integ2Out out;
      Aspot a;
      INTEG2(e.k, in, out, a);
      ASSERT_NE(a[1], -9999.0f);
      const double ds = a[1] - truth, df = a[13] - truth;
      s1 += ds;
      s2 += ds * ds;
      f1 += df;
      f2 += df * df;
      ++m;
    }
    const double sum = s1 / m, fit = f1 / m;
    const double sum_se = std::sqrt((s2 / m - sum * sum) / m), fit_se = std::sqrt((f2 / m - fit * fit) / m);
    const std::string what = "gain " + std::to_string(c.gain) + ", " + std::to_string(c.photons) + " photons, " +
                             (c.full ? "full" : "part");
    EXPECT_LT(std::fabs(sum), 3.0 * sum_se) << what << ": summation off by " << sum << " +- " << sum_se;
    // unbiased to its error for the weak spots (I/sigma 1.5 and below); the
    // weights' share of a stronger one
    const double allowed = 3.0 * fit_se + (c.photons > 20 ? 0.012 * truth : 0.0);
    EXPECT_LT(std::fabs(fit), allowed) << what << ": fit off by " << fit << " +- " << fit_se;
  }
}

// The rejection window's cut of a low background's skewed counts, which
// the plane's raise makes up, on the backgrounds of photon-counting and
// finely sliced images: with 4 counts a pixel (too few for the skewness
// expansion, which gave no raise there) empty boxes summed 7.7 counts high;
// with a read-out noise of 1 count on 12 (the expansion's spread and
// skewness the counts' alone) 1.9 high, 3.8 standard errors.
TEST(Integrate, EmptyBoxesSumToZeroOnLowBackgrounds) {
  struct Case {
    double bg;
    float readvar;
  };
  for (const Case& c : {Case{4.0, 0.0f}, Case{12.0, 1.0f}}) {
    Env e;
    e.k.GAIN = 1.0f;
    e.k.ADCOFFSET = 40;
    e.k.READVAR = c.readvar;
    Box b(e, Raster{25, 25, 6, 5, 5});
    const GaussSpot spot(b, 2.0);
    const Integ2In in = spot_fit_input(b, spot, false);
    std::mt19937 rng(23);
    std::normal_distribution<double> noise(0.0, std::sqrt(static_cast<double>(c.readvar)));
    double s1 = 0, s2 = 0;
    const int m = 20000;
    for (int rep = 0; rep < m; ++rep) {
      for (auto& v : b.pix)
        v = std::poisson_distribution<int>(c.bg)(rng) + 40 + static_cast<int>(std::lround(noise(rng)));
      Integ2Out out;
      Aspot a;
      INTEG2(e.k, in, out, a);
      ASSERT_NE(a[1], -9999.0f);
      s1 += a[1];
      s2 += a[1] * a[1];
    }
    const double mean = s1 / m, se = std::sqrt((s2 / m - mean * mean) / m);
    EXPECT_LT(std::fabs(mean), 3.0 * se) << "background " << c.bg << ", read-out variance " << c.readvar
                                          << ": summation off by " << mean << " +- " << se;
  }
}

// The poor-fit test of the peak pixels: a strong narrow spot (sigma 0.5 px,
// 10^5 counts, on a background of 50) centred on its pixel holds more in its
// central pixel than the standard profile, which averages such spots from
// everywhere within their pixels, by far more than its counting noise. With
// the profile's own error (the detector error factor) in the expected error
// no pixel is rejected for that, and the fit agrees with the truth; without
// it (the case with no model error) the central pixels went and the
// intensity with them. A zinger on a peak pixel is still rejected.
TEST(Integ2, PoorFitTestTakesTheProfilesOwnErrorAndStillRejectsAZinger) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{9, 9, 2, 2, 2});
  const int n = b.r.npix();
  const double sig = 0.5, bg = 50.0, itrue = 1.0e5;
  // the standard profile: the mean of spots at 5 x 5 places within the pixel
  std::vector<double> mean(static_cast<size_t>(n), 0.0);
  auto F = [&](double x) { return 0.5 * std::erf(x / (sig * std::sqrt(2.0))); };
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const double dx = (i - 2) * 0.2, dy = (j - 2) * 0.2;
      for (int k = 0; k < n; ++k) {
        const double p = k / 9 - 4 - dx, q = k % 9 - 4 - dy;
        mean[static_cast<size_t>(k)] += (F(p + 0.5) - F(p - 0.5)) * (F(q + 0.5) - F(q - 0.5)) / 25.0;
      }
    }
  std::vector<int> prof(static_cast<size_t>(n));
  Sums4 ps{}, ss{};
  for (int k = 0; k < n; ++k) {
    const int P = nint(10000.0 * mean[static_cast<size_t>(k)] / mean[static_cast<size_t>(b.index(0, 0))]);
    prof[static_cast<size_t>(k)] = P;
    const int p = k / 9 - 4, q = k % 9 - 4;
    const float t[4] = {static_cast<float>(P * p), static_cast<float>(P * q), static_cast<float>(P),
                        static_cast<float>(P) * P};
    for (int i = 0; i < 4; ++i) {
      ss[static_cast<size_t>(i)] += t[i];
      if (b.mask[static_cast<size_t>(k)] > 0) ps[static_cast<size_t>(i)] += t[i];
    }
  }
  struct Case {
    const char* what;
    float moderr2;
    int zinger;  // counts added to the peak pixel at (2, 0)
    bool rejected;
  };
  for (const Case& c : {Case{"shape, profile error 0.07", 0.0049f, 0, false},
                        Case{"shape, no profile error", 0.0f, 0, true},
                        Case{"zinger, profile error 0.07", 0.0049f, 3000, true}}) {
    for (int k = 0; k < n; ++k) b.pix[static_cast<size_t>(k)] = nint(bg + itrue * pixel_fraction(k / 9 - 4, k % 9 - 4, sig));
    const int z = b.index(2, 0);
    b.pix[static_cast<size_t>(z)] += c.zinger;
    Integ2In in = b.fit_input(prof.data());
    in.psums = ps;
    in.scalesums = ss;
    in.moderr2 = c.moderr2;
    Integ2Out out;
    Aspot a;
    INTEG2(e.k, in, out, a);
    bool zinger_out = false;
    for (int i = 1; i <= out.poorfit.count(); ++i) zinger_out |= out.poorfit[i] == z + 1;
    EXPECT_EQ(out.poorfit.count() > 0, c.rejected) << c.what;
    if (c.zinger > 0) {
      EXPECT_TRUE(zinger_out) << c.what;
    }
    if (c.moderr2 > 0) {
      EXPECT_NEAR(a[13] / itrue, 1.0, 0.01) << c.what << ": summation " << a[1] / itrue << ", fitted " << a[13] / itrue;
    }
  }
}

TEST(Integ2, UnweightedFitsOnceAndZeroIntensityHasNoCentroid) {
  Env e;
  Box b(e, Raster{9, 9, 2, 2, 2});
  for (int& v : b.pix) v = 20;
  std::vector<int> prof(81, 0);
  prof[40] = 10000;
  Integ2In in = b.fit_input(prof.data());
  in.psums = {0, 0, 10000, 1e8f};
  in.scalesums = in.psums;
  in.weight = false;
  in.bgsig = 1e6f;  // no rejection window: the plane is the box's level as it is
  Integ2Out out;
  Aspot a;
  INTEG2(e.k, in, out, a);
  EXPECT_FLOAT_EQ(a[1], 0.0f);
  EXPECT_FLOAT_EQ(a[4], 0.0f);
  EXPECT_FLOAT_EQ(a[5], 0.0f);
  EXPECT_NEAR(a[13], 0.0f, 1e-3f);
  EXPECT_EQ(out.poorfit.count(), 0);
}

TEST(Minv4, InverseAndSingular) {
  std::array<double, 16> m{4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6}, inv{};
  ASSERT_TRUE(MINV4(m, inv));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[static_cast<size_t>(i + 4 * k)] * inv[static_cast<size_t>(k + 4 * j)];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  std::array<double, 16> z{};
  EXPECT_FALSE(MINV4(z, inv));
}

TEST(PixOverlap, MarksNeighboursNotTheEdge) {
  std::vector<int> l(25, 1);
  l[12] = 0;  // centre excluded
  PIXOVERLAP(2, l.data(), 5, 5);
  int minus1 = 0, minus2 = 0;
  for (int v : l) {
    minus1 += v == -1;
    minus2 += v == -2;
  }
  EXPECT_EQ(minus1, 8);
  EXPECT_EQ(minus2, 16);  // the ring around them; the edge itself is no reason
  std::vector<int> clean(9, 1);
  PIXOVERLAP(1, clean.data(), 3, 3);
  for (int v : clean) EXPECT_EQ(v, 1);
}

TEST(Bestmask, PeakHoldsTheSpotWithinTheTolerance) {
  Env e;
  Box b(e, Raster{17, 17, 1, 1, 1});
  for (int p = -8; p <= 8; ++p)
    for (int q = -8; q <= 8; ++q)
      b.pix[static_cast<size_t>(b.index(p, q))] = static_cast<int>(std::lround(50.0 + 20000.0 * pixel_fraction(p, q, 1.2)));
  Raster r = b.r;
  Sums6 pq{};
  PixList rej;
  rej.clear();
  BESTMASK(e.k, b.pix.data(), r, 1, 1, pq, rej, 3.0f, 0.0f, 1, 1, 1, 0.01f);
  // DEBUG NEWR lists the background scatter of the final evaluation and
  // changes nothing
  {
    Env d;
    d.u.DEBUGSW[DEBUG_NEWR] = 1;
    Raster rd = b.r;
    Sums6 pqd{};
    PixList rejd;
    rejd.clear();
    BESTMASK(d.k, b.pix.data(), rd, 1, 1, pqd, rejd, 3.0f, 0.0f, 1, 1, 1, 0.01f);
    EXPECT_EQ((std::array<int, 3>{rd.NC, rd.NRX, rd.NRY}), (std::array<int, 3>{r.NC, r.NRX, r.NRY}));
    EXPECT_EQ(rejd.count(), rej.count());
    for (const char* line : {" Number of background pixels after rejection", " Original RMSBG", " Updated RMSBG"}) {
      EXPECT_NE(d.log.str().find(line), std::string::npos) << line;
      EXPECT_EQ(e.log.str().find(line), std::string::npos) << line;
    }
  }
  // the rims grew from 1: the peak is no longer the whole box ...
  EXPECT_GE(r.NRX, 2);
  EXPECT_GE(r.NRY, 2);
  // ... and still holds the spot but for about the tolerance
  double inside = 0;
  std::vector<int> m(289);
  build_mask(m.data(), r);
  for (int k = 0; k < 289; ++k)
    if (m[static_cast<size_t>(k)] == 1) inside += pixel_fraction(k / 17 - 8, k % 17 - 8, 1.2);
  EXPECT_GT(inside, 0.97);
}

// A standard-profile box whose background the neighbours' peaks cover but
// for a band across the middle, its spot with long tails along Y (sigma 1.2
// by 3 pixels): holding all but 0.001 of the spot needs the peak to the
// box's edges, which would leave a dozen background pixels. The optimised
// peak keeps the background a box must keep (NBGMIN x RECLEVEL = 50 free
// pixels), and never fewer than the raster it came with.
TEST(Bestmask, KeepsTheBackgroundABoxMustKeep) {
  Env e;
  Box b(e, Raster{17, 17, 10, 4, 5});
  for (int p = -8; p <= 8; ++p)
    for (int q = -8; q <= 8; ++q) {
      const double v = std::exp(-0.5 * (p * p / (1.2 * 1.2) + q * q / 9.0));
      b.pix[static_cast<size_t>(b.index(p, q))] = static_cast<int>(std::lround(50.0 + 4000.0 * v));
    }
  auto covered = [&](int from_p) {  // the pixels of the columns |p| >= from_p, listed rejected
    PixList l;
    l.clear();
    for (int k = 0; k < 289; ++k)
      if (std::abs(k / 17 - 8) >= from_p) l[++l[0]] = k + 1;
    return l;
  };
  auto free_background = [&](const Raster& r, const PixList& l) {
    std::vector<int> m(289);
    SETMASK2(e.u, m.data(), r, l.data());
    return static_cast<int>(std::lround(BOXSUMS(m.data(), r).nbg()));
  };
  auto optimise = [&](Raster r, PixList l) {
    Sums6 pq{};
    BESTMASK(e.k, b.pix.data(), r, 1, 1, pq, l, 3.0f, 0.0f, 1, 1, 1, 0.001f);
    return r;
  };
  // nothing covered: the peak runs out to the box's ends along Y
  PixList none;
  none.clear();
  const Raster open = optimise(b.r, none);
  EXPECT_LE(open.NRY, 2);
  // columns |p| >= 5 covered: 90 free pixels to start with, 50 kept
  const PixList band = covered(5);
  ASSERT_GE(free_background(b.r, band), 50);
  const Raster kept = optimise(b.r, band);
  EXPECT_GE(free_background(kept, band), 50);
  EXPECT_LT(free_background(open, band), 50);  // what the wide peak would have left
  // columns |p| >= 2 covered: fewer than 50 free to start with; the peak
  // may not eat into them
  const PixList narrow = covered(2);
  const int start = free_background(b.r, narrow);
  ASSERT_LT(start, 50);
  EXPECT_GE(free_background(optimise(b.r, narrow), narrow), start);
}

TEST(Bestmask, EdgeFindingOnLinesAndBoxes) {
  // PARAB3: a flat line has no vertex; (1, 3, 2) peaks a sixth of a pixel out
  EXPECT_EQ(PARAB3(5, 5, 5), 0.0f);
  EXPECT_NEAR(PARAB3(1, 3, 2), 1.0 / 6.0, 1e-6);
  EXPECT_NEAR(PARAB3(4, 1, 2), 1.0 / 4.0, 1e-6);  // a minimum, towards the lower side
  // EDGE1D: a line that never rises again keeps its half-length
  const std::vector<int> falling{0, 2, 10, 60, 400, 60, 10, 2, 0};
  EXPECT_EQ(EDGE1D(falling.data(), 4, 0, 1.0f), 4);
  // a peak with a neighbour's peak beginning 4 pixels out on the right: the
  // valley ends the peak (mode 0 takes the one side that rises)
  const std::vector<int> right{5, 5, 5, 5, 5, 5, 40, 400, 40, 5, 5, 300, 900, 300, 5};
  // centre at index 7: values at +1..+7 are 40 5 5 300 900 300 5
  // (lowest at +2, the parabola through 40, 5, 5 puts the valley half a pixel further)
  EXPECT_EQ(EDGE1D(right.data(), 7, 0, 1.0f), 2);
  EXPECT_EQ(EDGE1D(right.data(), 7, 1, 1.0f), 7);  // mode 1 needs both sides to rise
  // PEAKEDGE on a spot with no neighbours: the least rims are 1
  Env e;
  Box b(e, Raster{13, 13, 1, 1, 1});
  for (int p = -6; p <= 6; ++p)
    for (int q = -6; q <= 6; ++q)
      b.pix[static_cast<size_t>(b.index(p, q))] = static_cast<int>(std::lround(30.0 + 9000.0 * pixel_fraction(p, q, 1.0)));
  int mx = 0, my = 0, mc = 0;
  PEAKEDGE(e.k, b.pix.data(), 0.0f, 6, 6, 0, mx, my, mc);
  EXPECT_EQ(mx, 1);
  EXPECT_EQ(my, 1);
  EXPECT_EQ(mc, 0);
  // SUBBOX: the central 3 x 5 of a box numbered in box order
  std::vector<int> big(7 * 9), small(15);
  for (int k = 0; k < 63; ++k) big[static_cast<size_t>(k)] = k;
  SUBBOX(big.data(), 7, 9, 3, 5, small.data());
  EXPECT_EQ(small[0], 2 * 9 + 2);   // p = -1, q = -2
  EXPECT_EQ(small[7], 3 * 9 + 4);   // the centre
  EXPECT_EQ(small[14], 4 * 9 + 6);  // p = 1, q = 2
}

TEST(Bestmask, NeighbourCheckAndBackgroundScatter) {
  // a 5 x 5 box whose peak is the central 3 x 3
  const Raster r{5, 5, 0, 1, 1};
  std::vector<int> mask(25, -1);
  for (int p = -1; p <= 1; ++p)
    for (int q = -1; q <= 1; ++q) mask[static_cast<size_t>((p + 2) * 5 + q + 2)] = 1;
  // a neighbour one pixel away: its peak covers the column p = 1 nearer to it
  EXPECT_EQ(CHECKMASK(mask.data(), r, {{1, 0, 1}}), 3);
  // two pixels away the shared column is as near to both: nothing bad; the
  // table's counts weight the separations (3 * 1 + 0 * 3) / 4
  EXPECT_EQ(CHECKMASK(mask.data(), r, {{2, 0, 1}}), 0);
  EXPECT_EQ(CHECKMASK(mask.data(), r, {{1, 0, 1}, {2, 0, 3}}), 0);
  EXPECT_EQ(CHECKMASK(mask.data(), r, {{1, 0, 3}, {2, 0, 1}}), 2);
  EXPECT_EQ(CHECKMASK(mask.data(), r, {}), 0);

  // BGRMS: a 13 x 13 box on the plane 0.5 p - 0.25 q + 100, peak 5 x 5; the
  // ring touching the peak and a rejected pixel are far off the plane and
  // left out, the rest lies +-2 off it
  const Raster big{13, 13, 0, 4, 4};
  std::vector<int> m(169), box(169);
  build_mask(m.data(), big);
  Aspot a;
  a[9] = 0.5f;
  a[10] = -0.25f;
  a[11] = 100.0f;
  int far = 0;
  for (int p = -6; p <= 6; ++p)
    for (int q = -6; q <= 6; ++q) {
      const int k = (p + 6) * 13 + q + 6;
      const bool ring = std::max(std::abs(p), std::abs(q)) == 3;
      const int dev = m[static_cast<size_t>(k)] > 0 ? 5000 : ring ? 300 : ((p + q) % 2 == 0 ? 2 : -2);
      box[static_cast<size_t>(k)] = static_cast<int>(std::lround(0.5 * p - 0.25 * q + 100.0)) + dev;
      far += m[static_cast<size_t>(k)] < 0 && !ring;
    }
  PixList rej;
  rej.clear();
  rej[1] = 1;  // the corner (-6, -6)
  rej[0] = 1;
  box[0] += 1000;
  ASSERT_GT(far, 11);
  // the plane's rounding adds at most half a count to each residual
  EXPECT_NEAR(BGRMS(box.data(), big, m.data(), rej, a, 99.0f), 2.0, 0.3);
  // too few pixels left (every background pixel of a 7 x 7 box touches its
  // 5 x 5 peak): RMSBG as given
  const Raster small{7, 7, 0, 1, 1};
  std::vector<int> ms(49);
  build_mask(ms.data(), small);
  int used = -1;
  EXPECT_EQ(BGRMS(box.data(), small, ms.data(), rej, a, 99.0f, &used), 99.0f);
  EXPECT_EQ(used, 0);
}

namespace {

// Fraction of a unit elliptical Gaussian (variances vr along the unit
// direction (rx, ry), vt across it, centred) on pixel (p, q), by 8 x 8
// sub-samples.
double ellipse_fraction(int p, int q, double rx, double ry, double vr, double vt) {
  double s = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const double x = p - 0.5 + (i + 0.5) / 8, y = q - 0.5 + (j + 0.5) / 8;
      const double a = x * rx + y * ry, b = -x * ry + y * rx;
      s += std::exp(-0.5 * (a * a / vr + b * b / vt));
    }
  return s / 64.0 / (2.0 * M_PI * std::sqrt(vr * vt));
}

// The profile sums INTEG2 takes: over the peak pixels and over all.
void profile_sums(const Box& b, const std::vector<int>& prof, Sums4& ps, Sums4& ss) {
  ps = {};
  ss = {};
  for (int k = 0; k < b.r.npix(); ++k) {
    const int P = prof[static_cast<size_t>(k)], p = k / b.r.NY - b.r.NX / 2, q = k % b.r.NY - b.r.NY / 2;
    const float t[4] = {static_cast<float>(P * p), static_cast<float>(P * q), static_cast<float>(P),
                        static_cast<float>(P) * static_cast<float>(P)};
    for (int i = 0; i < 4; ++i) {
      ss[static_cast<size_t>(i)] += t[i];
      if (b.mask[static_cast<size_t>(k)] > 0) ps[static_cast<size_t>(i)] += t[i];
    }
  }
}

}  // namespace

// A standard-profile box of a crowded area: neighbours 9 pixels away along
// Y at the frequent separations, the spot (SD 1.2 by 1.5 pixels) well
// inside the half-way lines. The first cycle starts with no corner cut, so
// that the first rims it tries along Y are all refused by the neighbours'
// check. The scan must go on to a rim the check takes: ending it there
// took the lowest, refused, rim, and the second cycle then fitted the rim
// along X around it: a peak too narrow for the spot, or here, with no
// rim along X left that the check takes, the run stopped.
TEST(Bestmask, RefusedRimsOfTheFirstCycleAreNotTaken) {
  Env e;
  const Raster given{23, 25, 14, 6, 6};
  Box b(e, given);
  double total = 0;
  for (int p = -11; p <= 11; ++p)
    for (int q = -12; q <= 12; ++q) {
      const double f = ellipse_fraction(p, q, 1.0, 0.0, 1.2 * 1.2, 1.5 * 1.5);
      total += f;
      b.pix[static_cast<size_t>(b.index(p, q))] = static_cast<int>(std::lround(50.0 + 20000.0 * f));
    }
  const SeparationTable seps{{0, 9, 5}, {0, -9, 5}};
  Raster r = given;
  Sums6 pq{};
  PixList rej;
  rej.clear();
  ASSERT_NO_THROW(BESTMASK(e.k, b.pix.data(), r, 1, 1, pq, rej, 3.0f, 0.0f, 1, 1, 1, 0.001f, &seps))
      << e.log.str().substr(0, 2000);
  std::vector<int> m(static_cast<size_t>(r.npix()));
  build_mask(m.data(), r);
  std::vector<int> m0(static_cast<size_t>(given.npix()));
  build_mask(m0.data(), given);
  const int limit = nint(e.k.set.profile.BADTOL * BOXSUMS(m0.data(), given).npeak());
  EXPECT_LE(CHECKMASK(m.data(), r, seps), limit);
  double inside = 0;
  for (int k = 0; k < r.npix(); ++k)
    if (m[static_cast<size_t>(k)] == 1) inside += ellipse_fraction(k / 25 - 11, k % 25 - 12, 1.0, 0.0, 1.44, 2.25);
  EXPECT_GT(inside / total, 0.99) << "raster " << r.NC << " " << r.NRX << " " << r.NRY;
  EXPECT_LE(r.NRX, 7);  // the peak at least 9 pixels wide along X
}

// Spot widths growing with the distance R from the beam (mostly along the
// arc): the model is recovered from profiles of known widths, a stretched
// profile takes the widths of the model at its new R and keeps its volume,
// and an outer spot wider than the profile formed further in is profile
// fitted to its true intensity only with its profile stretched.
TEST(ProfileWidths, OuterSpotFittedWithItsStretchedProfile) {
  Env e;
  e.k.GAIN = 1.0f;
  ProfileWidths w;
  w.ok = true;
  const float at = 1.2f, ct = 6e-6f, ar = 1.6f, cr = 7e-7f;
  const double rx = 0.6, ry = 0.8;  // the spot's direction from the beam
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  std::vector<int> all(static_cast<size_t>(n), 1);
  // moments and the fitted lines, from profiles at four R
  {
    std::array<float, 4> x{}, vt{}, vr{}, wt{1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
      const float r2 = std::pow(300.0f + 300.0f * static_cast<float>(i), 2.0f);
      std::vector<int> prof(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k)
        prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(
            1e5 * ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, ar + cr * r2, at + ct * r2)));
      const ProfileMoments m = profile_moments(prof.data(), 25, 25, all.data(), static_cast<float>(rx),
                                               static_cast<float>(ry));
      ASSERT_TRUE(m.ok);
      x[static_cast<size_t>(i)] = r2;
      vt[static_cast<size_t>(i)] = m.vt;
      vr[static_cast<size_t>(i)] = m.vr;
      EXPECT_NEAR(m.cp, 0.0f, 1e-3f);
    }
    ASSERT_TRUE(fit_width_line(x.data(), vt.data(), wt.data(), 4, w.at, w.ct));
    ASSERT_TRUE(fit_width_line(x.data(), vr.data(), wt.data(), 4, w.ar, w.cr));
    // a pixel adds 1/12 pixel^2 to a sampled spot's variance
    EXPECT_NEAR(w.at, at + 1.0f / 12, 0.02f);
    EXPECT_NEAR(w.ct / ct, 1.0f, 0.01f);
    EXPECT_NEAR(w.ar, ar + 1.0f / 12, 0.02f);
    EXPECT_NEAR(w.cr / cr, 1.0f, 0.05f);
    const float none = 0.0f;
    EXPECT_FALSE(fit_width_line(x.data(), vt.data(), &none, 1, w.at, w.ct));  // one point: no line
  }
  const float r2src = 900.0f * 900.0f, r2spot = 1300.0f * 1300.0f;
  auto spot_of = [&](float r2, double scale, std::vector<int>& v, double base) {
    v.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
      v[static_cast<size_t>(k)] = static_cast<int>(std::lround(
          base + scale * ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, ar + cr * r2, at + ct * r2)));
  };
  std::vector<int> prof, stretched, spot;
  spot_of(r2src, 1e5, prof, 0.0);
  float sr = 0, st = 0;
  {  // spots of less than a pixel^2 are widened but not narrowed below it
    ProfileWidths small;
    small.ok = true;
    small.at = 0.3f, small.ct = 1e-6f, small.ar = 0.5f, small.cr = 0.0f;
    ASSERT_TRUE(width_factors(small, 640000.0f, 0.0f, sr, st));
    EXPECT_FLOAT_EQ(st, 1.0f);
    EXPECT_FLOAT_EQ(sr, 1.0f);
    ASSERT_TRUE(width_factors(small, 0.0f, 640000.0f, sr, st));
    EXPECT_FLOAT_EQ(st, std::sqrt(0.94f / 0.3f));
  }
  ASSERT_TRUE(width_factors(w, r2src, r2spot, sr, st));
  EXPECT_GT(st, 1.2f);
  const ProfileMoments m0 = profile_moments(prof.data(), 25, 25, all.data(), static_cast<float>(rx),
                                            static_cast<float>(ry));
  std::vector<float> scratch(29 * 29), out(static_cast<size_t>(n));
  STRETCHPROF(prof.data(), out.data(), 25, 25, m0.cp, m0.cq, static_cast<float>(rx), static_cast<float>(ry),
              static_cast<float>(rx), static_cast<float>(ry), sr, st, scratch.data());
  stretched.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) stretched[static_cast<size_t>(k)] = nint(out[static_cast<size_t>(k)]);
  double v0 = 0, v1 = 0;
  for (int k = 0; k < n; ++k) v0 += prof[static_cast<size_t>(k)], v1 += stretched[static_cast<size_t>(k)];
  EXPECT_NEAR(v1 / v0, 1.0, 0.005);  // volume kept
  const ProfileMoments m = profile_moments(stretched.data(), 25, 25, all.data(), static_cast<float>(rx),
                                           static_cast<float>(ry));
  EXPECT_NEAR(m.vt, w.at + w.ct * r2spot, 0.01f * (w.at + w.ct * r2spot));
  EXPECT_NEAR(m.vr, w.ar + w.cr * r2spot, 0.01f * (w.ar + w.cr * r2spot));
  EXPECT_NEAR(m.cp, 0.0f, 0.01f);
  EXPECT_NEAR(m.cq, 0.0f, 0.01f);
  // the outer spot on a flat background, no noise: its true intensity in
  // the peak region against the profile-fitted one
  const double I = 20000.0, bg = 50.0;
  spot_of(r2spot, I, b.pix, bg);
  double truth = 0;
  for (int k = 0; k < n; ++k)
    if (b.mask[static_cast<size_t>(k)] > 0) truth += b.pix[static_cast<size_t>(k)] - bg;
  auto fitted = [&](const std::vector<int>& P) {
    Integ2In in = b.fit_input(P.data());
    profile_sums(b, P, in.psums, in.scalesums);
    Integ2Out out;
    Aspot a;
    INTEG2(e.k, in, out, a);
    return static_cast<double>(a[13]);
  };
  EXPECT_NEAR(fitted(stretched) / truth, 1.0, 0.004);
  EXPECT_LT(fitted(prof) / truth, 0.985);  // the profile of the spots further in fits low
  // The outer spot reaches beyond the peak region its area's profile fills:
  // the fit, the spot's peak share, is taken to the whole spot by the share
  // the stretch moved out of the peak region; a profile kept within it is
  // left as it is.
  double whole = 0;
  for (int k = 0; k < n; ++k) whole += b.pix[static_cast<size_t>(k)] - bg;
  EXPECT_NEAR(whole / I, 1.0, 0.002);
  EXPECT_LT(truth / whole, 0.995);
  EXPECT_TRUE(wider_than(w, r2src, r2spot));  // judged: the spot is wider than its area's profile
  EXPECT_FALSE(wider_than(w, r2spot, r2src));
  const double f = stretched_whole(prof.data(), stretched.data(), b.mask.data(), 25, 25);
  EXPECT_GT(f, 1.005);
  EXPECT_LT(fitted(stretched) / whole, 0.995);
  EXPECT_NEAR(fitted(stretched) * f / whole, 1.0, 0.003);
  EXPECT_DOUBLE_EQ(stretched_whole(prof.data(), prof.data(), b.mask.data(), 25, 25), 1.0);
  EXPECT_DOUBLE_EQ(stretched_whole(stretched.data(), prof.data(), b.mask.data(), 25, 25), 1.0);  // narrowed: 1
  // A neighbouring spot in a corner of the box (the lattice puts one in the
  // same place for the spots of an area, in the profile formed from them)
  // is no part of the spot: it moves neither profile's share, in the area's
  // profile or in the spot's.
  auto with_neighbour = [&](std::vector<int> v) {
    for (int p = -12; p <= -11; ++p)
      for (int q = -12; q <= -11; ++q) v[static_cast<size_t>((p + 12) * 25 + q + 12)] += 8000;
    return v;
  };
  const std::vector<int> prof_nb = with_neighbour(prof), stretched_nb = with_neighbour(stretched);
  EXPECT_NEAR(stretched_whole(prof_nb.data(), stretched.data(), b.mask.data(), 25, 25) / f, 1.0, 1e-3);
  EXPECT_NEAR(stretched_whole(prof.data(), stretched_nb.data(), b.mask.data(), 25, 25) / f, 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(stretched_whole(prof_nb.data(), prof.data(), b.mask.data(), 25, 25), 1.0);
  EXPECT_DOUBLE_EQ(stretched_whole(prof.data(), prof_nb.data(), b.mask.data(), 25, 25), 1.0);
  // Noise in weak profiles is no loss: the same spot with a different
  // noise field in each profile leaves the fit as it is; the outer spot's
  // profiles with little noise keep most of the factor (lowered by twice
  // the shares' error).
  auto noisy = [&](std::vector<int> v, unsigned seed, double sd) {
    for (auto& x : v) {  // uniform noise of SD sd
      seed = seed * 1664525u + 1013904223u;
      x += static_cast<int>(std::lround((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * sd * std::sqrt(12.0)));
    }
    return v;
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const std::vector<int> p1 = noisy(prof, seed, 200), p2 = noisy(prof, seed + 100, 200);
    EXPECT_DOUBLE_EQ(stretched_whole(p1.data(), p2.data(), b.mask.data(), 25, 25), 1.0) << seed;
    const std::vector<int> q1 = noisy(prof, seed, 4), q2 = noisy(stretched, seed + 100, 4);
    const double fq = stretched_whole(q1.data(), q2.data(), b.mask.data(), 25, 25);
    EXPECT_GT(fq, 1.0 + 0.5 * (f - 1.0)) << seed;
    EXPECT_LT(fq, f + 0.1 * (f - 1.0)) << seed;
  }
}

// The pixels near a peak region (within kWholeReach, Chebyshev distance),
// against their definition pixel by pixel: random masks of odd shapes and
// boxes down to a line, the region at the box's edges.
// The slope's standard error decides whether a forming's radial line is
// kept: it must describe the slope's real scatter whatever scale the
// weights (spot counts) have, and be small where the points lie on a line.
TEST(ProfileWidths, WidthLineSlopeErrorMatchesItsScatter) {
  constexpr int n = 12;
  std::array<float, n> x{}, v{}, w{}, w10{};
  double sxx = 0, mx = 0;
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = 1e5f * static_cast<float>(i + 1);
    w[static_cast<size_t>(i)] = 1.0f;
    w10[static_cast<size_t>(i)] = 10.0f;
    mx += x[static_cast<size_t>(i)] / n;
  }
  for (float xi : x) sxx += (xi - mx) * (xi - mx);
  const double sigma = 0.05, slope = 2e-7, se_true = sigma / std::sqrt(sxx);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, sigma);
  double z2 = 0, se_mean = 0;
  constexpr int draws = 4000;
  for (int d = 0; d < draws; ++d) {
    for (int i = 0; i < n; ++i)
      v[static_cast<size_t>(i)] = static_cast<float>(1.5 + slope * x[static_cast<size_t>(i)] + noise(rng));
    float a = 0, c = 0, se = 0, a10 = 0, c10 = 0, se10 = 0;
    ASSERT_TRUE(fit_width_line(x.data(), v.data(), w.data(), n, a, c, &se));
    ASSERT_TRUE(fit_width_line(x.data(), v.data(), w10.data(), n, a10, c10, &se10));
    EXPECT_NEAR(se10 / se, 1.0f, 1e-4f);  // the weights' scale does not enter
    z2 += (c - slope) * (c - slope) / (se_true * se_true);
    se_mean += se / se_true / draws;
  }
  EXPECT_NEAR(std::sqrt(z2 / draws), 1.0, 0.05);  // the slope scatters by se_true
  EXPECT_NEAR(se_mean, 1.0, 0.05);                // and the stated error says so
  // points on a line: an error near nothing; two points: no error at all
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(1.5 + slope * x[static_cast<size_t>(i)]);
  float a = 0, c = 0, se = 0;
  ASSERT_TRUE(fit_width_line(x.data(), v.data(), w.data(), n, a, c, &se));
  EXPECT_LT(se, 1e-3f * slope);
  ASSERT_TRUE(fit_width_line(x.data(), v.data(), w.data(), 2, a, c, &se));
  EXPECT_TRUE(std::isinf(se));
}

TEST(ProfileWidths, NearPeakRegionIsTheRegionWidenedByTheReach) {
  std::mt19937 rng(7);
  const int sizes[][2] = {{25, 25}, {1, 9}, {9, 1}, {3, 40}, {17, 6}, {38, 38}};
  for (const auto& sz : sizes) {
    const int nx = sz[0], ny = sz[1];
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int> mask(static_cast<std::size_t>(nx * ny), -1);
      const int npk = static_cast<int>(rng() % 4);
      for (int k = 0; k < npk; ++k) mask[rng() % mask.size()] = 1;
      std::vector<unsigned char> near(mask.size(), 2);
      near_peak_region(mask.data(), nx, ny, near.data());
      for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
          bool want = false;
          for (int a = std::max(0, i - kWholeReach); a <= std::min(nx - 1, i + kWholeReach); ++a)
            for (int b = std::max(0, j - kWholeReach); b <= std::min(ny - 1, j + kWholeReach); ++b)
              want = want || mask[static_cast<std::size_t>(a * ny + b)] > 0;
          ASSERT_EQ(near[static_cast<std::size_t>(i * ny + j)], want ? 1 : 0) << nx << "x" << ny << " " << i << "," << j;
        }
    }
  }
}

// An outer spot wider than the peak region (a synthetic elliptical spot of
// known widths on a flat background): the region holds a known share of
// it, the model's share agrees with it, and the summation and the fit of
// the spot's own profile measure about that share of the spot (the fit all
// of it, the sum less the little its tail raises the plane). Taken to the
// whole by the share, both come to the spot's intensity: the strong spot
// within its counting noise, the weak one (I/sigma about 2) on average over
// many spots, where the plain measures stay short by many times the error
// of that average. A spot the region holds keeps its measures.
TEST(ModelShare, OuterSpotTakenToTheWholeByTheShareItsRegionHolds) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  const double rx = 0.6, ry = 0.8;
  struct Case {
    double vr, vt;
    double lo, hi;  // the bounds of the share the region holds
  };
  const Case cases[] = {{1.3, 1.2, 0.999, 1.001}, {1.6, 14.0, 0.97, 0.99}, {1.8, 24.0, 0.92, 0.95}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const std::string what = "vr " + std::to_string(c.vr) + " vt " + std::to_string(c.vt);
    std::vector<double> frac(static_cast<size_t>(n));
    double held = 0;
    for (int k = 0; k < n; ++k) {
      const auto uk = static_cast<size_t>(k);
      frac[uk] = ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, c.vr, c.vt);
      if (b.mask[uk] > 0) held += frac[uk];
    }
    ASSERT_GT(held, c.lo) << what;
    ASSERT_LT(held, c.hi) << what;
    const double share = gaussian_kept_share(static_cast<float>(c.vr), static_cast<float>(c.vt),
                                             static_cast<float>(rx), static_cast<float>(ry), 0.0f, 0.0f,
                                             b.mask.data(), nullptr, 25, 25);
    EXPECT_NEAR(share, held, 1e-3) << what;
    // the spot's own profile (a stretched profile of the spot's widths)
    std::vector<int> prof(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) prof[static_cast<size_t>(k)] = nint(1e5 * frac[static_cast<size_t>(k)]);
    Integ2In fin = b.fit_input(prof.data());
    profile_sums(b, prof, fin.psums, fin.scalesums);
    auto measure = [&](double I, double bg, double& sum, double& fit) {
      for (int k = 0; k < n; ++k)
        b.pix[static_cast<size_t>(k)] =
            std::poisson_distribution<int>(bg + I * frac[static_cast<size_t>(k)])(rng);
      Integ2Out out;
      Aspot a;
      INTEG2(e.k, fin, out, a);
      sum = a[1];
      fit = a[13];
    };
    // strong: 50000 counts on 40 a pixel (the sum's counting error 0.5 %)
    const double I = 50000.0;
    double sum = 0, fit = 0;
    measure(I, 40.0, sum, fit);
    EXPECT_NEAR(fit / share / I, 1.0, 0.01) << what;
    EXPECT_NEAR(sum / share / I, 1.0, 0.01) << what;
    // weak: many spots of 120 counts on 20 a pixel
    const double Iw = 120.0, bgw = 20.0;
    double s1 = 0, s2 = 0, f1 = 0, f2 = 0;
    const int m = 3000;
    for (int rep = 0; rep < m; ++rep) {
      measure(Iw, bgw, sum, fit);
      const double ds = sum / share - Iw, df = fit / share - Iw;
      s1 += ds, s2 += ds * ds, f1 += df, f2 += df * df;
    }
    const double ms = s1 / m, mf = f1 / m;
    const double se_s = std::sqrt((s2 / m - ms * ms) / m), se_f = std::sqrt((f2 / m - mf * mf) / m);
    // (the sum: less the share of its tail's lift, at most 1.5 % here)
    EXPECT_LT(std::fabs(mf), 3.0 * se_f) << what << ": fit off by " << mf << " +- " << se_f;
    EXPECT_LT(std::fabs(ms), 3.0 * se_s + 0.015 * Iw) << what << ": summation off by " << ms << " +- " << se_s;
    if (c.hi < 0.96) {  // the plain fit of the widest is short by far more than that
      EXPECT_GT((1.0 - share) * Iw, 6.0 * se_f * share) << what;
    }
  }
  // the pooled lines' widths at a spot's distance from the beam; no factor
  // without them or where they give no width
  ProfileWidths w;
  w.pooled_ok = true;
  w.pat = 1.0f, w.pct = 1e-5f, w.par = 1.5f, w.pcr = 1e-7f;
  const float dx = 600.0f, dy = 800.0f, R2 = dx * dx + dy * dy;
  EXPECT_DOUBLE_EQ(model_kept_share(w, dx, dy, 0.0f, 0.0f, b.mask.data(), nullptr, 25, 25),
                   gaussian_kept_share(w.par + w.pcr * R2, w.pat + w.pct * R2, 0.6f, 0.8f, 0.0f, 0.0f, b.mask.data(),
                                       nullptr, 25, 25));
  w.pcr = -2e-6f;
  EXPECT_DOUBLE_EQ(model_kept_share(w, dx, dy, 0.0f, 0.0f, b.mask.data(), nullptr, 25, 25), 1.0);
  w.pcr = 1e-7f;
  w.pooled_ok = false;
  EXPECT_DOUBLE_EQ(model_kept_share(w, dx, dy, 0.0f, 0.0f, b.mask.data(), nullptr, 25, 25), 1.0);
}

// A sliding part's spot moves over the image along its track: the share
// its compact region holds is that of the spot swept along the track (one
// sliding out of the region keeps far less of itself than in place).
TEST(ModelShare, SlidingPartsShareIsThatOfTheSpotSweptAlongItsTrack) {
  Env e;
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  const double rx = 0.6, ry = 0.8, vr = 1.8, vt = 24.0;
  // the pixel-integrated density of the spot centred at (cp, cq)
  auto fraction = [&](int p, int q, double cp, double cq) {
    double f = 0;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const double x = p - cp - 0.5 + (i + 0.5) / 8, y = q - cq - 0.5 + (j + 0.5) / 8;
        const double a = x * rx + y * ry, c = -x * ry + y * rx;
        f += std::exp(-0.5 * (a * a / vr + c * c / vt));
      }
    return f / 64.0 / (2.0 * M_PI * std::sqrt(vr * vt));
  };
  ProfileWidths w;
  w.pooled_ok = true;
  w.pat = static_cast<float>(vt), w.pct = 0.0f, w.par = static_cast<float>(vr), w.pcr = 0.0f;
  const float dx = 600.0f, dy = 800.0f;  // the radial direction (0.6, 0.8)
  struct Track {
    float p0, q0, p1, q1;
    double lo, hi;  // bounds of the share held
  };
  for (const Track& t : {Track{0, 0, 0, 0, 0.9, 0.95}, Track{-1, -2, 2, 3, 0.85, 0.92}, Track{4, -3, 7, -5, 0.4, 0.75}}) {
    const std::string what = "track (" + std::to_string(t.p0) + ", " + std::to_string(t.q0) + ") to (" +
                             std::to_string(t.p1) + ", " + std::to_string(t.q1) + ")";
    double held = 0;
    const int steps = 100;
    for (int j = 0; j < steps; ++j) {
      const double f = (j + 0.5) / steps, cp = t.p0 + f * (t.p1 - t.p0), cq = t.q0 + f * (t.q1 - t.q0);
      for (int k = 0; k < n; ++k)
        if (b.mask[static_cast<size_t>(k)] > 0) held += fraction(k / 25 - 12, k % 25 - 12, cp, cq) / steps;
    }
    ASSERT_GT(held, t.lo) << what;
    ASSERT_LT(held, t.hi) << what;
    EXPECT_NEAR(model_track_kept_share(w, dx, dy, 0.0f, 0.0f, t.p0, t.q0, t.p1, t.q1, b.mask.data(), nullptr, 25, 25),
                held, 3e-3)
        << what;
  }
}

// The pooled lines: every forming's areas count, a forming's noisy lines
// do not move them far, and a moved beam starts the pool anew.
TEST(ModelShare, PooledLinesSpanTheFormings) {
  ProfileWidths w;
  w.xb = 1000.0f, w.yb = 1000.0f;
  // two formings of four areas each on the line 1 + 1e-5 R^2, each point
  // off it by +-0.6 the other way in the second
  const float x[4] = {1e5f, 4e5f, 9e5f, 1.6e6f}, wt[4] = {10, 10, 10, 10};
  float v1[4], v2[4], vr[4];
  for (int i = 0; i < 4; ++i) {
    const float d = (i % 2 ? 0.6f : -0.6f) * (i < 2 ? 1.0f : -1.0f);
    v1[i] = 1.0f + 1e-5f * x[i] + d;
    v2[i] = 1.0f + 1e-5f * x[i] - d;
    vr[i] = 1.5f;
  }
  w.add_to_pool(x, v1, vr, wt, 4, 150.0f);
  ASSERT_TRUE(w.pooled_ok);
  EXPECT_GT(std::fabs(w.pct - 1e-5f), 1e-7f);  // one forming: off the line
  w.add_to_pool(x, v2, vr, wt, 4, 150.5f);
  EXPECT_EQ(w.pool_r2.size(), 8u);
  EXPECT_NEAR(w.pat, 1.0f, 1e-4f);
  EXPECT_NEAR(w.pct, 1e-5f, 1e-10f);
  EXPECT_NEAR(w.par, 1.5f, 1e-5f);
  w.xb = 1010.0f;  // another beam: the pool starts again
  w.add_to_pool(x, v2, vr, wt, 4, 150.5f);
  EXPECT_EQ(w.pool_r2.size(), 4u);
  w.add_to_pool(x, v2, vr, wt, 4, 200.0f);  // another distance too
  EXPECT_EQ(w.pool_r2.size(), 4u);
  // lines that give no positive width at the centre are noise
  const float bad[4] = {-1.0f, 2.0f, 9.0f, 17.0f};
  ProfileWidths u;
  u.add_to_pool(x, bad, vr, wt, 4, 150.0f);
  EXPECT_FALSE(u.pooled_ok);
}

// A region widened beyond the peak pixels holds more of a wide spot, and
// its summation (the plane fitted on the background left) taken to the
// whole by the share the widened region holds comes to the spot's
// intensity, less what the tail beyond raises the plane.
TEST(ModelShare, WidenedRegionHoldsItsOwnShare) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  const double vr = 1.6, vt = 18.0;
  std::vector<double> frac(static_cast<size_t>(n));
  std::vector<int> region(static_cast<size_t>(n));
  double held = 0;
  for (int k = 0; k < n; ++k) {
    const auto uk = static_cast<size_t>(k);
    const int p = k / 25 - 12, q = k % 25 - 12;
    frac[uk] = ellipse_fraction(p, q, 1.0, 0.0, vr, vt);
    // the peak pixels and those within 2 px across the radius (along q)
    region[uk] = b.mask[uk] > 0 || (b.mask[uk] < 0 && std::abs(p) <= 2 && std::abs(q) <= 9);
    if (region[uk]) held += frac[uk];
  }
  const double share = gaussian_kept_share(static_cast<float>(vr), static_cast<float>(vt), 1.0f, 0.0f, 0.0f, 0.0f,
                                           b.mask.data(), region.data(), 25, 25);
  const double compact = gaussian_kept_share(static_cast<float>(vr), static_cast<float>(vt), 1.0f, 0.0f, 0.0f, 0.0f,
                                             b.mask.data(), nullptr, 25, 25);
  EXPECT_NEAR(share, held, 1e-3);
  EXPECT_GT(share, compact + 0.02);
  const double I = 50000.0, bg = 40.0;
  std::mt19937 rng(3);
  for (int k = 0; k < n; ++k)
    b.pix[static_cast<size_t>(k)] = std::poisson_distribution<int>(bg + I * frac[static_cast<size_t>(k)])(rng);
  PixList none;
  TrackSum t;
  ASSERT_TRUE(REGIONSUM(b.pix.data(), b.mask.data(), b.r, &none, 1.0f, 0.0f, 10, region.data(), t));
  // (less the little the tail beyond raises the plane: 2 % here)
  EXPECT_GT(t.intensity / share / I, 0.97);
  EXPECT_LT(t.intensity / share / I, 1.005);
}

// A region larger than the compact one, summed less a plane fitted to the
// background pixels the evaluation kept: on a low background those lie low
// (the rejection cuts more of the counts' high tail than of their low one),
// and the evaluation raises its own plane for it. The region's plane is
// raised by the same, else every pixel of the region gains that offset: on
// 8 counts a pixel the widened sums of empty boxes came out 14.5 counts
// high (245 pixels times the raise of 0.06), where the compact sum is
// right (on a finely sliced weak run the empty parts summed over their
// track were 4.8 high in the MTZ file's units, and many such parts make a
// reflection).
TEST(TrackSum, RegionSumsOfEmptyBoxesOnALowBackgroundMeanZero) {
  Env e;
  e.k.GAIN = 1.0f;
  e.k.ADCOFFSET = 40;
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  const GaussSpot spot(b, 1.3);
  const Integ2In in = spot_fit_input(b, spot, false);
  std::vector<int> region(static_cast<size_t>(n)), work(static_cast<size_t>(n));
  int npk = 0;
  for (int k = 0; k < n; ++k) {
    const auto uk = static_cast<size_t>(k);
    const int p = k / 25 - 12, q = k % 25 - 12;
    region[uk] = b.mask[uk] > 0 || (b.mask[uk] < 0 && std::abs(p) <= 2 && std::abs(q) <= 9);
    npk += region[uk];
  }
  std::mt19937 rng(17);
  double w1 = 0, w2 = 0, r1 = 0, raise = 0;
  const int m = 4000;
  for (int rep = 0; rep < m; ++rep) {
    for (auto& v : b.pix) v = std::poisson_distribution<int>(8.0)(rng) + 40;
    Integ2Out out;
    Aspot a;
    INTEG2(e.k, in, out, a);
    ASSERT_NE(a[1], -9999.0f);
    raise += a[17];
    TrackSum with, without;
    work = region;
    ASSERT_TRUE(REGIONSUM(b.pix.data(), b.mask.data(), b.r, &out.rej, 1.0f, 40.0f, 10, work.data(), with, 0.0f, a[17]));
    work = region;
    ASSERT_TRUE(REGIONSUM(b.pix.data(), b.mask.data(), b.r, &out.rej, 1.0f, 40.0f, 10, work.data(), without));
    w1 += with.intensity;
    w2 += with.intensity * with.intensity;
    r1 += without.intensity;
  }
  const double mean = w1 / m, se = std::sqrt((w2 / m - mean * mean) / m);
  ASSERT_GT(raise / m, 0.02) << "the evaluation raised its plane: the case is one where the offset matters";
  EXPECT_LT(std::fabs(mean), 3.0 * se) << "widened sum off by " << mean << " +- " << se;
  EXPECT_GT(r1 / m - mean, 6.0 * se) << "without the offset the region's sum lies high by its pixels times it";
  EXPECT_NEAR(r1 / m - mean, npk * raise / m, 0.05 * npk * raise / m);
}

namespace {

// Fraction of a Gaussian spot of variance v centred at (cp, cq) falling on
// pixel (p, q).
double offset_fraction(int p, int q, double cp, double cq, double v) {
  const double s = std::sqrt(v);
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(p + 0.5 - cp) - F(p - 0.5 - cp)) * (F(q + 0.5 - cq) - F(q - 0.5 - cq));
}

}  // namespace

// A profile moved to where a part lies: its centroid moves by the shift, its
// volume and second moments stay; a spot lying there (a partial's part
// recorded by tilted blocks) is fitted to its true intensity with the moved
// profile, and short with the standard one.
TEST(ShiftProf, MovedProfileFitsTheDisplacedSpot) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 6, 5, 5});
  const int n = b.r.npix();
  const double v = 1.6, dp = 0.7, dq = -1.3;
  std::vector<int> all(static_cast<size_t>(n), 1), prof(static_cast<size_t>(n)), moved(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, v)));
  std::vector<float> scratch(static_cast<size_t>(n));
  SHIFTPROF(prof.data(), moved.data(), 25, 25, static_cast<float>(dp), static_cast<float>(dq), scratch.data());
  const ProfileMoments m0 = profile_moments(prof.data(), 25, 25, all.data(), 1.0f, 0.0f);
  const ProfileMoments m1 = profile_moments(moved.data(), 25, 25, all.data(), 1.0f, 0.0f);
  ASSERT_TRUE(m0.ok && m1.ok);
  EXPECT_NEAR(m1.cp - m0.cp, dp, 0.01);
  EXPECT_NEAR(m1.cq - m0.cq, dq, 0.01);
  EXPECT_NEAR(m1.vr / m0.vr, 1.0, 0.01);
  EXPECT_NEAR(m1.vt / m0.vt, 1.0, 0.01);
  double v0 = 0, v1 = 0;
  for (int k = 0; k < n; ++k) v0 += prof[static_cast<size_t>(k)], v1 += moved[static_cast<size_t>(k)];
  EXPECT_NEAR(v1 / v0, 1.0, 0.002);
  // the displaced spot on a flat background, no noise
  const double I = 20000.0, bg = 50.0;
  double truth = 0;
  for (int k = 0; k < n; ++k) {
    b.pix[static_cast<size_t>(k)] = static_cast<int>(std::lround(bg + I * offset_fraction(k / 25 - 12, k % 25 - 12, dp, dq, v)));
    if (b.mask[static_cast<size_t>(k)] > 0) truth += b.pix[static_cast<size_t>(k)] - bg;
  }
  auto fitted = [&](const std::vector<int>& P) {
    Integ2In in = b.fit_input(P.data());
    profile_sums(b, P, in.psums, in.scalesums);
    in.fullfit = false;  // a part: its scale on the background's plane
    in.partpct = 50;
    Integ2Out out;
    Aspot a;
    INTEG2(e.k, in, out, a);
    return static_cast<double>(a[13]);
  };
  EXPECT_NEAR(fitted(moved) / truth, 1.0, 0.005);
  EXPECT_LT(fitted(prof) / truth, 0.95);  // the standard profile misses the spot by 1.5 pixels
}

// The dumps of one box: INTEG2's character print when the box is dumped, and
// INTEG3's pixel dump under DEBUG INTEG3 with DUMP SPOT; nothing without them.
TEST(BoxDumps, PrintedOnlyWhenAskedWithTheBackgroundTakenOff) {
  struct Case {
    bool integ2_dump, integ3_debug, dump_spot;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                       Case{false, true, true}, Case{false, false, true}}) {
    Env e;
    Box b(e, Raster{9, 9, 2, 2, 2});
    for (int p = -4; p <= 4; ++p)
      for (int q = -4; q <= 4; ++q) b.pix[static_cast<size_t>(b.index(p, q))] = 20 + 2 * p;  // plane 2p + 20
    b.pix[static_cast<size_t>(b.index(0, 0))] = 1000;
    std::vector<int> prof(81, 0);
    prof[40] = 10000;
    Integ2In in = b.fit_input(prof.data());
    in.psums = {0, 0, 10000, 1e8f};
    in.scalesums = in.psums;
    in.dump = c.integ2_dump;
    Integ2Out out;
    Aspot a;
    INTEG2(e.k, in, out, a);
    e.set.dump.DUMPPIXELS = c.dump_spot;
    if (c.integ3_debug) e.u.DEBUGSW[DEBUG_INTEG3] = 1;
    PixList rej;
    float bgsig = 0;
    Aspot a3;
    INTEG3(e.k, b.pix.data(), b.r, b.mask.data(), to6(b.ms.v), to6(b.plane.pq), b.plane.inv, false, rej, bgsig,
           true, a3);
    const std::string log = e.log.str();
    // the character print: the centre pixel is the largest ("Z"), the plane
    // pixels around it, 18 .. 22 of 1000, are "1" and blank as peak pixels
    EXPECT_EQ(log.find("-0-0 1 1 Z 1 1-1-1") != std::string::npos, c.integ2_dump) << log;
    const bool refdump = c.integ3_debug && c.dump_spot;
    EXPECT_EQ(log.find(" Original pixel values") != std::string::npos, refdump);
    EXPECT_EQ(log.find(" Background substracted values") != std::string::npos, refdump);
    if (refdump) {
      EXPECT_NEAR(a3[9], 2.0f, 1e-4f);
      EXPECT_NEAR(a3[11], 20.0f, 1e-3f);
      EXPECT_NE(log.find(" 980"), std::string::npos) << log;  // 1000 less the plane's 20 at the centre
    }
    if (!c.integ2_dump && !c.integ3_debug) {
      EXPECT_TRUE(log.empty()) << log;
    }
  }
}

namespace {

// A part's spot sliding uniformly along the straight track from (p0, q) to
// (p1, q) while recorded (a Gaussian of variance v at each step), intensity
// I, on the background plane A p + B q + C: each pixel's expected value.
std::vector<double> sliding_spot(const Box& b, double I, double p0, double p1, double q, double v, double A, double B,
                                 double C) {
  const int n = b.r.npix(), hx = b.r.NX / 2, hy = b.r.NY / 2;
  constexpr int kSteps = 121;
  std::vector<double> x(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const int p = k / b.r.NY - hx, qq = k % b.r.NY - hy;
    double f = 0;
    for (int s = 0; s < kSteps; ++s) f += offset_fraction(p, qq, p0 + (p1 - p0) * s / (kSteps - 1), q, v);
    x[static_cast<size_t>(k)] = A * p + B * qq + C + I * f / kSteps;
  }
  return x;
}

// A part's summation over the box's compact peak region (a profile fit's
// summation intensity).
double compact_part_sum(Env& e, Box& b, const std::vector<int>& prof) {
  Integ2In in = b.fit_input(prof.data());
  profile_sums(b, prof, in.psums, in.scalesums);
  in.fullfit = false;
  in.partpct = 50;
  Integ2Out out;
  Aspot a;
  INTEG2(e.k, in, out, a);
  return a[1];
}

// Boxes of the painted counts x with Poisson noise, each summed by sum (into
// a TrackSum; false: not summed, a failure): every sum within a few sigma of
// I, and the sigmas the spread's.
template <class Sum>
void expect_noisy_sums(Box& b, const std::vector<double>& x, double I, unsigned seed, Sum sum) {
  std::mt19937 rng(seed);
  double sz = 0, sz2 = 0;
  constexpr int kBoxes = 60;
  for (int m = 0; m < kBoxes; ++m) {
    for (size_t k = 0; k < x.size(); ++k) {
      std::poisson_distribution<int> pois(x[k]);
      b.pix[k] = pois(rng);
    }
    TrackSum t;
    ASSERT_TRUE(sum(t)) << m;
    const double z = (t.intensity - I) / std::sqrt(t.var);
    EXPECT_LT(std::fabs(z), 4.0) << m;
    sz += z;
    sz2 += z * z;
  }
  const double mean = sz / kBoxes, rms = std::sqrt(sz2 / kBoxes - mean * mean);
  EXPECT_LT(std::fabs(mean), 3.0 / std::sqrt(kBoxes));
  EXPECT_GT(rms, 0.75);
  EXPECT_LT(rms, 1.3);
}

}  // namespace

// A part whose spot slides 6 pixels across its box over the image: summed
// over its track it comes to the painted intensity, within its sigma, while
// the compact peak region holds only the stretch of the track inside it;
// pixels of the track excluded for overlap are made up from the profile.
TEST(TrackSum, SlidingSpotSummedOverItsTrack) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 3, 8, 8});  // peak region |p|, |q| <= 4
  const double I = 3000.0, p0 = 2.0, p1 = 8.0, q = 0.3, v = 1.0, A = 0.8, B = -0.5, C = 40.0;
  const std::vector<double> x = sliding_spot(b, I, p0, p1, q, v, A, B, C);
  const int n = b.r.npix();
  // the painted spot's share inside the compact region
  double inside = 0;
  for (int k = 0; k < n; ++k) {
    const int p = k / 25 - 12, qq = k % 25 - 12;
    if (b.mask[static_cast<size_t>(k)] > 0) inside += x[static_cast<size_t>(k)] - (A * p + B * qq + C);
  }
  const double lost = 1.0 - inside / I;
  ASSERT_GT(lost, 0.5);  // most of the track lies beyond the compact region
  std::vector<int> region(static_cast<size_t>(n));
  PixList none;
  std::vector<int> prof(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, v)));
  // without noise (values kept to 1/1000 of a count: scaled by 1000)
  {
    for (int k = 0; k < n; ++k) b.pix[static_cast<size_t>(k)] = static_cast<int>(std::lround(1000.0 * x[static_cast<size_t>(k)]));
    TrackSum t;
    ASSERT_TRUE(TRACKSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, p0, q, p1, q, &none, 1.0f, 0.0f, 10,
                         region.data(), t));
    EXPECT_NEAR(t.intensity / 1000.0, I, 0.001 * I);
    EXPECT_NEAR(t.A / 1000.0, A, 1e-3);
    EXPECT_NEAR(t.B / 1000.0, B, 1e-3);
    EXPECT_NEAR(t.C / 1000.0, C, 1e-3);
    EXPECT_EQ(t.npk, 17 * 9);  // the 9 by 9 region and its copies 1 ... 8 pixels along p
    EXPECT_EQ(t.nbg, n - 17 * 9);
    EXPECT_NEAR(t.kept, 1.0, 1e-3);
    EXPECT_NEAR(t.compact_kept, 1.0 - lost, 0.03);  // the profile's estimate of the compact region's share
    // the plane's error under a region off the box's centre is more than
    // that of a centred one (npk / nbg)
    EXPECT_GT(t.varbg, t.bg * (1.0 + static_cast<double>(t.npk) / t.nbg));
    // the compact summation loses the share beyond its region
    EXPECT_NEAR(compact_part_sum(e, b, prof) / 1000.0 / I, 1.0 - lost, 0.01);
    // two pixels of the track excluded (an overlapped neighbour): left out
    // of the sum and made up from the profile
    Box ex = b;
    for (int qq : {0, 1}) ex.mask[static_cast<size_t>(ex.index(7, qq))] = 0;
    TrackSum te;
    ASSERT_TRUE(TRACKSUM(ex.pix.data(), ex.mask.data(), prof.data(), ex.r, p0, q, p1, q, &none, 1.0f, 0.0f, 10,
                         region.data(), te));
    EXPECT_LT(te.kept, 0.95);
    EXPECT_EQ(region[static_cast<size_t>(ex.index(7, 0))], 0);
    EXPECT_NEAR(te.intensity / 1000.0, I, 0.02 * I);
  }
  // with counting noise: each track sum within a few sigma of the painted
  // intensity, and the sigmas the spread's
  expect_noisy_sums(b, x, I, 2027, [&](TrackSum& t) {
    return TRACKSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, p0, q, p1, q, &none, e.k.GAIN, 0.0f, 10,
                    region.data(), t);
  });
}

// A track that cannot be summed leaves the part's compact summation: one
// running off the box, one over a band of excluded (overlapped) pixels, one
// whose region leaves too little background for the plane.
TEST(TrackSum, RefusedWhereTheTrackCannotBeSummed) {
  Env e;
  struct Case {
    const char* what;
    float p0, p1;
    int band;  // pixels p = band ... band + 2 excluded, 99 none
    int nbgmin;
    bool ok;
  };
  const Case cases[] = {
      {"inside", 1.0f, 6.0f, 99, 10, true},
      {"runs off the box", 2.0f, 20.0f, 99, 10, false},
      {"runs off backwards", -2.0f, -20.0f, 99, 10, false},
      {"over an excluded band", 1.0f, 6.0f, 4, 10, false},
      {"excluded band off the track", 1.0f, 6.0f, -12, 10, true},
      {"too little background", 1.0f, 6.0f, 99, 500, false},
  };
  for (const Case& c : cases) {
    Box b(e, Raster{25, 25, 3, 8, 8});
    std::vector<int> prof(static_cast<size_t>(b.r.npix()));
    for (int k = 0; k < b.r.npix(); ++k) {
      b.pix[static_cast<size_t>(k)] = 50;
      prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, 1.0)));
    }
    if (c.band != 99)
      for (int p = c.band; p <= c.band + 2; ++p)
        for (int q = -12; q <= 12; ++q) b.mask[static_cast<size_t>(b.index(p, q))] = 0;
    std::vector<int> region(static_cast<size_t>(b.r.npix()));
    TrackSum t;
    EXPECT_EQ(TRACKSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, c.p0, 0.0f, c.p1, 0.0f, nullptr, 1.0f, 0.0f,
                       c.nbgmin, region.data(), t),
              c.ok)
        << c.what;
    if (c.ok) {
      EXPECT_NEAR(t.intensity, 0.0, 1e-6) << c.what;
    }
  }
}

// A part whose spot lies 4.5 pixels along p from its predicted position
// (sliding from 3 to 6 over the image) where its track is not summed: the
// compact region at the predicted position holds only the near end of the
// spot, the same region moved to the mean displacement holds it all, and
// its sum less the plane comes to the painted intensity (pixels of the moved
// region excluded for overlap made up from the profile).
TEST(TrackSum, DisplacedPartSummedWhereItsSpotLies) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 3, 8, 8});  // peak region |p|, |q| <= 4
  const double I = 3000.0, p0 = 3.0, p1 = 6.0, q = 0.3, v = 1.0, A = 0.8, B = -0.5, C = 40.0;
  const float dp = 0.5f * static_cast<float>(p0 + p1), dq = static_cast<float>(q);
  const std::vector<double> x = sliding_spot(b, I, p0, p1, q, v, A, B, C);
  const int n = b.r.npix();
  std::vector<int> prof(static_cast<size_t>(n)), region(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, v)));
  PixList none;
  {
    for (int k = 0; k < n; ++k) b.pix[static_cast<size_t>(k)] = static_cast<int>(std::lround(1000.0 * x[static_cast<size_t>(k)]));
    // the compact summation at the predicted position loses much of the spot
    const double compact = compact_part_sum(e, b, prof);
    EXPECT_LT(compact / 1000.0 / I, 0.85);
    TrackSum t;
    ASSERT_TRUE(MOVEDSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, dp, dq, static_cast<float>(p0), dq,
                         static_cast<float>(p1), dq, &none, 1.0f, 0.0f, 10, region.data(), t));
    EXPECT_NEAR(t.intensity / 1000.0, I, 0.005 * I);
    EXPECT_NEAR(t.C / 1000.0, C, 1e-3);
    EXPECT_EQ(t.npk, 81);  // the 9 by 9 region, moved
    EXPECT_EQ(region[static_cast<size_t>(b.index(9, 4))], 1);   // moved by 5 (4.5 rounded) along p
    EXPECT_EQ(region[static_cast<size_t>(b.index(-4, 0))], 0);  // the unmoved region's far side left
    EXPECT_GT(t.kept, 0.97);
    EXPECT_NEAR(t.compact_kept, compact / 1000.0 / I, 0.03);  // the profile's estimate of the unmoved share
    // two pixels of the moved region excluded (an overlapped neighbour)
    Box ex = b;
    for (int qq : {0, 1}) ex.mask[static_cast<size_t>(ex.index(7, qq))] = 0;
    TrackSum te;
    ASSERT_TRUE(MOVEDSUM(ex.pix.data(), ex.mask.data(), prof.data(), ex.r, dp, dq, static_cast<float>(p0), dq,
                         static_cast<float>(p1), dq, &none, 1.0f, 0.0f, 10, region.data(), te));
    EXPECT_EQ(te.npk, 79);
    EXPECT_LT(te.kept, t.kept - 0.02);
    EXPECT_NEAR(te.intensity / 1000.0, I, 0.02 * I);
  }
  // with counting noise: within a few sigma of the painted intensity, and
  // the sigmas the spread's
  expect_noisy_sums(b, x, I, 4242, [&](TrackSum& t) {
    return MOVEDSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, dp, dq, static_cast<float>(p0), dq,
                    static_cast<float>(p1), dq, &none, e.k.GAIN, 0.0f, 10, region.data(), t);
  });
}

// The moved region is not used where it would not serve: a part lying where
// predicted (the unmoved region holds as much), one whose spot lies beyond
// the box, one whose track is a streak, one leaving too little background.
TEST(TrackSum, MovedRegionRefusedWhereItDoesNotServe) {
  Env e;
  struct Case {
    const char* what;
    float p0, p1;
    int nbgmin;
    bool ok;
  };
  const Case cases[] = {
      {"displaced", 3.0f, 6.0f, 10, true},
      {"where predicted", -0.4f, 0.4f, 10, false},
      {"beyond the box", 15.0f, 19.0f, 10, false},
      {"a streak", -12.0f, 12.0f, 10, false},
      {"too little background", 3.0f, 6.0f, 600, false},
  };
  for (const Case& c : cases) {
    Box b(e, Raster{25, 25, 3, 8, 8});
    std::vector<int> prof(static_cast<size_t>(b.r.npix())), region(static_cast<size_t>(b.r.npix()));
    for (int k = 0; k < b.r.npix(); ++k) {
      b.pix[static_cast<size_t>(k)] = 50;
      prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, 1.0)));
    }
    TrackSum t;
    EXPECT_EQ(MOVEDSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, 0.5f * (c.p0 + c.p1), 0.0f, c.p0, 0.0f, c.p1,
                       0.0f, nullptr, 1.0f, 0.0f, c.nbgmin, region.data(), t),
              c.ok)
        << c.what;
    if (c.ok) {
      EXPECT_NEAR(t.intensity, 0.0, 1e-6) << c.what;
    }
  }
}

// The moved region's sum is taken where it errs less than the unmoved one:
// a strong displaced part (the unmoved region holds half of it, the missing
// half far beyond the counting error) takes it; a weak one keeps the unmoved
// sum, its missing half being smaller than the extra noise of the moved sum
// (counted on other pixels, with a plane fitted on one side of it, and taken
// up to the whole spot); so does a strong one whose share is too uncertain
// to scale by, and one with nothing to restore.
TEST(TrackSum, MovedRegionTakenWhereItErrsLess) {
  Env e;
  e.k.GAIN = 1.0f;
  const double p0 = 3.0, p1 = 6.0, q = 0.3, v = 1.0, C = 40.0;
  const float dp = 0.5f * static_cast<float>(p0 + p1), dq = static_cast<float>(q);
  struct Case {
    const char* what;
    double I, share_err;
    bool moved;
  };
  const Case cases[] = {
      {"strong", 3000.0, 0.02, true},
      {"weak", 15.0, 0.02, false},
      {"strong, share uncertain", 3000.0, 0.55, false},
      {"nothing", -20.0, 0.0, false},
  };
  for (const Case& c : cases) {
    Box b(e, Raster{25, 25, 3, 8, 8});
    const std::vector<double> x = sliding_spot(b, std::max(0.0, c.I), p0, p1, q, v, 0.0, 0.0, C);
    const int n = b.r.npix();
    std::vector<int> prof(static_cast<size_t>(n)), region(static_cast<size_t>(n));
    int nbg = 0;
    for (int k = 0; k < n; ++k) {
      prof[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * offset_fraction(k / 25 - 12, k % 25 - 12, 0, 0, v)));
      b.pix[static_cast<size_t>(k)] = static_cast<int>(std::lround(x[static_cast<size_t>(k)]));
      if (b.mask[static_cast<size_t>(k)] < 0) ++nbg;
    }
    PixList none;
    TrackSum t;
    ASSERT_TRUE(MOVEDSUM(b.pix.data(), b.mask.data(), prof.data(), b.r, dp, dq, static_cast<float>(p0), dq,
                         static_cast<float>(p1), dq, &none, 1.0f, 0.0f, 10, region.data(), t))
        << c.what;
    // the unmoved region's counting variance: the share of the spot it
    // holds and the background under it with the error of its level
    const double ck = t.compact_kept, bg = C * 81.0;
    const double var_unmoved = ck * std::max(0.0, c.I) + bg * (1.0 + 81.0 / nbg);
    EXPECT_NEAR(ck, 0.5, 0.05);
    if (c.I > 0 && c.I < 100) {
      EXPECT_GT(t.var, var_unmoved + (1.0 - ck) * (1.0 - ck) * c.I * c.I) << "scaling up adds the noise";
    }
    EXPECT_EQ(moved_sum_gains(t, var_unmoved, c.I, c.share_err), c.moved) << c.what;
  }
}

// An outer spot stretched along its arc beyond the peak region its area's
// profile fills: summed over the peak region widened by its stretched
// profile, with the plane fitted outside the widened region, it comes to
// the share of the spot the peak region holds of an unstretched one (what
// the area's other spots' summations give), where the compact region's sum
// falls short; a spot its area's profile holds keeps its peak region.
TEST(TrackSum, StretchedSpotSummedOverItsWidenedPeakRegion) {
  Env e;
  e.k.GAIN = 1.0f;
  Box b(e, Raster{25, 25, 2, 9, 9});  // peak region |p|, |q| <= 3
  const int n = b.r.npix();
  const double rx = 0.6, ry = 0.8, vr = 1.6, vt0 = 1.6, vt1 = 4.0;  // variances (pixels^2)
  std::vector<int> own(static_cast<size_t>(n)), spot(own.size());
  for (int k = 0; k < n; ++k) {
    own[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, vr, vt0)));
    spot[static_cast<size_t>(k)] = static_cast<int>(std::lround(1e5 * ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, vr, vt1)));
  }
  std::vector<unsigned char> near(own.size());
  near_peak_region(b.mask.data(), 25, 25, near.data());
  // the shares of the spot, unstretched and stretched, in the peak region
  auto share = [&](const std::vector<int>& region, double vt) {
    double s = 0;
    for (int k = 0; k < n; ++k)
      if (region[static_cast<size_t>(k)] > 0) s += ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, vr, vt);
    return s;
  };
  const double s_own = share(b.mask, vt0), s_pk = share(b.mask, vt1);
  ASSERT_GT(s_own, 0.97);
  ASSERT_LT(s_pk, s_own - 0.04);
  // a profile the peak region already holds: nothing added
  std::vector<int> region(own.size(), 7);
  EXPECT_EQ(widened_peak_region(own.data(), b.mask.data(), near.data(), 25, 25,
                                stretched_whole(own.data(), own.data(), b.mask.data(), 25, 25), region.data()),
            0);
  for (int k = 0; k < n; ++k) ASSERT_EQ(region[static_cast<size_t>(k)], b.mask[static_cast<size_t>(k)] > 0 ? 1 : 0);
  // the stretched one: widened to hold the unstretched spot's share
  const double f = stretched_whole(own.data(), spot.data(), b.mask.data(), 25, 25);
  EXPECT_NEAR(f, s_own / s_pk, 0.01);
  const int added = widened_peak_region(spot.data(), b.mask.data(), near.data(), 25, 25, f, region.data());
  EXPECT_GT(added, 0);
  int npk = 0;
  for (int k = 0; k < n; ++k) {
    npk += region[static_cast<size_t>(k)];
    const bool added_px = region[static_cast<size_t>(k)] && b.mask[static_cast<size_t>(k)] < 0;
    ASSERT_TRUE(!added_px || near[static_cast<size_t>(k)]) << k;  // added only near the peak region
  }
  EXPECT_EQ(npk, 49 + added);
  const double s_wide = share(region, vt1);
  EXPECT_NEAR(s_wide / s_own, 1.0, 0.01);
  // the spot painted on a sloping plane, no noise (counts scaled by 1000)
  const double I = 5000.0, A = 0.6, B = -0.4, C = 30.0;
  std::vector<double> x(own.size());
  for (int k = 0; k < n; ++k) {
    const int p = k / 25 - 12, q = k % 25 - 12;
    x[static_cast<size_t>(k)] = A * p + B * q + C + I * ellipse_fraction(p, q, rx, ry, vr, vt1);
  }
  for (int k = 0; k < n; ++k) b.pix[static_cast<size_t>(k)] = static_cast<int>(std::lround(1000.0 * x[static_cast<size_t>(k)]));
  PixList none;
  TrackSum t;
  std::vector<int> work = region;
  ASSERT_TRUE(REGIONSUM(b.pix.data(), b.mask.data(), b.r, &none, 1.0f, 0.0f, 10, work.data(), t));
  EXPECT_EQ(work, region);
  EXPECT_EQ(t.npk, npk);
  EXPECT_EQ(t.nbg, n - npk);
  EXPECT_NEAR(t.intensity / 1000.0 / (s_own * I), 1.0, 0.01);
  EXPECT_NEAR(t.A / 1000.0, A, 2e-3);
  EXPECT_NEAR(t.C / 1000.0, C, 0.2);  // (the spot's far tail beyond the widened region)
  // the compact region's summation: short by the share moved out, and by
  // the tail that raises its background
  Integ2In in = b.fit_input(own.data());
  profile_sums(b, own, in.psums, in.scalesums);
  Integ2Out out;
  Aspot a;
  INTEG2(e.k, in, out, a);
  EXPECT_LT(a[1] / 1000.0 / (s_own * I), 0.96);
  // with counting noise: each widened sum within a few sigma of the counts
  // painted in its region, its variance the code's model (the plane's error
  // under the npk pixels)
  double painted = 0;
  for (int k = 0; k < n; ++k)
    if (region[static_cast<size_t>(k)]) painted += I * ellipse_fraction(k / 25 - 12, k % 25 - 12, rx, ry, vr, vt1);
  expect_noisy_sums(b, x, painted, 515, [&](TrackSum& s) {
    std::vector<int> w = region;
    return REGIONSUM(b.pix.data(), b.mask.data(), b.r, &none, 1.0f, 0.0f, 10, w.data(), s);
  });
}
