// Standard profiles formed from identical spots equal their background-
// subtracted shape scaled to 10000 at the peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "kernel_env.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/maskone.hpp"
#include "ravelt/integrate/meas.hpp"
#include "ravelt/integrate/prffile.hpp"
#include "ravelt/integrate/process.hpp"
#include "ravelt/integrate/profstore.hpp"
#include "ravelt/integrate/setmask.hpp"
#include "ravelt/integrate/varprof.hpp"
#include "test_support.hpp"

using namespace rav::integrate;
using namespace rav::geometry;

namespace {

constexpr int NB = 13;  // box side

double frac(int p, int q, double s) {
  auto F = [&](double x) { return 0.5 * std::erf(x / (s * std::sqrt(2.0))); };
  return (F(p + 0.5) - F(p - 0.5)) * (F(q + 0.5) - F(q - 0.5));
}

// Forms the profile of one area from `n` boxes of a spot of `counts` on a
// flat background of 50 (Poisson noise when `rng` is given); returns the
// store's profile and the noise-free shape.
struct Formed {
  bool simple = false, averaged = false, optimised = false;
  std::string log;
  std::array<int, 3> opt{};
  std::vector<int> profile;
  std::vector<double> shape;  // background-subtracted, 10000 at the peak
  rav::core::WarnFlags warn;  // the run's warning switches after the forming
  float dxcen = 0, dycen = 0;  // the central reflections' mean offsets from the beam
  std::vector<int> rej;        // the probed area's rejected background pixels (1-based)
};

// Strong pixels added to every box at fixed background positions (index,
// counts above the background), and the REJECTION MINB value (0: default).
struct Extras {
  std::vector<std::pair<int, int>> zingers;
  int minb = 0;
  // SEPARATION CLOSE with the spot coordinates: the boxes lie 20 pixels
  // apart along X (a row), each with a faint neighbour spot of
  // `neighbour` counts at (+6, +6) pixels from its centre, listed in the
  // coordinates when `listed`; the raster's rims are 4 pixels (peak 5 x 5)
  bool close = false, listed = true;
  double neighbour = 0;
};

// The raster 13 13 3 2 2, no null pixels, no ADC offset.
void box_settings(rav::core::Program& prog) {
  auto& set = prog.block<IntegrationSettings>();
  set.raster.NXS = set.raster.NYS = NB;
  set.raster.NC = 3;
  set.raster.NRX = set.raster.NRY = 2;
  auto& img = prog.block<rav::images::ImageState>();
  img.keys.NULLPIX = -1;
  img.set.ADCOFFSET = 0;
}

// `boxes` per area of a layout of `areas` (1 or 4: lines at 0, 100, 200 mm).
Formed form(bool wsum, std::mt19937* rng, int areas = 1, std::array<int, 4> boxes = {200, 0, 0, 0},
            int probe = 1, bool prup = false, double sigma = 1.0, const Extras& extra = {}) {
  rav::core::Program prog;
  std::ostringstream log;
  prog.units.log = &log;
  auto& set = prog.block<IntegrationSettings>();
  set.profile.WSUM = wsum;
  set.profile.OPTIMISE = prup;  // without it the peak as given holds the whole spot
  set.profile.PRUPDATE = prup;
  set.ERRFACTOR = -999.0f;
  if (extra.minb > 0) set.reject.NBGMIN = extra.minb;
  box_settings(prog);
  if (extra.close) {
    set.raster.NRX = set.raster.NRY = 4;
    set.raster.CLOSE = set.raster.CLOSEPEAK = true;
  }
  auto& img = prog.block<rav::images::ImageState>();
  auto& lay = prog.block<ProfileLayout>();  // areas of 13 x 13 boxes
  lay.NXLINES = lay.NYLINES = areas == 1 ? 2 : 3;
  lay.XLINES = areas == 1 ? std::array<float, 7>{0, 0, 20000} : std::array<float, 7>{0, 0, 10000, 20000};
  lay.YLINES = lay.XLINES;
  if (extra.close) lay.XLINES = {0, 0, 50000};  // the row of boxes, 4100 pixels long
  lay.NPBOX = areas;
  for (int k = 1; k <= areas; ++k) {
    lay.genuine[static_cast<size_t>(k)] = true;
    lay.NX[static_cast<size_t>(k)] = lay.NY[static_cast<size_t>(k)] = NB;
  }
  lay.boxnum[1][1] = 1;
  lay.boxnum[1][2] = 2;
  lay.boxnum[2][1] = 3;
  lay.boxnum[2][2] = 4;
  lay.scale = 0.1f;
  auto& ms = prog.block<MeasState>();
  suite_test::TempDir tmp("forming");
  ms.spotod.open_path((tmp / "SPOTOD").string());
  int nbox = 0;
  for (int b : boxes) nbox += b;
  SpotodHeader h{1000.0f, 1000.0f, nbox, NB * NB, 0};
  ms.spotod.write(&h, sizeof h);
  Formed out;
  double peak = 0;
  for (int p = -6; p <= 6; ++p)
    for (int q = -6; q <= 6; ++q) {
      out.shape.push_back(5000.0 * frac(p, q, sigma));
      peak = std::max(peak, out.shape.back());
    }
  std::vector<std::int16_t> pix(NB * NB);
  CoordList coords;  // (coordinate units: pixels / lay.scale)
  for (int b = 0, area = 0, inarea = 0; b < nbox; ++b, ++inarea) {
    while (inarea >= boxes[static_cast<size_t>(area)]) {
      ++area;
      inarea = 0;
    }
    for (size_t k = 0; k < pix.size(); ++k) {
      const double mean = 50.0 + out.shape[k];
      pix[k] = static_cast<std::int16_t>(rng ? std::poisson_distribution<int>(mean)(*rng) : std::lround(mean));
    }
    for (const auto& [at, counts] : extra.zingers) pix[static_cast<size_t>(at)] += static_cast<std::int16_t>(counts);
    BoxHeader bh{};
    SPLIT16(bh[0], bh[1], b + 1);
    bh[2] = static_cast<std::int16_t>(100 + 1000 * (area / 2) + inarea);
    bh[3] = static_cast<std::int16_t>(100 + 1000 * (area % 2) + inarea);
    if (extra.close) {
      bh[2] = static_cast<std::int16_t>(100 + 20 * b);
      bh[3] = 100;
      for (size_t k = 0; k < pix.size(); ++k) {
        const int p = static_cast<int>(k) / NB - 6, q = static_cast<int>(k) % NB - 6;
        pix[k] = static_cast<std::int16_t>(pix[k] + std::lround(extra.neighbour * frac(p - 6, q - 6, 1.0)));
      }
      coords.X.push_back(10 * bh[2]);
      coords.Y.push_back(1000);
      coords.R.push_back(b + 1);
      if (extra.listed) {
        coords.X.push_back(10 * (bh[2] + 6));
        coords.Y.push_back(1060);
        coords.R.push_back(20000 + b);
      }
    }
    bh[4] = bh[5] = NB;
    bh[6] = static_cast<std::int16_t>(area + 1);
    WRBOX(ms.spotod, bh, pix.data(), NB * NB);
  }
  ms.spotod.rewind();
  if (!rng)  // the noise-free shape as the pixels hold it (rounded counts)
    for (auto& s : out.shape) s = std::lround(50.0 + s) - 50.0;
  peak = *std::max_element(out.shape.begin(), out.shape.end());
  for (auto& s : out.shape) s *= 10000.0 / peak;
  ProcessArgs pa;
  pa.skip = {0};
  if (extra.close) pa.coords = &coords;
  PROCESS(prog, img.pel, pa);
  const auto& A = prog.block<ProfileStore>().area[static_cast<size_t>(probe)];
  out.profile.assign(A.prof.begin(), A.prof.begin() + NB * NB);
  out.simple = A.simple;
  out.averaged = A.averaged;
  out.optimised = prog.block<ProfileStore>().optimised_in_use;
  out.log = log.str();
  out.opt = {A.optNC, A.optNRX, A.optNRY};
  out.warn = prog.warn;
  out.dxcen = prog.block<ProfileStore>().dxcen;
  out.dycen = prog.block<ProfileStore>().dycen;
  for (int e = 1; e <= A.rej.count(); ++e) out.rej.push_back(A.rej[e]);
  return out;
}

}  // namespace

