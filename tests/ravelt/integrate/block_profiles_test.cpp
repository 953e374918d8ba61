// Standard profiles formed over a block of images: MEAS writes the boxes of
// four simulated images one after the other into SPOTOD, then PROCESS forms
// the profiles from all of them on the second pass (the simulator's truth
// standing in for the prediction). The block's profiles are those of its
// summed spots, and they integrate every image at least as well as each
// image's own profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim_block.hpp"
#include "test_support.hpp"

using namespace rav::integrate;
using rav::integrate::testing::Expect;

namespace {

constexpr int kImages = 4;
// True counts below which a spot is weak: its profile-fitted intensity
// depends on the profile's own noise. (A strong spot is fitted better by
// a profile it dominates, its own image's, whatever that profile's noise.)
constexpr double kWeak = 1000.0;

// The block's passes over a simulated run of kImages images.
struct SimBlock : rav::integrate::testing::SimRun {
  using SimRun::SimRun;
  void measure(const std::string& spotod) { SimRun::measure(spotod, kImages); }

  // The second pass: the first image forms the profiles from the whole
  // block, then every image is integrated with them.
  void integrate_block() {
    for (int im = 0; im < kImages; ++im) {
      ProcessArgs pa;
      pa.NIMG = kImages;
      pa.first_image = im == 0;
      pa.secondpass = true;
      pa.skip.assign(kImages, 0);
      if (im == 0) prog.block<MeasState>().spotod.seek(0);
      PROCESS(prog, prog.block<rav::images::ImageState>().pel, pa);
    }
  }

  // Each image alone: its profiles from its own boxes (as a block of one
  // whose records begin where the image's do). The areas' NREF of each
  // image's forming are added into `nref`; `averaged` marks the areas that
  // some image had to average from its neighbours (their NREF is then the
  // neighbours').
  void integrate_each(std::array<int, NPROFMAX + 1>& nref, std::array<bool, NPROFMAX + 1>& averaged) {
    nref.fill(0);
    averaged.fill(false);
    for (int im = 0; im < kImages; ++im) {
      ProcessArgs pa;
      pa.NIMG = 1;
      pa.multipass = false;
      pa.skip = {0};
      pa.origin = start[static_cast<size_t>(im)];
      prog.block<MeasState>().spotod.seek(pa.origin);
      PROCESS(prog, prog.block<rav::images::ImageState>().pel, pa);
      for (int k = 1; k <= NPROFMAX; ++k) {
        const auto& A = prog.block<ProfileStore>().area[static_cast<size_t>(k)];
        nref[static_cast<size_t>(k)] += A.NREF;
        averaged[static_cast<size_t>(k)] = averaged[static_cast<size_t>(k)] || A.averaged;
      }
    }
  }

  // The profile-fitted intensity of each expected spot, NaN when not measured.
  std::vector<double> intensities() const {
    const auto& ref = const_cast<rav::core::Program&>(prog).block<rav::geometry::RefList>();
    std::vector<double> v;
    for (const auto& e : expect) {
      const auto k = static_cast<size_t>(e.entry);
      v.push_back(ref.SDPRF[k] > 0 && ref.MEASFLG[k] >= 0 ? ref.INTPRF[k] : std::nan(""));
    }
    return v;
  }
};

kyp::sim::SimulationParams block_params(double mean_intensity) {
  kyp::sim::SimulationParams sp;  // 1024 x 1024, 0.15 mm, 150 mm, 2 A
  sp.n_images = kImages;
  sp.spot_sigma_px = 1.3;
  sp.mosaic_deg = 0.2;
  sp.mean_intensity = mean_intensity;
  return sp;
}

// The records of the block's images under one image header: the boxes of
// all images as if they had been measured on one.
void merge_images(ScratchFile& from, int nimages, const std::string& to) {
  ScratchFile out;
  out.open_path(to);
  from.rewind();
  SpotodHeader first{};
  std::vector<std::vector<char>> records;
  std::vector<char> buf(4 * MAXBOX + 256);
  for (int im = 0; im < nimages; ++im) {
    SpotodHeader h;
    from.read(&h, sizeof h);
    if (im == 0) first = h;
    for (int r = 0; r < 2 * h.NREF; ++r) {
      const std::size_t n = from.read_some(buf.data(), buf.size());
      records.emplace_back(buf.begin(), buf.begin() + static_cast<long>(n));
    }
  }
  first.NREF = static_cast<std::int32_t>(records.size() / 2);
  out.write(&first, sizeof first);
  for (const auto& r : records) out.write(r.data(), r.size());
}

}  // namespace

