// End-to-end jobs of kyp_merge on synthetic data with known truth.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cryst_math.hpp"
#include "job.hpp"
#include "kyp_merge.hpp"
#include "refine.hpp"
#include "run_kyp_merge.hpp"
#include "scaling_fixture.hpp"
#include "test_support.hpp"

namespace {

using namespace scaling_fixture;
namespace fs = std::filesystem;

// The final block of the cycle file: per frame scale, B, full mosaicity.
struct CycleFrame {
  float K, B, mos;
  float a[9];
};
std::vector<CycleFrame> last_cycle_block(const fs::path& p, int frames) {
  std::ifstream in(p);
  std::string line;
  std::vector<CycleFrame> block;
  while (std::getline(in, line)) {
    if (line.rfind("R-factor", 0) == 0) {
      block.clear();
      for (int f = 0; f < frames; ++f) {
        CycleFrame c{};
        int n;
        std::getline(in, line);
        std::istringstream(line) >> n >> c.K >> c.B >> c.mos;
        std::getline(in, line);
        std::istringstream is(line);
        for (float& x : c.a) is >> x;
        block.push_back(c);
      }
    }
  }
  return block;
}

TEST(ScalingJob, NoiseFreeScaleAndBAreRecovered) {
  suite_test::TempDir dir("scale");
  Truth t;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 8 2 1 0.0 1 0.0 0.05 0.0 10000.0";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {cycle}, {})), 0)
      << suite_test::read_file(dir / "job.log");
  const auto block = last_cycle_block(dir / "job.cycle", t.frames);
  ASSERT_EQ(block.size(), size_t(t.frames));
  // B is recovered relative to the fixed frame and then referred to the
  // frames' mean
  double mean_B = 0;
  for (int f = 0; f < t.frames; ++f) {
    EXPECT_NEAR(block[f].K / t.K(f), 1.0, 1e-4) << "frame " << f;
    EXPECT_NEAR(block[f].B - block[0].B, t.B(f) - t.B(0), 0.01) << "frame " << f;
    mean_B += block[f].B / t.frames;
  }
  EXPECT_NEAR(mean_B, 0.0, 1e-4);
  // the cycle file becomes the next start file (as the set-up takes it)
  suite_test::ScopedCwd cwd(dir.path());
  ASSERT_EQ(copy_info_file("job", 0), 0);
  const auto start = read_start_file("job.kyp_merge_inp", t.frames);
  EXPECT_NEAR(start[5].scale / t.K(5), 1.0, 1e-4);
  EXPECT_NEAR(start[5].mos_full, 2 * t.half_width, 1e-6);
}

// Finely sliced frames (0.25 degree: every reflection spread over three to
// five of them, none fully recorded) whose scale and B jump from frame to
// frame, the sets cut by the run's ends numbered as whole ones.
Truth finely_sliced() {
  Truth t;
  t.frames = 40;
  t.width = 0.25f;
  t.half_width = 0.4f;
  t.jitter = 0.05f;
  t.file_parts = true;
  t.past_ends = true;
  return t;
}

// One cycle of scale and B on `obs` with the file's fractions (the first
// frame fixed at its truth, the others starting at K 1, B 0): the factors
// of the last cycle block.
std::vector<CycleFrame> scale_with_file_fractions(const suite_test::TempDir& dir, const Truth& t,
                                                  const std::vector<reflection>& obs) {
  write_sorted(dir / "SORTED_REF", obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 10 1 1 0.0 1 0.05 0.3 0.0 10000.0";
  EXPECT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {cycle}, {})), 0)
      << suite_test::read_file(dir / "job.log");
  return last_cycle_block(dir / "job.cycle", t.frames);
}

// A sum sees only a mean of its frames' factors and a cut set's sum falls
// short; how each sum is shared over its frames, through the integration
// program's fractions, tells the frames apart. Every frame's factors are
// recovered.
TEST(ScalingJob, FinelySlicedFramesAreScaledThroughTheirPieces) {
  suite_test::TempDir dir("fine");
  const Truth t = finely_sliced();
  const Generated gen = generate(t);
  int fulls = 0, at_end = 0;
  for (const reflection& o : gen.obs) {
    fulls += o.mpart == 0;
    at_end += o.frame == t.frames - 1 && o.mpart > 0 && o.mpart % 100 == o.mpart / 100;
  }
  ASSERT_LT(fulls, int(gen.obs.size()) / 50);  // hardly any fully recorded
  ASSERT_GT(at_end, 50);                        // sets numbered whole up to the last frame
  const auto block = scale_with_file_fractions(dir, t, gen.obs);
  ASSERT_EQ(block.size(), size_t(t.frames));
  for (int f = 1; f < t.frames; ++f) {
    EXPECT_NEAR((block[f].K / block[0].K) / (t.K(f) / t.K(0)), 1.0, 0.005) << "frame " << f;
    EXPECT_NEAR(block[f].B - block[0].B, t.B(f) - t.B(0), 0.05) << "frame " << f;
  }
}

// The same finely sliced run to 2.5 A, the written fractions off by 5 per
// cent (each piece its own error): a sum is shared over its frames as the
// fractions say, only roughly, and every frame's factors are still
// recovered to about a per cent (the errors of single frames to the
// fractions' few per cent).
TEST(ScalingJob, FinelySlicedFramesWithErringFractions) {
  suite_test::TempDir dir("fine erring");
  Truth t = finely_sliced();
  t.dmin = 2.5f;
  t.fraction_noise = 0.05f;
  const auto block = scale_with_file_fractions(dir, t, generate(t).obs);
  ASSERT_EQ(block.size(), size_t(t.frames));
  double sum2 = 0;
  for (int f = 1; f < t.frames; ++f) {
    const double dk = (block[f].K / block[0].K) / (t.K(f) / t.K(0)) - 1;
    sum2 += dk * dk;
    EXPECT_NEAR(dk, 0.0, 0.025) << "frame " << f;
    EXPECT_NEAR(block[f].B - block[0].B, t.B(f) - t.B(0), 0.5) << "frame " << f;
  }
  EXPECT_LT(std::sqrt(sum2 / (t.frames - 1)), 0.01);
}