TEST(Forming, IdenticalSpotsGiveTheirShape) {
  for (bool wsum : {false, true}) {
    const Formed f = form(wsum, nullptr);
    for (size_t k = 0; k < f.shape.size(); ++k)
      EXPECT_NEAR(f.profile[k], f.shape[k], 1.0) << "WSUM " << wsum << " pixel " << k;
  }
}

// The box optimisation's tolerance per area, PROFILE TOLERANCE centre edge:
// on a 3 x 3 layout about the central area 5 it rises by half the difference
// to the areas beside the centre and by all of it to the corners.
TEST(Forming, ToleranceRisesFromTheCentralAreaToTheFarthest) {
  ProfileLayout lay;
  lay.NXLINES = lay.NYLINES = 4;
  lay.NPBOX = 9;
  for (int k = 1; k <= 9; ++k) lay.genuine[static_cast<size_t>(k)] = true;
  const float want[10] = {0, 0.03f, 0.02f, 0.03f, 0.02f, 0.01f, 0.02f, 0.03f, 0.02f, 0.03f};
  for (int k = 1; k <= 9; ++k)
    EXPECT_FLOAT_EQ(rav::integrate::area_tolerance(lay, 5, k, 0.01f, 0.03f), want[k]) << k;
  // only the central area holds reflections: the centre's tolerance
  for (int k = 1; k <= 9; ++k) lay.genuine[static_cast<size_t>(k)] = k == 5;
  EXPECT_FLOAT_EQ(rav::integrate::area_tolerance(lay, 5, 5, 0.01f, 0.03f), 0.01f);
}

