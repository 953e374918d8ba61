// The whole chain on a small physically rendered run (scripts/render-score:
// render_run, spot search, indexing, lattice adoption, ravelt, the scorer
// tools/score_run.py), judged against the renderer's truth. The bounds are
// those today's ravelt meets on this run, loose where its known losses lie
// (partials over several images, the sectors towards the spindle, the
// post-refined cell); they are to be tightened as the program is mended.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

std::map<std::string, double> read_keys(const std::string& text) {
  std::map<std::string, double> v;
  std::istringstream in(text);
  std::string key;
  double value = 0;
  while (in >> key >> value) v[key] = value;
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
  EXPECT_GT(k["merged"], 1500);
  EXPECT_LT(k["unmatched"], 0.02 * k["observations"]);
  EXPECT_GT(k["cc_prf"], 0.97);
  EXPECT_GT(k["cc_sum"], 0.97);
  EXPECT_GT(k["cc_prf_outer"], 0.98);
  EXPECT_GT(k["ratio_prf"], 0.7);
  EXPECT_LT(k["ratio_prf"], 1.2);
  EXPECT_LT(k["shell_spread_prf"], 0.3);
  EXPECT_LT(k["sector_spread_prf"], 0.3);
  EXPECT_NEAR(k["partials2_vs_fulls_prf"], 1.0, 0.3);
  EXPECT_NEAR(k["partials3_vs_fulls_prf"], 1.0, 0.4);
  EXPECT_LT(k["cell_deviation_final"], 0.01);
  EXPECT_GT(k["mosaic_refined_last"], 0.1);
  EXPECT_LT(k["mosaic_refined_last"], 1.5);
  EXPECT_GT(k["bgratio_median"], 0.8);
  EXPECT_LT(k["bgratio_median"], 1.5);
}

}  // namespace