// The errors the log states for each frame's scale and B describe how far
// the refined factors lie from the planted ones, the first frame (held at
// its truth) their reference. Over a few noise draws: frames of 1 degree
// with counting noise, and finely sliced frames whose written fractions err
// by 3 per cent a piece. Each factor's error with all others held (the
// convergence yardstick) falls short of the scatter six times over on the
// former, fifteen on the latter. On the finely sliced frames the factors
// still scatter up to twice their stated errors: a piece's fraction error
// is shared by the rows of its set, which the weights take as independent.
TEST(ScalingJob, StatedFrameErrorsDescribeTheRealScatter) {
  struct Case {
    const char* name;
    bool fine;
    double noise;
    float fraction_noise;
    double most;  // the largest rms of (refined - planted) / stated error
  };
  for (const Case& k : {Case{"1 degree", false, 0.03, 0.0f, 1.5},
                        Case{"0.25 degree", true, 0.02, 0.03f, 2.0}}) {
    double zk2 = 0, zb2 = 0;
    int n = 0;
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
      suite_test::TempDir dir("stated errors");
      Truth t = k.fine ? finely_sliced() : Truth{};
      t.file_parts = true;
      t.seed = seed;
      t.noise = k.noise;
      t.fraction_noise = k.fraction_noise;
      scale_with_file_fractions(dir, t, generate(t).obs);
      // the final table: N scale error shift B error shift ...
      std::istringstream log(suite_test::read_file(dir / "job.log"));
      std::string line;
      std::vector<std::array<double, 4>> rows;  // K, its error, B, its error
      bool in = false;
      while (std::getline(log, line)) {
        if (line.rfind("$TABLE: FINAL REFINED SCALE FACTOR", 0) == 0) in = true, rows.clear();
        if (!in) continue;
        std::istringstream is(line);
        int f;
        double v[7];
        if (is >> f && (is >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6]))
          rows.push_back({v[0], v[1], v[3], v[4]});
        if (line == "$$") in = false;
      }
      ASSERT_EQ(rows.size(), size_t(t.frames)) << k.name << " " << seed;
      for (int f = 1; f < t.frames; ++f) {
        ASSERT_GT(rows[f][1], 0) << k.name << " frame " << f;
        ASSERT_GT(rows[f][3], 0) << k.name << " frame " << f;
        // the B are referred to their mean: frame 0's B is the reference
        const double zk = (rows[f][0] / rows[0][0] / (t.K(f) / t.K(0)) - 1) / (rows[f][1] / rows[f][0]);
        const double zb = (rows[f][2] - rows[0][2] - (t.B(f) - t.B(0))) / rows[f][3];
        zk2 += zk * zk;
        zb2 += zb * zb;
        ++n;
      }
    }
    const double rk = std::sqrt(zk2 / n), rb = std::sqrt(zb2 / n);
    EXPECT_GT(rk, 0.7) << k.name;
    EXPECT_LT(rk, k.most) << k.name;
    EXPECT_GT(rb, 0.7) << k.name;
    EXPECT_LT(rb, k.most) << k.name;
  }
}

