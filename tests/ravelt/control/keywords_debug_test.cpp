// DEBUG and command files through CONTROL.
#include "ravelt/control/keywords_debug.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keyword_session.hpp"
#include "test_support.hpp"

using keyword_test::Session;

// Each line in the table must turn on exactly one switch, at pos, counted from 1. A line without a
// number gets level 100, so DEBUG FINDSPOTS gives 100 at 63 and DEBUG GENERATE 3 gives 3 at 32.
TEST(DebugKeyword, NamesPositionsAndLevels) {
  struct Case {
    const char* line;
    int pos;    // switch expected on (0: none)
    int level;  // expected level at pos
  } cases[] = {
      {"DEBUG GENERATE 3", 32, 3},  {"DEBUG FINDSPOTS", 63, 100}, {"DEBUG FINDPACK 2", 3, 2},
      {"DEBUG INTEGRATE", 43, 100}, {"DEBUG INTEG3 4", 46, 4},    {"DEBUG main rvlt", 1, 100},
      {"DEBUG MODA 7", 68, 7},      {"DEBUG REEKE 5", 29, 5},     {"DEBUG STAR 5", 2, 100},
  };
  for (const Case& k : cases) {
    Session s(std::string(k.line) + "\n");
    // Adding up the whole range catches a line that also turns on a switch beside the expected
    // one.
    int on = 0;
    for (int i = 1; i <= rav::core::NDEBUG_POSITIONS; ++i) on += s.p.units.DEBUGSW[i];
    EXPECT_EQ(on, 1) << k.line;
    EXPECT_EQ(s.p.units.DEBUGSW[static_cast<size_t>(k.pos)], 1) << k.line;
    EXPECT_EQ(s.p.units.DEBUGLEVEL[static_cast<size_t>(k.pos)], k.level) << k.line;
  }
  // After STAR the 5 is taken as a subroutine name, not a level, which is why its row above
  // expects 100.
  Session star("DEBUG STAR 5\n");
  EXPECT_TRUE(star.logged(" *** Subroutine 5    not recognised"));
  Session find("DEBUG FIND main\n");
  // The sum starts at 2, so position 1, the switch of MAIN, is left out of the check.
  int on = 0;
  for (int i = 2; i <= rav::core::NDEBUG_POSITIONS; ++i) on += find.p.units.DEBUGSW[i];
  EXPECT_EQ(on, 0);
  EXPECT_TRUE(find.logged(" FIND,main\n"));
  Session all("DEBUG\n");
  EXPECT_EQ(all.p.units.DEBUGSW[80], 1);
  EXPECT_TRUE(all.logged("DEBUG output will be produced in all subroutines"));
}

TEST(DebugKeyword, ANewInputStartsWithEverySwitchOff) {
  Session s("DEBUG GENERATE 3\nRUN\n", false, false);
  ASSERT_EQ(s.status, -1);
  EXPECT_EQ(s.p.units.DEBUGSW[32], 1);
  s.a.FIRSTTIME = true;  // the main cycle's next input
  // Replacing the text does not reset the stream's end-of-file state, so clear() has to come
  // before the second run.
  s.in.clear();
  s.in.str("END\n");
  s.run();
  EXPECT_EQ(s.p.units.DEBUGSW[32], 0);
  EXPECT_EQ(s.p.units.DEBUGLEVEL[32], 100);
}

TEST(CommandFile, LinesActThenInputResumes) {
  suite_test::TempDir dir("cmd");
  suite_test::ScopedCwd cwd(dir.path());
  suite_test::write_file(dir / "cmds", "DEBUG GENERATE\n\nDEBUG MAIN\n");
  // The status of -1 comes from RUN, which shows that the lines after @cmds were read once the
  // file ended. The blank line inside it is not counted as a reject.
  Session s("@cmds\nGENFILE x\nRUN\n", true);
  ASSERT_EQ(s.status, -1) << s.log.str();
  EXPECT_EQ(s.p.units.DEBUGSW[32], 1);
  EXPECT_EQ(s.p.units.DEBUGSW[1], 1);
  EXPECT_TRUE(s.logged(" Command filename: cmds"));
  EXPECT_TRUE(s.term.str().find(" RAVELT => DEBUG MAIN") != std::string::npos);
  EXPECT_FALSE(s.p.frame.COMREAD);
  EXPECT_EQ(s.p.units.NREJECT, 0);
  // nested command files are refused
  suite_test::write_file(dir / "outer", "@cmds\n");
  Session nested("@outer\nRUN\n", true);
  EXPECT_TRUE(nested.logged("cannot be read from inside a command file"));
}

TEST(CommandFile, MissingFileStopsTheBatchRun) {
  suite_test::TempDir dir("cmd");
  suite_test::ScopedCwd cwd(dir.path());
  // In a batch run the missing file gives status 1, so RUN is not reached.
  Session s("@cmds\nRUN\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.logged(" Command file cmds DOES NOT EXIST"));
  EXPECT_EQ(s.p.units.NREJECT, 0);
}