// The central region of the variable profiles: the central area's
// reflections lie 0, 1, ..., 199 pixels from the beam in X and in Y (equal
// weights), so their mean offset is 99.5 pixels each way.
TEST(Forming, CentralRegionIsTheCentralReflectionsMeanOffset) {
  const Formed f = form(false, nullptr);
  EXPECT_FLOAT_EQ(f.dxcen, 99.5f);
  EXPECT_FLOAT_EQ(f.dycen, 99.5f);
}

TEST(Forming, PoissonNoiseStaysWithinOnePercent) {
  std::mt19937 rng(7);
  for (bool wsum : {false, true}) {
    const Formed f = form(wsum, &rng);
    for (size_t k = 0; k < f.shape.size(); ++k)
      EXPECT_NEAR(f.profile[k], f.shape[k], 100.0) << "WSUM " << wsum << " pixel " << k;
  }
}

TEST(Forming, AProfileOfTooFewReflectionsIsAveragedFromItsNeighbours) {
  for (bool wsum : {false, true}) {
    const Formed f = form(wsum, nullptr, 4, {100, 100, 100, 3}, 4);
    EXPECT_TRUE(f.averaged);
    EXPECT_FALSE(f.simple);
    for (size_t k = 0; k < f.shape.size(); ++k)
      EXPECT_NEAR(f.profile[k], f.shape[k], 2.0) << "WSUM " << wsum << " pixel " << k;
  }
}