// Sets with a part missing enter by their pieces, each with the error of
// its written fraction at the reflection's intensity. Here the file
// overstates the tails of those sets (a fraction below 0.05 written 0.05
// higher, as a rocking curve that misses the crystal's makes it) and errs
// by 0.02 on their other pieces. An overstated tail holds little of the
// reflection: judged at its own intensity it has almost no fraction error,
// and it must not take the reflection's mean, and with it every piece's
// fraction error, down to nothing (the pieces would enter with their
// counting errors alone, tens of sigmas off, and throw the frames' factors
// about by tens of per cent).
TEST(ScalingJob, OverstatedTailsOfIncompleteSetsDoNotPullTheFactors) {
  suite_test::TempDir dir("overstated tails");
  const Truth t = finely_sliced();
  const Generated gen = generate(t);
  std::vector<reflection> obs;
  int sets = 0, incomplete = 0, overstated = 0;
  for (std::size_t a = 0; a < gen.obs.size();) {
    std::size_t b = a + 1;
    while (b < gen.obs.size() && gen.obs[b].h == gen.obs[a].h && gen.obs[b].k == gen.obs[a].k &&
           gen.obs[b].l == gen.obs[a].l)
      ++b;
    // every other set of four or more parts loses its middle part
    const std::size_t n = b - a;
    const bool cut = n >= 4 && sets++ % 2 == 0;
    for (std::size_t i = a; i < b; ++i) {
      if (cut && i == a + n / 2) continue;
      reflection o = gen.obs[i];
      if (cut) {
        const unsigned x = unsigned(o.h * 73856093) ^ unsigned(o.k * 19349663) ^
                           unsigned(o.l * 83492791) ^ unsigned(o.frame * 2654435761u);
        const bool tail = o.fcalc < 0.05f;
        overstated += tail;
        o.fcalc += tail ? 0.05f : ((x >> 7) & 1 ? 0.02f : -0.02f);
      }
      obs.push_back(o);
    }
    incomplete += cut;
    a = b;
  }
  ASSERT_GT(incomplete, 100);
  ASSERT_GT(overstated, 100);
  // the refinement itself, without the trials of free sets (the mates,
  // averaged through these fractions, agree badly either way)
  write_sorted(dir / "SORTED_REF", obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 10 1 1 0.0 1 0.05 0.3 0.0 10000.0";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {cycle}, {}, "", false)), 0)
      << suite_test::read_file(dir / "job.log");
  const auto block = last_cycle_block(dir / "job.cycle", t.frames);
  ASSERT_EQ(block.size(), size_t(t.frames));
  // the frames' factors against one another (the wrong fractions still
  // shift them a little, all together, against the fixed first frame)
  const int n = t.frames - 1;
  double mk = 0, mb = 0;
  for (int f = 1; f < t.frames; ++f) {
    mk += std::log(block[f].K / t.K(f)) / n;
    mb += (block[f].B - t.B(f)) / n;
  }
  double sum2 = 0;
  for (int f = 1; f < t.frames; ++f) {
    const double dk = std::log(block[f].K / t.K(f)) - mk;
    sum2 += dk * dk;
    EXPECT_NEAR(dk, 0.0, 0.05) << "frame " << f;
    EXPECT_NEAR(block[f].B - t.B(f) - mb, 0.0, 3.0) << "frame " << f;
  }
  EXPECT_LT(std::sqrt(sum2 / n), 0.03);
}

// The scale and B factors are first refined with each free set of
// reflections left out in turn: on data already on one scale the refined
// factors (fitting the noise) describe those reflections' mates no better,
// and every frame keeps K 1, B 0; with planted factors they are refined (on
// all reflections).
TEST(ScalingJob, FreeSetDecidesWhetherScalesAreRefined) {
  for (bool planted : {false, true}) {
    suite_test::TempDir dir("free set");
    Truth t;
    t.planted = planted;
    t.noise = std::getenv("TN") ? std::atof(std::getenv("TN")) : 0.02;
    write_sorted(dir / "SORTED_REF", generate(t).obs);
    write_inputs(dir.path(), t, start_values(t, false));
    const std::string cycle = "1    Y    Y    N 5 1 1 0.0 1 0.05 0.05 0.0 10000.0";
    const auto r = run_kyp_merge_program(dir.path(), control_text(dir.path(), t, {cycle}, {}));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = suite_test::read_file(dir / "job.log");
    const std::string verdict =
        planted ? "they are refined on all reflections" : "they keep their start values";
    EXPECT_NE(log.find(verdict), std::string::npos) << planted;
    // factors the data determine pass every free set: all are tried
    if (planted) {
      EXPECT_NE(log.find(strprintf("(%d of %d sets tried)", FREE_SET_FOLDS, FREE_SET_FOLDS)),
                std::string::npos);
    }
    const auto block = last_cycle_block(dir / "job.cycle", t.frames);
    ASSERT_EQ(block.size(), size_t(t.frames));
    for (int f = 1; f < t.frames; ++f) {
      if (planted) {
        EXPECT_NEAR(block[f].K / t.K(f), 1.0, 0.03) << "frame " << f;  // 2 % noise, few mates
      } else {
        EXPECT_EQ(block[f].K, 1.0f) << "frame " << f;
        EXPECT_EQ(block[f].B, 0.0f) << "frame " << f;
      }
    }
  }
}

// The trials' decision from their free sets' figures: a set described worse
// over all its mates refuses the refined factors; otherwise the inner and
// the outer halves over all the sets must each be better by the margin, so
// that one set's noisy half does not refuse factors the others show. The
// first case is a weak, finely sliced I 4 run with factors of up to 20 %
// planted, whose fifth set's inner half alone (0.80 against 0.47) had kept
// them at their start values.
TEST(ScalingJob, FreeSetTrialsJudgeTheHalvesOverAllSets) {
  using F = FreeSetFigures;
  const std::vector<F> planted = {{1.5250, 2.6334, 0.9640, 2.4139, 2.0861, 2.8529},
                                  {0.8509, 2.2678, 0.9787, 2.7677, 0.7231, 1.7679},
                                  {0.9778, 1.6083, 1.4567, 2.7597, 0.4620, 0.5454},
                                  {1.0842, 2.3428, 0.7819, 2.3434, 1.4691, 2.3423},
                                  {1.0410, 1.0530, 0.8036, 0.4710, 1.2547, 1.5702}};
  EXPECT_TRUE(free_sets_keep_refined(planted));
  std::vector<F> worse = planted;
  worse[4].r_all = 1.06;  // the fifth set described worse over all
  EXPECT_TRUE(free_set_described_worse(worse[4]));
  EXPECT_FALSE(free_sets_keep_refined(worse));
  // on one scale already: each set a little better by chance, the halves
  // together within the margin
  const std::vector<F> flat(5, F{0.990, 1.000, 0.985, 1.000, 0.995, 1.000});
  EXPECT_FALSE(free_sets_keep_refined(flat));
  // the outer halves together worse, however much better the inner ones
  std::vector<F> bent = planted;
  for (F& f : bent) f.r_out = 1.2 * f.k_out;
  EXPECT_FALSE(free_sets_keep_refined(bent));
  EXPECT_FALSE(free_sets_keep_refined({}));
}

// Factors the free sets refuse leave no trace: the run that tried them
// ends exactly as one that never refines scale or B (the trials' error
// model, which the next pass's outlier tests follow, included).
TEST(ScalingJob, RefusedTrialsLeaveNoTrace) {
  Truth t;
  t.planted = false;
  t.noise = 0.05;
  t.seed = 11;
  const std::string extra = "KYP_Scale_Error_Model = Y\nKYP_Scale_Average_Rej = 2\n"
                            "KYP_Scale_Average_C0 = 2.5\nKYP_Scale_Average_C5 = 2.5\n";
  const std::string post = "1 N N N N Y 5 1 0.0 1 0.05 0.0 10000.0";
  std::string merged[2], cycle[2];
  for (int tried : {0, 1}) {
    suite_test::TempDir dir(tried ? "tried" : "never");
    write_sorted(dir / "SORTED_REF", generate(t).obs);
    write_inputs(dir.path(), t, start_values(t, false));
    const std::string scale = tried ? "1    Y    Y    N 5 1 1 0.0 1 0.05 0.05 0.0 10000.0"
                                    : "1    N    N    N 5 1 1 0.0 1 0.05 0.05 0.0 10000.0";
    const auto r = run_kyp_merge_program(dir.path(), control_text(dir.path(), t, {scale}, {post}, extra));
    ASSERT_EQ(r.status, 0) << r.out;
    if (tried) {
      ASSERT_NE(suite_test::read_file(dir / "job.log").find("they keep their start values"),
                std::string::npos);
    }
    merged[tried] = suite_test::read_file(dir / "merged.hkl");
    cycle[tried] = suite_test::read_file(dir / "job.cycle");
  }
  EXPECT_FALSE(merged[0].empty());
  EXPECT_EQ(merged[1], merged[0]);
  EXPECT_EQ(cycle[1], cycle[0]);
}

// The reflections are dealt into the free sets evenly, and no set falls in
// step with a cycle's every-n-th reflection (each set would otherwise take
// all or none of the reflections such a cycle uses, leaving its trial
// nothing to refine on or nothing to judge).
TEST(ScalingJob, FreeSetsAreDealtEvenlyAndOutOfStep) {
  constexpr int N = 200000;
  for (int every : {1, 2, 3, 5, 10}) {
    std::array<int, FREE_SET_FOLDS> count{};
    int used = 0;
    for (int n = every; n <= N; n += every, ++used) {
      const int s = free_set_of(n);
      ASSERT_GE(s, 0);
      ASSERT_LT(s, FREE_SET_FOLDS);
      ++count[s];
    }
    for (int s = 0; s < FREE_SET_FOLDS; ++s)
      EXPECT_NEAR(count[s], double(used) / FREE_SET_FOLDS, 0.05 * used / FREE_SET_FOLDS)
          << "every " << every << "th, set " << s;
  }
  // the set of a reflection is its number's alone: the least squares and
  // the averaging, counting alike, leave out the same reflections
  ScaleJob job;
  job.free_set = 2;
  for (int n = 1; n < 50; ++n) EXPECT_EQ(job.in_free_set(n), free_set_of(n) == 2) << n;
  job.free_set = -1;
  for (int n = 1; n < 50; ++n) EXPECT_FALSE(job.in_free_set(n)) << n;
}

// The observations of the first n reflections (by indices) met in `obs`.
std::vector<reflection> first_reflections(const std::vector<reflection>& obs, std::size_t n) {
  std::vector<reflection> few;
  std::set<std::array<int, 3>> seen;
  for (const reflection& o : obs) {
    const std::array<int, 3> key = {o.hr, o.kr, o.lr};
    if (seen.count(key) == 0 && seen.size() >= n) continue;
    seen.insert(key);
    few.push_back(o);
  }
  return few;
}

// Data that cannot determine the scale and B factors (here two reflections
// measured twice for 30 frames: 58 factors, the first held) keep them at their start values
// and the run still merges. With the averaging (and so the free-set trials)
// the factors are not even tried: fewer reflections measured more than
// once than frames cannot judge them. Without it the cycle itself finds too
// few observations, is skipped, and says so on standard output and in the
// log. Either way the final table and the cycle file report the values kept.
TEST(ScalingJob, ACycleTheDataCannotDetermineIsSkipped) {
  for (const bool averaging : {true, false}) {
    SCOPED_TRACE(averaging ? "with the averaging" : "without the averaging");
    suite_test::TempDir dir("undetermined");
    Truth t;
    write_sorted(dir / "SORTED_REF", first_reflections(generate(t).obs, 2));
    write_inputs(dir.path(), t, start_values(t, false));
    const std::string cycle = "1    Y    Y    N 5 1 1 0.0 1 0.05 0.05 0.0 10000.0";
    const auto r =
        run_kyp_merge_program(dir.path(), control_text(dir.path(), t, {cycle}, {}, "", averaging));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = suite_test::read_file(dir / "job.log");
    if (averaging) {
      EXPECT_NE(log.find("The scale and B factors keep their start values: 2 reflections measured more than once "
                         "cannot judge those of 30 frames"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("TRIAL REFINEMENTS"), std::string::npos);
      EXPECT_FALSE(suite_test::read_file(dir / "merged.hkl").empty());
    } else {
      EXPECT_NE(r.out.find("Warning: refinement cycle 1 skipped"), std::string::npos) << r.out;
      EXPECT_NE(log.find("parameters keep the values they had"), std::string::npos);
    }
    EXPECT_NE(log.find("$TABLE: FINAL REFINED SCALE FACTOR, B FACTOR AND MOSAICITY"), std::string::npos);
    const auto block = last_cycle_block(dir / "job.cycle", t.frames);
    ASSERT_EQ(block.size(), size_t(t.frames));
    EXPECT_FLOAT_EQ(block[1].K, 1.0f);
    EXPECT_FLOAT_EQ(block[1].B, 0.0f);
  }
}

// Frames with planted factors of up to 20 % and sigmas that state the
// counting noise alone (0.5 %): before any factor is refined the mates of a
// reflection lie tens of sigmas apart. The mates that fit the first error
// model (and count the reflections measured more than once, whether they
// can judge the frames) are taken without the outlier tests: the first
// model sees every reflection the later ones, fitted with refined factors,
// see (held against those sigmas, 35 of 315 went, and a run with fewer
// mates than frames left its factors unrefined).
TEST(ScalingJob, UnscaledMatesAreNotOutliersOfTheFirstErrorModel) {
  suite_test::TempDir dir("unscaled mates");
  Truth t;
  t.noise = 0.005;
  write_sorted(dir / "SORTED_REF", first_reflections(generate(t).obs, 400));
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 5 1 1 0.0 1 0.05 0.05 0.0 10000.0";
  const std::string extra = "KYP_Scale_Error_Model = Y\nKYP_Scale_Average_Rej = 2\nKYP_Scale_Average_C0 = 4\n"
                            "KYP_Scale_Average_C4 = 1\nKYP_Scale_Average_C5 = 4\n";
  const auto r = run_kyp_merge_program(dir.path(), control_text(dir.path(), t, {cycle}, {}, extra));
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream log(suite_test::read_file(dir / "job.log"));
  std::vector<int> counts;
  const std::string tag = "Error model (";
  for (std::string line; std::getline(log, line);)
    if (line.rfind(tag, 0) == 0) counts.push_back(std::atoi(line.c_str() + tag.size()));
  ASSERT_GE(counts.size(), 2u);
  EXPECT_GT(counts.back(), 300);
  EXPECT_EQ(counts.front(), counts.back());
}

}  // namespace

namespace {

// Post-refinement of one crystal (one group of setting angles for the whole
// run) from the start values `sv` on noise-free data; the final block of the
// cycle file.
std::vector<CycleFrame> post_refine(const suite_test::TempDir& dir, const Truth& t,
                                    const StartValues& sv, const std::vector<std::string>& post,
                                    const std::vector<reflection>* obs = nullptr) {
  write_sorted(dir / "SORTED_REF", obs ? *obs : generate(t).obs);
  write_inputs(dir.path(), t, sv);
  std::string ctl = control_text(dir.path(), t, {}, post);
  const std::string rot0 = "KYP_Scale_N_Constrain_SetAngle_Group = 0\n";
  ctl.replace(ctl.find(rot0), rot0.size(),
              "KYP_Scale_N_Constrain_SetAngle_Group = 1\n0 " + std::to_string(t.frames - 1) + "\n");
  EXPECT_EQ(run_kyp_merge(dir.path(), ctl), 0) << suite_test::read_file(dir / "job.log");
  return last_cycle_block(dir / "job.cycle", t.frames);
}

// Planted errors: setting angles, a cell 0.3 % off and a mosaicity (truth
// 0.15, full width 0.3) that starts wider, by 5/3 or tenfold; from the
// tenfold one the number of observations first dips below half of the
// first iteration's, and the refinement must still go on to the truth.
TEST(ScalingJob, PostRefinementRecoversAnglesCellAndMosaicity) {
  for (const float start_mosaicity : {0.5f, 3.0f}) {
    SCOPED_TRACE(start_mosaicity);
    suite_test::TempDir dir("postref");
    Truth t;
    t.dmin = 3.0f;
    StartValues sv = start_values(t, true);
    const float planted[3] = {t.angles[0] + 0.05f * DEG2RAD, t.angles[1] - 0.03f * DEG2RAD,
                              t.angles[2] + 0.04f * DEG2RAD};
    const float cell[3] = {t.cell[0] * 1.003f, t.cell[1] * 1.003f, t.cell[2] * 1.003f};
    for (auto& a : sv.a) a = orientation(planted, cell);
    sv.mos_full = start_mosaicity;
    const auto block = post_refine(dir, t, sv, {"1 Y Y Y Y Y 12 1 0.0 1 0.05 0.0 10000.0"});
    ASSERT_EQ(block.size(), size_t(t.frames));
    const float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0}, az[3] = {0, 0, 1};
    for (int f = 0; f < t.frames; ++f) {
      EXPECT_NEAR(block[f].mos / 2, t.half_width, 0.003) << "frame " << f;
      float rec[6], dir6[6];
      kyp::cell_from_om(block[f].a, rec, dir6);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(dir6[i] / t.cell[i], 1.0, 1e-4) << "frame " << f;
      // R = A B^-1 with B = diag(a*, b*, c*) of the orthorhombic cell
      float R[9];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[3 * r + c] = block[f].a[3 * r + c] / rec[c];
      float got[3];
      kyp::setangles_from_rot_mat(R, ax, ay, az, &got[0], &got[1], &got[2]);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i] / DEG2RAD, t.angles[i] / DEG2RAD, 0.002) << "frame " << f << " angle " << i;
    }
  }
}

