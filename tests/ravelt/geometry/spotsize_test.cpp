// SPOTSIZE's box rule, MINSEP by centring, THINSPOT's passes, and SPOTSIZE
// on a simulated image (box and separation set from the measured spots).
#include "ravelt/geometry/spotsize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt_sim.hpp"

using namespace rav::geometry;

namespace {

TEST(SpotSize, BoxFromMedianSize) {
  EXPECT_EQ(box_from_spot_size(7, 9), (std::array<int, 5>{21, 23, 13, 6, 6}));
  EXPECT_EQ(box_from_spot_size(6, 6), (std::array<int, 5>{19, 19, 11, 6, 6}));
  EXPECT_EQ(box_from_spot_size(10, 10), (std::array<int, 5>{25, 25, 14, 7, 7}));
}

TEST(SpotSize, MinsepByCentring) {
  struct Case {
    char latt;
    float want;
  } cases[] = {{'P', 1.0f}, {'F', 1.7320508f}, {'I', 1.0f}, {'C', 1.0f}, {'Q', 1.0f}};
  for (const Case& c : cases) {
    rav::core::Program p;
    std::ostringstream log;
    p.units.log = &log;
    p.block<rav::geometry::Crystal>().RCELL = {0.01f, 0.01f, 0.01f, 90.0f, 90.0f, 90.0f};
    p.block<rav::geometry::Crystal>().LATT = c.latt;
    p.block<FilmCon>().XTOFD = 10000.0f;
    EXPECT_NEAR(MINSEP(p), c.want, 1e-5) << c.latt;
    EXPECT_EQ(log.str().find("Lattice type Q not specified") != std::string::npos, c.latt == 'Q');
  }
}

TEST(SpotSize, ThinspotRemovesTheLaterOfAClosePair) {
  RefinementSpots s;
  s.NRS = 21;
  for (int i = 1; i <= 21; ++i) {
    s.XG[static_cast<size_t>(i)] = 1000.0f * i;
    s.YG[static_cast<size_t>(i)] = 0.0f;
    s.IH[static_cast<size_t>(i)] = i;
  }
  s.XG[2] = s.XG[1] + 250.0f;
  THINSPOT(s);
  ASSERT_EQ(s.NRS, 20);
  EXPECT_EQ(s.IH[1], 1);
  EXPECT_EQ(s.IH[2], 3);
  // far-apart spots need later passes with a growing distance
  RefinementSpots t;
  t.NRS = 30;
  for (int i = 1; i <= 30; ++i) t.XG[static_cast<size_t>(i)] = 450.0f * i;
  THINSPOT(t);
  EXPECT_EQ(t.NRS, 20);
}

// One simulated image of the example crystal, loaded for the spot search.
kyp::sim::Truth one_image() {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 1;
  sp.rotation_deg = {12.0, -31.0, 47.0};
  return kyp::sim::predict_run(sp);
}

void load_for_spot_search(rav::core::Program& p, std::ostringstream& log, const kyp::sim::Truth& t) {
  p.units.log = &log;
  ravelt_sim::set_up_run(p, t);
  ravelt_sim::set_image(p, t, 0);
  ravelt_sim::load_image(p, t, 0);
  ravelt_sim::set_up_spot_search(p, t);
}

TEST(SpotSize, SetsBoxAndSeparationOnASimulatedImage) {
  const kyp::sim::Truth t = one_image();
  rav::core::Program p;
  std::ostringstream log;
  load_for_spot_search(p, log, t);
  int box_given = 0, sep_given = 0, mindtx = 0, mindty = 0, sepx = 0, sepy = 0, ierr = 0;
  std::array<int, 5> raster{};
  SPOTSIZE(p, box_given, sep_given, raster, 1, mindtx, mindty, sepx, sepy, 1, ierr);
  ASSERT_EQ(ierr, 0) << log.str();
  EXPECT_EQ(box_given, 1);
  EXPECT_EQ(sep_given, 1);
  // Gaussian spots of sigma 1 pixel: a few pixels across above threshold
  const auto& st = p.block<SpotSearchState>();
  EXPECT_GE(st.MEDX, 2);
  EXPECT_LE(st.MEDX, 7);
  EXPECT_EQ(raster, box_from_spot_size(st.MEDX, st.MEDY));
  EXPECT_EQ(sepx, static_cast<int>(100.0f * 0.15f * (st.MEDX + 2)));
  EXPECT_EQ(mindty, sepx);  // COSOM 0, SINOM 1: X and Y swap
  EXPECT_NE(log.str().find("parameters have been set to"), std::string::npos);
}

// Spots closer than their size plus the safety margin switch the
// integration's CLOSE option on (both switches, in the settings the
// integration reads), unless the caller keeps it untouched.
TEST(SpotSize, ClosePackedSpotsSwitchTheIntegrationsCloseOptionOn) {
  const kyp::sim::Truth t = one_image();
  struct Case {
    int safe, close_not_allowed;
    bool close;
  };
  for (const Case c : {Case{2, 0, false}, Case{1000, 0, true}, Case{1000, 1, false}}) {
    rav::core::Program p;
    std::ostringstream log;
    load_for_spot_search(p, log, t);
    p.block<SpotSearchSettings>().SAFE = c.safe;
    int box_given = 0, sep_given = 0, mindtx = 0, mindty = 0, sepx = 0, sepy = 0, ierr = 0;
    std::array<int, 5> raster{};
    SPOTSIZE(p, box_given, sep_given, raster, 1, mindtx, mindty, sepx, sepy, c.close_not_allowed, ierr);
    ASSERT_EQ(ierr, 0) << log.str();
    const auto& set = p.block<IntegrationSettings>();
    EXPECT_EQ(set.raster.CLOSE, c.close) << c.safe << " " << c.close_not_allowed;
    EXPECT_EQ(set.raster.CLOSEPEAK, c.close);
    EXPECT_EQ(log.str().find("option for integration has been set") != std::string::npos, c.close);
    EXPECT_TRUE(set.profile.FIXBOX);  // the box sized from the spots is fixed
  }
}

// An image with too few spots near the beam for the spot size (here: more
// asked for than the default radius holds): the search reaches further out
// until it has them, and says so; with the radius given it stops short.
TEST(SpotSize, ReachesOutWhenTooFewSpotsLieNearTheBeam) {
  const kyp::sim::Truth t = one_image();
  auto run = [&](float rmax, std::string& text) {
    rav::core::Program p;
    std::ostringstream log;
    load_for_spot_search(p, log, t);
    auto& s = p.block<SpotSearchSettings>();
    s.NSEARCH = 150;
    s.SPOT_RMAX = rmax;
    int box_given = 0, sep_given = 0, mindtx = 0, mindty = 0, sepx = 0, sepy = 0, ierr = 0;
    std::array<int, 5> raster{};
    spot_size_reaching_out(p, box_given, sep_given, raster, 1, mindtx, mindty, sepx, sepy, 1, ierr);
    text = log.str();
    return std::array<float, 3>{static_cast<float>(box_given + sep_given), static_cast<float>(ierr),
                                std::fabs(s.SPOT_RMAX)};
  };
  std::string widened, given;
  const auto w = run(0.0f, widened);
  EXPECT_EQ(w[0], 2.0f) << widened;  // box and separation both set
  EXPECT_EQ(w[1], 0.0f);
  const auto first = widened.find("the search now reaches");
  ASSERT_NE(first, std::string::npos) << widened;
  EXPECT_GT(w[2], 30.0f);
  EXPECT_LE(w[2], 76.8f + 1e-3f);  // no further than the image's edge from the beam
  EXPECT_LT(widened.find("Too few spots found to set separation"), first);
  // the radius given (SPOTS RMAX): nothing set, no widening
  const auto g = run(20.0f, given);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], -1.0f);
  EXPECT_EQ(g[2], 20.0f);
  EXPECT_EQ(given.find("the search now reaches"), std::string::npos);
}