TEST(Forming, OptimisedBoxesFormTheProfilesAgainWithPrup) {
  std::mt19937 rng(21);
  const Formed f = form(true, &rng, 1, {200, 0, 0, 0}, 1, true);
  EXPECT_TRUE(f.optimised);
  EXPECT_NE(f.log.find("Now repeating formation of standard profiles but using the optimised raster parameters"),
            std::string::npos);
  EXPECT_GE(f.opt[1], 1);  // the area keeps its optimised raster
  // the end-of-run overlap warning quotes the optimised peak's size (0.1 mm
  // pixels): the one area is the central one and the largest
  const float peak_x = 0.1f * static_cast<float>(NB - 2 * f.opt[1]), peak_y = 0.1f * static_cast<float>(NB - 2 * f.opt[2]);
  EXPECT_GT(peak_x, 0.0f);
  EXPECT_NEAR(f.warn.ctx.spot_centre[0], peak_x, 1e-4);
  EXPECT_NEAR(f.warn.ctx.spot_centre[1], peak_y, 1e-4);
  EXPECT_NEAR(f.warn.ctx.spot_largest[0], peak_x, 1e-4);
  EXPECT_NEAR(f.warn.ctx.spot_largest[1], peak_y, 1e-4);
  // the profiles are finished (and their legend printed) once, after the
  // second forming
  const auto again = f.log.find("Now repeating formation");
  const auto finished = f.log.find("In the following profiles, background pixels are");
  EXPECT_NE(finished, std::string::npos);
  EXPECT_GT(finished, again);
  EXPECT_EQ(f.log.find("In the following profiles, background pixels are", finished + 1), std::string::npos);
  // the peak of the profile is the spot's, scaled to 10000
  const size_t centre = 6 * NB + 6;
  EXPECT_NEAR(f.profile[centre], 10000, 150);
}

// A finished profile left with fewer background pixels than MINB times
// the recovery level gets the lowest of its rejected pixels back. Five
// strong pixels in every box's background are rejected as outliers; MINB is
// set so that the box must keep two more background pixels than the
// outliers leave: the two weakest come back, the three strongest stay out.
TEST(Forming, AFinishedProfileShortOfBackgroundGetsItsWeakestOutliersBack) {
  std::vector<int> mask(NB * NB);
  build_mask(mask.data(), Raster{NB, NB, 3, 2, 2});
  const int nbg = static_cast<int>(std::count(mask.begin(), mask.end(), -1));
  // five background pixels in the middle of the first row, weakest first
  Extras extra;
  for (int i = 0; i < 5; ++i) {
    const int at = 4 + i;  // the first row lies in the background
    ASSERT_EQ(mask[static_cast<size_t>(at)], -1);  // background
    extra.zingers.emplace_back(at, 2000 + 1000 * i);
  }
  // all outliers out leaves nbg - 5; the recovery level (5) times MINB must
  // ask for nbg - 3
  ASSERT_EQ((nbg - 3) % 5, 0) << nbg;
  extra.minb = (nbg - 3) / 5;
  for (bool wsum : {false, true}) {
    const Formed f = form(wsum, nullptr, 1, {200, 0, 0, 0}, 1, false, 1.0, extra);
    EXPECT_EQ(f.rej, (std::vector<int>{7, 8, 9})) << "WSUM " << wsum;
    EXPECT_EQ(f.log.find("FATAL"), std::string::npos);
  }
}

// SEPARATION CLOSE: every box added to the weighted profile has its own
// neighbours masked, so that its background plane is its own. Each spot has
// a faint neighbour (600 counts, most of its pixels within three sigma of
// the background) in a corner of its box: listed in the spot coordinates,
// the neighbour is masked and the profile's peak is the spot's shape; not
// listed, the neighbour raises and tilts every box's plane. The masked
// corner makes the background asymmetric about the centre: the plane must
// be solved with its full normal matrix.
TEST(Forming, WithCloseEachWeightedBoxMasksItsOwnNeighbours) {
  std::vector<int> mask(NB * NB);
  build_mask(mask.data(), Raster{NB, NB, 3, 4, 4});
  double worst[2] = {0, 0};
  for (bool listed : {true, false}) {
    Extras extra;
    extra.close = true;
    extra.listed = listed;
    extra.neighbour = 600;
    const Formed f = form(true, nullptr, 1, {200, 0, 0, 0}, 1, false, 0.6, extra);
    ASSERT_EQ(f.log.find("FATAL"), std::string::npos) << f.log.substr(f.log.size() > 3000 ? f.log.size() - 3000 : 0);
    for (size_t k = 0; k < f.shape.size(); ++k)
      if (mask[k] == 1) worst[listed ? 0 : 1] = std::max(worst[listed ? 0 : 1], std::fabs(f.profile[k] - f.shape[k]));
  }
  EXPECT_LE(worst[0], 1.5);  // (0.9: the rounding of the noise-free pixels)
  EXPECT_GT(worst[1], 3.5);  // (4.9)
}