// The integration program refines its cell as the images come: its first
// frames carry a cell that is off, its last ones the converged cell. With the
// example's cycles (the angles with the mosaicity, then the cell with it),
// the refined cell comes out at the truth, not between the cells the frames
// were integrated with.
// Chi-squared of a geometry cycle's start values against its end values,
// from real runs: converged cell cycles end within a few per cent (or far
// below, from a poor start); a weak run's cell cycle whose observations
// swung from 3,960 to 102 and back ended 28 % above its start, its cell
// 0.7 % off.
TEST(ScalingJob, AGeometryCycleThatEndsFittingWorseIsUndone) {
  struct Case {
    double start, end;
    bool undone;
  } cases[] = {
      {0.4439, 0.5702, true},   // overshooting cell cycle
      {16.8047, 17.0623, false},  // converged cell cycle, +1.5 %
      {0.4639, 0.4778, false},  // mosaicity cycle taking in more partials, +3 %
      {165.19, 16.50, false},   // from a poor start
      {0.0, 1.0, false},        // no start value to judge by
  };
  for (const Case& c : cases)
    EXPECT_EQ(kyp::scaling::geometry_cycle_fits_worse(c.start, c.end), c.undone) << c.start << " -> " << c.end;
}

TEST(ScalingJob, PostRefinedCellIsNotHeldByTheEarlyFramesCells) {
  suite_test::TempDir dir("postref_early");
  Truth t;
  t.dmin = 3.0f;
  StartValues sv = start_values(t, true);
  // frames 0 to 19 integrated with a cell 0.15 % too long, 20 to 29 with the truth
  const float early[3] = {t.cell[0] * 1.0015f, t.cell[1] * 1.0015f, t.cell[2] * 1.0015f};
  for (int f = 0; f < 20; ++f) sv.a[f] = orientation(t.angles, early);
  const auto block = post_refine(dir, t, sv,
                                 {"1 Y Y Y N Y 5 1 2.0 1 0.3 0.0 10000.0",
                                  "2 N N N Y Y 5 1 2.0 1 0.3 0.0 10000.0"});
  ASSERT_EQ(block.size(), size_t(t.frames));
  for (int f = 0; f < t.frames; ++f) {
    float rec[6], dir6[6];
    kyp::cell_from_om(block[f].a, rec, dir6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dir6[i] / t.cell[i], 1.0, 1e-4) << "frame " << f;
  }
}

