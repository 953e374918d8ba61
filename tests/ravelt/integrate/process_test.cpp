// End to end on a simulated run, the simulator's truth standing in for the
// prediction: MEAS and PROCESS over a block of three images.
#include "ravelt/integrate/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/integrate/maskone.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/profbins.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "sim_block.hpp"
#include "simulate.hpp"
#include "test_support.hpp"

using namespace rav::integrate;

namespace {

// The second pass over a block of three images: image `im` of it.
ProcessArgs block_pass(rav::integrate::testing::SimRun& run, int im) {
  ProcessArgs pa;
  pa.NIMG = 3;
  pa.first_image = im == 0;
  pa.secondpass = true;
  pa.skip = {0, 0, 0};
  pa.coords = &run.coords;
  return pa;
}

// The narrow-spot block (strong spots of 0.5 px) measured and processed
// over its three images, the fit blended with summation for a relative
// profile shape error `shape_err` (0: the fit alone).
std::unique_ptr<rav::integrate::testing::SimRun> narrow_block(const kyp::sim::SimulationParams& sp,
                                                             const suite_test::TempDir& tmp, float shape_err) {
  auto run = std::make_unique<rav::integrate::testing::SimRun>(sp);
  if (run->rmaxr_status == 2) return nullptr;
  run->measure((tmp / "SPOTOD").string(), 3);
  auto& prog = run->prog;
  prog.block<rav::geometry::IntegrationSettings>().profile.SHAPEERR = shape_err;
  auto& pel = prog.block<rav::images::ImageState>().pel;
  prog.block<MeasState>().spotod.rewind();
  for (int im = 0; im < 3; ++im) {
    ProcessArgs pa = block_pass(*run, im);
    PROCESS(prog, pel, pa);
  }
  return run;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// The sample standard deviation of the values.
double spread(const std::vector<double>& v) {
  const double m = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

}  // namespace

TEST(Process, ThreeImageBlockAgainstTheSimulatorsTruth) {
  kyp::sim::SimulationParams sp;  // 1024 x 1024, 0.15 mm, 150 mm, 2 A
  sp.n_images = 3;
  sp.spot_sigma_px = 1.3;
  sp.mosaic_deg = 0.2;

  rav::integrate::testing::SimRun run(sp);
  ASSERT_NE(run.rmaxr_status, 2);
  suite_test::TempDir tmp("process");
  run.measure((tmp / "SPOTOD").string(), 3);
  auto& prog = run.prog;
  auto& pel = prog.block<rav::images::ImageState>().pel;
  auto& ref = prog.block<rav::geometry::RefList>();
  const auto& expect = run.expect;
  prog.block<MeasState>().spotod.rewind();
  ASSERT_GT(expect.size(), 300u);

  // the second pass: profiles from the whole block, then each image; the
  // block's error factor pools the squared factors of its images (one image's
  // estimate from about 400 fully recorded spots scatters by a few hundredths)
  double e2 = 0;
  for (int im = 0; im < 3; ++im) {
    ProcessArgs pa = block_pass(run, im);
    PROCESS(prog, pel, pa);
    const double e = prog.block<IntegrationState>().ERRFAC;
    ASSERT_LT(std::fabs(e), 1.0) << "image " << im;  // calculated, not the 10000 of no estimate
    e2 += (e < 0 ? -e * e : e * e) / 3.0;
  }
  EXPECT_LT(std::sqrt(std::fabs(e2)), 0.02);

  // measured fraction, correlation with the truth and standardised errors
  int measured = 0;
  std::vector<double> obs, tru, z;
  for (const auto& e : expect) {
    const auto n = static_cast<size_t>(e.entry);
    if (ref.SDPRF[n] <= 0 || ref.MEASFLG[n] < 0) continue;
    ++measured;
    if (e.counts / ref.SDPRF[n] > 10.0) {
      obs.push_back(ref.INTPRF[n]);
      tru.push_back(e.counts);
    }
    z.push_back((ref.INTPRF[n] - e.counts) / ref.SDPRF[n]);
  }
  EXPECT_GE(measured, static_cast<int>(0.98 * static_cast<double>(expect.size())));
  ASSERT_GT(obs.size(), 50u);
  EXPECT_GE(correlation(obs, tru), 0.99);
  const double sd = spread(z);
  EXPECT_GE(sd, 0.85);
  EXPECT_LE(sd, 1.25);
}

// Without a detector error factor's term the standard deviations are the
// counting statistics, and on a simulated run with Poisson noise only they
// describe the errors against the truth at every signal level: the spread
// of (I - truth) / sigma is 1 in each third of the spots ordered by their
// expected I/sigma, for summation and for profile fitting. That holds with
// ERRFACTOR 0, and with the default factor for the sigmas the MTZ file
// takes (the list's own less the factor's term, which the list keeps for
// the run's weights: its strongest third spreads well below 1). A factor
// given with the ERROR item stays in every sigma.
TEST(Process, CountingSigmasDescribeTheErrorsAtEverySignalLevel) {
  kyp::sim::SimulationParams sp;
  sp.n_images = 3;
  sp.spot_sigma_px = 1.3;
  sp.mosaic_deg = 0.2;
  sp.mean_intensity = 2.0e4;
  struct Case {
    const char* what;
    float factor;
    bool given;
  };
  for (const Case& c : {Case{"ERRFACTOR 0", 0.0f, false}, Case{"the default factor", 0.07f, false},
                        Case{"ERROR 0.07 given", 0.07f, true}}) {
    SCOPED_TRACE(c.what);
    rav::integrate::testing::SimRun run(sp);
    ASSERT_NE(run.rmaxr_status, 2);
    auto& set = run.prog.block<rav::geometry::IntegrationSettings>();
    set.ERRFACTOR = c.factor;
    set.ERRFACTOR_GIVEN = c.given;
    suite_test::TempDir tmp("sigmas");
    run.measure((tmp / "SPOTOD").string(), 3);
    auto& prog = run.prog;
    auto& pel = prog.block<rav::images::ImageState>().pel;
    const auto& ref = prog.block<rav::geometry::RefList>();
    prog.block<MeasState>().spotod.rewind();
    struct Obs {
      double expected, zsum, zprf, zlist;  // truth / sigma(prf); the standardised errors (zlist: the list's sigma)
    };
    std::vector<Obs> obs;
    int with_term = 0;
    for (int im = 0; im < 3; ++im) {
      ProcessArgs pa = block_pass(run, im);
      PROCESS(prog, pel, pa);
      // (the terms are the image's: read before the next one)
      for (const auto& e : run.expect) {
        const auto n = static_cast<size_t>(e.entry);
        if (e.image != im || ref.SDPRF[n] <= 0 || ref.SDSUM[n] <= 0 || ref.MEASFLG[n] < 0) continue;
        with_term += ref.DETSUM[n] > 0;
        const double ss = std::sqrt(double(ref.SDSUM[n]) * ref.SDSUM[n] - ref.DETSUM[n]),
                     sp2 = std::sqrt(double(ref.SDPRF[n]) * ref.SDPRF[n] - ref.DETPRF[n]);
        obs.push_back({e.counts / sp2, (ref.INTSUM[n] - e.counts) / ss, (ref.INTPRF[n] - e.counts) / sp2,
                       (ref.INTPRF[n] - e.counts) / ref.SDPRF[n]});
      }
    }
    ASSERT_GT(obs.size(), 600u);
    EXPECT_EQ(with_term > 0, c.factor > 0 && !c.given);
    std::sort(obs.begin(), obs.end(), [](const Obs& a, const Obs& b) { return a.expected < b.expected; });
    // (the factor's allowance lets the bad-spot test pass a strong spot or
    // two that lie 18 sigmas off, as a detector's error would: left out)
    int far = 0;
    const size_t third = obs.size() / 3;
    for (size_t b = 0; b < 3; ++b) {
      std::vector<double> zs, zp, zl;
      for (size_t i = b * third; i < (b + 1) * third; ++i) {
        if (std::fabs(obs[i].zsum) > 10 && c.factor > 0) {
          ++far;
          continue;
        }
        zs.push_back(obs[i].zsum);
        zp.push_back(obs[i].zprf);
        zl.push_back(obs[i].zlist);
      }
      const auto what = ::testing::Message() << "third " << b << ": expected I/sigma " << obs[b * third].expected
                                             << " to " << obs[(b + 1) * third - 1].expected;
      if (c.given && c.factor > 0) {
        if (b == 2) EXPECT_LT(spread(zp), 0.8) << what;  // the factor's term stays
        continue;
      }
      EXPECT_NEAR(spread(zs), 1.0, 0.1) << what;
      EXPECT_NEAR(spread(zp), 1.0, 0.1) << what;
      if (c.factor > 0 && b == 2) EXPECT_LT(spread(zl), 0.8) << what;
    }
    EXPECT_LE(far, 3);
  }
}

TEST(Process, ResolutionEstimateWhereTheMeanIOverSigmaFallsBelowTheCutOff) {
  using Bins = IntegrationState::ResolutionBins;
  // n reflections of mean I/sigma m in bin b
  auto fill = [](Bins& b, int bin, bool full, int n, double m) {
    for (int i = 0; i < n; ++i) b.add(bin, full, m);
  };
  const double step = 0.01;  // 1/d^2 per bin
  auto at = [&](int bin, double f) { return 1e-6 + (bin - 1 + f) * step; };
  struct Case {
    const char* what;
    std::vector<double> fulls;  // means of bins 1.. (30 fulls each)
    std::vector<double> parts;  // means of bins 1.. (30 partials each; empty: none)
    int nfull;                  // fulls per bin
    float cutoff;
    double expect;              // 1/d^2, 0 without an estimate
  };
  const std::vector<Case> cases = {
      {"falls in bin 3", {20, 15, 10, 5, 3, 2, 1, 1}, {}, 30, 12.0f, at(3, 0.6)},
      {"never below", {20, 19, 18, 17, 16, 15, 14, 13}, {}, 30, 12.0f, 0.0},
      {"a flat step", {20, 12, 8, 8, 3, 2, 1, 1}, {}, 30, 10.0f, at(3, 0.5)},
      {"bin 2 below with bin 1", {8, 6, 4, 3, 3, 2, 1, 1}, {}, 30, 10.0f, at(2, -1.0)},
      {"an empty bin stops", {20, 15, 0, 0, 0, 0, 0, 0}, {}, 30, 2.0f, 0.0},
      // too few fulls: the partials of the bin decide
      {"partials decide", {20, 20, 20, 20, 20, 20, 20, 20}, {20, 15, 5, 1, 1, 1, 1, 1}, 10, 10.0f, at(3, 0.5)},
  };
  for (const auto& c : cases) {
    Bins b;
    for (int i = 0; i < 8; ++i) {
      if (c.fulls[static_cast<size_t>(i)] > 0) fill(b, i + 1, true, c.nfull, c.fulls[static_cast<size_t>(i)]);
      if (!c.parts.empty()) fill(b, i + 1, false, 30, c.parts[static_cast<size_t>(i)]);
    }
    EXPECT_NEAR(resolution_estimate(b, c.cutoff, step), c.expect, 1e-6) << c.what;
  }
}

// Strong spots of about a pixel (sigma 0.5 px): how much of a spot its
// central pixel holds depends on where in the pixel the spot fell, more than
// the counting noise of a strong spot allows, while the standard profile
// averages spots from everywhere within their pixels. The fit must take such
// a spot as it takes the rest: rejecting its peak pixels as a poor fit left
// the scale to its outer pixels, which err the other way (spots near a pixel
// centre came out 10 % low, those near a corner 2 % high, summation within
// 0.5 % at both). Profile fitting must agree with summation at either place,
// and the two places with each other. (Spots whose central pixel would
// overload are left out: their peak is excluded from the fit by design.)
TEST(Process, NarrowSpotsFitAlikeWhereverTheyFallWithinTheirPixel) {
  kyp::sim::SimulationParams sp;
  sp.n_images = 3;
  sp.spot_sigma_px = 0.5;
  sp.mosaic_deg = 0.2;
  sp.mean_intensity = 6.0e4;  // strong spots: counting noise well below the effect

  suite_test::TempDir tmp("narrow");
  // the fit itself is judged here: not blended with summation
  const auto run_ptr = narrow_block(sp, tmp, 0.0f);
  ASSERT_TRUE(run_ptr);
  const auto& run = *run_ptr;
  const auto& ref = run.prog.block<rav::geometry::RefList>();
  // each spot's offset from its box's centre pixel, from the truth
  std::vector<std::array<double, 2>> offset(run.expect.size());
  {
    std::size_t i = 0;
    for (const auto& r : run.truth.reflections) {
      if (r.first_image != r.last_image || r.first_image >= sp.first_image + 3) continue;
      const int rec = static_cast<int>(std::floor(r.y_px)) + 1, pos = static_cast<int>(std::floor(r.x_px)) + 1;
      if (rec < 20 || rec > sp.ny - 20 || pos < 20 || pos > sp.nx - 20) continue;
      offset[i++] = {r.y_px - std::floor(r.y_px) - 0.5, r.x_px - std::floor(r.x_px) - 0.5};
    }
    ASSERT_EQ(i, run.expect.size());
  }
  // profile-fitted and summation over true counts, near the centre and near a corner
  double sum[2] = {0, 0}, ssum[2] = {0, 0};
  int count[2] = {0, 0};
  for (std::size_t i = 0; i < run.expect.size(); ++i) {
    const auto& e = run.expect[i];
    const auto n = static_cast<size_t>(e.entry);
    if (ref.SDPRF[n] <= 0 || ref.MEASFLG[n] < 0 || e.counts < 3000.0 || e.counts > 1.0e5) continue;
    const double ox = std::fabs(offset[i][0]), oy = std::fabs(offset[i][1]);
    const int g = std::max(ox, oy) < 0.2 ? 0 : (std::min(ox, oy) > 0.3 ? 1 : -1);
    if (g < 0) continue;
    sum[g] += ref.INTPRF[n] / e.counts;
    ssum[g] += ref.INTSUM[n] / e.counts;
    ++count[g];
  }
  ASSERT_GT(count[0], 30);
  ASSERT_GT(count[1], 30);
  const double centre = sum[0] / count[0], corner = sum[1] / count[1];
  const double scentre = ssum[0] / count[0], scorner = ssum[1] / count[1];
  const auto what = ::testing::Message() << "profile-fitted / true: centre " << centre << " corner " << corner
                                         << "; summation " << scentre << " " << scorner << "; spots " << count[0]
                                         << " " << count[1];
  EXPECT_NEAR(centre / scentre, 1.0, 0.008) << what;
  EXPECT_NEAR(corner / scorner, 1.0, 0.008) << what;
  EXPECT_NEAR(corner / centre, 1.0, 0.015) << what;
}

// The profile-fitted intensity blends the fit with summation by their
// errors. With narrow spots, whose shape the standard profile matches only
// to a few tenths of a percent by where they fell in their pixel, strong
// spots go mostly to summation and come out closer to the truth than their
// fit, weak ones keep their fit; the weight of summation grows with the
// shape error the blend assumes.
TEST(Process, StrongSpotsGoOverToSummationWeakOnesKeepTheirFit) {
  kyp::sim::SimulationParams sp;
  sp.n_images = 3;
  sp.spot_sigma_px = 0.5;
  sp.mosaic_deg = 0.2;
  sp.mean_intensity = 6.0e4;

  // For a shape error: the rms relative error against the truth of the
  // strong spots' profile-fitted intensities, and the weight of summation
  // (the regression of INTPRF - fit on INTSUM - fit) of strong and weak spots.
  struct Result {
    double strong_rms = 0, strong_weight = 0, weak_weight = 0;
    int nstrong = 0, nweak = 0;
  };
  auto run_with = [&](float shape_err, Result& res) {
    suite_test::TempDir tmp("strong");
    const auto run = narrow_block(sp, tmp, shape_err);
    ASSERT_TRUE(run);
    const auto& ref = run->prog.block<rav::geometry::RefList>();
    double s2 = 0, sxy[2] = {0, 0}, sxx[2] = {0, 0};
    for (const auto& e : run->expect) {
      const auto n = static_cast<size_t>(e.entry);
      if (ref.SDPRF[n] <= 0 || ref.MEASFLG[n] < 0) continue;
      const bool strong = e.counts >= 3.0e4 && e.counts <= 1.0e5, weak = e.counts < 200.0;
      if (!strong && !weak) continue;
      const double fit = ref.INTFIT[n] != rav::geometry::RefList::kNoFit ? ref.INTFIT[n] : ref.INTPRF[n];
      const double x = ref.INTSUM[n] - fit, y = ref.INTPRF[n] - fit;
      sxy[strong] += x * y;
      sxx[strong] += x * x;
      if (strong) {
        const double d = ref.INTPRF[n] / e.counts - 1.0;
        s2 += d * d;
        ++res.nstrong;
      } else {
        ++res.nweak;
      }
    }
    ASSERT_GT(res.nstrong, 30);
    ASSERT_GT(res.nweak, 30);
    res.strong_rms = std::sqrt(s2 / res.nstrong);
    res.strong_weight = sxx[1] > 0 ? sxy[1] / sxx[1] : 0.0;
    res.weak_weight = sxx[0] > 0 ? sxy[0] / sxx[0] : 0.0;
  };
  Result fit, small, blend;
  run_with(0.0f, fit);
  run_with(0.001f, small);
  run_with(0.0125f, blend);  // the default
  const auto what = ::testing::Message() << "rms fit " << fit.strong_rms << " blend " << blend.strong_rms
                                         << "; summation weight strong " << blend.strong_weight << " (shape error 0.001: "
                                         << small.strong_weight << "), weak " << blend.weak_weight << " ("
                                         << small.weak_weight << "); spots " << blend.nstrong << " " << blend.nweak;
  EXPECT_LT(blend.strong_rms, fit.strong_rms) << what;
  EXPECT_EQ(fit.strong_weight, 0.0) << what;
  EXPECT_GT(blend.strong_weight, 0.9) << what;
  EXPECT_LT(small.strong_weight, blend.strong_weight - 0.1) << what;
  EXPECT_GT(small.strong_weight, small.weak_weight) << what;
  EXPECT_LT(blend.weak_weight, 0.05) << what;
}

// A detector whose recorded value r falls short of the counts v as
// v = r + k r^2: NONLINEARITY k gives back the simulator's intensities;
// without it the strong spots come out low.
TEST(Process, NonLinearityCorrectionRestoresTheCounts) {
  kyp::sim::SimulationParams sp;
  sp.n_images = 3;
  sp.spot_sigma_px = 1.3;
  sp.mosaic_deg = 0.2;
  constexpr double k = 5e-4;
  // median of measured / true intensity over the strong spots
  auto ratio = [&](bool corrected) {
    rav::integrate::testing::SimRun run(sp);
    EXPECT_NE(run.rmaxr_status, 2);
    run.response = [](std::vector<std::uint16_t>& px) {
      for (auto& v : px)
        v = static_cast<std::uint16_t>(std::lround((std::sqrt(1.0 + 4.0 * k * v) - 1.0) / (2.0 * k)));
    };
    suite_test::TempDir tmp("process_nonlin");
    run.measure((tmp / "SPOTOD").string(), 3);
    auto& prog = run.prog;
    auto& pel = prog.block<rav::images::ImageState>().pel;
    pel.NONLINEARITY = corrected ? k : 0.0;
    prog.block<MeasState>().spotod.rewind();
    for (int im = 0; im < 3; ++im) {
      ProcessArgs pa = block_pass(run, im);
      PROCESS(prog, pel, pa);
    }
    const auto& ref = prog.block<rav::geometry::RefList>();
    std::vector<double> r;
    for (const auto& e : run.expect) {
      const auto n = static_cast<size_t>(e.entry);
      if (ref.SDPRF[n] <= 0 || ref.MEASFLG[n] < 0 || e.counts < 3000.0) continue;
      r.push_back(ref.INTPRF[n] / e.counts);
    }
    EXPECT_GT(r.size(), 30u);
    if (r.empty()) return 0.0;
    std::nth_element(r.begin(), r.begin() + static_cast<long>(r.size() / 2), r.end());
    return r[r.size() / 2];
  };
  const double with = ratio(true), without = ratio(false);
  EXPECT_NEAR(with, 1.0, 0.03);
  EXPECT_LT(without, 0.92);
}

TEST(Quickint, SignalToNoiseFromTheLowestPixelAndNinePeakPixels) {
  // 25 pixels of 100 and nine of 200 (gain 2): B = 100, S = sqrt(200),
  // B' = B + 2.5 S, P = 200 - B', result P / S; a pixel at NULLPIX is
  // not the lowest
  rav::core::Units u;
  std::ostringstream log;
  u.log = &log;
  rav::geometry::IntegrationSettings set;
  KernelEnv env(u, set);
  env.GAIN = 2.0f;
  env.NULLPIX = 0;
  std::array<int, 25> v;
  v.fill(100);
  const std::array<int, 9> nine{7, 8, 9, 12, 13, 14, 17, 18, 19};
  for (int k : nine) v[static_cast<size_t>(k - 1)] = 200;
  v[0] = 0;
  const double s = std::sqrt(200.0);
  EXPECT_NEAR(QUICKINT(env, v.data(), 25, nine), (200.0 - 100.0 - 2.5 * s) / s, 1e-4);
  EXPECT_TRUE(log.str().empty());
  v.fill(0);  // nothing measured: B = 999999, far below any threshold
  EXPECT_NEAR(QUICKINT(env, v.data(), 25, nine), -(999999.0 + 2.5 * std::sqrt(1999998.0)) / std::sqrt(1999998.0), 1e-2);
  // DEBUG PKRI lists the first calls (its level) and no more
  u.DEBUGSW[DEBUG_PKRI] = 1;
  u.DEBUGLEVEL[DEBUG_PKRI] = 2;
  for (int i = 0; i < 3; ++i) QUICKINT(env, v.data(), 25, nine);
  const std::string t = log.str();
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2);
  EXPECT_NE(t.find(" IN QUICKINT BG="), std::string::npos);
}

// With BACKGROUND RECOVER given, a reflection of a variable profile left
// with fewer background pixels than NBGMIN x RECLEVEL gets the lowest of its
// rejected ones back before its plane is fitted (without it, only the
// profiles' areas are given pixels back). RECLEVEL 8.5 asks for 85 of the 88 background pixels of
// the 13 x 13 box (81 peak pixels): the areas' profiles are formed with at
// least that many, but a spot's profile mixed from several areas rejects the
// pixels any of them rejects, and falls short. Every fit listed by DEBUG
// INTEG2 then works with at least 85 background pixels, and the recovered
// lists are listed by DEBUG GETM beside the areas' own.
TEST(Process, ReflectionShortOfBackgroundGetsPixelsBack) {
  kyp::sim::SimulationParams sp;
  sp.n_images = 3;
  sp.spot_sigma_px = 1.3;
  sp.mosaic_deg = 0.2;
  sp.cell = {110.0, 110.0, 37.0, 90.0, 90.0, 90.0};  // neighbours 10 pixels apart

  rav::integrate::testing::SimRun run(sp);
  ASSERT_NE(run.rmaxr_status, 2);
  suite_test::TempDir tmp("recovery");
  run.measure((tmp / "SPOTOD").string(), 3);
  auto& prog = run.prog;
  auto& set = prog.block<rav::geometry::IntegrationSettings>();
  ASSERT_TRUE(set.profile.VARIABLE);  // the default
  set.background.RECOVER = set.background.RECOVERSPOTS = true;  // BACKGROUND RECOVER 8.5
  set.background.RECLEVEL = 8.5f;
  set.profile.OPTIMISE = false;  // every area keeps the 81 peak pixels of the keyword raster
  auto& u = prog.units;
  u.DEBUGSW[DEBUG_INTEG2] = u.DEBUGSW[DEBUG_GETM] = 1;
  u.DEBUGLEVEL[DEBUG_INTEG2] = 1 << 30;
  auto& pel = prog.block<rav::images::ImageState>().pel;
  prog.block<MeasState>().spotod.rewind();
  for (int im = 0; im < 3; ++im) {
    ProcessArgs pa = block_pass(run, im);
    PROCESS(prog, pel, pa);
  }
  std::istringstream log(run.log.str());
  std::string line;
  int nfits = 0, minbg = 1 << 30, nrecovered = 0;
  while (std::getline(log, line)) {
    float pq[6];
    if (std::sscanf(line.c_str(), " PQVAL%f%f%f%f%f%f", &pq[0], &pq[1], &pq[2], &pq[3], &pq[4], &pq[5]) == 6) {
      ++nfits;
      minbg = std::min(minbg, static_cast<int>(std::lround(pq[5])));
    }
    nrecovered += line.find(" Getting more background pixels for profile (or reflection)") == 0;
  }
  EXPECT_GT(nfits, 1000);
  EXPECT_FLOAT_EQ(set.background.RECLEVEL, 8.5f);  // 88 pixels were always enough
  EXPECT_GE(minbg, 85);
  EXPECT_GT(nrecovered, 3 * 2 * 25);  // more than the areas' own, even if each took two
  // and the crowded spots are measured well against the truth
  const auto& ref = prog.block<rav::geometry::RefList>();
  std::vector<double> obs, tru;
  for (const auto& e : run.expect) {
    const auto n = static_cast<size_t>(e.entry);
    if (ref.SDPRF[n] <= 0 || ref.MEASFLG[n] < 0 || e.counts / ref.SDPRF[n] <= 10.0) continue;
    obs.push_back(ref.INTPRF[n]);
    tru.push_back(e.counts);
  }
  ASSERT_GT(obs.size(), 100u);
  EXPECT_GE(correlation(obs, tru), 0.99);
}