TEST(Forming, CompactSpotsLeaveNoCountsOutsideThePeak) {
  // the background plane takes up the tails in the box's border, so the
  // weighted profile of a spot within its box holds (next to) nothing
  // outside the peak: no warning of profiles extending beyond the peak
  for (const double sigma : {1.0, 1.8}) {
    const Formed f = form(true, nullptr, 1, {200, 0, 0, 0}, 1, false, sigma);
    EXPECT_FALSE(f.warn.on[20]) << sigma;
    EXPECT_EQ(f.warn.ctx.nwide, 0);
  }
}

TEST(ProfileFile, NameKeepsTheDirectory) {
  EXPECT_EQ(profile_file_name("/data/run1.prof", 1), "/data/RUN1_001.PRF");
  EXPECT_EQ(profile_file_name("/data.d/run1", 2), "/data.d/RUN1_002.PRF");
  EXPECT_EQ(profile_file_name("prof", 12), "PROF_012.PRF");
}

TEST(ProfileFile, SavedProfilesReadBackAndMismatchesStop) {
  suite_test::TempDir tmp("prf");
  suite_test::ScopedEnv env("PROFILE", (tmp / "saved.prof").string());
  rav::core::Program prog;
  std::ostringstream log;
  prog.units.log = &log;
  auto& lay = prog.block<ProfileLayout>();
  lay.NXLINES = lay.NYLINES = 2;
  lay.NPBOX = 1;
  lay.genuine[1] = true;
  lay.NX[1] = lay.NY[1] = 5;
  auto& st = prog.block<ProfileStore>();
  for (int k = 0; k < 25; ++k) st.area[1].prof[static_cast<size_t>(k)] = 100 * k;
  st.area[1].rej[0] = 2;
  st.area[1].rej[1] = 3;
  st.area[1].rej[2] = 7;
  st.area[1].PROFSUMS = {1, 2, 3, 4};
  WRPROF(prog);
  EXPECT_TRUE(std::filesystem::exists(tmp / "SAVED_001.PRF"));
  rav::core::Program other;
  other.units.log = &log;
  other.block<ProfileLayout>() = lay;
  RDPROF(other);
  const auto& a = other.block<ProfileStore>().area[1];
  for (int k = 0; k < 25; ++k) EXPECT_EQ(a.prof[static_cast<size_t>(k)], 100 * k);
  EXPECT_EQ(a.rej.count(), 2);
  EXPECT_EQ(a.rej[2], 7);
  EXPECT_FLOAT_EQ(a.PROFSUMS[2], 3.0f);
  // a different box size stops the run; so does a file that is not there
  rav::core::Program third;
  third.units.log = &log;
  third.block<ProfileLayout>() = lay;
  third.block<ProfileLayout>().NX[1] = 7;
  EXPECT_THROW(RDPROF(third), rav::core::ProgramStop);
  EXPECT_NE(log.str().find("For profile number   1 the measurement box size calculated for the"), std::string::npos);
  EXPECT_THROW(RDPROF(other), rav::core::ProgramStop);  // counter 002: no such file
  EXPECT_NE(log.str().find("EOF When reading array IBOX from file " + (tmp / "SAVED_002.PRF").string()),
            std::string::npos);
}