// Over a narrow wedge a cell a little off and the orientation that best fits
// it predict nearly the same fractions: chi-squared is flat along that pair.
// The angle cycle takes the orientation to the start cell, and a cell cycle
// with those angles held moves only part of the way down the valley (from the
// second start below the angle and cell cycles end 0.06 % off in c). A cycle
// that refines the angles and the cell together follows the valley to its
// minimum, the truth on noise-free data, from either side.
TEST(ScalingJob, PostRefinedCellComesBackAlongTheFlatValley) {
  struct Case {
    float a, b, c;  // start cell over the true one
  } cases[] = {{1.001f, 1.001f, 1.001f}, {0.999f, 0.9985f, 0.9995f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c);
    suite_test::TempDir dir("postref_valley");
    Truth t;
    t.dmin = 3.0f;
    StartValues sv = start_values(t, true);
    const float start[3] = {t.cell[0] * k.a, t.cell[1] * k.b, t.cell[2] * k.c};
    for (auto& a : sv.a) a = orientation(t.angles, start);
    const auto block = post_refine(dir, t, sv,
                                   {"1 Y Y Y N Y 5 1 2.0 1 0.3 0.0 10000.0",
                                    "2 N N N Y Y 5 1 2.0 1 0.3 0.0 10000.0",
                                    "3 Y Y Y Y Y 10 1 2.0 1 0.3 0.0 10000.0"});
    ASSERT_EQ(block.size(), size_t(t.frames));
    for (int f = 0; f < t.frames; f += t.frames - 1) {
      float rec[6], dir6[6];
      kyp::cell_from_om(block[f].a, rec, dir6);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dir6[i] / t.cell[i], 1.0, 1e-4) << "frame " << f << " edge " << i;
    }
  }
}

// Over a wedge of a few frames the fractions hardly tell the cell from the
// orientation, and biased pieces (here the first parts of the weaker
// reflections measured 10 % low where they enter the sphere and 10 % high
// where they leave it, as a cell change would move them) moved a cell
// refined with the angles held along that valley, about 0.01 % short. The
// cell cycle now keeps the start cell, the truth, and says so. On the whole
// 30-frame wedge the cell is told from the orientation and the same cycles
// refine it (PostRefinedCellIsNotHeldByTheEarlyFramesCells).
TEST(ScalingJob, BiasedPiecesOfANarrowWedgeDoNotMoveTheCell) {
  Truth t;
  t.frames = 8;
  t.dmin = 2.5f;
  std::vector<reflection> obs = generate(t).obs;
  // the first part of each weaker set of two or more
  int biased = 0;
  for (std::size_t i = 0; i + 1 < obs.size(); ++i) {
    reflection& o = obs[i];
    const bool first = i == 0 || obs[i - 1].h != o.h || obs[i - 1].k != o.k || obs[i - 1].l != o.l ||
                       obs[i - 1].frame != o.frame - 1;
    const bool more = obs[i + 1].h == o.h && obs[i + 1].k == o.k && obs[i + 1].l == o.l &&
                      obs[i + 1].frame == o.frame + 1;
    if (!first || !more || true_intensity(o.hr, o.kr, o.lr) > 3000) continue;
    o.rint *= o.flag1 < 10 ? 0.9f : 1.1f;
    ++biased;
  }
  ASSERT_GT(biased, 200);
  suite_test::TempDir dir("postref_narrow");
  const auto block = post_refine(dir, t, start_values(t, true),
                                 {"1 Y Y Y N Y 5 1 2.0 1 0.3 0.0 10000.0",
                                  "2 N N N Y Y 5 1 2.0 1 0.3 0.0 10000.0"},
                                 &obs);
  ASSERT_EQ(block.size(), size_t(t.frames));
  EXPECT_NE(suite_test::read_file(dir / "job.log").find("refinement cycle 2 keeps the cell it starts with"),
            std::string::npos);
  float rec[6], cell[6];
  kyp::cell_from_om(block.back().a, rec, cell);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cell[i] / t.cell[i], 1.0, 2e-6) << "edge " << i;
}

}  // namespace

namespace {

TEST(ScalingJob, NoiseFreeMergedIntensitiesEqualTheTruth) {
  suite_test::TempDir dir("merge");
  Truth t;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, true));
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {}, {})), 0)
      << suite_test::read_file(dir / "job.log");
  const auto merged = read_merged(dir / "merged.hkl");
  ASSERT_GT(merged.size(), 500u);
  int accepted = 0;
  for (const MergedLine& m : merged) {
    if (m.flag != 0) continue;
    ++accepted;
    EXPECT_NEAR(m.I / true_intensity(m.h, m.k, m.l), 1.0, 1e-4) << m.h << " " << m.k << " " << m.l;
  }
  EXPECT_GT(accepted, 500);
  EXPECT_FALSE(fs::exists(dir / "job.cycle"));  // no refinement: no cycle file
}

// R1, R2, RW and Z of "ALL DATA" from the unmerged list: reflections with
// at least two fulls, outliers (negative errors) left out. Summing partials
// (method 1) flags fulls whose pieces do not add up: the statistics count
// only the fulls the merge kept, as the list shows them.
TEST(ScalingJob, OverallAgreementMatchesTheUnmergedList) {
 for (const char* method : {"2", "1"}) {
  SCOPED_TRACE(std::string("KYP_Scale_Average_Method = ") + method);
  suite_test::TempDir dir("stats");
  Truth t;
  t.noise = 0.03;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, true));
  std::string control = control_text(dir.path(), t, {}, {});
  control.replace(control.find("KYP_Scale_Average_Method = 2"), 28, std::string("KYP_Scale_Average_Method = ") + method);
  // two groups of summed partials: the fulls across frames 14 and 15 are flagged
  const std::string one_group = "KYP_Scale_N_Add_Partials_Group = 1\n0 29\n";
  control.replace(control.find(one_group), one_group.size(), "KYP_Scale_N_Add_Partials_Group = 2\n0 14\n15 29\n");
  ASSERT_EQ(run_kyp_merge(dir.path(), control), 0);
  UnmergedGroups groups;
  std::string line;
  ASSERT_TRUE(read_unmerged(dir / "non_merged.hkl", groups, line)) << line;
  std::erase_if(groups, [](const auto& g) { return !(g.second.front()[3] > 0); });
  double r1n = 0, r1d = 0, r2n = 0, r2d = 0, rwn = 0, rwd = 0, zn = 0, zd = 0;
  long N = 0;
  for (auto& [key, v] : groups) {
    int used = 0;
    for (auto& e : v) used += e[1] > 0;
    if (used < 2) continue;
    for (auto& e : v) {
      if (e[1] <= 0) continue;
      const double I = e[0], s2 = e[1] * e[1], d = I - e[2];
      r1n += std::fabs(d), r1d += std::fabs(I), r2n += d * d, r2d += I * I;
      rwn += d * d / s2, rwd += I * I / s2, zn += (d / s2) * (d / s2), zd += 1 / s2;
      ++N;
    }
  }
  const std::string log = suite_test::read_file(dir / "job.log");
  const auto at = log.find("        ALL DATA      ");
  ASSERT_NE(at, std::string::npos);
  std::istringstream is(log.substr(at + 22));
  double R1, R2, RW, Z, Y;
  long nterms;
  is >> R1 >> R2 >> RW >> Z >> Y >> nterms;
  EXPECT_EQ(nterms, N);
  EXPECT_NEAR(R1, r1n / r1d, 1e-4);
  EXPECT_NEAR(R2, std::sqrt(r2n / r2d), 1e-4);
  EXPECT_NEAR(RW, std::sqrt(rwn / rwd), 1e-4);
  EXPECT_NEAR(Z, std::sqrt(double(N) / (N - 1) * zn / zd), 1e-4);
  EXPECT_GT(R1, 0.005);
  // Every row of every $TABLE block has as many fields as its headings.
  std::istringstream ls(log);
  int tables = 0;
  while (std::getline(ls, line)) {
    if (line.rfind("$TABLE", 0) != 0) continue;
    ++tables;
    std::string heading;
    while (std::getline(ls, heading) && heading.find("$$ $$") == std::string::npos) {
    }
    std::istringstream hs(heading.substr(0, heading.find("$$")));
    std::string w;
    int fields = 0;
    while (hs >> w) fields += (w == "Intensity" || w == "Limiting") ? 2 : (w == "range" || w == "resolution") ? 0 : 1;
    while (std::getline(ls, line) && line != "$$") {
      if (line.empty()) continue;
      std::istringstream rs(line);
      int n = 0;
      while (rs >> w) ++n;
      EXPECT_EQ(n, fields) << heading << "\n" << line;
    }
  }
  EXPECT_GE(tables, 3);
 }
}

