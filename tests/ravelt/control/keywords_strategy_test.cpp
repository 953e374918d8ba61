// STRATEGY, ABORT, TESTGEN, POSTREF and the input of further segments.
#include "ravelt/control/keywords_strategy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/images/image_state.hpp"

using keyword_test::Session;
namespace g = rav::geometry;

// Phi ranges are put in order, rounded to whole degrees and moved by a full turn when needed. The
// offset is what was added: -30 to 60 becomes 330 to 420 with 360, and 400 to 420 becomes 40 to 60
// with -360. An end above 360 is therefore valid, and subtracting the offset gives back the user's
// angles.
TEST(StrategyKeyword, SegmentRanges) {
  struct Case {
    const char* line;
    float start, end, offset;
  } cases[] = {
      {"STRATEGY START -30 END 60", 330, 420, 360},
      {"STRATEGY START 90 END 0", 0, 90, 0},
      {"STRATEGY START 10.5 END 100", 11, 100, 0},
      {"STRATEGY START 400 END 420", 40, 60, -360},
  };
  for (const Case& k : cases) {
    Session s(std::string(k.line) + "\n");
    ASSERT_EQ(s.status, 0) << k.line;
    const auto& r = s.block<g::StrategyRequest>();
    // Guards the seg[0] accesses below; a single START and END pair makes one segment.
    ASSERT_EQ(r.NSEGM(), 1);
    EXPECT_FLOAT_EQ(r.seg[0].start, k.start) << k.line;
    EXPECT_FLOAT_EQ(r.seg[0].end, k.end) << k.line;
    EXPECT_FLOAT_EQ(r.seg[0].offset, k.offset) << k.line;
    EXPECT_TRUE(s.p.run.STRATEGY);
  }
  Session w("STRATEGY START 10.5 END 100\n");
  EXPECT_TRUE(
      w.logged(" *** WARNING *** Phi values must be integral input value   10.5 reset to   11.0"));
}