// A detector with read-out noise (a pedestal of 100 counts and a noise of
// 12 counts sd over a background of 10-30 photons): the search measures the
// noise, says so, and sets its threshold as many sds above the background
// as without it, so that the median spot size stays that of the spots.
// Counting statistics alone put the threshold within 2 sds of the noise,
// whose pixels joined the spots into streaks many pixels long.
TEST(SpotSize, ReadOutNoiseKeepsTheMedianSpotSize) {
  const kyp::sim::Truth t = one_image();
  auto median_size = [&](bool noisy, std::string& text) {
    rav::core::Program p;
    std::ostringstream log;
    load_for_spot_search(p, log, t);
    if (noisy) {
      auto& pel = p.block<rav::images::ImageState>().pel;
      std::mt19937 rng(7);
      std::normal_distribution<double> noise(0.0, 12.0);
      const size_t n = static_cast<size_t>(pel.NREC) * static_cast<size_t>(pel.IYLEN);
      for (size_t k = 0; k < n; ++k) {
        const std::int16_t w = pel.IJBA[k];
        if (w < 0) continue;  // a packed strong pixel stays as it is
        const double v = std::max(0.0, std::round(w + 100.0 + noise(rng)));
        pel.IJBA[k] = rav::images::raw_to_word(static_cast<std::uint16_t>(std::min(v, 32767.0)));
      }
      p.block<rav::images::ImageState>().set.ADCOFFSET = 100;
    }
    int box_given = 0, sep_given = 0, mindtx = 0, mindty = 0, sepx = 0, sepy = 0, ierr = 0;
    std::array<int, 5> raster{};
    SPOTSIZE(p, box_given, sep_given, raster, 1, mindtx, mindty, sepx, sepy, 1, ierr);
    EXPECT_EQ(ierr, 0) << log.str();
    text = log.str();
    const auto& st = p.block<SpotSearchState>();
    return std::array<int, 2>{st.MEDX, st.MEDY};
  };
  std::string clean_log, noisy_log;
  const auto clean = median_size(false, clean_log);
  const auto noisy = median_size(true, noisy_log);
  for (int k = 0; k < 2; ++k) EXPECT_LE(std::abs(noisy[k] - clean[k]), 1) << k << ": " << noisy[k] << " " << clean[k];
  EXPECT_EQ(clean_log.find("read-out noise"), std::string::npos) << clean_log;
  const auto at = noisy_log.find("a read-out noise of");
  ASSERT_NE(at, std::string::npos) << noisy_log;
  const double measured = std::stod(noisy_log.substr(at + 19, 6));
  EXPECT_NEAR(measured, 12.0, 1.5);
}