TEST(ProfileFile, CentresOfGravityReadBackAndTheFileListed) {
  suite_test::TempDir tmp("prf");
  suite_test::ScopedEnv env("PROFILE", (tmp / "cg.prf").string());
  rav::core::Program prog;
  std::ostringstream log;
  prog.units.log = &log;
  auto& lay = prog.block<ProfileLayout>();
  lay.NXLINES = lay.NYLINES = 3;
  lay.NPBOX = 4;
  for (int k = 1; k <= 4; ++k) {
    lay.genuine[static_cast<size_t>(k)] = true;
    lay.NX[static_cast<size_t>(k)] = lay.NY[static_cast<size_t>(k)] = 5;
  }
  auto& vs = prog.block<VarprofState>();
  for (int k = 1; k <= 4; ++k) {
    vs.XCG[static_cast<size_t>(k)] = 100.5f * static_cast<float>(k);
    vs.YCG[static_cast<size_t>(k)] = 300.25f + static_cast<float>(k);
  }
  vs.XCGCEN = 12.5f;
  vs.YCGCEN = 7.5f;
  vs.central_switch = true;
  prog.block<ProfileStore>().central = 3;
  WRPROF(prog);
  rav::core::Program other;
  std::ostringstream log2;
  other.units.log = &log2;
  other.block<ProfileLayout>() = lay;
  other.block<ProfileLayout>().genuine[4] = false;  // listed under DEBUG PROC, not printed
  other.units.DEBUGSW[DEBUG_PROC] = 1;
  RDPROF(other);
  const auto& back = other.block<VarprofState>();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_FLOAT_EQ(back.XCG[static_cast<size_t>(k)], 100.5f * static_cast<float>(k));
    EXPECT_FLOAT_EQ(back.YCG[static_cast<size_t>(k)], 300.25f + static_cast<float>(k));
  }
  EXPECT_FLOAT_EQ(back.XCGCEN, 12.5f);
  EXPECT_FLOAT_EQ(back.YCGCEN, 7.5f);
  EXPECT_EQ(back.central, 3);
  EXPECT_TRUE(back.central_switch);
  EXPECT_TRUE(back.cg_read);  // the integration keeps them instead of its own
  // the debug listing (DEBUG PROC) and the print (PROFILE PRINT) of every box read
  const std::string text = log2.str();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NE(text.find(rav::core::strf(" Profile for BOX%4d Read in", k)), std::string::npos) << k;
    EXPECT_EQ(text.find(rav::core::strf(" Profile for BOX%4d Box size   5 by   5", k)) != std::string::npos, k < 4) << k;
  }
  // a file whose central area names no box, or whose centre of gravity is
  // not a number, stops the run like a short file instead of being used
  const auto path = tmp / "CG_001.PRF";
  ASSERT_TRUE(std::filesystem::exists(path));
  // records: length word, three counts; length word, rasters, centres, ...
  const std::streamoff xcg_at = 4 + 3 * 4 + 4 + 75 * 4;
  const std::streamoff central_at = xcg_at + 50 * 4 + 2 * 4;
  auto patch = [&](std::streamoff at, const void* bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(static_cast<const char*>(bytes), 4);
  };
  const std::int32_t bad_central = 9;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::int32_t good_central = 3;
  for (int c = 0; c < 2; ++c) {
    if (c == 0) patch(central_at, &bad_central);
    else { patch(central_at, &good_central); patch(xcg_at, &nan); }
    rav::core::Program bad;
    std::ostringstream log3;
    bad.units.log = &log3;
    bad.block<ProfileLayout>() = lay;
    EXPECT_THROW(RDPROF(bad), rav::core::ProgramStop) << c;
    EXPECT_NE(log3.str().find("EOF When reading array IBOX from file " + path.string()), std::string::npos) << c;
    EXPECT_FALSE(bad.block<VarprofState>().cg_read) << c;
  }
}

