// End of a run: the loggraph tables (written empty, capped at 1000 lines
// with one log line), the stability statistics at their limits (ROFF change
// 0.15 warns, exactly 0.1 does not; CCOM across +-180), the results table
// without and with post-refinement, and the fatal stop writing the tables.
#include <gtest/gtest.h>

#include <sstream>

#include "ravelt/control/errors.hpp"
#include "ravelt/control/program.hpp"
#include "ravelt/control/run_end.hpp"
#include "ravelt/control/stoprun.hpp"
#include "ravelt/integrate/settings.hpp"
#include "ravelt/geometry/blocks.hpp"

using namespace rav::control;

namespace {

struct Prog {
  Program p;
  std::ostringstream log, sum;
  Prog() {
    p.units.log = &log;
    p.units.summary = &sum;
    clear_loggraph(p);
    clear_run_statistics(p);
  }
};

TEST(Loggraph, EmptyTablesAndTheLineCap) {
  Prog a;
  a.p.run.POSTREF = false;
  end_of_run(a.p);
  const std::string s = a.sum.str();
  EXPECT_EQ(s.find("RESULTS OF POSTREFINEMENT"), std::string::npos);
  const auto t2 = s.find("  $TABLE: Post refinement:");
  ASSERT_NE(t2, std::string::npos) << "written even when empty";
  EXPECT_NE(s.find(" $TABLE: Refined detector parameters:"), std::string::npos);
  EXPECT_NE(s.find("NR $$ $$\n $$\n", t2), std::string::npos);
  Prog b;
  for (int i = 1; i <= MAXLOGLINES + 5; ++i) store_summary_line(b.p, "  " + std::string(200, 'x'));
  EXPECT_EQ(b.p.block<RunEnd>().images.lines.size(), static_cast<size_t>(MAXLOGLINES));
  EXPECT_EQ(b.p.block<RunEnd>().images.lines[0].size(), static_cast<size_t>(LOGLINELEN));
  size_t n = 0, at = 0;
  while ((at = b.log.str().find("further lines are left out", at)) != std::string::npos) ++n, ++at;
  EXPECT_EQ(n, 1u) << "one log line for the drops";
}

TEST(RunStatistics, LimitsAreStrictAndCcomWrapsAround) {
  struct Case {
    int roff1, roff2;  // 0.01 mm
    float ccom1, ccom2;
    bool w2, w3;
  };
  for (const Case c : {Case{1230, 1245, 0, 0, true, false}, Case{1230, 1240, 0, 0, false, false},
                       Case{0, 0, 179.9f, -179.9f, false, true}, Case{0, 0, 179.95f, -179.98f, false, false}}) {
    Prog a;
    for (auto [roff, ccom] : {std::pair{c.roff1, c.ccom1}, std::pair{c.roff2, c.ccom2}}) {
      ImageValues v;
      v.roff = roff;
      v.ccom_deg = ccom;
      record_image(a.p, v);
    }
    end_of_run(a.p);
    EXPECT_EQ(a.p.warn.on[2], c.w2) << c.roff1 << " " << c.roff2;
    EXPECT_EQ(a.p.warn.on[3], c.w3) << c.ccom1 << " " << c.ccom2;
  }
}

TEST(ResultsTable, LinesMarksAndTheLoggraphStore) {
  Prog a;
  PostrefEntry e;
  e.image = 7;
  e.missets = {0.1f, -0.2f, 0.3f};
  e.cell = {78, 78, 37, 90, 90, 90};
  e.mosaic = 0.3f;
  e.resid = 0.012f;
  e.nref = 321;
  e.missmark = true;
  add_postref_entry(a.p, e);
  PostrefEntry none;
  none.image = 8;
  none.refined = false;
  add_postref_entry(a.p, none);
  postref_results_table(a.p, 1, false, 0);
  const std::string s = a.sum.str();
  EXPECT_NE(s.find("    7      0.10   -0.20    0.30     78.00  78.00  37.00  90.00  90.00  90.00    0.30  0.00  "
                   "0.00  0.012  321"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("   sds PSIY   0.00 PSIZ   0.00"), std::string::npos);
  EXPECT_NE(s.find(" Image   7 was remeasured because the shift in orientation was greater than  0.05 degrees"),
            std::string::npos);
  EXPECT_NE(s.find("    8     Post refinement was not performed for this image"), std::string::npos);
  ASSERT_EQ(a.p.block<RunEnd>().postref.lines.size(), 1u);
  // the fatal stop writes the tables after the warning report
  a.p.warn.on[6] = true;
  EXPECT_THROW(STOPRUN(a.p), ProgramStop);
  const std::string t = a.sum.str();
  EXPECT_LT(t.find("LARGE WEIGHTED RESIDUAL"), t.find("  $TABLE: Post refinement:"));
  EXPECT_NE(t.find("0.012  321", t.find("  $TABLE: Post refinement:")), std::string::npos);
}

TEST(RunEnd, WarningTextsTakeTheRunsSettings) {
  struct Case {
    int flag;
    void (*set)(Program&);
    const char* text;  // expected in the summary file (empty: the block is left out)
    const char* heading;
  };
  const Case cases[] = {
      {13, [](Program& p) { p.run.ADDPART = true; }, "A total of   2 images show more than 5% variation",
       "VARIATION IN EFFECTIVE EXPOSURE TIMES"},
      {13, [](Program& p) { p.run.ADDPART = false; }, "", "VARIATION IN EFFECTIVE EXPOSURE TIMES"},
      {26, [](Program& p) { p.block<rav::geometry::GenPar>().NREFPOST = 25; },
       "there are fewer than  25 partials extending over only", "CANNOT PERFORM POST-REFINEMENT"},
      {21, [](Program& p) { p.block<rav::integrate::IntegrationSettings>().raster.CLOSE = false; },
       "(in the worst case,  60.0%", "TOO MANY BACKGROUND PIXELS OVERLAPPED BY NEIGHBOURING SPOTS"},
      {21, [](Program& p) { p.block<rav::integrate::IntegrationSettings>().raster.CLOSE = true; }, "",
       "TOO MANY BACKGROUND PIXELS OVERLAPPED BY NEIGHBOURING SPOTS"},
      {20, [](Program& p) { p.block<rav::integrate::IntegrationSettings>().profile.TOLMIN = 0.04f; },
       "the TOLERANCE is too high, current value is 0.040", "STANDARD PROFILES SEEM TO EXTEND WELL BEYOND PEAK AREA"},
  };
  for (const Case& c : cases) {
    Prog a;
    a.p.run.POSTREF = false;
    c.set(a.p);
    a.p.warn.on[static_cast<size_t>(c.flag)] = true;
    auto& x = a.p.warn.ctx;
    x.nexposure = 2;
    x.exposure_images = {4, 9};
    x.exposure_ratios = {1.07f, 0.92f};
    x.overlap_pct = 60.0f;
    x.nwide = 1;
    x.wide_profiles = {3};
    x.wide_fractions = {0.2f};
    end_of_run(a.p);
    const std::string s = a.sum.str();
    if (*c.text == 0) {
      EXPECT_EQ(s.find(c.heading), std::string::npos) << c.flag << "\n" << s;
      continue;
    }
    const auto at = s.find(c.heading);
    ASSERT_NE(at, std::string::npos) << c.flag << "\n" << s;
    EXPECT_NE(s.find(c.text, at), std::string::npos) << c.flag << "\n" << s.substr(at);
  }
}

}  // namespace