// The read-out noise the spot search measures on the simulated image: none
// on the clean image, nor where its background climbs steeply across the
// strips (a slope, not noise), and a noise whose variance is 0.8 of the
// counting variance within a quarter of it, as a strong one is.
TEST(SpotSize, MeasuresReadOutNoiseBelowTheCountingNoise) {
  const kyp::sim::Truth t = one_image();
  // the image with noise of the given variance and a slope of `ramp` counts a
  // pixel along the fast direction (about the image's centre) added, over a
  // pedestal of 100; returns the variance measured, with the strips' median
  // counting variance and median excess over it
  auto measure = [&](double variance, double ramp, double& counting, double& excess, std::string& text) {
    rav::core::Program p;
    std::ostringstream log;
    load_for_spot_search(p, log, t);
    auto& img = p.block<rav::images::ImageState>();
    auto& pel = img.pel;
    const size_t n = static_cast<size_t>(pel.NREC) * static_cast<size_t>(pel.IYLEN);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, std::sqrt(std::max(variance, 1e-12)));
    for (size_t k = 0; k < n; ++k) {
      const std::int16_t w = pel.IJBA[k];
      if (w < 0) continue;  // a packed strong pixel stays as it is
      const double px = static_cast<double>(k % static_cast<size_t>(pel.IYLEN)) - 0.5 * pel.IYLEN;
      const double v = std::max(0.0, std::round(w + 100.0 + ramp * px + (variance > 0 ? noise(rng) : 0.0)));
      pel.IJBA[k] = rav::images::raw_to_word(static_cast<std::uint16_t>(std::min(v, 32767.0)));
    }
    img.set.ADCOFFSET = 100;
    measure_read_noise(p);
    const auto& st = p.block<SpotSearchState>();
    std::vector<double> c(st.noise_counting);
    std::nth_element(c.begin(), c.begin() + static_cast<long>(c.size() / 2), c.end());
    counting = c.empty() ? 0.0 : c[c.size() / 2];
    std::vector<double> e(st.noise_excess);
    std::nth_element(e.begin(), e.begin() + static_cast<long>(e.size() / 2), e.end());
    excess = e.empty() ? 0.0 : e[e.size() / 2];
    text = log.str();
    return st.READVAR;
  };
  // the clean image's strips spread a little less than their counts say (the
  // lower half of a skewed distribution): the noise's variance adds to that
  double counting = 0, clean = 0;
  std::string text;
  EXPECT_EQ(measure(0, 0, counting, clean, text), 0.0f) << text;
  ASSERT_GT(counting, 4.0);
  EXPECT_LT(std::abs(clean), 0.25 * counting);
  struct Case {
    const char* name;
    double share;  // the noise's variance over the strips' counting variance
    double ramp;
    bool measured;
  };
  const Case cases[] = {{"steep background", 0, 0.35, false},
                        {"modest noise", 0.8, 0, true},
                        {"modest noise on a slope", 0.8, 0.35, true},
                        {"strong noise", 6.0, 0, true}};
  for (const Case& c : cases) {
    const double variance = c.share * counting;
    double ignored = 0, excess = 0;
    const float got = measure(variance, c.ramp, ignored, excess, text);
    if (c.measured) {
      EXPECT_NEAR(got, variance + clean, 0.15 * variance) << c.name << " (counting variance " << counting << ")";
      EXPECT_NE(text.find("a read-out noise of"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(got, 0.0f) << c.name << "\n" << text;
    }
  }
}

}  // namespace
