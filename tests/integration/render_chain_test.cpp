// The whole chain on a small physically rendered run (scripts/render-score:
// render_run, spot search, indexing, lattice adoption, ravelt, kyp_merge_setup
// and kyp_merge, the scorer tools/score_run.py), judged against the
// renderer's truth. The bounds are
// those ravelt meets on this run with a little room. The crystal's small
// blocks spread every reflection of this run over two images or more: once
// the post-refinement has found that broadening, the images measured before
// are measured again and none is taken as fully recorded. The partials
// summed over n images are judged against the truth directly (and against
// fulls, should a run have some).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "resolution_table.hpp"
#include "test_support.hpp"

namespace {

// scripts/render-score on a parameter file of this folder, its options first,
// its work folder `work` in `dir`, the score's keys in score.keys there.
suite_test::RunResult render_score(const suite_test::TempDir& dir, const std::string& params,
                                   std::vector<std::string> options, const std::string& work = "work") {
  std::vector<std::string> args{"/bin/bash", std::string(SUITE_SOURCE_DIR) + "/scripts/render-score"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& a : {std::string("--score-args"), std::string("--keys score.keys"),
                               std::string(SUITE_SOURCE_DIR) + "/tests/integration/" + params, (dir / work).string()})
    args.push_back(a);
  return suite_test::run_program(args, "", dir.path(), {std::string("KYP_BIN=") + SUITE_BIN_DIR});
}

// The two counts a python snippet prints about work/ravelt.mtz, read with
// gemmi as `m` (-1 where it printed none).
std::pair<int, int> mtz_counts(const suite_test::TempDir& dir, const std::string& body) {
  const auto c = suite_test::run_program(
      {SUITE_PYTHON, "-c", "import gemmi,sys\nm=gemmi.read_mtz_file(sys.argv[1])\n" + body, "ravelt.mtz"}, "",
      dir / "work");
  EXPECT_EQ(c.status, 0) << c.err;
  int a = -1, b = -1;
  std::istringstream(c.out) >> a >> b;
  return {a, b};
}

// Spots so crowded, and MINB so large (150), that the neighbours' peaks
// leave a standard profile fewer background pixels than twice MINB even
// once every pixel the recovery can give back is given (it lowers RECLEVEL
// and says so): the integration takes the CLOSE option (each spot masks its
// own neighbours), says so, forms the profiles again and integrates the
// whole run instead of stopping. (Its three images of a 1-degree mosaic
// spread hold no reflection whole, so the chain's joined peaks would fall
// back to every image's centres of mass, which the crowded spots pull
// about; the maximum pixels, --single-peaks, index it closer.)
TEST(RenderChain, CrowdedProfilesTakeTheCloseOptionAndTheRunGoesOn) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render crowded");
  const std::string src = std::string(SUITE_SOURCE_DIR) + "/tests/integration/";
  const auto r = render_score(dir, "render_crowded.rp",
                              {"--single-peaks", "--scaling", "none", "--keywords", src + "render_crowded.keywords"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  const auto warned = log.find("background pixels after rejecting");
  ASSERT_NE(warned, std::string::npos) << suite_test::tail_of(log);
  EXPECT_LT(log.find("RECLEVEL has been reduced"), warned);
  EXPECT_EQ(log.find("FATAL ERROR"), std::string::npos) << suite_test::tail_of(log);
  EXPECT_NE(log.find("The \"CLOSE\" option for integration has been set", warned), std::string::npos);
  for (int batch = 101; batch <= 103; ++batch)
    EXPECT_NE(log.find("Reflections written to MTZ file with batch number   " + std::to_string(batch)),
              std::string::npos)
        << batch;
  // with CLOSE the summed boxes still hold the neighbours at the lattice's
  // separations: the areas' masks keep them out of the boxes' background
  // (NBGREJ, the 16th column of the statistics after the switch)
  const auto stats = log.find(" BOX XMIN XMAX", log.find("The \"CLOSE\" option for integration has been set"));
  ASSERT_NE(stats, std::string::npos);
  std::istringstream lines(log.substr(stats));
  std::string line;
  std::getline(lines, line);
  int areas = 0, masked = 0;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(w), std::istream_iterator<std::string>()};
    if (f.size() != 19) break;
    ++areas;
    masked += std::atoi(f[15].c_str()) > 0;
  }
  EXPECT_GT(areas, 4);
  EXPECT_GT(masked, areas / 2) << line;
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_GT(k["merged"], 50);
  // (0.9989 with the boxes' background left unmasked)
  EXPECT_GT(k["cc_prf"], 0.9992);
}

