// PROCESS and SERIAL through CONTROL: the image list, separate runs, the
// batch-number check and the limits.
#include "ravelt/control/keywords_process.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "ravelt/control/process_list.hpp"

using keyword_test::Session;
using rav::control::ProcessList;

// A line joins the current list when its START equals the phi where the list ends: ten images of 1
// degree from 0 end at 10, and the second line starts there. The loop runs the same check with and
// without TO, which must read alike.
TEST(ProcessKeyword, TwoLinesContinuingInPhiMakeOneList) {
  for (const char* second :
       {"PROCESS 11 TO 20 START 10 ANGLE 1\n", "PROCESS 11 20 START 10 ANGLE 1\n"}) {
    Session s(std::string("PROCESS 1 TO 10 START 0 ANGLE 1\n") + second + "RUN\n");
    ASSERT_EQ(s.status, -1) << s.log.str();
    const auto& pl = s.block<ProcessList>();
    // NPACK counts the images of both lines, 10 + 10, while NSER counts the lines themselves.
    EXPECT_EQ(s.p.run.NPACK, 20);
    EXPECT_EQ(s.p.run.NSER, 2);
    // The per-image arrays are used from index 1, so the last image sits at NPACK and not at NPACK
    // - 1.
    EXPECT_EQ(pl.IMAGENUM[1], 1);
    EXPECT_EQ(pl.IMAGENUM[20], 20);
    EXPECT_FLOAT_EQ(pl.PACKPHI1[1], 0.0f);
    // End phi of image 20: the second line starts at 10 and adds ten steps of 1 degree.
    EXPECT_FLOAT_EQ(pl.PACKPHI2[20], 20.0f);
    // IMGFIRST and IMGLAST are indexed by PROCESS line, also from 1, so entry 2 keeps the bounds
    // of the second line after the merge.
    EXPECT_EQ(pl.IMGFIRST[2], 11);
    EXPECT_EQ(pl.IMGLAST[2], 20);
    EXPECT_EQ(pl.FILMCOUNT[15][0], 1);
    EXPECT_TRUE(pl.runtab.empty());
    // The last image of the first line stays known although the list now runs to 20.
    EXPECT_EQ(s.p.run.FIRST_PART_LAST, 10);
  }
}

// The first line ends at phi 10 and the second starts at 30, so the images cannot share one list.
// NPACK stays at 10 and the second line waits in runtab.
TEST(ProcessKeyword, PhiGapQueuesASeparateRun) {
  Session s("PROCESS 1 TO 10 START 0 ANGLE 1\nPROCESS 11 TO 20 START 30 ANGLE 1\nRUN\n");
  ASSERT_EQ(s.status, -1) << s.log.str();
  const auto& pl = s.block<ProcessList>();
  EXPECT_EQ(s.p.run.NPACK, 10);
  // An ASSERT, because the checks below index runtab[0].
  ASSERT_EQ(pl.runtab.size(), 1u);
  EXPECT_EQ(pl.runtab[0].first, 11);
  EXPECT_EQ(pl.runtab[0].last, 20);
  EXPECT_FLOAT_EQ(pl.runtab[0].PHISTART, 30.0f);
  EXPECT_TRUE(s.logged("processed as a separate run."));
}

TEST(ProcessKeyword, BatchNumbersMustIncrease) {
  Session s("PROCESS 1 TO 10\nPROCESS 5 TO 20\nRUN\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(
      s.logged(" PROCESS keyword is     5 which is less than batch    10 given on a previous"));
  EXPECT_TRUE(s.logged(
      " Rerun processing using the ADD keyword to ensure that the batch numbers increase."));
  // ADD 100 turns images 5 to 20 into batches 105 to 120, above the previous highest of 10. The
  // list then holds 10 + 16 = 26 images.
  Session ok("PROCESS 1 TO 10\nPROCESS 5 TO 20 ADD 100\nRUN\n");
  EXPECT_EQ(ok.status, -1);
  EXPECT_EQ(ok.p.run.NPACK, 26);
  EXPECT_EQ(ok.block<ProcessList>().BATCHMAX, 120);
  // a first batch equal to the highest so far is a duplicate batch
  Session dup("PROCESS 1 TO 10\nPROCESS 10 TO 12\nRUN\n");
  EXPECT_EQ(dup.status, 1);
}

TEST(ProcessKeyword, RefusedLinesOnlineLeaveTheListUnchanged) {
  // online, refused lines are asked for again; the list keeps the accepted line
  Session s(
      "PROCESS 1 TO 10 START 0 ANGLE 1\n"
      "PROCESS 5 TO 20\n"
      "PROCESS 11 TO 12 START 10 ANGLE -1\n"
      "PROCESS 11 TO 12 ANGLE 1\n"
      "PROCESS 11 TO 12 START 10 ANGLE 1 FROB\n"
      "RUN\n",
      true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  const auto& pl = s.block<ProcessList>();
  // The FROB line would otherwise continue the list at phi 10 and give 12 images, so a count of 10
  // shows that one bad word drops the whole line.
  EXPECT_EQ(s.p.run.NPACK, 10);
  EXPECT_EQ(s.p.run.NSER, 1);
  EXPECT_EQ(pl.BATCHMAX, 10);
  EXPECT_TRUE(s.logged(" The oscillation angle per image must be positive"));
  EXPECT_TRUE(
      s.logged("If an ANGLE subkeyword has been given, you MUST supply a START subkeyword."));
  EXPECT_TRUE(s.logged("Sub-keyword NOT Recognised: FROB"));
}

TEST(ProcessKeyword, LimitsOfTheImageList) {
  Session full("PROCESS 1 TO 1000\nRUN\n");
  EXPECT_EQ(full.status, -1);
  EXPECT_EQ(full.p.run.NPACK, 1000);
  // The list is exactly full after the first line, so a single further image must be refused.
  Session over("PROCESS 1 TO 1000\nPROCESS 1001 TO 1001\nRUN\n");
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(over.logged(" Maximum number of images is1000"));
  EXPECT_TRUE(over.logged("To change this change parameter MAXPAX"));
  // image numbers or ADD beyond an MTZ batch number stop the run, naming PROCESS
  for (const char* line : {"PROCESS 0 TO 1055555555555555555555\n", "PROCESS 1 TO 10 ADD 2147483647\n",
                           "PROCESS -3000000000 TO 1\n"}) {
    // The first number does not fit in 64 bits, the ADD is the largest 32-bit int and overflows
    // once an image number is added, and the last lies below the 32-bit minimum.
    Session huge(std::string(line) + "RUN\n");
    EXPECT_EQ(huge.status, 1) << line;
    EXPECT_TRUE(huge.logged(" PROCESS: image numbers and ADD must lie between")) << line;
  }
  Session serial("SERIAL 1 10\n");
  EXPECT_EQ(serial.status, 1);
  EXPECT_TRUE(serial.logged("The SERIAL keyword is now obsolete"));
}
