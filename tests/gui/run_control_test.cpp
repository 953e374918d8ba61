// Run control with the stand-in control script: action words, argument
// vectors that no shell sees, "POST_ERROR" and follow-ups, STOP, failed
// starts and the refusal of a second run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "panel_fixture.hpp"

namespace {

using kyg::Dlg;
using kyg_test::PanelFixture;
using suite_test::read_file;
using suite_test::write_file;

}  // namespace

namespace suite_test {
// Waits up to five seconds for a file to appear.
inline bool wait_until_file(const std::filesystem::path& p) {
  // The test comes before the sleep, so a file already there costs no wait. True means only that
  // the name exists; its writer may still be filling it.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
}  // namespace suite_test

namespace {

// A file that is missing or can't be opened gives an empty vector, not an error, so callers assert
// the size before they index into the lines.
std::vector<std::string> log_lines(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(f, l)) out.push_back(l);
  return out;
}

// Each action gets a fixture of its own, so the script's log holds the lines of one run only and
// the button states start afresh.
TEST(RunControl, EachRunButtonPassesItsActionWord) {
  struct Case {
    int id;
    const char* word;
  } cases[] = {{21, "Indexing"}, {34, "Truncate"}};
  for (const Case& c : cases) {
    PanelFixture f;
    f.load("lyso.param");
    f.activate(Dlg::kyg, c.id);
    ASSERT_NE(f.p.run.pid, 0) << c.word;
    // Widget 22 stands for the run buttons: greyed while the script runs, back once run_to_end has
    // seen it finish. This check has to come before that call.
    EXPECT_FALSE(f.ui.sensitive(Dlg::kyg, 22));
    ASSERT_TRUE(f.run_to_end());
    EXPECT_TRUE(f.ui.sensitive(Dlg::kyg, 22));
    const auto log = log_lines(f.dir / "fake_script.log");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "ARGC 2");
    EXPECT_EQ(log[1], "ARG<" + (f.dir / "lyso.param").string() + ">");
    EXPECT_EQ(log[2], std::string("ARG<") + c.word + ">");
    EXPECT_NE(f.output().find(std::string("fake script running ") + c.word), std::string::npos);
  }
  // The dialog-started actions, through the runner directly.
  for (int id : {22, 23, 24, 25, 38, 39, 41, 42, 43, 108, 110, 111, 114}) {
    // The expected word comes from action_word itself, so this loop shows that the runner passes
    // on whatever that function gives for the id; the literal words above pin the spelling for 21
    // and 34.
    PanelFixture f;
    f.load("lyso.param");
    kyg::kyg_run_control(f.p, id, 1);
    ASSERT_TRUE(f.run_to_end()) << id;
    const auto log = log_lines(f.dir / "fake_script.log");
    ASSERT_GE(log.size(), 3u) << id;
    EXPECT_EQ(log[2], std::string("ARG<") + kyg::action_word(id) + ">");
  }
  // "Index: KYP   " only arms the autoindexing dialog.
  PanelFixture f;
  f.load("lyso.param");
  // The id is kept in kya.enable and the dialog is shown, but no process starts: the pid stays 0
  // and the script leaves no log.
  f.activate(Dlg::kyg, 37);
  EXPECT_EQ(f.p.run.pid, 0);
  EXPECT_EQ(f.p.kya.enable, 37);
  EXPECT_TRUE(f.ui.managed(Dlg::kya, 102));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "fake_script.log"));
}

TEST(RunControl, AwkwardNamesArriveAsSingleArgumentsAndNothingElseRuns) {
  PanelFixture f;
  // Were this name ever pasted into a shell command line, the quote and the semicolon would split
  // it and $(touch x) would leave a file x behind. The parameter file's name below does the same
  // with y.
  const auto odd = f.dir / "wd with 'quote'; $(touch x)";
  std::filesystem::create_directories(odd);
  // The control script is looked up in the working directory, which is about to become this one,
  // so it needs its own copy here.
  std::filesystem::copy_file(kyg_test::fixture_file("Ravelt_control.com"),
                             odd / "Ravelt_control.com");
  f.load("lyso.param");
  f.p.kyg.workdir = odd.string();
  f.p.kyg.paramfile = "p'q;$(touch y).param";
  suite_test::ScopedEnv log("FAKE_LOG", (f.dir / "args.log").string());
  f.activate(Dlg::kyg, 34);
  ASSERT_TRUE(f.run_to_end());
  const auto lines = log_lines(f.dir / "args.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ARGC 2");
  EXPECT_EQ(lines[1], "ARG<" + odd.string() + "/p'q;$(touch y).param>");
  EXPECT_EQ(lines[2], "ARG<Truncate>");
  // A shell would have run touch in its current directory, which could be either folder, so x is
  // looked for in both.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "x"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "y"));
  EXPECT_FALSE(std::filesystem::exists(odd / "x"));
  EXPECT_TRUE(std::filesystem::exists(odd / "p'q;$(touch y).param"));
}