// A pool whose fractions hardly fix the cell keeps it: the run, which used
// to stop at its seventh image on a cell changed by more than 10 % with no
// image written, goes to its end with the indexing's cell, and its angles
// and rocking width refined with that cell held measure it as well as the
// photons allow.
TEST(RenderChain, PoolsThatHardlyFixTheCellOfALowResolutionRunKeepIt) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render low resolution");
  const auto r = render_score(dir, "render_lowres_p1.rp", {"--scaling", "none"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  EXPECT_EQ(log.find("FATAL ERROR"), std::string::npos) << suite_test::tail_of(log);
  const auto held = log.find("fractions hardly fix the cell");
  ASSERT_NE(held, std::string::npos);
  EXPECT_NE(log.find("the cell is kept, and the angles and the beam parameters are refined again with it", held),
            std::string::npos);
  for (int batch = 101; batch <= 115; ++batch)
    EXPECT_NE(log.find("Reflections written to MTZ file with batch number   " + std::to_string(batch)),
              std::string::npos)
        << batch;
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_GT(k["merged"], 1300);
  // (0.99833 with the images kept from the pools but the width never refined)
  EXPECT_GT(k["cc_prf"], 0.9995);
  EXPECT_LT(k["cell_deviation_final"], 0.0005);
}

// A mosaic spread of 1.2 degrees on 0.5-degree images: every reflection is
// partial, few are strong enough on one image to form a profile, and on the
// first images areas of the detector, their neighbours with them, have no
// reflection to form theirs from. Such an area takes the profile of the
// nearest areas that have (the log says so), and no spot is fitted with an
// empty profile: those were fitted to zero, with the summation's sigma (on
// the 40 images of such a run, 11,000 strong parts, and a merged CC of 0.945
// against 0.992 for summation).
TEST(RenderChain, AreasWithoutReflectionsTakeTheNearestProfiles) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the MTZ check needs it";
  suite_test::TempDir dir("render wide mosaic");
  suite_test::write_file(dir / "keys.txt", "MOSAIC 1.2\n");
  const auto r = render_score(dir, "render_wide_mosaic.rp",
                              {"--scaling", "none", "--keywords", (dir / "keys.txt").string()});
  // (the scorer finds no reflection whole within six images, and says so)
  ASSERT_NE(r.out.find("ravelt: exit status 0"), std::string::npos) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  const auto said = log.find("Neither this area nor its neighbours hold a reflection to form its profile from");
  ASSERT_NE(said, std::string::npos) << suite_test::tail_of(log);
  EXPECT_NE(log.find("Its profile is the average of the nearest areas that do:", said), std::string::npos);
  // (strong by the truth: the part's true intensity on its image, found by
  // position, above five summation sigmas; a weak part beside a strong
  // neighbour whose photons raise its summation is rightly fitted low)
  const auto [strong, zero] = mtz_counts(
      dir,
      "import numpy as np\n"
      "t=[l.split() for l in open('run/truth.txt') if l[:1]!='#']\n"
      "t=[w for w in t if len(w)>13 and w[0].lstrip('-').isdigit()]\n"
      "x=np.array([float(w[9]) for w in t]); y=np.array([float(w[10]) for w in t])\n"
      "def true_on(r):\n"
      " j=int(np.argmin((x-r[3])**2+(y-r[2])**2)); w=t[j]; k=int(r[4])-100-int(w[11])\n"
      " return float(w[4])*float(w[13+k]) if 0<=k<len(w)-13 else 0.0\n"
      "R=list(zip(*(m.column_with_label(c) for c in ('I','SIGI','XDET','YDET','BATCH','IPR'))))\n"
      "print(sum(1 for r in R if r[0]>5*r[1]), sum(1 for r in R if r[5]==0 and true_on(r)>5*r[1]))\n");
  EXPECT_GT(strong, 10000);
  // (one, whose neighbour covers more of its peak than the fit can spare)
  EXPECT_LE(zero, strong / 10000) << "strong parts fitted to zero (25 of 13,407 before)";
}