TEST(ScalingJob, EmptySortedFileStopsOnTheObservationCount) {
  suite_test::TempDir dir("empty");
  Truth t;
  write_sorted(dir / "SORTED_REF", {});
  write_inputs(dir.path(), t, start_values(t, false));
  const auto r = run_kyp_merge_program(
      dir.path(), control_text(dir.path(), t, {"1    Y    Y    N 8 2 1 0.0 1 0.0 0.05 0.0 10000.0"}, {}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Number of observations (0) is less than number of parameters (58) "),
            std::string::npos)
      << r.out;
}

TEST(ScalingJob, UsageAndLogFailures) {
  suite_test::TempDir dir("usage");
  auto r = suite_test::run_program({suite_test::bin_path("kyp_merge"), "a"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Usage: executable_name input_file_name log_file_name"), std::string::npos);
  r = suite_test::run_program({suite_test::bin_path("kyp_merge"), "ctl", "/nonexistent/dir/log"}, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: cannot open /nonexistent/dir/log"), std::string::npos);
  EXPECT_EQ(suite_test::read_file(dir / "POST_ERROR"), "kyp_merge: ERROR: cannot open /nonexistent/dir/log\n");
}

}  // namespace

#include <Eigen/Dense>

namespace {

// With noise, kyp_merge's scale and B agree with a double-precision
// Gauss-Newton of the same objective (single pieces corrected by their
// partiality, fulls with p = 1, mean intensity profiled, weights 1/sigma^2).
TEST(ScalingJob, NoisyScalingAgreesWithADoublePrecisionGaussNewton) {
  suite_test::TempDir dir("noisy");
  Truth t;
  t.noise = 0.03;
  const Generated gen = generate(t);
  write_sorted(dir / "SORTED_REF", gen.obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 10 2 1 0.0 1 0.0 0.05 0.0 10000.0";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {cycle}, {})), 0);
  const auto block = last_cycle_block(dir / "job.cycle", t.frames);
  ASSERT_EQ(block.size(), size_t(t.frames));

  // the oracle: partialities of the observations, once
  PartialityEnv env;
  const matrix_3x3 a = orientation(t.angles, t.cell);
  const auxiliary_matrices aux{};
  const sw plain{};
  const float delta = float(double(t.half_width) / t.lambda * DEG2RAD);
  struct Obs {
    int refl, frame;
    double I, w, p, s;
  };
  std::vector<Obs> obs;
  int refl = -1;
  for (std::size_t i = 0; i < gen.obs.size(); ++i) {
    const reflection& o = gen.obs[i];
    if (i == 0 || o.hr != gen.obs[i - 1].hr || o.kr != gen.obs[i - 1].kr || o.lr != gen.obs[i - 1].lr) ++refl;
    float p, s;
    p_derivatives der;
    const int cls = partiality_check(env, a, aux, t.lambda, delta, -1, o.frame * t.width,
                                     (o.frame + 1) * t.width, o.h, o.k, o.l, p, s, der, plain, 0, 2);
    if (cls == 1) p = 1;
    else if (cls == 0 || p < 0.05f) continue;
    obs.push_back({refl, o.frame, o.rint, 1.0 / (double(o.sig) * o.sig), p, s});
  }
  const int np = 2 * (t.frames - 1);
  Eigen::VectorXd x(np);
  for (int f = 1; f < t.frames; ++f) x(f - 1) = 1.0, x(t.frames - 1 + f - 1) = 0.0;
  auto residuals = [&](const Eigen::VectorXd& par, Eigen::VectorXd& r) {
    r.resize(obs.size());
    std::vector<double> N(refl + 1, 0), D(refl + 1, 0), g(obs.size());
    std::vector<int> count(refl + 1, 0);
    for (std::size_t i = 0; i < obs.size(); ++i) {
      const Obs& o = obs[i];
      const double K = o.frame == 0 ? t.K(0) : par(o.frame - 1);
      const double B = o.frame == 0 ? t.B(0) : par(t.frames - 1 + o.frame - 1);
      g[i] = K * std::exp(-B * o.s);
      N[o.refl] += o.w * o.I * o.p * g[i];
      D[o.refl] += o.w * o.p * o.p * g[i] * g[i];
      ++count[o.refl];
    }
    for (std::size_t i = 0; i < obs.size(); ++i) {
      const Obs& o = obs[i];
      r(i) = count[o.refl] < 2 ? 0.0 : std::sqrt(o.w) * (o.I - o.p * g[i] * N[o.refl] / D[o.refl]);
    }
  };
  Eigen::VectorXd r0, rp, rm;
  for (int it = 0; it < 10; ++it) {
    residuals(x, r0);
    Eigen::MatrixXd J(obs.size(), np);
    for (int j = 0; j < np; ++j) {
      const double h = 1e-6;
      Eigen::VectorXd xp = x, xm = x;
      xp(j) += h;
      xm(j) -= h;
      residuals(xp, rp);
      residuals(xm, rm);
      J.col(j) = (rp - rm) / (2 * h);
    }
    x -= (J.transpose() * J).ldlt().solve(J.transpose() * r0);
  }
  for (int f = 1; f < t.frames; ++f) {
    EXPECT_NEAR(block[f].K / x(f - 1), 1.0, 1e-3) << "frame " << f;
    EXPECT_NEAR(block[f].B - block[0].B, x(t.frames - 1 + f - 1) - t.B(0), 0.02) << "frame " << f;
  }
}

}  // namespace

namespace {

std::string section(const std::string& log, const std::string& from, const std::string& to) {
  const auto a = log.find(from);
  const auto b = log.find(to, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return "";
  return log.substr(a, b + to.size() - a);
}

// The control-file echo and the rejection table of a small job, byte for
// byte (the scratch directory replaced by "DIR").
TEST(ScalingJob, GoldenLogSections) {
  suite_test::TempDir dir("golden");
  Truth t;
  t.frames = 8;
  t.noise = 0.05;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, true));
  const std::string extra = "KYP_Scale_Average_Rej = 1\nKYP_Scale_Average_C0 = 2.0\n"
                            "KYP_Scale_Average_Res_Lim_High = 5.0\n";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {}, {}, extra)), 0);
  const std::string log = suite_test::read_file(dir / "job.log");  // the job's folder is "."
  const std::string got = section(log, "SORT AND COMBINE:", "stat_print.key: 0\n") +
                          section(log, "        REJECTED OBSERVATIONS vs FRAMES", "\nTOTAL") +
                          log.substr(log.find("\nTOTAL") + 6, log.find('\n', log.find("\nTOTAL") + 1) - log.find("\nTOTAL") - 5);
  const fs::path golden = fs::path(SUITE_SOURCE_DIR) / "tests/scaling/merge/golden/small_job.log";
  if (std::getenv("SUITE_UPDATE_GOLDEN")) suite_test::write_file(golden, got);
  EXPECT_EQ(got, suite_test::read_file(golden));
}

}  // namespace

