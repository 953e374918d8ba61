// The log monitor's tick: a file that appears late, chunks of at most
// 10239 bytes, discontinued updates, a pipe on standard input, a file that
// is truncated, replaced or rewritten in place.
#include "logmon.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "memory_ui.hpp"
#include "test_support.hpp"

namespace {

using kyg::Dlg;

struct Monitor {
  kyg_test::MemoryUi ui;
  kyg::LogMonitor mon;
  explicit Monitor(int stdin_fd = 0) : mon(ui, stdin_fd) {}
  void start(const std::string& name) {
    std::string arg0 = "logmon", arg1 = name;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    mon.lft_initialize(name.empty() ? 1 : 2, argv);
  }
  void tick() { ui.advance(500); }
  std::string shown() { return ui.text(Dlg::lft, 4); }
};

TEST(LogMonitor, LateFileChunksAndDiscontinuedUpdates) {
  suite_test::TempDir dir("logmon");
  const auto log = dir / "run.log";
  Monitor m;
  m.start(log.string());
  m.tick();
  EXPECT_EQ(m.shown(), "");
  EXPECT_EQ(m.ui.label(Dlg::lft, 8), "");
  std::string big(30000, 'a');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  suite_test::write_file(log, big);
  std::vector<size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    const size_t before = m.shown().size();
    m.tick();
    sizes.push_back(m.shown().size() - before);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{10239, 10239, 9522, 0}));
  EXPECT_EQ(m.shown(), big);
  EXPECT_EQ(m.ui.label(Dlg::lft, 8), log.string());
  // Discontinued: what is written meanwhile is never shown.
  m.mon.lft_activate_proc(7);
  EXPECT_EQ(m.ui.label(Dlg::lft, 7), "Resume Logfile Updates of Screen");
  {
    std::ofstream out(log, std::ios::app);
    out << "hidden line\n";
  }
  m.tick();
  m.mon.lft_activate_proc(7);
  {
    std::ofstream out(log, std::ios::app);
    out << std::string("shown\0line\n", 11);
  }
  m.tick();
  EXPECT_EQ(m.shown(), big + "shownline\n");
  // Truncated and rewritten: shown again from its start.
  suite_test::write_file(log, "fresh start\n");
  m.tick();
  EXPECT_EQ(m.shown(), "fresh start\n");
  // Replaced by a new file of a greater length.
  suite_test::write_file(dir / "new.log", "replaced file, longer than the old one\n");
  std::filesystem::rename(dir / "new.log", log);
  m.tick();
  EXPECT_EQ(m.shown(), "replaced file, longer than the old one\n");
  m.mon.lft_activate_proc(5);
  EXPECT_EQ(m.ui.quit_status(), 0);
}

// A log written anew in place (the same file, truncated) that outgrows the
// old one between two ticks is shown as the new file alone, with no old
// head before its new tail; a log that only grows is never shown twice.
TEST(LogMonitor, LogRewrittenInPlaceIsShownAsTheNewFile) {
  suite_test::TempDir dir("logmon_rewrite");
  const auto log = dir / "run.log";
  struct Case {
    std::string old_text, new_text;
  };
  const std::string long_old(6000, 'o');  // past the bytes kept for the check
  for (const Case& c : {Case{"ravelt run 1\nimage 1\n", "ravelt run 2\nimage 1\nimage 2\nimage 3\n"},
                        Case{"same head\nold tail\n", "same head\nnew tail, longer than the old\n"},
                        Case{long_old + "\n", std::string(3000, 'o') + "\nnew" + long_old + "\n"}}) {
    suite_test::write_file(log, c.old_text);
    Monitor m;
    m.start(log.string());
    ASSERT_EQ(m.shown(), c.old_text);
    {
      std::ofstream out(log, std::ios::app);
      out << "appended\n";
    }
    m.tick();
    ASSERT_EQ(m.shown(), c.old_text + "appended\n");
    suite_test::write_file(log, c.new_text);  // truncated in place: the same file
    m.tick();
    EXPECT_EQ(m.shown(), c.new_text);
    m.tick();
    EXPECT_EQ(m.shown(), c.new_text);
  }
}

TEST(LogMonitor, FollowsAPipeOnStandardInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Monitor m(fds[0]);
  m.start("");
  ASSERT_EQ(write(fds[1], "piped text\n", 11), 11);
  m.tick();
  EXPECT_EQ(m.shown(), "piped text\n");
  close(fds[1]);
  m.tick();
  m.tick();
  EXPECT_EQ(m.shown(), "piped text\n");
  EXPECT_GT(m.ui.pending_timers(), 0u);  // stays up at the end of its input
  close(fds[0]);
}

// A descriptor beyond select's FD_SETSIZE (a monitor in a process with many
// open files; the fuzzer reached it) is followed like any other.
TEST(LogMonitor, FollowsADescriptorBeyondTheSelectSetSize) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int high = fcntl(fds[0], F_DUPFD_CLOEXEC, FD_SETSIZE + 10);
  if (high < 0) GTEST_SKIP() << "no descriptor above " << FD_SETSIZE << " allowed here";
  EXPECT_EQ(kyg::check_fd(high), 0);
  ASSERT_EQ(write(fds[1], "late\n", 5), 5);
  EXPECT_EQ(kyg::check_fd(high), 1);
  Monitor m(high);
  m.start("");
  EXPECT_EQ(m.shown(), "late\n");
  close(high);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
