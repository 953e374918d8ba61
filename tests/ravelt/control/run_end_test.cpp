// End of a run: the loggraph tables (written empty, capped at 1000 lines
// with one log line), the stability statistics at their limits (ROFF change
// 0.15 warns, exactly 0.1 does not; CCOM across +-180), the results table
// without and with post-refinement, and the fatal stop writing the tables.
#include "ravelt/control/run_end.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"

using namespace rav::control;
using namespace rav::core;

namespace {

// Each Prog owns its two streams and p holds raw pointers to them, so the object has to stay where
// it was built. Both clear calls come before any test step, so every Prog starts with empty tables
// and statistics.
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

// Two separate programs are used: the first ends a run with nothing stored, the second only
// overfills the store and never reaches end_of_run.
TEST(Loggraph, EmptyTablesAndTheLineCap) {
  Prog a;
  a.p.run.POSTREF = false;
  end_of_run(a.p);
  const std::string s = a.sum.str();
  EXPECT_EQ(s.find("RESULTS OF POSTREFINEMENT"), std::string::npos);
  const auto t2 = s.find("  $TABLE: Post refinement:");
  ASSERT_NE(t2, std::string::npos) << "written even when empty";
  EXPECT_NE(s.find(" $TABLE: Refined detector parameters:"), std::string::npos);
  // The search starts at t2, so the empty body found is that of the post-refinement table or one
  // after it, not one belonging to the detector table alone.
  EXPECT_NE(s.find("NR $$ $$\n $$\n", t2), std::string::npos);
  Prog b;
  // Five calls go beyond the cap, and each text is 202 characters long, so this one loop exercises
  // both the limit on lines and the cut to LOGLINELEN.
  for (int i = 1; i <= MAXLOGLINES + 5; ++i) store_summary_line(b.p, "  " + std::string(200, 'x'));
  EXPECT_EQ(b.p.block<RunEnd>().images.lines.size(), static_cast<size_t>(MAXLOGLINES));
  EXPECT_EQ(b.p.block<RunEnd>().images.lines[0].size(), static_cast<size_t>(LOGLINELEN));
  // Counts the matches in the log. Moving `at` one character past each hit keeps find from
  // returning the same place for ever.
  size_t n = 0, at = 0;
  while ((at = b.log.str().find("further lines are left out", at)) != std::string::npos) ++n, ++at;
  EXPECT_EQ(n, 1u) << "one log line for the drops";
}

// A change needs two images, so each case records a pair and looks at the flags only after
// end_of_run. Flag 2 follows ROFF and flag 3 follows CCOM.
TEST(RunStatistics, LimitsAreStrictAndCcomWrapsAround) {
  struct Case {
    int roff1, roff2;  // 0.01 mm
    float ccom1, ccom2;
    bool w2, w3;
  };
  // ROFF 1230 to 1245 is 15 units, or 0.15 mm, and warns; 1230 to 1240 is exactly 0.1 mm and does
  // not. For CCOM, 179.9 to -179.9 is 0.2 degrees around the circle, though plain subtraction
  // gives 359.8; 179.95 to -179.98 is only 0.07 and stays quiet.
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

// One refined and one unrefined entry go through the printed table, and then the same program is
// stopped fatally to see the stored line come out again in the loggraph table.
TEST(ResultsTable, LinesMarksAndTheLoggraphStore) {
  Prog a;
  PostrefEntry e;
  e.image = 7;
  e.missets = {0.1f, -0.2f, 0.3f};
  e.cell = {78, 78, 37, 90, 90, 90};
  e.mosaic = 0.3f;
  e.resid = 0.012f;
  e.nref = 321;
  // This mark is what brings out the "was remeasured" line checked below for image 7.
  e.missmark = true;
  add_postref_entry(a.p, e);
  PostrefEntry none;
  none.image = 8;
  // With `refined` off the row holds a sentence in place of numbers, whatever the other fields
  // contain.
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
  // Two entries were added but only the refined one leaves a loggraph line; image 8 has no values
  // to plot.
  ASSERT_EQ(a.p.block<RunEnd>().postref.lines.size(), 1u);
  // the fatal stop writes the tables after the warning report
  a.p.warn.on[6] = true;
  // STOPRUN ends by throwing, so the tables must already be in the summary stream when the
  // exception arrives here.
  EXPECT_THROW(STOPRUN(a.p), ProgramStop);
  const std::string t = a.sum.str();
  // The order matters: warning report first, tables after. A table that was not written would give
  // npos and satisfy this comparison, but the next check would then fail.
  EXPECT_LT(t.find("LARGE WEIGHTED RESIDUAL"), t.find("  $TABLE: Post refinement:"));
  // The stream still holds the results table printed earlier, which has the same figures. Starting
  // at the loggraph heading makes sure the match comes from the stored line.
  EXPECT_NE(t.find("0.012  321", t.find("  $TABLE: Post refinement:")), std::string::npos);
}

TEST(RunEnd, WarningTextsTakeTheRunsSettings) {
  struct Case {
    int flag;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*set)(Program&);
    const char* text;  // expected in the summary file (empty: the block is left out)
    const char* heading;
    const char* absent = nullptr;  // not in the block
  };
  // Several flags appear twice with one setting changed, so the pair shows that the setting, not
  // the flag alone, decides the text. Flag 21 prints its block with CLOSE off and leaves it out
  // with CLOSE on, and flag 13 does the same with ADDPART on and off.
  const Case cases[] = {
      {13, [](Program& p) { p.run.ADDPART = true; },
       "A total of   2 images show more than 5% variation",
       "VARIATION IN EFFECTIVE EXPOSURE TIMES"},
      {13, [](Program& p) { p.run.ADDPART = false; }, "", "VARIATION IN EFFECTIVE EXPOSURE TIMES"},
      {26, [](Program& p) { p.block<rav::geometry::GenPar>().NREFPOST = 25; },
       "there are fewer than  25 partials extending over only", "CANNOT PERFORM POST-REFINEMENT"},
      {21, [](Program& p) { p.block<rav::geometry::IntegrationSettings>().raster.CLOSE = false; },
       "(in the worst case,  60.0%", "TOO MANY BACKGROUND PIXELS OVERLAPPED BY NEIGHBOURING SPOTS"},
      {21, [](Program& p) { p.block<rav::geometry::IntegrationSettings>().raster.CLOSE = true; },
       "", "TOO MANY BACKGROUND PIXELS OVERLAPPED BY NEIGHBOURING SPOTS"},
      {20, [](Program& p) { p.block<rav::geometry::IntegrationSettings>().profile.TOLMIN = 0.04f; },
       "the TOLERANCE is too high, current value is 0.040",
       "STANDARD PROFILES SEEM TO EXTEND WELL BEYOND PEAK AREA"},
      // the refinement fixes RDROFF and RDTOFF by default: no advice to fix them
      {2, [](Program&) {}, "Instability in TOFF may also cause large changes in ROFF.", "RADIAL OFFSET UNSTABLE",
       "Try fixing RDROFF"},
      {2,
       [](Program& p) {
         // Zero in both entries frees the two parameters, so the advice to fix them makes sense
         // again and is expected in the text.
         auto& d = p.block<rav::geometry::DetPar>();
         d.FIXPAR[10] = d.FIXPAR[11] = 0;
       },
       "Try fixing RDROFF and RDTOFF first with keywords:", "RADIAL OFFSET UNSTABLE"},
      {10, [](Program& p) { p.block<rav::geometry::IntegrationSettings>().background.BGSIG = -4.0f; },
       "more than 4.0 sigma (BGSIG on BACKGROUND keyword)", "BACKGROUND PIXEL REJECTION"},
  };
  for (const Case& c : cases) {
    Prog a;
    a.p.run.POSTREF = false;
    c.set(a.p);
    a.p.warn.on[static_cast<size_t>(c.flag)] = true;
    // The context is filled for every case, whichever flag is up, so a text that needs figures
    // finds them. The ratios 1.07 and 0.92 are off by 7% and 8%, which gives the "2 images" over
    // 5% expected for flag 13.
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
    // Text is searched for from the heading onwards, so a phrase in an earlier block cannot
    // satisfy the check. The same holds for the text that must be absent, which may not occur
    // anywhere after the heading either.
    const auto at = s.find(c.heading);
    ASSERT_NE(at, std::string::npos) << c.flag << "\n" << s;
    EXPECT_NE(s.find(c.text, at), std::string::npos) << c.flag << "\n" << s.substr(at);
    if (c.absent) {
      EXPECT_EQ(s.find(c.absent, at), std::string::npos) << c.flag << "\n" << s.substr(at);
    }
  }
}

// The results-table bookkeeping of one post-refined pack: which entries it
// fills (the new one, or the whole group at its end), whose angles they take
// (DELPHIV in order from IPT, or the current ones), and warning 18.
TEST(ResultsBookkeeping, GroupEndFillsEveryEntryWithItsOwnAngles) {
  struct Case {
    const char* what;
    int ipack, nadd, nblock;
    bool sumpart, posthoc, fixed;
    int filled_from;  // first entry given this refinement's values (1-based)
    int ipt;          // DELPHIV position of the first filled entry (-1: the current angles)
  };
  // With nadd 3 the group ends at pack 3 when partials are summed and at pack 4 when post-hoc.
  // Only there are entries 1 to 3 all filled; otherwise filled_from is 3, the new entry alone.
  const Case cases[] = {
      {"group end, summed partials", 3, 3, 0, true, false, false, 1, 0},
      {"before the group end", 2, 3, 0, true, false, false, 3, -1},
      {"group end, FIXED: the common angles", 3, 3, 0, true, false, true, 1, -1},
      {"group end without summed partials", 3, 3, 0, false, false, false, 3, -1},
      {"post-hoc: the group ends one image later", 4, 3, 0, false, true, false, 1, 0},
      {"post-hoc at image NADD", 3, 3, 0, false, true, false, 3, -1},
      {"one image per group", 1, 1, 0, true, false, false, 3, -1},
      {"a table of 2 packs: the first table's images passed over", 3, 3, 2, true, false, false, 1,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prog a;
    // two earlier entries with values of their own
    for (int im = 1; im <= 2; ++im) {
      // The values 9 and 70 differ from anything the new refinement brings, so an entry that was
      // overwritten can be told from one left alone. Only image 2 carries the remeasured mark.
      PostrefEntry old;
      old.image = im;
      old.missets = {9, 9, 9};
      old.cell = {70, 70, 30, 90, 90, 90};
      old.missmark = im == 2;
      add_postref_entry(a.p, old);
    }
    PostrefEntry e;
    e.image = 3;
    e.missets = {0.5f, 0.6f, 0.7f};
    e.missets_sd = {0.01f, 0.02f, 0.03f};
    e.cell = {78, 78, 37, 90, 90, 90};
    e.mosaic = 0.45f;
    e.resid = 0.008f;
    e.nref = 530;
    PostrefBook b;
    b.ipack = c.ipack;
    b.nadd = c.nadd;
    b.nblock = c.nblock;
    b.sumpart = c.sumpart;
    b.posthoc = c.posthoc;
    b.fixed = c.fixed;
    b.cell_relsd = {1e-4f, 1e-4f, 2e-4f, 0, 0, 0};
    // Each position holds a value made from its own index, so a wrong offset shows up. Three
    // entries need nine angles after ipt: with ipt 6 the list has 15 values and positions 6 to 14
    // are used.
    for (int k = 0; k < 9 + c.ipt; ++k) {
      b.delphiv.push_back(0.1f * static_cast<float>(k));
      b.delphiv_sd.push_back(0.001f * static_cast<float>(k));
    }
    // The call appends e as the third entry and then fills back as far as the case allows.
    store_postref_results(a.p, e, b);
    const auto& es = a.p.block<RunEnd>().entries;
    ASSERT_EQ(es.size(), 3u);
    for (int j = 1; j <= 3; ++j) {
      const PostrefEntry& t = es[static_cast<size_t>(j - 1)];
      EXPECT_EQ(t.image, j);
      if (j < c.filled_from) {
        EXPECT_EQ(t.missets[0], 9.0f) << "entry " << j << " keeps its own values";
        EXPECT_EQ(t.cell[0], 70.0f);
        continue;
      }
      EXPECT_EQ(t.cell[2], 37.0f) << "entry " << j;
      // The stored SD is absolute: relative SD times edge, here 37 x 0.0002 = 0.0074.
      EXPECT_FLOAT_EQ(t.cell_sd[2], 37.0f * 2e-4f);
      EXPECT_EQ(t.nref, 530);
      EXPECT_TRUE(t.refined);
      if (c.ipt < 0) {
        EXPECT_EQ(t.missets, e.missets) << "entry " << j;
        EXPECT_EQ(t.missets_sd, e.missets_sd);
      } else {
        // Entry j starts three places after entry j - 1. With ipt 6, entry 2 starts at 9 and takes
        // the angles 0.9, 1.0 and 1.1.
        const int at = c.ipt + 3 * (j - 1);
        for (size_t k = 0; k < 3; ++k) {
          EXPECT_FLOAT_EQ(t.missets[k], 0.1f * static_cast<float>(at + static_cast<int>(k)))
              << "entry " << j;
          EXPECT_FLOAT_EQ(t.missets_sd[k], 0.001f * static_cast<float>(at + static_cast<int>(k)));
        }
      }
    }
    EXPECT_TRUE(es[1].missmark) << "the marks stay with their entries";
    // One refinement adds one value to the run's list, even when it filled three entries.
    EXPECT_EQ(a.p.block<RunEnd>().run_mosaic, std::vector<float>{0.45f})
        << "the run's list of refined values";
    EXPECT_FALSE(a.p.warn.on[18]);
  }
}

TEST(ResultsBookkeeping, InaccurateCellParametersRaiseWarning18) {
  // SDs of 0.1 (an edge: relative SD x edge; an angle: as given) are still
  // accurate; above, the parameter is marked and the run's largest SD kept
  struct Case {
    std::array<float, 6> relsd;
    bool warn;
    std::array<bool, 6> poor;
  };
  // The first row sits at the limit: the edge gives 78 x 0.1/78 x 0.999 = 0.0999 and the angle
  // exactly 0.1, so neither counts as poor. The other rows give 0.2 on the first edge and 0.15 on
  // the fifth parameter, an angle.
  const Case cases[] = {
      {{0.1f / 78.0f * 0.999f, 0, 0, 0, 0, 0.1f}, false, {}},
      {{0.2f / 78.0f, 0, 0, 0, 0, 0}, true, {true, false, false, false, false, false}},
      {{0, 0, 0, 0, 0.15f, 0}, true, {false, false, false, false, true, false}},
  };
  for (const Case& c : cases) {
    Prog a;
    PostrefEntry e;
    e.image = 5;
    e.cell = {78, 78, 37, 90, 90, 90};
    PostrefBook b;
    b.ipack = 5;
    b.nadd = 3;
    b.cell_relsd = c.relsd;
    store_postref_results(a.p, e, b);
    EXPECT_EQ(a.p.warn.on[18], c.warn) << c.relsd[0] << " " << c.relsd[4];
    EXPECT_EQ(a.p.warn.ctx.cell_poor, c.poor);
    // a later, accurate image does not lower the run's largest SD
    const float largest = a.p.warn.ctx.cell_sd[0];
    e.image = 6;
    b.ipack = 6;
    // Zero SDs make image 6 perfectly accurate, so a largest SD or flag that followed the latest
    // image would fall back here.
    b.cell_relsd = {};
    store_postref_results(a.p, e, b);
    EXPECT_EQ(a.p.warn.ctx.cell_sd[0], largest);
    EXPECT_EQ(a.p.warn.on[18], c.warn);
    if (c.warn) {
      a.p.run.POSTREF = false;
      end_of_run(a.p);
      EXPECT_NE(a.sum.str().find("INACCURATE CELL PARAMETERS"), std::string::npos);
    }
  }
  // an image that was not post-refined gets its entry and nothing else
  Prog a;
  PostrefEntry none;
  none.image = 1;
  none.refined = false;
  PostrefBook b;
  // A relative SD of 1 would be far over the limit on any parameter, so flag 18 staying down shows
  // that the SDs of an unrefined image are not looked at.
  b.cell_relsd = {1, 1, 1, 1, 1, 1};
  store_postref_results(a.p, none, b);
  ASSERT_EQ(a.p.block<RunEnd>().entries.size(), 1u);
  EXPECT_FALSE(a.p.block<RunEnd>().entries[0].refined);
  EXPECT_FALSE(a.p.warn.on[18]);
  EXPECT_TRUE(a.p.block<RunEnd>().run_mosaic.empty());
}

}  // namespace