namespace {

// Planted outliers: one observation of 5x the intensity in reflections of
// three or more fulls; the rejected-reflections file holds exactly them.
TEST(ScalingJob, PlantedOutliersAreFlaggedCleanOnesNot) {
  suite_test::TempDir dir("outliers");
  Truth t;
  t.frames = 90;
  t.dmin = 3.5f;
  Generated g = generate(t);
  std::set<std::array<int, 4>> planted;  // h k l frame
  std::map<std::array<int, 3>, std::set<std::array<int, 3>>> passages;
  for (const reflection& o : g.obs) passages[{o.hr, o.kr, o.lr}].insert({o.h, o.k, o.l});
  for (reflection& o : g.obs) {
    if (planted.size() >= 12 || passages[{o.hr, o.kr, o.lr}].size() < 3 || o.flag1 != 1) continue;
    bool seen = false;
    for (const auto& p : planted) seen = seen || passages[{o.hr, o.kr, o.lr}].count({p[0], p[1], p[2]});
    if (seen) continue;
    o.rint *= 5;
    planted.insert({o.h, o.k, o.l, o.frame});
  }
  ASSERT_GE(planted.size(), 5u);
  write_sorted(dir / "SORTED_REF", g.obs);
  write_inputs(dir.path(), t, start_values(t, true));
  const std::string extra = "KYP_Scale_Average_Rej = 1\nKYP_Scale_Average_C0 = 3.0\n"
                            "KYP_Scale_OStat_Write_Rejected = Y\nKYP_Scale_OStat_Rej_File = rejected.hkl\n";
  ASSERT_EQ(run_kyp_merge(dir.path(), control_text(dir.path(), t, {}, {}, extra)), 0)
      << suite_test::read_file(dir / "job.log");
  std::ifstream in(dir / "rejected.hkl");
  std::set<std::array<int, 4>> got;
  std::array<int, 4> e;
  while (in >> e[0] >> e[1] >> e[2] >> e[3]) got.insert(e);
  EXPECT_EQ(got, planted);
}

}  // namespace

namespace {

// A frame without observations is the one reported as undetermined; an
// observation of a frame beyond the list stops design; a malformed line of
// "SORTED_REF" stops naming its number.
TEST(ScalingJob, UndeterminedFramesAndBadSortedFiles) {
  suite_test::TempDir dir("faults");
  Truth t;
  std::vector<reflection> obs = generate(t).obs;
  std::vector<reflection> without_29;
  for (const reflection& o : obs)
    if (o.frame != 29) without_29.push_back(o);
  write_sorted(dir / "SORTED_REF", without_29);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string cycle = "1    Y    Y    N 3 2 1 0.0 1 0.0 0.05 0.0 10000.0";
  const std::string control = control_text(dir.path(), t, {cycle}, {});
  ASSERT_EQ(run_kyp_merge(dir.path(), control), 0);
  const std::string log = suite_test::read_file(dir / "job.log");
  // frame 29 owns parameters 29 (scale) and 58 (B), counted from 1
  EXPECT_NE(log.find("\n Parameter 29 cannot be well determined"), std::string::npos);
  EXPECT_NE(log.find("\n Parameter 58 cannot be well determined"), std::string::npos);
  EXPECT_EQ(log.find("\n Parameter 28 cannot be well determined"), std::string::npos);

  obs.back().frame = 30;
  write_sorted(dir / "SORTED_REF", obs);
  EXPECT_EQ(run_kyp_merge(dir.path(), control), 1);
  EXPECT_NE(suite_test::read_file(dir / "job.log").find("belongs to a frame # 30 which is not listed"),
            std::string::npos);
  suite_test::write_file(dir / "SORTED_REF", "    1     2     3 + oops\n");
  EXPECT_EQ(run_kyp_merge(dir.path(), control), 1);
  EXPECT_NE(suite_test::read_file(dir / "job.log").find("line 1"), std::string::npos);
}

}  // namespace

namespace {

// Every statistic switched on, noise-free data: all agreement figures are
// 0, the observed/calculated partiality ratio is 1, and the loggraph
// blocks stay well formed.
TEST(ScalingJob, AllStatisticsOnNoiseFreeData) {
  suite_test::TempDir dir("allstats");
  Truth t;
  t.frames = 40;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, true));
  std::string ctl = control_text(dir.path(), t, {}, {},
                                 "KYP_Scale_Average_Method = 3\nKYP_Scale_Average_Par_Tol = 0.05\n"
                                 "KYP_Scale_OStat_Intensity = 3\nKYP_Scale_OStat_Resolution = 3\n"
                                 "KYP_Scale_OStat_Frame = 5\nKYP_Scale_OStat_PartialRef = Y\n"
                                 "KYP_Scale_OStat_PartialSum = Y\nKYP_Scale_OStat_SymmRef = Y\n"
                                 "KYP_Scale_OStat_AnomRef = Y\nKYP_Scale_OStat_Spec_Cond = Y\n");
  ctl.replace(ctl.find("KYP_Scale_Exc_Friedel_Pairs = N"), 31, "KYP_Scale_Exc_Friedel_Pairs = Y");
  ASSERT_EQ(run_kyp_merge(dir.path(), ctl), 0) << suite_test::read_file(dir / "job.log");
  const std::string log = suite_test::read_file(dir / "job.log");
  int all_data = 0;
  for (std::size_t p = 0; (p = log.find("        ALL DATA      ", p)) != std::string::npos; ++p) {
    std::istringstream is(log.substr(p + 22, 60));
    double R1, R2, RW, Z;
    is >> R1 >> R2 >> RW >> Z;
    EXPECT_NEAR(R1, 0, 1e-4) << log.substr(p, 120);
    EXPECT_NEAR(R2, 0, 1e-4);
    ++all_data;
  }
  EXPECT_GE(all_data, 10);  // overall, anomalous, operators, special classes
  for (const char* title : {"$TEXT:R-FACTORS FOR ANOMALOUS DIFFERENCES: $$ $$",
                            "$TEXT:R-FACTORS FOR SYMMETRY OPERATORS: $$ $$",
                            "$TEXT:R-FACTORS FOR SPECIAL REFLECTIONS: $$ $$",
                            "$TEXT:R-FACTORS vs \"SUM_OF_PARTIALITIES - 1\": $$ $$",
                            "     R-FACTORS FOR FRAME   39 vs FRAME NUMBER",
                            "SPECIAL REFLECTION:  H, K, L - all odd   "})
    EXPECT_NE(log.find(title), std::string::npos) << title;
  const std::string block = section(log, "$TEXT:RATIO 'OBSERVED PARTIALITY / CALCULATED PARTIALITY' vs CALCULATED PARTIALITY",
                                    "\n$$\n");
  std::istringstream bs(block);
  std::string line;
  int rows = 0;
  while (std::getline(bs, line)) {
    double lo, hi, r;
    int n;
    if (!(std::istringstream(line) >> lo >> hi >> r >> n) || n == 0) continue;
    EXPECT_NEAR(r, 1.0, 1e-3) << line;
    ++rows;
  }
  EXPECT_GE(rows, 5);
  // blocks are never nested: every $TABLE/$TEXT head is closed before the next
  std::istringstream ls(log);
  bool open = false;
  while (std::getline(ls, line)) {
    if (line.rfind("$TABLE", 0) == 0 || line.rfind("$TEXT", 0) == 0) {
      EXPECT_FALSE(open) << line;
      open = true;
    } else if (line == "$$") {
      open = false;
    }
  }
  EXPECT_FALSE(open);
}

}  // namespace