TEST(StrategyKeyword, OptionsAndErrors) {
  // SIZE collects numbers until the next word, so 30 and 40 are both taken and ANOM is still read
  // as a subkeyword. ROTATE is rounded to a whole number, 60.4 to 60.
  Session s("STRATEGY SPEEDUP SEGMENTS 6 SIZE 30 40 ANOM ROTATE 60.4\n");
  const auto& r = s.block<g::StrategyRequest>();
  EXPECT_FLOAT_EQ(r.VOLFAC, 5.0f);
  // Too many segments are cut to the maximum of 4 with a message; the line is not refused.
  EXPECT_EQ(r.NSEGAUTO, 4);
  EXPECT_TRUE(s.logged("Maximum number of segments is 4. Segments reset to 4"));
  EXPECT_EQ(r.SEGSIZE, (std::vector<int>{30, 40}));
  EXPECT_TRUE(r.ANOM);
  EXPECT_TRUE(r.AUTO);  // no START
  EXPECT_EQ(r.ROTATION, 60);
  Session bare("STRATEGY\n");
  EXPECT_TRUE(bare.logged("Strategy option will be run in automatic mode."));
  // AUTO and an explicit START exclude each other. The message says that the line is ignored, yet
  // in this batch session the status is still 1.
  Session bad("STRATEGY AUTO START 10\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.logged("*** Because of input error, this line has been ignored ***"));
  // RUNS has to agree between STRATEGY lines, so the first value is remembered and both numbers
  // appear in the message.
  Session runs("STRATEGY RUNS 2\nSTRATEGY RUNS 3\n");
  EXPECT_EQ(runs.status, 1);
  EXPECT_TRUE(runs.logged(
      " RUNS has been given as  3 while on a previous STRATEGY keyword it was given as  2"));
}

// ABORT is a keyword only while a strategy is pending; otherwise it gets the same reply as an
// unknown word. When it applies, both the run flag and the stored segments are cleared, so that a
// later STRATEGY starts from nothing.
TEST(StrategyKeyword, AbortOnlyWhilePending) {
  Session none("ABORT\n");
  EXPECT_TRUE(none.logged("Keyword NOT RECOGNISED"));
  Session s("STRATEGY START 0 END 90\nABORT\n");
  EXPECT_FALSE(s.p.run.STRATEGY);
  EXPECT_EQ(s.block<g::StrategyRequest>().NSEGM(), 0);
  EXPECT_TRUE(s.logged(" STRATEGY run aborted."));
}

TEST(TestgenKeyword, RequestAndMissingRange) {
  Session s("TESTGEN START 0.5 END 90 STEP 5 OVERLAP 4 MINOSC 0.3 MAXOSC 4\n");
  const auto& t = s.block<g::TestgenRequest>();
  EXPECT_TRUE(s.p.run.TESTGEN);
  // The request holds 0.5 as typed, while the whole number 1 is seen in the log message checked
  // below.
  EXPECT_FLOAT_EQ(t.start, 0.5f);
  EXPECT_FLOAT_EQ(t.overlap, 4.0f);
  EXPECT_FLOAT_EQ(t.MINOSC, 0.3f);
  EXPECT_TRUE(s.logged("Phi values and step must be integers, nearest integer    1 taken"));
  // START alone is not enough, because the range has no default end.
  Session bad("TESTGEN START 0\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.logged(" START end END keywords must be given"));
}

TEST(PostrefKeyword, SubKeywordTable) {
  // The checks are plain function pointers, so only lambdas without captures fit in this table.
  struct Case {
    const char* line;
    bool (*check)(Session&);
  } cases[] = {
      {"POSTREF", [](Session& s) { return s.p.run.POSTREF && !s.p.run.MULTISEG; }},
      {"POSTREF OFF",
       [](Session& s) {
         // Switching post-refinement off also sets SUMPART, which lives in the image state and not
         // in the run block.
         return !s.p.run.POSTREF && s.block<rav::images::ImageState>().set.SUMPART;
       }},
      {"POSTREF SEGMENT 3\nPOSTREF SEGMENT 4",
       [](Session& s) {
         // The number of segments is fixed by the first line: the 4 is reported and the 3 stays.
         return s.p.run.NSEG == 3 && s.logged("It has been reset to original value.");
       }},
      {"POSTREF ADD 30", [](Session& s) { return s.p.run.NADD == 30 && s.status == 0; }},
      {"POSTREF RESOLUTION 2.5 WIDTH 4",
       [](Session& s) {
         // With one number only the first limit is filled and the second stays 0; WIDTH ends the
         // list of numbers.
         const auto& p = s.block<g::PostrefSettings>();
         return p.RESOLUTION[0] == 2.5f && p.RESOLUTION[1] == 0.0f && p.WIDTH == 4.0f;
       }},
      {"POSTREF UNFIX A C WIDTH 5",
       [](Session& s) {
         // UNFIX reads cell letters up to the first word that is not one. A and C set entries 0
         // and 2, leaving entry 1 for B.
         const auto& p = s.block<g::PostrefSettings>();
         return p.UNFIX[0] && !p.UNFIX[1] && p.UNFIX[2] && p.WIDTH == 5.0f;
       }},
      {"POSTREF UNFIX WIDTH 5",
       [](Session& s) {
         // With no cell letter the word WIDTH is used up by UNFIX, so the 5 is left over and
         // reported as an unknown subkeyword, and the width is 10 instead of 5.
         return s.block<g::PostrefSettings>().WIDTH == 10.0f &&
                s.logged("cell parameters to be unfixed must be specified") &&
                s.logged("Sub-keyword NOT Recognised: 5");
       }},
      {"POSTREF USEBEAM OFF",
       [](Session& s) { return !s.block<g::PostrefSettings>().USEBEAM && s.p.run.POSTREF; }},
      {"POSTREF FINECELL WIDTH 4",
       [](Session& s) {
         // FINECELL may be followed by OFF; any other word, here WIDTH, must be left for the
         // normal reading of the line.
         const auto& p = s.block<g::PostrefSettings>();
         return p.FINECELL && p.WIDTH == 4.0f;
       }},
      {"POSTREF FINECELL\nPOSTREF FINECELL OFF",
       [](Session& s) { return !s.block<g::PostrefSettings>().FINECELL && s.status == 0; }},
      {"POSTREF SEGMENT 2 ADD 3",
       [](Session& s) {
         // The combination brings a message, but both values are stored.
         return s.p.run.NSEG == 2 && s.p.run.NADD == 3 &&
                s.logged("Do not give WIDTH or ADD subkeywords with the SEGMENT subkeyword.");
       }},
      {"POSTREF NREF 25", [](Session& s) { return s.block<g::GenPar>().NREFPOST == 25; }},
  };
  for (const Case& k : cases) {
    Session s(std::string(k.line) + "\n");
    EXPECT_TRUE(k.check(s)) << k.line << "\n" << s.log.str();
  }
  // 30 is accepted in the table above, so 31 is the first value beyond the limit.
  Session fatal("POSTREF ADD 31\n");
  EXPECT_EQ(fatal.status, 1);
  EXPECT_TRUE(fatal.logged("images but this exceeds the maximum allowed ( 30"));
}

// With three segments requested, RUN does not start the work until the third one has been read.
// The blank line and the IDENT line between them must not upset the count.
TEST(FurtherSegments, ThreeSegmentsCompleteTheInput) {
  Session s(
      "POSTREF SEGMENT 3\n"
      "PROCESS 1 TO 10 START 0 ANGLE 1\n"
      "RUN\n"
      "\n"
      "PROCESS 20 30 START 19 ANGLE 1\n"
      "IDENT other\n"
      "RUN\n"
      "PROCESS 50 TO 60 START 49 ANGLE 1\n"
      "RUN\n",
      false, false);
  ASSERT_EQ(s.status, -1) << s.log.str();
  const auto& pl = s.block<rav::control::ProcessList>();
  // Each segment adds its number of images less one: 1 to 10 gives 9, while 20 to 30 and 50 to 60
  // hold 11 images and give 10 each.
  EXPECT_EQ(s.p.run.NADD, 9 + 10 + 10);
  EXPECT_EQ(pl.IMGFIRST[3], 50);
  EXPECT_EQ(pl.IMGLAST[2], 30);
  // NSER and NRUN read 1 once the input is complete, although three PROCESS and three RUN lines
  // were read, so they cannot be used here as totals.
  EXPECT_EQ(s.p.run.NSER, 1);
  EXPECT_EQ(s.p.run.NRUN, 1);
  EXPECT_EQ(s.p.frame.REPLAYPOS, 4);       // the replay of segment 2 starts after the first RUN
  EXPECT_EQ(s.p.frame.stored.size(), 8u);  // the blank line is not stored
  // The stored lines are indexed from 0: POSTREF, PROCESS and RUN take 0 to 2, PROCESS 20 30 takes
  // 3 and IDENT takes 4.
  EXPECT_EQ(s.p.frame.stored[4], "IDENT other");
}

// The input stops after the second PROCESS line but before its RUN, which is why the message
// counts 2 of one and 1 of the other.
TEST(FurtherSegments, EarlyEndOfInput) {
  Session s(
      "POSTREF SEGMENT 3\nPROCESS 1 10 START 0 ANGLE 1\nRUN\nPROCESS 20 30 START 19 ANGLE 1\n",
      false, false);
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.logged(" Post-refinement using  3 segments was requested, but end-of-file was"));
  EXPECT_TRUE(
      s.logged(" encountered after reading  2 PROCESS/SERIAL keywords and  1 RUN keywords."));
  Session st("SCANNER MAR\nSTRATEGY START 0 END 30 RUNS 2\nRUN\nSTRATEGY START 0 END 30 SPEEDUP\n",
             false, false);
  EXPECT_EQ(st.status, 1);
  // The second STRATEGY line is turned down with a request to give it again, and then the input
  // ends before a second RUN, so both messages are in the log.
  EXPECT_TRUE(st.logged("The STRATEGY option with 2 different runs was requested but end-of-file"));
  EXPECT_TRUE(st.logged("this line has been ignored, please give it again"));
}

// A later segment with a negative oscillation stops, and names the scanner's
// rotation-axis angle the user is told to turn by 180 degrees.
TEST(FurtherSegments, NegativeOscillationNamesTheScannerOmega) {
  // The bad angle comes after the first RUN, while a further segment is being read, so this covers
  // the sign check on that path too. The message must quote the 270 set on the first line.
  Session s(
      "SCANNER OMEGA 270\nPOSTREF SEGMENT 2\nPROCESS 1 10 START 0 ANGLE 1\nRUN\n"
      "PROCESS 20 30 START 19 ANGLE -1\nRUN\n",
      false, false);
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.logged(" The oscillation angle per image must be positive"));
  EXPECT_TRUE(s.logged(" (Currently  270.0) to 180 +  current value using SCANNER OMEGA"))
      << s.log.str();
}