TEST(RunControl, PostErrorDecidesTheFollowUps) {
  struct Case {
    const char* what;
    // The null pointer becomes the third argument of ScopedEnv below, which leaves the variable
    // unset instead of set to an empty text.
    const char* post_error;  // nullptr: none
    bool follow_up;
    // A second line of one character is dropped from the alert: "Indexing failed", x shows only
    // the first line, while "second line" is kept below its warning.
    const char* alert;
  } cases[] = {
      {"no message", nullptr, true, ""},
      {"a warning", "Warning: weak spots\\nsecond line", true, "Warning: weak spots\nsecond line"},
      {"an error", "Indexing failed\\nx", false, "Indexing failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelFixture f;
    f.load("lyso.param");
    // The script leaves a parameter file naming group 19: the follow-up of
    // "Index: RAVELT" takes it into the unit cell dialog.
    const auto results = f.dir / "results";
    std::filesystem::create_directories(results);
    // Group 19 is appended to a full copy of the loaded file, so that the follow-up reads a
    // complete parameter file and 19 in the dialog can only have come from the script's result.
    write_file(results / "lyso.param", read_file(f.dir / "lyso.param") + "Space_group_number 19\n");
    suite_test::ScopedEnv copy("FAKE_COPY_DIR", results.string());
    suite_test::ScopedEnv post("FAKE_POST_ERROR", c.post_error ? c.post_error : "", !c.post_error);
    f.activate(Dlg::kyg, 21);
    ASSERT_TRUE(f.run_to_end());
    // Compares two truth values: 19 must arrive with no message or a warning, and must not arrive
    // after an error.
    EXPECT_EQ(f.p.uc.spgpno == 19, c.follow_up);
    if (c.post_error) {
      EXPECT_TRUE(f.ui.managed(Dlg::kyg, 61));
      EXPECT_EQ(f.ui.label(Dlg::kyg, 62), c.alert);
      // Once shown, the message file is gone under its old name and ERROR_POSTED is there, so a
      // later check does not raise the same alert again.
      EXPECT_FALSE(std::filesystem::exists(f.dir / "POST_ERROR"));
      EXPECT_TRUE(std::filesystem::exists(f.dir / "ERROR_POSTED"));
    } else {
      EXPECT_FALSE(f.ui.managed(Dlg::kyg, 61));
    }
  }
  // A long first line is shown whole; a one-character second line is not.
  PanelFixture f;
  write_file(f.dir / "POST_ERROR", std::string(300, 'e') + "\nx\n");
  EXPECT_EQ(kyg::check_for_error(f.p), 2);
  EXPECT_EQ(f.ui.label(Dlg::kyg, 62), std::string(300, 'e'));
}

TEST(RunControl, StopKillsTheScriptsGroupAndRemovesTheLock) {
  PanelFixture f;
  f.load("lyso.param");
  write_file(f.dir / "lyso.param.lock", "");
  write_file(f.dir / "stop_gui", "#!/bin/sh\ntouch stop_gui_ran\n");
  std::filesystem::permissions(f.dir / "stop_gui", std::filesystem::perms::owner_all);
  suite_test::ScopedEnv fork_child("FAKE_FORK", "300");
  suite_test::ScopedEnv sleep_long("FAKE_SLEEP", "300");
  f.activate(Dlg::kyg, 34);
  ASSERT_NE(f.p.run.pid, 0);
  // Taken before STOP, because the test still needs the number once the run is over.
  const pid_t script = f.p.run.pid;
  // Wait for the script's background child.
  pid_t child = 0;
  // Until the script has written the pid file the read fails and child stays 0, which keeps the
  // loop going for up to two seconds.
  for (int i = 0; i < 200 && child == 0; ++i) {
    std::ifstream in(f.dir / "fake_child.pid");
    in >> child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 1);
  f.activate(Dlg::kyg, 26);
  EXPECT_TRUE(f.ui.sensitive(Dlg::kyg, 22));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "lyso.param.lock"));
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
  // answer 0, so a failure here shows that the script was also waited for.
  EXPECT_NE(kill(script, 0), 0);  // reaped, gone
  bool gone = false;
  // The background child belongs to the script, not to this test, which therefore can't wait for
  // it and has to poll; a zombie counts as ended.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone =
        kill(child, 0) != 0 || std::filesystem::exists("/proc/" + std::to_string(child)) == false;
    // A killed grandchild becomes a zombie of init until reaped there.
    std::ifstream st("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    if (st >> pid >> comm >> state && state == "Z") gone = true;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(suite_test::wait_until_file(f.dir / "stop_gui_ran"));
  ASSERT_TRUE(f.run_to_end());
  EXPECT_FALSE(f.ui.managed(Dlg::kyg, 61));  // no follow-up, no alert
  // STOP while idle kills nothing.
  f.activate(Dlg::kyg, 26);
  EXPECT_EQ(f.p.run.pid, 0);
}