namespace {

// Integrates 60 identical spots of which box 5 has a steep background
// gradient (a bad spot, code 8), online or not, with keyword input `input`.
struct BadRun {
  rav::core::Program prog;
  std::ostringstream log, term;
  std::istringstream in;
  BadRun(bool online, const std::string& input, bool given, bool plot = false, bool dump = false,
         const std::vector<std::string>& display_answers = {}, bool display = false)
      : in(input) {
    prog.run.DISPACTIVE = display;
    for (const auto& a : display_answers) prog.block<rav::core::Dialogs>().lines.push_back(a);
    prog.block<IntegrationSettings>().reject.BADPLOT = plot;
    prog.block<IntegrationSettings>().reject.REJDUMP = dump;
    prog.units.log = &log;
    prog.units.term = &term;
    prog.units.in = &in;
    prog.units.ONLINE = online;
    auto& set = prog.block<IntegrationSettings>();
    set.ERRFACTOR = given ? 0.03f : -999.0f;
    box_settings(prog);
    auto& lay = prog.block<ProfileLayout>();
    rav::integrate::testing::one_area_layout(lay, 20000, NB);
    lay.scale = 0.1f;
    prog.block<MeasState>().spotod.open_path((tmp / "SPOTOD").string());
    image(5);
  }
  // One image of 60 spots whose spot `bad` (1-based) sits on a steep
  // background, integrated.
  void image(int bad) {
    for (int n = 1; n <= 60; ++n) prog.block<rav::geometry::RefList>().MEASFLG[static_cast<size_t>(n)] = 1;
    auto& ms = prog.block<MeasState>();
    ms.spotod.rewind();
    SpotodHeader h{1000.0f, 1000.0f, 60, NB * NB, 0};
    ms.spotod.write(&h, sizeof h);
    std::mt19937 rng(3);
    std::vector<std::int16_t> pix(NB * NB);
    for (int b = 0; b < 60; ++b) {
      for (int p = -6; p <= 6; ++p)
        for (int q = -6; q <= 6; ++q) {
          const double mean = 50.0 + 3000.0 * frac(p, q, 1.0) + (b == bad - 1 ? 8.0 * (p + 6) : 0.0);
          pix[static_cast<size_t>((p + 6) * NB + q + 6)] = static_cast<std::int16_t>(std::poisson_distribution<int>(mean)(rng));
        }
      BoxHeader bh{};
      SPLIT16(bh[0], bh[1], b + 1);
      bh[2] = bh[3] = static_cast<std::int16_t>(100 + b);
      bh[4] = bh[5] = NB;
      bh[6] = 1;
      WRBOX(ms.spotod, bh, pix.data(), NB * NB);
    }
    ms.spotod.rewind();
    ProcessArgs pa;
    pa.skip = {0};
    PROCESS(prog, prog.block<rav::images::ImageState>().pel, pa);
    request = pa.badspot_request;
  }
  int request = 0;  // the display was asked for the bad spots
  suite_test::TempDir tmp{"bad"};
  int flag(int n) { return prog.block<rav::geometry::RefList>().MEASFLG[static_cast<size_t>(n)]; }
  std::string rest() { return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()); }
};

}  // namespace

TEST(BadSpots, BatchListsThemAndNeverReadsInput) {
  for (bool given : {true, false}) {
    BadRun r(false, "RUN\n", given);
    EXPECT_EQ(r.flag(5), -8) << given;
    EXPECT_NE(r.log.str().find(" List of BADSPOTS"), std::string::npos);
    EXPECT_NE(r.log.str().find("Background plane gradient too steep"), std::string::npos);
    EXPECT_NE(r.log.str().find(" Number of bad spots =     1"), std::string::npos);
    EXPECT_EQ(r.rest(), "RUN\n");
  }
}