// Images without background or read-out noise (a photon-counting
// detector's dark frame): most pixels of a box hold nothing, and the fit's
// model there is a minute fraction of a count. Weighted by that alone a
// pixel of the plane's tail carried the whole fit: on eight such images of
// a 2048-pixel detector 18 parts came out fitted at -68,000 and the like
// for summed intensities of a few hundred (merged CC prf 0.03 in a shell
// where summation gave 0.9994; six parts on these four images). Each
// part's fit stays near its summation, and the outer shell's intensity is
// the inner shells'.
TEST(RenderChain, FitsWithoutBackgroundStayNearTheirSums) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render no background");
  const auto r = render_score(dir, "render_no_background.rp", {"--scaling", "none"});
  ASSERT_NE(r.out.find("ravelt: exit status 0"), std::string::npos) << suite_test::tail_of(r.out) << r.err;
  const auto [rows, far] = mtz_counts(dir,
                                      "I,S,P=(m.column_with_label(x) for x in ('I','SIGI','IPR'))\n"
                                      "print(len(I), sum(1 for i,s,p in zip(I,S,P) if abs(p-i)>10*s+20))\n");
  EXPECT_GT(rows, 1000);
  EXPECT_EQ(far, 0) << "parts whose fitted intensity lies more than ten sigmas from their summation";
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_GT(k["cc_prf"], 0.9995);
  EXPECT_GT(k["cc_prf"], k["cc_sum"] - 1e-5);
  // The 0.5-degree spread smears the outer spots along the arc beyond
  // their peak regions; most parts there lie away from their predicted
  // position (their profile moved to them), and such parts lose the share
  // of the spot's width the region misses on top of what the move takes
  // out of it (0.942 of the inner shells' mean(I)/true I when only the
  // move's share was taken back, 0.983 with both).
  EXPECT_GT(k["outer_over_inner_prf"], 0.97);
}