// STOP during a program's run (the suite's own stop_gui): the program is
// ended, its unfinished ".part" file is removed once it has exited, a
// ".part" file of a process still running is kept, and the output window
// says that processing stopped.
TEST(RunControl, StopEndsTheProgramAndRemovesItsUnfinishedFiles) {
  PanelFixture f;
  f.load("lyso.param");
  std::filesystem::copy_file(std::string(SUITE_SOURCE_DIR) + "/gui/commands/stop_gui",
                             f.dir / "stop_gui");
  // The suffix is this test's own pid, a process sure to be alive throughout, so the clean-up must
  // take the file for one still being written.
  const std::string kept = "other.mtz.part" + std::to_string(getpid());
  write_file(f.dir / kept, "a live writer's file");
  suite_test::ScopedEnv part("FAKE_PART", "lyso_1_10.mtz");
  suite_test::ScopedEnv sleep_long("FAKE_SLEEP", "300");
  f.activate(Dlg::kyg, 34);
  ASSERT_NE(f.p.run.pid, 0);
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::ifstream in(f.dir / "fake_child.pid");
    in >> child;
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 1);
  const auto unfinished = f.dir / ("lyso_1_10.mtz.part" + std::to_string(child));
  // Without this wait STOP could come before the file is created, and the check that it is gone
  // would pass without anything having been removed.
  ASSERT_TRUE(suite_test::wait_until_file(unfinished));
  f.activate(Dlg::kyg, 26);
  // (back from STOP, the program has exited: gone, or a zombie not yet reaped)
  std::ifstream st("/proc/" + std::to_string(child) + "/stat");
  std::string pid, comm, state;
  // A failed read means that the /proc entry is gone; otherwise the third field is the state, and
  // only Z is accepted.
  EXPECT_TRUE(!(st >> pid >> comm >> state) || state == "Z") << state;
  EXPECT_FALSE(std::filesystem::exists(unfinished));
  EXPECT_TRUE(std::filesystem::exists(f.dir / kept));
  EXPECT_NE(f.output().find("removed the unfinished file lyso_1_10.mtz.part"), std::string::npos)
      << f.output();
  EXPECT_NE(f.output().find("Processing stopped."), std::string::npos) << f.output();
  // the next step starts at once, before the reader's next tick
  const pid_t stopped = f.p.run.pid;
  f.activate(Dlg::kyg, 34);
  EXPECT_NE(f.p.run.pid, 0);
  EXPECT_NE(f.p.run.pid, stopped);
  EXPECT_EQ(f.output().find("still running"), std::string::npos) << f.output();
  // FAKE_SLEEP still holds, so the second run would sleep for 300 seconds; it is stopped before
  // run_to_end waits for it.
  f.activate(Dlg::kyg, 26);
  ASSERT_TRUE(f.run_to_end());
  EXPECT_NE(f.output().find("Processing stopped."), std::string::npos) << f.output();
  EXPECT_FALSE(f.ui.managed(Dlg::kyg, 61));
}

TEST(RunControl, CloseDuringARunStopsItAndEndsWithZero) {
  PanelFixture f;
  f.load("lyso.param");
  suite_test::ScopedEnv sleep_long("FAKE_SLEEP", "300");
  f.activate(Dlg::kyg, 34);
  const pid_t script = f.p.run.pid;
  ASSERT_GT(script, 0);
  f.activate(Dlg::kyg, 35);
  EXPECT_EQ(f.ui.quit_status(), 0);
  // Closing must not leave the script behind: its pid no longer exists by the time the quit status
  // is set.
  EXPECT_NE(kill(script, 0), 0);
}

