// The whole chain on a small physically rendered run (scripts/render-score:
// render_run, spot search, indexing, lattice adoption, ravelt, the scorer
// tools/score_run.py), judged against the renderer's truth. The bounds are
// those ravelt meets on this run with a little room. The crystal's small
// blocks spread every reflection of this run over two images or more: once
// the post-refinement has found that broadening, the images measured before
// are measured again and none is taken as fully recorded. The partials
// summed over n images are judged against the truth directly (and against
// fulls, should a run have some).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

std::map<std::string, double> read_keys(const std::string& text) {
  std::map<std::string, double> v;
  std::istringstream in(text);
  std::string key, value;  // values may be "nan" (a figure with no observations)
  while (in >> key >> value) v[key] = std::strtod(value.c_str(), nullptr);
  return v;
}

TEST(RenderChain, RenderedRunIndexedIntegratedAndScoredAgainstItsTruth) {
  if (std::string(SUITE_PYTHON).empty()) GTEST_SKIP() << "no python3 with gemmi: the scorer needs it";
  suite_test::TempDir dir("render chain");
  const auto r = suite_test::run_program(
      {"/bin/bash", std::string(SUITE_SOURCE_DIR) + "/scripts/render-score", "--score-args", "--keys score.keys",
       std::string(SUITE_SOURCE_DIR) + "/tests/integration/render_quick.rp", (dir / "work dir").string()},
      "", dir.path(), {std::string("KYP_BIN=") + SUITE_BIN_DIR});
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find("ravelt: exit status 0"), std::string::npos) << suite_test::tail_of(r.out);
  std::map<std::string, double> k = read_keys(suite_test::read_file(dir / "work dir" / "score.keys"));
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
}

}  // namespace
