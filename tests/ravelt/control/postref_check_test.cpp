// The loop's checks on a post-refinement result: the scripted repeat table
// (group repeat counted and aborted after REPEAT, image repeat on a large
// missetting shift, block restart with POSTHOC), the fatal limits, the
// negative mosaic-spread reset, and the matrix file written on a group
// repeat, read back by the matrix reader to the same A.
#include "ravelt/control/postref_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ravelt/control/matrix_file.hpp"
#include "ravelt/control/posref.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/run_derived.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/postrefl.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rotmat.hpp"
#include "ravelt/images/image_state.hpp"

using namespace rav::control;
using namespace rav::core;

namespace {

PostrefOutcome outcome(float cellshift, float shift = 0.0f, float sd = 0.01f) {
  PostrefOutcome o;
  o.nref = 100;
  o.resid = 0.02f;
  o.eta = 0.004f;
  o.shift = {shift, 0.0f, 0.0f};
  o.sd = {sd, sd, sd};
  o.cellshift = cellshift;
  return o;
}

TEST(DecideRepeat, ScriptedTable) {
  struct Row {
    const char* what;
    int ipack, nadd;
    bool posthoc;
    float cellshift, shift, sd;
    int nrepeat;
    RepeatAction action;
    bool warn;
    bool width_new = false;
    int repeat_limit = 5;
    int run_packs = 0;
    double width_growth = 1.0;
  };
  const Row rows[] = {
      {"cell 3.0 sds at the group end", 3, 3, false, 3.0f, 0.0f, 0.01f, 0, RepeatAction::group, false},
      {"sixth group repeat with REPEAT 5", 3, 3, false, 3.0f, 0.0f, 0.01f, 5, RepeatAction::abort, false},
      {"fifth is still a repeat", 3, 3, false, 3.0f, 0.0f, 0.01f, 4, RepeatAction::group, false},
      {"cell 3.0 sds before the group end", 2, 3, false, 3.0f, 0.0f, 0.01f, 0, RepeatAction::none, true},
      {"cell exactly at the limit", 3, 3, false, 2.5f, 0.0f, 0.01f, 0, RepeatAction::none, false},
      {"misset 0.06, sd 0.01", 5, 3, false, 0.0f, 0.06f, 0.01f, 0, RepeatAction::image, false},
      {"misset 0.06, sd 0.03", 5, 3, false, 0.0f, 0.06f, 0.03f, 0, RepeatAction::none, false},
      {"misset exactly at 0.05", 5, 3, false, 0.0f, 0.05f, 0.001f, 0, RepeatAction::none, false},
      {"one image, cell shift", 4, 1, false, 3.0f, 0.0f, 0.01f, 0, RepeatAction::image, false},
      {"posthoc repeat at IFIRSTP+1", 2, 3, true, 0.0f, 0.06f, 0.01f, 0, RepeatAction::block_restart, false},
      {"posthoc repeat later", 3, 3, true, 0.0f, 0.06f, 0.01f, 0, RepeatAction::image, false},
      {"posthoc group end is NADD+1", 4, 3, true, 3.0f, 0.0f, 0.01f, 0, RepeatAction::group, false},
      // the images measured before the rocking width was known: again, once
      {"width new at the group end", 3, 3, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::group, false, true},
      {"width new after a repeat", 3, 3, false, 0.0f, 0.0f, 0.01f, 1, RepeatAction::none, false, true},
      {"width new, one image per group", 2, 1, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::group, false, true},
      {"width new, no repeats allowed", 3, 3, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::none, false, true, 0},
      // ... while they are at most half the run, or where the width grows
      {"width new at pack 10 of 20", 10, 10, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::group, false, true, 5, 20},
      {"width new at pack 28 of 30", 28, 28, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::none, false, true, 5, 30},
      {"width new at pack 28 of 30, curves 10 % wider", 28, 28, false, 0.0f, 0.0f, 0.01f, 0, RepeatAction::none,
       false, true, 5, 30, 1.1},
      {"width new at pack 20 of 24, curves 2.5 times wider", 20, 20, false, 0.0f, 0.0f, 0.01f, 0,
       RepeatAction::group, false, true, 5, 24, 2.5},
  };
  for (const Row& r : rows) {
    PostrefCheckArgs a;
    a.ipack = r.ipack;
    a.nadd = r.nadd;
    a.posthoc = r.posthoc;
    a.fixed = true;
    a.width_new = r.width_new;
    a.repeat_limit = r.repeat_limit;
    a.run_packs = r.run_packs;
    a.width_growth = r.width_growth;
    const RepeatDecision d = decide_repeat(a, outcome(r.cellshift, r.shift, r.sd), r.nrepeat, 0);
    EXPECT_EQ(d.action, r.action) << r.what;
    EXPECT_EQ(d.warn, r.warn) << r.what;
  }
}

TEST(DecideRepeat, FixedOffTestsAngleThreeAgainstTheSecondSd) {
  PostrefCheckArgs a;
  a.ipack = 5;
  a.nadd = 3;
  a.fixed = false;  // each image refines PSIY and PSIZ: sds (PSIY, PSIZ) only
  PostrefOutcome o = outcome(0.0f);
  o.shift = {0.0f, 0.0f, 0.06f};
  o.sd = {0.001f, 0.03f, 0.0f};
  EXPECT_EQ(decide_repeat(a, o, 0, 0).action, RepeatAction::none);
  o.sd = {0.03f, 0.001f, 0.0f};
  EXPECT_EQ(decide_repeat(a, o, 0, 0).action, RepeatAction::image);
  // an image repeated REPEAT times goes on, marked
  const RepeatDecision d = decide_repeat(a, o, 0, a.repeat_limit);
  EXPECT_EQ(d.action, RepeatAction::none);
  EXPECT_TRUE(d.warn);
}

struct Prog : ::testing::Test {
  Program p;
  std::ostringstream log, sum;
  std::filesystem::path dir;
  Prog() {
    p.units.log = &log;
    p.units.summary = &sum;
    dir = std::filesystem::temp_directory_path() /
          ("postref_check_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    p.run.NEWMAT = (dir / "new.mat").string();
    rav::geometry::ROTMAT3(10.0f, 20.0f, -30.0f, p.block<rav::geometry::Crystal>().UMAT);
    p.block<rav::geometry::Crystal>().CELL = {61.2f, 72.3f, 83.4f, 90.0f, 90.0f, 90.0f};
    for (size_t i = 0; i < 9; ++i)
      p.block<rav::geometry::Crystal>().AMAT[i] =
          p.block<rav::geometry::Crystal>().UMAT[i] * 0.0137f;
  }
  ~Prog() override { std::filesystem::remove_all(dir); }
};

TEST_F(Prog, GroupRepeatWritesMatrixFileReadBackToSameA) {
  // an older file at the name is replaced whole
  { std::ofstream(dir / "new.mat") << "old\n"; }
  PostrefCheckArgs a;
  a.ipack = 3;
  a.nadd = 3;
  p.block<RepeatState>().first_missets = {0.123f, -0.045f, 0.067f};
  EXPECT_EQ(postref_check(p, a, outcome(3.0f)), RepeatAction::group);
  EXPECT_EQ(p.block<RepeatState>().NREPEAT, 1);
  std::ifstream f(dir / "new.mat");
  std::stringstream text;
  text << f.rdbuf();
  const auto m = parse_matrix_file(text.str());
  ASSERT_TRUE(m);
  for (size_t i = 0; i < 9; ++i)
    EXPECT_NEAR(m->A[i], p.block<rav::geometry::Crystal>().AMAT[i], 5e-9) << i;
  for (size_t i = 0; i < 9; ++i)
    EXPECT_NEAR(m->U[i], p.block<rav::geometry::Crystal>().UMAT[i], 5e-9) << i;
  EXPECT_NEAR(m->missets[0], 0.123f, 1e-6);
  EXPECT_EQ(m->line9, m->missets) << "lines 4 and 9 agree";
  EXPECT_NEAR(m->cell[2], 83.4f, 1e-4);
  EXPECT_NE(log.str().find("New orientation matrix written to (keyword NEWMAT): "), std::string::npos);
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left += e.path().filename() != "new.mat";
  EXPECT_EQ(left, 0) << "no temporary file left";
  // the repeats run out
  for (int i = 0; i < 4; ++i) EXPECT_EQ(postref_check(p, a, outcome(3.0f)), RepeatAction::group);
  EXPECT_EQ(postref_check(p, a, outcome(3.0f)), RepeatAction::abort);
  EXPECT_NE(log.str().find(" ****** Only  5 repeats allowed *****Processing will be aborted"), std::string::npos);
}

TEST_F(Prog, FatalLimits) {
  PostrefCheckArgs a;
  a.residlimit = 0.1f;
  PostrefOutcome o = outcome(0.0f);
  o.resid = 0.2f;
  EXPECT_THROW(postref_check(p, a, o), ProgramStop);
  EXPECT_NE(log.str().find("maximum allowed value of 0.100 (subkeyword MAXRESID on POSTREF keyword)."),
            std::string::npos);
  EXPECT_NE(sum.str().find("The post-refinement residual for pack"), std::string::npos);
  o = outcome(0.0f);
  o.cellfrac = 0.11f;
  EXPECT_THROW(postref_check(p, a, o), ProgramStop);
  EXPECT_NE(log.str().find("One or more cell parameters has changed by more than 10%."), std::string::npos);
}

TEST_F(Prog, NegativeMosaicResetOnlyWithUsebeam) {
  auto& ps = p.block<rav::geometry::PostrefSettings>();
  auto& o = p.block<rav::geometry::Orient>();
  ps.BEAMREF = 1;
  ps.USEBEAM = false;
  PostrefCheckArgs a;
  PostrefOutcome r = outcome(0.0f);
  r.eta = -0.001f;
  o.ETA = 0.003f;
  postref_check(p, a, r);
  EXPECT_TRUE(p.warn.on[16]);
  EXPECT_EQ(o.ETA, 0.003f) << "without USEBEAM only the warning";
  ps.USEBEAM = true;
  postref_check(p, a, r);
  EXPECT_NEAR(o.ETA, 0.05 * 0.5 * M_PI / 180.0, 1e-7);
  EXPECT_NE(log.str().find("The mosaic spread has been set to 0.05"), std::string::npos);
}

// The start values of an image on a repeat of the first group: only without
// FIXED, after a counted repeat, for the group's images (every image of a
// multi-segment run), not when the image alone is measured again; the beam
// only where one was kept (the first 30 packs).
TEST_F(Prog, RepeatStartValuesOnlyForTheGroupsImages) {
  struct Case {
    const char* what;
    int ipack, nrepeat;
    bool fixed, rptimage, multiseg, reset;
  };
  const Case cases[] = {
      {"group image after a repeat", 2, 1, false, false, false, true},
      {"the first image takes its partner's", 1, 1, false, false, false, true},
      {"no repeat yet", 2, 0, false, false, false, false},
      {"FIXED: the common angles go on", 2, 1, true, false, false, false},
      {"the image measured again on its own", 2, 1, false, true, false, false},
      {"after the group", 4, 1, false, false, false, false},
      {"multi-segment: every image", 4, 1, false, false, true, true},
      {"beyond the kept beams", 31, 1, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.run.POSTREF = true;
    p.run.NADD = 3;
    p.run.MULTISEG = c.multiseg;
    p.block<rav::geometry::PostrefSettings>().FIXED = c.fixed;
    auto& rs = p.block<RepeatState>();
    rs.NREPEAT = c.nrepeat;
    rs.RPTIMAGE = c.rptimage;
    rs.repeat_angles.assign(40);
    for (int k = 2; k <= 40; ++k) {
      rs.repeat_angles.image[static_cast<size_t>(k - 1)] = 100 + k;
      rs.repeat_angles.miss[static_cast<size_t>(k - 1)] = {0.1f, 0.01f * static_cast<float>(k),
                                                           0.0f};
    }
    auto& kept = p.block<PositionalState>();
    kept.XCENKEPT.fill(0.0f);
    for (size_t k = 1; k < kept.XCENKEPT.size(); ++k) {
      kept.XCENKEPT[k] = 7700.0f + static_cast<float>(k);
      kept.YCENKEPT[k] = 7600.0f + static_cast<float>(k);
    }
    auto& o = p.block<rav::geometry::Orient>();
    o.PHIX = o.PHIY = o.PHIZ = 9.0f;
    auto& d = p.block<rav::geometry::DetPar>();
    d.XCEN = d.YCEN = 1.0f;
    EXPECT_EQ(repeat_start_values(p, c.ipack, 100 + c.ipack), c.reset);
    if (!c.reset) {
      EXPECT_EQ(o.PHIY, 9.0f);
      EXPECT_EQ(d.XCEN, 1.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(o.PHIY, 0.01f * static_cast<float>(std::max(c.ipack, 2)));
    const bool beam = c.ipack <= 30;
    EXPECT_EQ(d.XCEN, beam ? 7700.0f + static_cast<float>(c.ipack) : 1.0f);
    EXPECT_EQ(d.YCEN, beam ? 7600.0f + static_cast<float>(c.ipack) : 1.0f);
  }
}

}  // namespace

namespace {

// One partial of pack `ipack` in the reflection list: its place and width
// code (W = 100), its profile-fitted part and deviation, measured or not.
void one_part(rav::core::Program& p, int entry, int h, int width, int place, int i, int sd, bool measured = true) {
  auto& R = p.block<rav::geometry::RefList>();
  const auto e = static_cast<std::size_t>(entry);
  R.NREF = std::max(R.NREF, entry);
  R.H[e] = static_cast<std::int16_t>(h);
  R.K[e] = 1;
  R.L[e] = 2;
  R.IR[e] = static_cast<std::int16_t>(100 * width + place);
  R.MEASFLG[e] = measured ? 1 : 0;
  R.INTPRF[e] = i;
  R.SDPRF[e] = static_cast<std::int16_t>(sd);
  // the post-refinement weighs fractions by summation's SD
  R.INTSUM[e] = i;
  R.SDSUM[e] = static_cast<std::int16_t>(sd);
}

}  // namespace

// Partials over several images of 0.25 degrees: once a set's last part is
// measured it gives the fraction recorded before each of its boundaries (the
// cumulative parts over the total, at the end of the boundary's image),
// those outside 0.05 - 0.95 left out; a part measured again replaces the
// first measurement; a set with a part not measured, or begun before the
// run, gives nothing.
TEST(PartSets, FractionsAtEachImageBoundaryOfAWholeSet) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  p.run.POSTREF = true;
  p.block<rav::geometry::GenPar>().NWMAX = 100;
  p.block<rav::geometry::GenPar>().FEWPARTIALS = true;
  auto& st = p.block<rav::geometry::PostrefState>();
  const std::array<int, 5> parts{400, 3000, 5000, 1500, 100};  // total 10000
  auto image = [&](int ipack, bool repeat_of_three = false) {
    auto& R = p.block<rav::geometry::RefList>();
    R.NREF = 0;
    p.block<rav::geometry::RotPar>().PHIEND = 10.0f + 0.25f * static_cast<float>(ipack);
    // h 1: the whole set over packs 1-5; h 2: its third part not measured;
    // h 3: begun before the run (its first part is on pack 0)
    const int k = ipack - 1;
    const int i = repeat_of_three ? 4800 : parts[static_cast<std::size_t>(k)];
    one_part(p, 1, 1, 5, ipack, ipack == 3 && !repeat_of_three ? 9000 : i, 30);
    one_part(p, 2, 2, 5, ipack, i, 30, ipack != 3);
    if (ipack <= 4) one_part(p, 3, 3, 5, ipack + 1, i, 30);
    st.image.clear();
    gather_part_sets(p, ipack, true);
  };
  for (int ipack = 1; ipack <= 3; ++ipack) image(ipack);
  image(3, true);  // pack 3 measured again: its part replaces the first
  image(4);
  EXPECT_TRUE(st.image.empty()) << "no set is whole before its last part";
  image(5);
  // 400 + 3000 + 4800 + 1500 + 100 = 9800: fractions 0.041 (left out), 0.347, 0.837, 0.990 (left out)
  ASSERT_EQ(st.image.size(), 2u) << log.str();
  for (const auto& ob : st.image) EXPECT_EQ(ob.o.h, 1);
  EXPECT_NEAR(st.image[0].o.frac, 3400.0f / 9800.0f, 1e-6f);
  EXPECT_NEAR(st.image[0].o.phi, 10.5f, 1e-6f);
  EXPECT_NEAR(st.image[1].o.frac, 8200.0f / 9800.0f, 1e-6f);
  EXPECT_NEAR(st.image[1].o.phi, 10.75f, 1e-6f);
  EXPECT_EQ(st.image[0].itot, 9800);
  EXPECT_GT(st.image[0].o.sdfrac, 0.0f);
  EXPECT_LT(st.image[0].o.sdfrac, 0.01f);
  EXPECT_EQ(st.rej_ratio, 2) << "the two tail boundaries";
  // without the generation's FEWPARTIALS nothing is gathered
  p.block<rav::geometry::GenPar>().FEWPARTIALS = false;
  EXPECT_TRUE(parts_not_paired(p, 5)[1]) << "a part over five images is left out of the integration";
  p.block<rav::geometry::GenPar>().FEWPARTIALS = true;
  EXPECT_FALSE(parts_not_paired(p, 5)[1]) << "its set serves the post-refinement";
}

// The first image of a run whose rocking width is several images: the pool
// covers 2.5 degrees (25 images of 0.1) and the cell is fixed, as the log
// says; the next run's set-up gets back the pool and the fixes it had.
// A run of 0.1 degree images whose partials lie over three or more images
// (the generation's FEWPARTIALS), its cell fixes as given.
void few_partials_run(rav::core::Program& p, std::ostringstream& log) {
  p.units.log = &log;
  p.run.POSTREF = true;
  p.run.NADD = 1;
  p.run.NPACK = 40;
  p.block<rav::geometry::GenPar>().NWMAX = 100;
  p.block<rav::geometry::GenPar>().FEWPARTIALS = true;
  p.block<rav::images::ImageState>().keys.OSCANGLE = 0.1;
  p.block<RunDerived>().CELLFIX = {false, true, false, true, true, true};
}

TEST(PartSets, PoolAndFixedCellForTheRunOnly) {
  rav::core::Program p;
  std::ostringstream log;
  few_partials_run(p, log);
  auto& fix = p.block<RunDerived>().CELLFIX;
  const auto given = fix;
  EXPECT_EQ(postref_image(p, 1, 1), RepeatAction::none);
  EXPECT_EQ(p.run.NADD, 25);
  for (bool f : fix) EXPECT_TRUE(f);
  EXPECT_NE(log.str().find("pooled over 25 images; the cell is kept as it is"), std::string::npos) << log.str();
  EXPECT_TRUE(p.warn.ctx.part_sets_cell_held);
  restore_part_set_settings(p);
  EXPECT_EQ(p.run.NADD, 1);
  EXPECT_EQ(fix, given);
}

// Sets that come into use only on a repeated pass (the rocking width
// refined on the first one grew) are set up there: the pool widened and the
// cell fixed as on a first pass, and the cell the first pass's pools refined
// from the two-image partials alone set aside for the one the run started
// with (held at the first pass's cell a weak rendered run ended 0.35 % off;
// refined on by the pools it wandered up to 2.8 %; held at its start cell it
// ended 0.012 % off).
TEST(PartSets, SetsFromARepeatedPassHoldTheCellTheRunStartedWith) {
  rav::core::Program p;
  std::ostringstream log;
  few_partials_run(p, log);
  auto& x = p.block<rav::geometry::Crystal>();
  x.CELL = {78.5f, 78.5f, 37.2f, 90.0f, 90.0f, 90.0f};
  x.AMAT[0] = 0.5f;
  const auto start = x;
  p.block<rav::geometry::GenPar>().FEWPARTIALS = false;  // the given width: two-image partials
  EXPECT_EQ(postref_image(p, 1, 1), RepeatAction::none);
  EXPECT_EQ(p.run.NADD, 1);
  EXPECT_FALSE(p.warn.ctx.part_sets_cell_held);
  // the first pass's pools moved the cell; the images are measured again
  x.CELL = {77.6f, 77.6f, 36.2f, 90.0f, 90.0f, 90.0f};
  x.AMAT[0] = 0.6f;
  p.block<rav::geometry::GenPar>().FEWPARTIALS = true;
  p.block<RepeatState>().NREPEAT = 1;
  EXPECT_EQ(postref_image(p, 1, 1), RepeatAction::none);
  EXPECT_EQ(p.run.NADD, 25);
  for (bool f : p.block<RunDerived>().CELLFIX) EXPECT_TRUE(f);
  EXPECT_TRUE(p.warn.ctx.part_sets_cell_held);
  EXPECT_EQ(x.CELL, start.CELL);
  EXPECT_EQ(x.AMAT, start.AMAT);
  EXPECT_NE(log.str().find("the cell the run started with is held"), std::string::npos) << log.str();
  // a later repeat keeps the set-up, and says nothing again
  const auto said = log.str().size();
  EXPECT_EQ(postref_image(p, 1, 1), RepeatAction::none);
  EXPECT_EQ(p.run.NADD, 25);
  EXPECT_EQ(log.str().find("the cell is kept as it is", said), std::string::npos);
}

namespace {

// One part of a two-image partial (W = 100): profile-fitted and summation
// intensities, summation's SD, and the model's fraction on its image.
void two_image_part(rav::core::Program& p, int entry, int h, int place, int prf, int sum, int sd, float fcalc) {
  one_part(p, entry, h, 2, place, prf, sd);
  auto& R = p.block<rav::geometry::RefList>();
  const auto e = static_cast<std::size_t>(entry);
  R.INTSUM[e] = sum;
  R.FRAC[e] = fcalc;
}

}  // namespace

// The fraction of a two-image partial is taken when the whole set is
// significant, whatever its small part (a cut on each part keeps a small
// part only where its noise lifts it), and when the model's fraction lies
// in FRACMIN to FRACMAX (a window on the measured one lets the noise carry
// fractions in and out); a weak set's fraction comes from its summed parts.
TEST(TwoImagePartials, TakenByTheSetsSignificanceAndTheModelsFraction) {
  rav::core::Program p;
  std::ostringstream log;
  p.units.log = &log;
  p.block<rav::geometry::GenPar>().NWMAX = 100;
  struct Row {
    const char* what;
    int prf1, sum1, sd1, prf2, sum2, sd2;
    float fcalc;
    float frac;  // < 0: not taken
  };
  const Row rows[] = {
      {"strong set: the profile-fitted parts", 3000, 2900, 30, 7000, 7100, 40, 0.3f, 0.3f},
      {"first part 2 SDs, the set 14: summed parts", 40, 60, 20, 360, 340, 20, 0.12f, 0.15f},
      {"set below 3 SDs", 30, 30, 20, 40, 40, 20, 0.4f, -1.0f},
      {"measured 0.07, the model's fraction 0.03", 700, 700, 30, 9300, 9300, 40, 0.03f, -1.0f},
      {"measured 0.03, the model's fraction 0.08", 300, 300, 30, 9700, 9700, 40, 0.08f, 0.03f},
      {"measured fraction below 0.01", -50, -50, 30, 9950, 9950, 40, 0.06f, -1.0f},
  };
  auto& R = p.block<rav::geometry::RefList>();
  R.NREF = 0;
  p.block<rav::geometry::RotPar>().PHIEND = 11.0f;
  int n = 0;
  for (const Row& r : rows) {
    ++n;
    two_image_part(p, n, n, 1, r.prf1, r.sum1, r.sd1, r.fcalc);
  }
  keep_first_parts(p);
  R.NREF = 0;
  p.block<rav::geometry::RotPar>().PHIEND = 12.0f;
  n = 0;
  for (const Row& r : rows) {
    ++n;
    two_image_part(p, n, n, 2, r.prf2, r.sum2, r.sd2, 1.0f - r.fcalc);
  }
  auto& st = p.block<rav::geometry::PostrefState>();
  st.image.clear();
  st.rej_sd = st.rej_ratio = 0;
  pair_second_parts(p);
  std::size_t kept = 0;
  n = 0;
  for (const Row& r : rows) {
    ++n;
    SCOPED_TRACE(r.what);
    const auto it = std::find_if(st.image.begin(), st.image.end(), [n](const auto& o) { return o.o.h == n; });
    ASSERT_EQ(it != st.image.end(), r.frac >= 0.0f);
    if (it == st.image.end()) continue;
    ++kept;
    EXPECT_NEAR(it->o.frac, r.frac, 1e-6f);
    EXPECT_FLOAT_EQ(it->o.phi, 11.0f) << "the end of the first part's image";
    const double a = r.frac * (r.prf1 + r.prf2 > 20 * std::hypot(r.sd1, r.sd2) ? r.prf1 + r.prf2 : r.sum1 + r.sum2);
    EXPECT_NEAR(it->o.sdfrac, rav::geometry::fraction_sd(a, r.sd1, a / r.frac - a, r.sd2), 1e-6f);
  }
  EXPECT_EQ(st.image.size(), kept);
  EXPECT_EQ(st.rej_sd, 1);
  EXPECT_EQ(st.rej_ratio, 2);
}