TEST(RunControl, FailedStartSecondRunAndExitStatus) {
  PanelFixture f;
  f.load("lyso.param");
  std::filesystem::remove(f.dir / "Ravelt_control.com");
  f.activate(Dlg::kyg, 34);
  EXPECT_EQ(f.p.run.pid, 0);
  EXPECT_NE(f.output().find("---> ERROR <---"), std::string::npos);
  EXPECT_NE(
      f.output().find("Cannot run the control script " + (f.dir / "Ravelt_control.com").string()),
      std::string::npos);
  EXPECT_TRUE(f.ui.sensitive(Dlg::kyg, 22));
  // A script without an interpreter line runs under /bin/sh.
  write_file(f.dir / "Ravelt_control.com", "echo plain script $2\nexit 3\n");
  std::filesystem::permissions(f.dir / "Ravelt_control.com", std::filesystem::perms::owner_all);
  f.activate(Dlg::kyg, 34);
  ASSERT_NE(f.p.run.pid, 0);
  // Called directly, since the run buttons are greyed during a run; the refusal must come from the
  // runner itself.
  kyg::kyg_run_control(f.p, 24, 1);  // refused while the first runs
  EXPECT_NE(f.output().find("still running"), std::string::npos);
  ASSERT_TRUE(f.run_to_end());
  EXPECT_NE(f.output().find("plain script Truncate"), std::string::npos);
  EXPECT_NE(f.output().find("ended with status 3"), std::string::npos);
  // A parameter file that cannot be written: framed error, no run.
  f.p.kyg.paramfile = "no/such/dir/p.param";
  f.activate(Dlg::kyg, 34);
  EXPECT_EQ(f.p.run.pid, 0);
  EXPECT_NE(f.output().find("Cannot write the parameter file"), std::string::npos);
}

TEST(RunControl, StartIntegrationWritesTheCollectedFileAndRunsIpRavelt) {
  PanelFixture f;
  f.load("lyso.param");
  f.enter(Dlg::vq, 29, "7");
  f.activate(Dlg::vq, 80);
  ASSERT_TRUE(f.run_to_end());
  const auto log = log_lines(f.dir / "fake_script.log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "ARG<IpRavelt>");
  // The copy is named after the action word and holds the parameters as the script found them, so
  // the 7 typed into the dialog must have been written out before the start.
  EXPECT_EQ(PanelFixture::file_value(f.dir / "param_copy.IpRavelt", "Ravelt_Block"), "7");
  EXPECT_FALSE(f.ui.managed(Dlg::vq, 2));
}

TEST(RunControl, KypIndexingRunShowsLatticesAndSaveResultPassesTheChoice) {
  PanelFixture f;
  f.load("lyso.param");
  const auto results = f.dir / "results";
  std::filesystem::create_directories(results);
  std::string choices;
  // Numbered rows make the text traceable: "row 1" in a lattice's label shows that the file's
  // first line reached it.
  for (int i = 1; i <= 44; ++i) choices += "row " + std::to_string(i) + "\n";
  write_file(results / "bravais.choices", choices);
  suite_test::ScopedEnv copy("FAKE_COPY_DIR", results.string());
  // The order matters: this arms the dialog, and only then does its own button 103 start the
  // indexing run.
  f.activate(Dlg::kyg, 37);
  f.activate(Dlg::kya, 103);
  ASSERT_TRUE(f.run_to_end());
  EXPECT_NE(f.ui.label(Dlg::kya, 119).find("row 1\n"), std::string::npos);
  // The lattice is chosen before Save Result, which has to write the choice to the parameter file
  // before its run starts; the copy then shows group 146 and HEXAGONAL.
  kyg::kya_armtb_proc(f.p, 123);
  f.activate(Dlg::kya, 108);
  ASSERT_TRUE(f.run_to_end());
  const auto copy_path = f.dir / "param_copy.KypIndex_newsoln";
  EXPECT_EQ(PanelFixture::file_value(copy_path, "Space_group_number"), "146");
  EXPECT_EQ(PanelFixture::file_value(copy_path, "Crystal_System_Name"), "HEXAGONAL");
}

}  // namespace