TEST(BlockProfiles, AreTheProfilesOfTheBlocksSummedSpots) {
  suite_test::TempDir tmp("block_profiles");
  SimBlock block(block_params(2000.0));
  block.measure((tmp / "SPOTOD").string());
  ASSERT_GT(block.expect.size(), 600u);
  block.integrate_block();
  // the same boxes under one image header, formed by a fresh program
  merge_images(block.prog.block<MeasState>().spotod, kImages, (tmp / "MERGED").string());
  SimBlock merged(block_params(2000.0));
  merged.prog.block<rav::geometry::RefList>() = block.prog.block<rav::geometry::RefList>();
  merged.prog.block<MeasState>().spotod.open_existing((tmp / "MERGED").string());
  ProcessArgs pa;
  pa.NIMG = 1;
  pa.multipass = false;
  pa.skip = {0};
  PROCESS(merged.prog, merged.prog.block<rav::images::ImageState>().pel, pa);
  // each image's own forming, for the number of reflections per area
  std::array<int, NPROFMAX + 1> nref_each{};
  std::array<bool, NPROFMAX + 1> averaged{};
  SimBlock each(block_params(2000.0));
  each.measure((tmp / "SPOTOD_EACH").string());
  each.integrate_each(nref_each, averaged);

  const auto& lay = block.prog.block<ProfileLayout>();
  const auto& a = block.prog.block<ProfileStore>();
  const auto& b = merged.prog.block<ProfileStore>();
  int areas = 0, counted = 0;
  for (int k = 1; k <= lay.NPBOX; ++k) {
    const auto kk = static_cast<size_t>(k);
    if (!lay.genuine[kk] || a.area[kk].NREF < 1) continue;
    ++areas;
    EXPECT_EQ(a.area[kk].NREF, b.area[kk].NREF) << "area " << k;
    if (!averaged[kk] && !a.area[kk].averaged) {
      EXPECT_EQ(a.area[kk].NREF, nref_each[kk]) << "area " << k;
      ++counted;
    }
    EXPECT_EQ(a.area[kk].rejected, b.area[kk].rejected) << "area " << k;
    const int n = lay.NX[kk] * lay.NY[kk];
    EXPECT_TRUE(std::equal(a.area[kk].prof.begin(), a.area[kk].prof.begin() + n, b.area[kk].prof.begin()))
        << "area " << k;
  }
  EXPECT_GE(areas, 9);
  EXPECT_GE(counted, 3);
}

TEST(BlockProfiles, FitEveryImageAtLeastAsWellAsItsOwnProfiles) {
  suite_test::TempDir tmp("block_fit");
  SimBlock run(block_params(200.0));  // weak spots: each image's own profiles are noisy
  run.measure((tmp / "SPOTOD").string());
  std::array<int, NPROFMAX + 1> nref{};
  std::array<bool, NPROFMAX + 1> averaged{};
  run.integrate_each(nref, averaged);
  const std::vector<double> own = run.intensities();
  run.integrate_block();
  const std::vector<double> blk = run.intensities();
  // every image of the block is integrated; the errors of the weak spots
  // against the truth (over those measured both ways) are smaller with the
  // block's profiles over the block, and on each image no larger than the
  // differences the profiles' own noise makes (2 %)
  std::array<int, kImages> measured{}, n{};
  std::array<double, kImages> e_own{}, e_blk{};
  for (size_t i = 0; i < run.expect.size(); ++i) {
    const auto im = static_cast<size_t>(run.expect[i].image);
    if (std::isnan(blk[i])) continue;
    ++measured[im];
    if (std::isnan(own[i])) continue;
    const double t = run.expect[i].counts;
    if (t > kWeak) continue;
    e_own[im] += (own[i] - t) * (own[i] - t);
    e_blk[im] += (blk[i] - t) * (blk[i] - t);
    ++n[im];
  }
  double all_own = 0, all_blk = 0;
  for (size_t im = 0; im < kImages; ++im) {
    all_own += e_own[im];
    all_blk += e_blk[im];
    EXPECT_GE(measured[im], 0.98 * static_cast<double>(std::count_if(run.expect.begin(), run.expect.end(),
                                                                   [&](const Expect& e) { return e.image == static_cast<int>(im); })))
        << "image " << im;
    ASSERT_GT(n[im], 50) << "image " << im;
    const double rms_own = std::sqrt(e_own[im] / n[im]), rms_blk = std::sqrt(e_blk[im] / n[im]);
    EXPECT_LE(rms_blk, 1.02 * rms_own) << "image " << im << ": rms error with the block's profiles " << rms_blk
                                << ", with its own " << rms_own;
  }
  EXPECT_LT(all_blk, all_own);
}
