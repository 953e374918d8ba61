// Output files through a temporary beside their name: what is written where,
// what a commit or a discard leaves, and the clean-up of a termination
// signal.
#include "ravelt/core/temporaries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using rav::core::OutputName;
using suite_test::read_file;
using suite_test::write_file;

TEST(Temporaries, CommitAndDiscardOfRegularFilesAndLinks) {
  suite_test::TempDir dir("temporaries");
  struct Case {
    const char* name;
    bool earlier, link, commit;
  } cases[] = {
      {"new.out", false, false, true},   {"old.out", true, false, true},
      {"kept.out", true, false, false},  {"linked.out", true, true, true},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name, real = dir / (std::string("real-") + c.name);
    if (c.earlier) write_file(c.link ? real : path, "earlier");
    if (c.link) fs::create_symlink(real, path);
    OutputName out = rav::core::output_name(path.string());
    ASSERT_FALSE(out.direct()) << c.name;
    EXPECT_EQ(fs::path(out.writing).parent_path(), fs::path(out.target).parent_path()) << c.name;
    write_file(out.writing, "complete");
    // until the end the file under its name is the earlier one
    EXPECT_EQ(fs::exists(path), c.earlier) << c.name;
    if (c.earlier) {
      EXPECT_EQ(read_file(path), "earlier") << c.name;
    }
    const std::string writing = out.writing;
    std::string why;
    if (c.commit) {
      EXPECT_TRUE(rav::core::commit_output(out, why)) << why;
    } else {
      rav::core::discard_output(out);
    }
    EXPECT_FALSE(fs::exists(writing)) << c.name;
    EXPECT_EQ(read_file(path), c.commit ? "complete" : "earlier") << c.name;
    EXPECT_EQ(fs::is_symlink(path), c.link) << c.name;
  }
}

// A device (or any file that is not a regular one) is written directly: a
// rename over it would replace the device.
TEST(Temporaries, ADeviceIsWrittenDirectly) {
  OutputName out = rav::core::output_name("/dev/null");
  EXPECT_TRUE(out.direct());
  std::string why;
  EXPECT_TRUE(rav::core::commit_output(out, why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// SIGTERM, SIGINT and SIGHUP remove the registered temporaries (and only
// those) and end the process with the signal.
TEST(Temporaries, ATerminationSignalRemovesTheTemporariesAndEndsWithIt) {
  suite_test::TempDir dir("temporaries_signal");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const fs::path path = dir / "file.out", other = dir / "other.out";
    write_file(path, "earlier");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rav::core::install_signal_cleanup();
      OutputName out = rav::core::output_name(path.string());
      write_file(out.writing, "partial");
      write_file(other, "not registered");
      ::raise(sig);
      _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    int left = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      left += e.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(left, 0) << sig;
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(read_file(other), "not registered");
  }
}

}  // namespace
