// Real output for the post-check and the scaling set-up: the simulated
// example run integrated by ravelt with the true orientation matrix; fracmatch
// on two adjacent batches of its MTZ file against the simulator's truth
// (boundary partials stored, observed fractions), and kyp_merge_setup giving
// the truth's frames and indices.
#include <ccp4/csymlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "exchange_files.hpp"
#include "fracmatch.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"
#include "tools/simulate.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

// The example run, its truth, and ravelt's MTZ file of it (batches 101-110)
// integrated with the truth's orientation matrix (no indexing in between).
struct IntegratedRun {
  TempDir dir{"fm_real"};
  kyp::sim::Truth truth;
  std::string ravelt_out;
  int status = -1;

  IntegratedRun() {
    auto r = run_program({bin_path("simulate_run"), "--example", "run"}, "", dir.path());
    if (r.status != 0) return;
    truth = kyp::sim::read_truth(dir / "run" / "truth.txt");
    if (!suite_test::write_truth_matrix((dir / "true.mat").string(), truth)) return;
    const auto& p = truth.params;
    char beam[96];
    // ravelt's scanner origin lies half a pixel outside the first pixel, and
    // its X runs along the reversed records
    std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f\n", p.beam_y_mm - p.pixel_size / 2,
                  p.beam_x_mm + p.pixel_size / 2);
    const std::string input =
        std::string("TITLE example run, true matrix\nSCANNER TORV OMEGA 90\n") +
        "DIRECTORY run\nIDENT sim\nMATRIX true.mat\nSYMMETRY 96\nMOSAIC 0.3\n" +
        "WAVELENGTH 1.0\nDISTANCE 150\n" + beam +
        "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nHKLOUT run.mtz\n" +
        "PROCESS 1 TO 10 ADD 100\nRUN\nEND\n";
    r = run_program({bin_path("ravelt")}, input, dir.path());
    ravelt_out = r.out + r.err;
    status = r.status;
  }
};

IntegratedRun& run() {
  static IntegratedRun r;
  return r;
}

// Reduction to the asymmetric unit of the run's space group.
struct Asu {
  CSym::CCP4SPG* sp;
  Asu() {
    if (!std::getenv("SYMINFO") && !std::getenv("CLIBD"))
      setenv("SYMINFO", (std::string(SUITE_CCP4_DATA_DIR) + "/syminfo.lib").c_str(), 0);
    sp = CSym::ccp4spg_load_by_ccp4_num(96);
  }
  ~Asu() { CSym::ccp4spg_free(&sp); }
  std::array<int, 3> operator()(int h, int k, int l) const {
    std::array<int, 3> o{};
    CSym::ccp4spg_put_in_asu(sp, h, k, l, &o[0], &o[1], &o[2]);
    return o;
  }
};

// The truth's reflections partial across the boundary of images a and a + 1,
// by reduced index: their share on image a and their radius (mm).
struct Boundary {
  double share, radius;
  bool two_images;
  double outside = 0;  // the share of the reflection on the other images
};
std::multimap<std::array<int, 3>, Boundary> boundary(const kyp::sim::Truth& t, int a,
                                                     const Asu& asu) {
  std::multimap<std::array<int, 3>, Boundary> out;
  const auto& p = t.params;
  for (const auto& r : t.reflections) {
    const double fa = r.fraction_on(a), fb = r.fraction_on(a + 1);
    if (fa <= 0 || fb <= 0) continue;
    const double radius =
        std::hypot(r.x_px * p.pixel_size - p.beam_x_mm, r.y_px * p.pixel_size - p.beam_y_mm);
    out.insert({asu(r.h, r.k, r.l),
                {fa / (fa + fb), radius, r.first_image == a && r.last_image == a + 1,
                 std::max(0.0, 1.0 - fa - fb)}});
  }
  return out;
}