// Crowded 4-degree images, integrated with the CLOSE option from the start
// (each spot masks its own neighbours, and its fit is judged over its peak):
// a fully recorded spot's fitted intensity, blended with its summation where
// strong, states the blend's error, about the Poisson error of the spot's
// own photons at least (in the row's units, where I is the photons times
// LP, that variance is I LP). The peak's variance scaled by the profile
// factor, a weak spot's fit error, gave strong spots sigmas down to a third
// of that (on the eight images of such a run, merged CC prf 0.9974 against
// 0.9996 for summation, the strong spots weighed by their understated
// sigmas).
TEST(RenderChain, FittedSigmasOfCrowdedFullyRecordedSpotsHoldTheirCountingError) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render close fulls");
  const auto r = render_score(dir, "render_close_fulls.rp", {"--scaling", "none"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  ASSERT_NE(log.find("\"CLOSE\" option for integration has been set."), std::string::npos) << suite_test::tail_of(log);
  const auto [strong, below] =
      mtz_counts(dir,
                 "I,P,M,L=(m.column_with_label(x) for x in ('I','SIGIPR','MPART','LP'))\n"
                 "s=[p*p/(i*l) for i,p,k,l in zip(I,P,M,L) if k==0 and i>1000]\n"
                 "print(len(s), sum(1 for v in s if v<0.8))\n");
  EXPECT_GT(strong, 1000);
  EXPECT_EQ(below, 0) << "fully recorded spots whose SIGIPR^2 is below 0.8 of their own photons' variance";
  // the fit's normalised deviations from the truth spread no more than
  // summation's (0.79 against 0.24 before), and both describe the errors
  // (0.23 with the default detector error factor's term in the sigmas);
  // the fitted intensities merge as well as the summed ones
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_LT(k["sigma_sd_full_prf_all"], 1.2 * k["sigma_sd_full_sum_all"]);
  for (const char* key : {"sigma_sd_full_prf_all", "sigma_sd_full_sum_all"}) {
    EXPECT_GT(k[key], 0.85) << key;
    EXPECT_LT(k[key], 1.3) << key;
  }
  EXPECT_LT(1 - k["cc_prf"], 1.05 * (1 - k["cc_sum"]));
}

// Lattice rows of a long axis crossing slowly near the spindle: a weak part
// whose peak pixels a strong neighbour's peak covers is fitted without those
// pixels, while its summation counts the neighbour's photons there. The
// summation, which exceeds the sum over the free peak pixels taken to the
// whole peak, gives way to that sum in the blend with the fit (it once went
// over to the contaminated summation wherever the fit and the sum
// disagreed: the weakest tenth of the summed partials spread by 6.9 of
// their sigmas, as summation's 6.8, against 2.1 now; CC 0.999929, now
// 0.999953, against summation's 0.999926).
TEST(RenderChain, WeakPartsBesideStrongNeighboursKeepTheirFit) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  // (rendering six 1024-pixel images takes the sanitized renderer over twenty
  // minutes; the sanitized build runs the same blend on the crowded runs
  // above)
  if (!std::string(INSTALL_SANITIZE).empty()) GTEST_SKIP() << "the render is too slow in a sanitized build";
  suite_test::TempDir dir("render spindle rows");
  const auto r = render_score(dir, "render_spindle_rows.rp", {"--scaling", "none"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  ASSERT_NE(log.find("\"CLOSE\" option for integration has been set."), std::string::npos) << suite_test::tail_of(log);
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_LT(k["sigma_sd_part_prf_0"], 0.5 * k["sigma_sd_part_sum_0"]);
  EXPECT_LT(k["sigma_sd_part_prf_all"], 0.7 * k["sigma_sd_part_sum_all"]);
  EXPECT_LT(1 - k["cc_prf"], 0.8 * (1 - k["cc_sum"]));
}

// A detector with read-out noise: the spot search measures it (the
// renderer's 12 counts) and keeps its threshold as many sds above the
// background as it says, so the spots measure 4 by 4 pixels; the
// integration weighs its pixels, rejects background outliers and states
// its sigmas with the noise. Counting statistics alone gave spots of 4 by
// 22 pixels (noise joined to them), boxes too large for the lattice, three
// quarters of the reflections lost to overlap, and background planes
// pulled low by the one-sided rejection: the weakest tenth of the summed
// partials came out 3.6 sigmas high on average, with an SD of 2.2.
TEST(RenderChain, ReadOutNoiseIsMeasuredAndWeighed) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render read-out noise");
  const auto r = render_score(dir, "render_ccd_noise.rp", {"--scaling", "none"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  const std::string log = suite_test::read_file(dir / "work" / "ravelt.log");
  const auto at = log.find("a read-out noise of");
  ASSERT_NE(at, std::string::npos) << suite_test::tail_of(log);
  EXPECT_NEAR(std::atof(log.substr(at + 19, 6).c_str()), 12.0, 1.5);
  std::istringstream size(log.substr(log.find("Based on a median spot size of") + 30));
  int mx = 0, my = 0;
  std::string by;
  size >> mx >> by >> my;
  EXPECT_LE(mx, 5);
  EXPECT_LE(my, 5);
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  EXPECT_GT(k["merged"], 4000);
  EXPECT_GT(k["cc_prf"], 0.9998);
  EXPECT_GT(k["cc_prf"], k["cc_sum"]);
  // the weakest tenth of the summed partials: (I - k E) / sigma
  for (const char* key : {"sigma_sd_part_prf_0", "sigma_sd_part_sum_0"}) {
    EXPECT_GT(k[key], 0.8) << key;
    EXPECT_LT(k[key], 1.25) << key;
  }
}

// On 4-degree images the chain indexes from spots to 5 A, where their
// placement at the images' rotation ranges leaves the lattice clear (to
// 2.5 A the indexing took a cell of twice the volume, 82 x 82 x 99 A, and
// the lattice refinement failed).
TEST(RenderChain, CoarseImagesAreIndexedFromTheLowResolutionSpots) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render coarse");
  const auto r = render_score(dir, "render_coarse.rp", {"--scaling", "none"});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(suite_test::read_file(dir / "work" / "index.in").find("RESOLUTION 50 5.00"), std::string::npos);
  std::istringstream cell(suite_test::read_file(dir / "work" / "matreport.txt"));
  std::string unit, word;
  double a = 0, b = 0, c = 0;
  cell >> unit >> word >> a >> b >> c;
  EXPECT_NEAR(a, 58.0, 0.5);
  EXPECT_NEAR(b, 58.0, 0.5);
  EXPECT_NEAR(c, 80.0, 0.8);
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work" / "score.keys"));
  // (0.26 % on these 0.4 mm pixels)
  EXPECT_LT(k["cell_deviation_final"], 0.005);
}

TEST(RenderChain, RenderedRunIndexedIntegratedAndScoredAgainstItsTruth) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render chain");
  const auto r = render_score(dir, "render_quick.rp", {}, "work dir");
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find("ravelt: exit status 0"), std::string::npos) << suite_test::tail_of(r.out);
  std::map<std::string, double> k = suite_test::read_keys(suite_test::read_file(dir / "work dir" / "score.keys"));
  ASSERT_GT(k.count("cc_prf"), 0u) << suite_test::tail_of(r.out);
  // the run's eight images leave the reflections whose rocking curves reach
  // past either end unsummed
  EXPECT_GT(k["merged"], 1400);
  EXPECT_LT(k["unmatched"], 0.02 * k["observations"]);
  EXPECT_GT(k["cc_prf"], 0.999);
  EXPECT_GT(k["cc_sum"], 0.999);
  EXPECT_GT(k["cc_prf_outer"], 0.999);
  EXPECT_NEAR(k["ratio_prf"], 1.0, 0.03);
  EXPECT_LT(k["shell_spread_prf"], 0.03);
  EXPECT_LT(k["sector_spread_prf"], 0.07);
  if (k["partials1_count"] > 0) {
    EXPECT_NEAR(k["partials2_vs_fulls_prf"], 1.0, 0.08);
    EXPECT_NEAR(k["partials3_vs_2_prf"], 1.0, 0.05);
  }
  // partials over 2 to 5 images each within 3 % of the run's mean(I)/truth
  for (const char* n : {"2", "3", "4", "5"}) {
    ASSERT_GT(k.count(std::string("partials") + n + "_ratio_prf"), 0u) << n;
    EXPECT_NEAR(k[std::string("partials") + n + "_ratio_prf"] / k["ratio_prf"], 1.0, 0.03) << n;
  }
  EXPECT_LT(k["cell_deviation_final"], 0.004);
  // the mosaic spread within 15 % of the renderer's drawn FWHM (0.303 degrees)
  EXPECT_GT(k["mosaic_refined_last"], 0.26);
  EXPECT_LT(k["mosaic_refined_last"], 0.35);
  EXPECT_GT(k["bgratio_median"], 0.9);
  EXPECT_LT(k["bgratio_median"], 1.1);
  EXPECT_EQ(k["slippage_lines"], 0);
  // each image's resolution analysis bins its reflections as gemmi bins the
  // MTZ file's rows (RESOLUTION 2.1 of render_quick.rp; batches from 101)
  resolution_table::expect_tables_match_mtz(suite_test::read_file(dir / "work dir" / "ravelt.log"), dir,
                                            (dir / "work dir" / "ravelt.mtz").string(), 2.1, 100);

  // the Poisson limit of the rendered photons bounds what any integration
  // reaches: no CC lies clearly above it (1 - CC below the limit's, beyond
  // the sampling of a shell's 150 reflections), and on this strong run
  // ravelt comes close to it
  for (const char* c : {"cc_prf", "cc_sum"}) {
    EXPECT_GT((1 - k[c]) / (1 - k["cc_limit"]), 0.95) << c;
    EXPECT_LT((1 - k[c]) / (1 - k["cc_limit"]), 3.0) << c;
  }
  for (int s = 0; s < 10; ++s) {
    const std::string n = std::to_string(s);
    ASSERT_GT(k.count("shell" + n + "_cc_limit"), 0u) << s;
    EXPECT_GT((1 - k["shell" + n + "_cc_prf"]) / (1 - k["shell" + n + "_cc_limit"]), 0.8) << s;
  }
  // every partial set inside the run is complete or of one kind of defect
  EXPECT_GT(k["psets_inside"], 1000);
  EXPECT_EQ(k["psets_complete"] + k["psets_defective"], k["psets_inside"]);
  // the MTZ file's sigmas describe the summed partials' errors in every
  // decile of the expected I/sigma: (I - k E) / sigma spreads by about 1
  for (const char* m : {"prf", "sum"}) {
    const std::string key = std::string("sigma_sd_part_") + m;
    ASSERT_GT(k.count(key + "_min"), 0u) << key;
    EXPECT_GT(k[key + "_min"], 0.8) << key;
    EXPECT_LT(k[key + "_max"], 1.25) << key;
  }

  // the scaling chain ran on ravelt's MTZ file with the example job's keys
  // and its outputs were scored: nearly every reflection merged here is in
  // kyp_merge's list, its refined factors and cell were read
  EXPECT_NE(r.out.find("kyp_merge_setup and kyp_merge: exit status 0"), std::string::npos)
      << suite_test::tail_of(r.out);
  EXPECT_GT(k["merge_common"], 0.95 * k["merged"]);
  EXPECT_GT(k["merge_cc"], 0.98);
  EXPECT_LT(k["merge_scale_error_max"], 0.2);  // nothing is planted: the refined scales stay near 1
  EXPECT_LT(k["merge_cell_deviation"], 0.004);
  EXPECT_GT(k["normdev_n"], 500);

  // the run scored again from its folder, used where it lies, with the
  // minimal scaling parameter file (no scaling keys)
  const std::string run_folder = (dir / "work dir" / "run").string();
  const std::string before = suite_test::run_program({"/bin/ls", "-l", run_folder + "/"}).out;
  const auto again = suite_test::run_program(
      {"/bin/bash", std::string(SUITE_SOURCE_DIR) + "/scripts/render-score", "--scaling", "minimal", "--score-args",
       "--keys score.keys", run_folder, (dir / "again").string()},
      "", dir.path(), {std::string("KYP_BIN=") + SUITE_BIN_DIR});
  ASSERT_EQ(again.status, 0) << suite_test::tail_of(again.out) << again.err;
  EXPECT_NE(again.out.find("kyp_merge_setup and kyp_merge: exit status 0"), std::string::npos)
      << suite_test::tail_of(again.out);
  std::map<std::string, double> m = suite_test::read_keys(suite_test::read_file(dir / "again" / "score.keys"));
  EXPECT_EQ(m["cc_prf"], k["cc_prf"]);  // the same images, indexed and integrated again
  EXPECT_GT(m["merge_common"], 0.95 * m["merged"]);
  EXPECT_EQ(suite_test::run_program({"/bin/ls", "-l", run_folder + "/"}).out, before);
}

}  // namespace