namespace {

// Observations whose error is not above 0 take no part (no NaN anywhere);
// a wavelength of 0 in INFO.lst stops naming the file.
TEST(ScalingJob, ZeroErrorsAndZeroWavelength) {
  suite_test::TempDir dir("zeros");
  Truth t;
  std::vector<reflection> obs = generate(t).obs;
  for (std::size_t i = 0; i < obs.size(); i += 7) obs[i].sig = 0;
  write_sorted(dir / "SORTED_REF", obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string control =
      control_text(dir.path(), t, {"1    Y    Y    N 3 2 1 0.0 1 0.0 0.05 0.0 10000.0"}, {});
  ASSERT_EQ(run_kyp_merge(dir.path(), control), 0);
  for (const char* f : {"merged.hkl", "non_merged.hkl", "job.cycle"}) {
    const std::string text = suite_test::read_file(dir / f);
    EXPECT_EQ(text.find("nan"), std::string::npos) << f;
    EXPECT_EQ(text.find("inf"), std::string::npos) << f;
  }
  std::string info = suite_test::read_file(dir / "INFO.lst");
  info.replace(info.find("1.000000 "), 8, "0.000000");
  suite_test::write_file(dir / "INFO.lst", info);
  EXPECT_EQ(run_kyp_merge(dir.path(), control), 1);
  EXPECT_NE(suite_test::read_file(dir / "job.log").find("wavelength of frame 0 is not above 0 in INFO.lst file"),
            std::string::npos);
}

}  // namespace

namespace {

// The files of a finished job, by name, to tell that a failed run left them.
std::map<std::string, std::string> job_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != "job.log" && n != "job.ctl" && n != "POST_ERROR") out[n] = suite_test::read_file(e.path());
  }
  return out;
}

// Bad control files and sorted files: each stops the run with a message that
// names its cause (in the log, on standard error and in "POST_ERROR"), exit
// status 1, and leaves every file of the run before as it was.
TEST(ScalingJob, BadInputStopsAndLeavesThePreviousFiles) {
  suite_test::TempDir dir("bad input");
  Truth t;
  t.frames = 8;
  t.noise = 0.02;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, false));
  const std::string good = control_text(dir.path(), t, {"1    Y    Y    N 3 2 1 0.0 1 0.0 0.05 0.0 10000.0"}, {});
  auto run = [&](const std::string& control) { return run_kyp_merge_program(dir.path(), control); };
  ASSERT_EQ(run(good).status, 0) << suite_test::read_file(dir / "job.log");
  const auto before = job_files(dir.path());
  ASSERT_TRUE(before.count("merged.hkl") && before.count("job.cycle") && before.count("non_merged.hkl"));
  const std::string sorted = before.at("SORTED_REF");
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return p == std::string::npos ? s : s.replace(p, from.size(), to);
  };
  // lines 2 and 300 of the sorted file exchanged; a malformed line far down
  std::vector<std::string> lines;
  {
    std::istringstream in(sorted);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  ASSERT_GT(lines.size(), 400u);
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
  };
  std::vector<std::string> swapped = lines, damaged = lines;
  std::swap(swapped[1], swapped[299]);
  damaged[350] = "    1     2     3 + x";
  struct Case {
    const char* what;
    std::string control, sorted_ref, message;
  } cases[] = {
      {"misspelt key", edit("KYP_Scale_Average_Method", "KYP_Scale_Average_Methd"), sorted,
       "unknown key KYP_Scale_Average_Methd (control file"},
      {"method outside its set", edit("KYP_Scale_Average_Method = 2", "KYP_Scale_Average_Method = 5"), sorted,
       "KYP_Scale_Average_Method = 5: the value must be one of 1, 2, 3"},
      {"switch outside its set", edit("KYP_Scale_Run_Averaging = Y", "KYP_Scale_Run_Averaging = T"), sorted,
       "KYP_Scale_Run_Averaging = T: the value must be Y or N"},
      {"number that does not parse", edit("KYP_Scale_N_IIFrames = 8", "KYP_Scale_N_IIFrames = 8O"), sorted,
       "the value \"8O\" of key KYP_Scale_N_IIFrames is not an integer"},
      {"operator count above the lines",
       edit("KYP_Scale_Point_Grp_N_Symops = 4", "KYP_Scale_Point_Grp_N_Symops = 5"), sorted,
       "KYP_Scale_Point_Grp_N_Symops = 5, but line 5 of its block is no operator: \"KYP_Scale_Space_Group"},
      {"operator count below the lines",
       edit("KYP_Scale_Point_Grp_N_Symops = 4", "KYP_Scale_Point_Grp_N_Symops = 3"), sorted,
       "KYP_Scale_Point_Grp_N_Symops = 3, but more operator lines follow"},
      {"operators that are no group", edit(" h, -k, -l\n", " h, -k, l\n"), sorted, "are no group"},
      {"sort and combine with a typo",
       edit("KYP_Scale_Run_Sort_Combine = N", "KYP_Scale_Run_Sort_Combine = Y\nKYP_Scale_Input_Directry = ."),
       sorted, "unknown key KYP_Scale_Input_Directry"},
      {"unsorted SORTED_REF", good, joined(swapped), "out of order (the file is not sorted)"},
      {"damaged SORTED_REF", good, joined(damaged), "malformed observation"},
  };
  for (const Case& c : cases) {
    suite_test::write_file(dir / "SORTED_REF", c.sorted_ref);
    const auto r = run(c.control);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(suite_test::read_file(dir / "job.log").find(c.message), std::string::npos) << c.what;
    const std::string post = suite_test::read_file(dir / "POST_ERROR");
    EXPECT_EQ(post.rfind("kyp_merge: ", 0), 0u) << c.what << ": " << post;
    EXPECT_NE(post.substr(0, post.find('\n')).find(c.message.substr(0, 20)), std::string::npos) << post;
    suite_test::write_file(dir / "SORTED_REF", sorted);
    EXPECT_EQ(job_files(dir.path()), before) << c.what;  // nothing replaced, no temporary left
  }
}

// A file name in the control file is the rest of its line: blanks and all.
TEST(ScalingJob, FileNamesWithBlanks) {
  suite_test::TempDir dir("names");
  Truth t;
  t.frames = 8;
  write_sorted(dir / "SORTED_REF", generate(t).obs);
  write_inputs(dir.path(), t, start_values(t, true));
  std::string control = control_text(dir.path(), t, {}, {});
  control.replace(control.find("= merged.hkl"), 12, "=   my merged.hkl  ");
  ASSERT_EQ(run_kyp_merge(dir.path(), control), 0) << suite_test::read_file(dir / "job.log");
  EXPECT_GT(read_merged(dir / "my merged.hkl").size(), 100u);
  EXPECT_FALSE(fs::exists(dir / "my"));
  EXPECT_FALSE(fs::exists(dir / "merged.hkl"));
}

}  // namespace
