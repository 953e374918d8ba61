// The ravelt program as a whole: start-up in batch and at a terminal, the
// logical names of its files, and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

namespace {

// The leading newline is part of the expected text: the batch test wants output to open with an
// empty line, while the terminal test searches for the banner without it.
const char* kBanner = "\n ************ Version ";
const char* kNoRun = " *** WARNING **   NO \"RUN\" CARD GIVEN\n";
// Compared for equality in batch, so a changed blank line or asterisk count fails the test there,
// while the other tests search only for a part.
const char* kEnd = "\n\n\n *********** END OF PROCESSING *****************\n";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(RaveltProgram, EmptyInputInBatch) {
  TempDir dir("ravelt_empty");
  const auto r = run_program({bin_path("ravelt")}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;  // an empty line, then the banner
  EXPECT_TRUE(has(r.out, "for Image plate data"));
  const auto warn = r.out.find(kNoRun);
  ASSERT_NE(warn, std::string::npos) << r.out;
  // Everything after the warning must equal kEnd, so any extra output between the two or after the
  // end message fails.
  EXPECT_EQ(r.out.substr(warn + std::string(kNoRun).size()), kEnd);
  EXPECT_FALSE(fs::exists(dir / "ravelt.lp"));  // batch: the log is standard output
  EXPECT_TRUE(fs::exists(dir / "SUMMARY"));
  EXPECT_EQ(r.err, "");
}

TEST(RaveltProgram, ExitStatusTellsFailureFromSuccess) {
  std::string too_many;
  // One line more than the 200 that may be stored; no RUN or END among them ends the input
  // earlier.
  for (int i = 0; i < 201; ++i) too_many += "TITLE line\n";
  struct Case {
    const char* what;
    std::string input;
    bool ok;
    const char* message;
  } cases[] = {
      {"END", "XYZZY\nEND\n", true, "  ****** Keyword NOT RECOGNISED ***** \n"},
      {"RUN without a run's input", "RUN\n", false,
       " ****** No PROCESS (SERIAL) or IMAGE keyword has been given *****"},
      {"201 stored lines", too_many, false, "More than 200 lines of input to RAVELT before eof"},
      {"six continued records", "A &\nB &\nC &\nD &\nE &\nF\n", false,
       "*** TOO MANY CONTINUED LINES - MAXIMUM OF 5 ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps files left by one run away from the next.
    TempDir dir("ravelt_status");
    const auto r = run_program({bin_path("ravelt")}, c.input, dir.path());
    // Only zero against non-zero is compared; the particular failure status is left open.
    EXPECT_EQ(r.status == 0, c.ok) << r.status;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    // END and a RUN before the end of input are proper ends; the stops end
    // the program before the input runs out
    EXPECT_FALSE(has(r.out, kNoRun));
  }
}

TEST(RaveltProgram, LogicalNamesOnTheCommandLine) {
  TempDir dir("ravelt_names");
  write_file(dir / "keys.dat", "TITLE from file\nEND\n");
  // The relative names resolve in the temporary directory, where the program is run.
  const auto r = run_program(
      {bin_path("ravelt"), "DATA", "keys.dat", "PRINTER", "run.log", "SUMMARY", "run.sum"}, "",
      dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string log = read_file(dir / "run.log");
  EXPECT_TRUE(has(log, " ===> TITLE from file\n"));
  EXPECT_TRUE(has(log, kEnd));
  EXPECT_TRUE(fs::exists(dir / "run.sum"));
  // Giving SUMMARY a name replaces the default file; it does not add a second one.
  EXPECT_FALSE(fs::exists(dir / "SUMMARY"));
  EXPECT_FALSE(has(r.out, "END OF PROCESSING"));

  const auto missing = run_program({bin_path("ravelt"), "DATA", "nowhere.dat"}, "", dir.path());
  EXPECT_NE(missing.status, 0);
  // Both streams are joined because the message may come out on either.
  EXPECT_TRUE(has(missing.err + missing.out, "nowhere.dat"));
}

TEST(RaveltProgram, AtATerminalTheLogGoesToRaveltLp) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a pseudo-terminal";
  TempDir dir("ravelt_pty");
  write_file(dir / "keys.dat", "XYZZY\n");
  // Only standard input is redirected, so the keywords come from a file while standard output
  // stays on the pseudo-terminal.
  std::string cmd = "'";
  cmd += bin_path("ravelt");
  cmd += "' < keys.dat";
  // With -e script returns the command's own exit status, and /dev/null takes the typescript so
  // that no file is left.
  const auto r = run_program({"/usr/bin/script", "-qfec", cmd, "/dev/null"}, "", dir.path());
  // Skips only if there is no log either; a failing status with ravelt.lp present goes on to the
  // checks.
  if (r.status != 0 && !fs::exists(dir / "ravelt.lp"))
    GTEST_SKIP() << "no pseudo-terminal could be made: " << r.err;
  ASSERT_TRUE(fs::exists(dir / "ravelt.lp")) << r.out << r.err;
  const std::string lp = read_file(dir / "ravelt.lp");
  EXPECT_TRUE(has(lp, " ************ Version "));
  EXPECT_TRUE(has(lp, " ===> XYZZY\n"));
  EXPECT_TRUE(has(lp, "  ****** Keyword NOT RECOGNISED ***** \n"));
  EXPECT_TRUE(has(lp, "END OF PROCESSING"));
  // the terminal shows the banner, the prompt and the terminal copies
  EXPECT_TRUE(has(r.out, " ************ Version "));
  EXPECT_TRUE(has(r.out, " RAVELT => "));
  EXPECT_TRUE(has(r.out, "Keyword NOT RECOGNISED"));
  EXPECT_FALSE(has(r.out, " ===> XYZZY"));  // the echo goes to the log only
}