TEST(BadSpots, OnlineInspectionRestoresTheFlagOnNo) {
  // answers: check the bad spots, plot each spot, reject
  BadRun no(true, "y\nn\nn\n", true);
  EXPECT_EQ(no.flag(5), 1);  // the flag it held before the decision
  EXPECT_NE(no.log.str().find(" Reject (Y or N)? \n N"), std::string::npos);
  BadRun yes(true, "y\nn\ny\n", true);
  EXPECT_EQ(yes.flag(5), -8);
  BadRun skip(true, "n\n", true);
  EXPECT_EQ(skip.flag(5), -8);
  // the plot shows the box read back from the bad-spot records
  BadRun plot(true, "y\ny\ny\ny\nn\nn\n", true);
  EXPECT_EQ(plot.flag(5), -8);
  EXPECT_NE(plot.term.str().find(" Do you want a plot of each SPOT? "), std::string::npos);
  EXPECT_NE(plot.term.str().find(" Dump of"), std::string::npos) << plot.term.str();
  // the next image's inspection reads that image's records (BADSPOT starts
  // afresh): spot 12 is the bad one now, and N gives it its flag back
  plot.image(12);
  EXPECT_EQ(plot.flag(12), 1);
  EXPECT_EQ(plot.flag(5), 1);
  // without a given factor there are no pixels to show
  BadRun none(true, "y\nn\n", false);
  EXPECT_NE(none.term.str().find(" Inspection of pixel values of badspots is only possible if "), std::string::npos);
}

TEST(BadSpots, WithTheDisplayActiveTheQuestionGoesToItsTextWindow) {
  // "Y" in the display's window asks for the display's inspection; "N" (or
  // no answer) lists the bad spots on the log (without a given error factor
  // they are listed at the end of the image); the terminal is never read
  for (const std::string answer : {"y", "N", ""}) {
    BadRun r(true, "y\ny\n", false, false, false, answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{answer},
             true);
    const auto& d = r.prog.block<rav::core::Dialogs>();
    ASSERT_EQ(d.asked.size(), 1u) << answer;
    EXPECT_EQ(d.asked[0], "Do you want reclassify or inspect bad spots (N):");
    EXPECT_EQ(r.request, answer == "y" ? 1 : 0) << answer;
    EXPECT_EQ(r.log.str().find(" List of BADSPOTS") != std::string::npos, answer != "y") << answer;
    EXPECT_EQ(r.flag(5), -8);
    EXPECT_EQ(r.term.str().find("Do you want to check BAD SPOTS"), std::string::npos);
    EXPECT_EQ(r.rest(), "y\ny\n");
  }
}

TEST(BadSpots, RejectionPlotPrintsEachBadSpotsPixels) {
  for (bool given : {true, false}) {
    BadRun r(false, "", given, /*plot=*/true);
    const std::string log = r.log.str();
    const bool printed = log.find(" Pixel values for this spot") != std::string::npos;
    EXPECT_EQ(printed, given);  // only with a given factor
    EXPECT_EQ(log.find(" The pixel values for each badspot will be printed") != std::string::npos, given);
  }
  // REJECTION DUMP: the fit's printouts of the bad spot
  BadRun d(false, "", true, false, true);
  for (const char* t : {" Original pixel values", " Background substracted values", " Scaled PROFILE ,Scale Factor = ",
                        " Difference, (Pixel value - Scale*Prof)", " SQRT(W*DELSQ)"})
    EXPECT_NE(d.log.str().find(t), std::string::npos) << t;
}

// The broad-profile warning counts the low peak pixels (5 % of the maximum
// or less) of an area's own weighted profile: compact spots (an SD of 1
// pixel) in the 9 x 9 peak of the 13 x 13 box leave most of it low and
// raise it, spots of an SD of 3 pixels fill it; an area with too few
// reflections, whose averaged profile (here from no neighbour) is empty,
// does not (its every pixel counted low: "100.0" on weak runs).
TEST(Forming, BroadProfilesWarnFromTheAreasOwnWeightedProfile) {
  struct Case {
    int boxes;
    double sigma;
    bool warned;
  };
  for (const Case c : {Case{200, 1.0, true}, Case{200, 3.0, false}, Case{3, 1.0, false}}) {
    const Formed f = form(true, nullptr, 1, {c.boxes, 0, 0, 0}, 1, false, c.sigma);
    EXPECT_EQ(f.warn.on[11], c.warned) << c.boxes << " boxes, SD " << c.sigma << ": " << f.warn.ctx.broad_pct;
    if (c.warned) {
      EXPECT_GT(f.warn.ctx.broad_pct, 30.0f);
      EXPECT_LT(f.warn.ctx.broad_pct, 100.0f);
    }
  }
}