TEST(FracmatchRealOutput, AdjacentBatchesAgainstTheTruth) {
  IntegratedRun& R = run();
  ASSERT_EQ(R.status, 0) << R.ravelt_out.substr(
      R.ravelt_out.size() > 3000 ? R.ravelt_out.size() - 3000 : 0);
  const Asu asu;
  const int image = 4;  // batches 104 and 105 share phi 4
  const auto truth = boundary(R.truth, image, asu);
  // the stores of both packs, inside RMAX 60 mm
  using namespace kyp::fracmatch;
  std::ostringstream term;
  Out out;
  out.term = &term;
  Keys k;
  k.file1 = (R.dir / "run.mtz").string();
  k.P1 = 100 + image;
  k.P2 = k.P1 + 1;
  Gen g;
  auto in = rdmtz(k, g, out);
  const float rlim2 = 6000.0f * 6000.0f;
  const auto s1 = in->rfill(in->findpack(k.P1, 0), k.P1, 1, 1, rlim2, false);
  const auto s2 = in->rfill(in->findpack(k.P2, 0), k.P2, 2, 1, rlim2, false);
  std::set<std::array<int, 3>> stored1, stored2;
  for (const Partial& p : s1) stored1.insert(asu(p.h, p.k, p.l));
  for (const Partial& p : s2) stored2.insert(asu(p.h, p.k, p.l));
  // every clear two-image partial well inside RMAX is stored from both packs
  int expected = 0, found = 0, beyond = 0;
  for (const auto& [hkl, b] : truth) {
    if (truth.count(hkl) != 1) continue;
    if (b.two_images && b.radius < 58 && b.share > 0.1 && b.share < 0.9) {
      ++expected;
      if (stored1.count(hkl) && stored2.count(hkl)) ++found;
    }
    if (b.radius > 62 && stored1.count(hkl)) ++beyond;
  }
  EXPECT_GT(expected, 40);
  EXPECT_GE(found, expected * 9 / 10) << found << " of " << expected;
  EXPECT_EQ(beyond, 0);
  // a reflection with a tenth or more of it on a third image forms no pair:
  // its two parts on the pair are not the whole of it
  int spread = 0;
  for (const auto& hkl : stored1) {
    const auto range = truth.equal_range(hkl);
    if (range.first != range.second && std::next(range.first) == range.second &&
        range.first->second.outside > 0.1 && stored2.count(hkl))
      ++spread;
  }
  EXPECT_EQ(spread, 0);
  for (const Partial& p : s1) EXPECT_GT(p.P, 0);
  for (const Partial& p : s2) EXPECT_LT(p.P, 0);

  // the program: observed fractions in "postidx.dat" against the truth's shares
  const auto r = run_program({bin_path("fracmatch")}, "FILE run.mtz\nPACK 104 105\nRMAX 60\nRUN\n",
                             R.dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Refinement ref;
  rpost(read_file(R.dir / "postidx.dat"), ref, out);
  std::vector<double> dev;
  for (const Refl& e : ref.refl) {
    const auto hkl = asu(e.h, e.k, e.l);
    if (truth.count(hkl) != 1) continue;
    dev.push_back(std::fabs(e.p - truth.find(hkl)->second.share));
  }
  ASSERT_GT(dev.size(), 40u);
  std::nth_element(dev.begin(), dev.begin() + static_cast<long>(dev.size() / 2), dev.end());
  EXPECT_LT(dev[dev.size() / 2], 0.05);
  // the refinement from the true start stays at the truth (no missets)
  EXPECT_NE(r.out.find("Refined Orientation Angles"), std::string::npos);
}

TEST(FracmatchRealOutput, SetupGivesTheTruthsFramesAndIndices) {
  IntegratedRun& R = run();
  ASSERT_EQ(R.status, 0);
  write_file(R.dir / "p.param",
             "Image_Prefix run\nRun_Number 1\nStart_Image_Number 1\nLast_Image_Number 10\n"
             "Point_Group_Name 422\nCrystal_System_Name tetragonal\nSpace_Group_Name "
             "P43212\nSpindle_dir 1\n");
  write_file(R.dir / "run_1.runs", "1\nrun.mtz X X 101 110\n");
  const auto r = run_program({bin_path("kyp_merge_setup"), "p.param", "ctl.txt"}, "", R.dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // ten frames, one per image, at the truth's phi
  const std::string info = read_file(R.dir / "INFO.lst");
  for (int f = 0; f < 10; ++f) {
    char block[96];
    std::snprintf(block, sizeof block, "dummy_file_%03d.mx\n%f %f %f\n", f, 1.0, double(f),
                  double(f + 1));
    EXPECT_NE(info.find(block), std::string::npos) << block << info.substr(0, 400);
  }
  // each observation within the truth's resolution has the measured indices
  // and frame of a reflection of the truth recorded on that image (ravelt
  // also measures predictions beyond the simulated resolution)
  const auto& ub = R.truth.ub;
  auto dstar = [&](int h, int k, int l) {
    double s = 0;
    for (int i = 0; i < 3; ++i) {
      const double x = ub[static_cast<size_t>(i)][0] * h + ub[static_cast<size_t>(i)][1] * k +
                       ub[static_cast<size_t>(i)][2] * l;
      s += x * x;
    }
    return std::sqrt(s);
  };
  std::set<std::array<int, 4>> recorded;
  for (const auto& t : R.truth.reflections)
    for (int n = t.first_image; n <= t.last_image; ++n) recorded.insert({t.h, t.k, t.l, n - 1});
  std::ifstream in(R.dir / "SORTED_REF");
  std::string line;
  int total = 0, known = 0;
  std::set<int> frames;
  while (std::getline(in, line)) {
    kyp::scaling::reflection e;
    ASSERT_TRUE(kyp::scaling::parse_sorted_ref_line(line.c_str(), e)) << line;
    frames.insert(e.frame);
    if (dstar(e.h, e.k, e.l) > 1 / R.truth.params.d_min) continue;
    ++total;
    if (recorded.count({e.h, e.k, e.l, e.frame})) ++known;
  }
  EXPECT_GT(total, 1000);
  EXPECT_EQ(frames.size(), 10u);
  EXPECT_EQ(*frames.begin(), 0);
  EXPECT_EQ(*frames.rbegin(), 9);
  EXPECT_GE(known, total * 95 / 100) << known << " of " << total;
}

}  // namespace
