// The suite's output routines: what is written where (a regular file
// through a temporary beside it, a device or FIFO in place, a link through),
// what a commit, a discard or a failed write leaves, the clean-up of a
// termination signal, the check of standard output at exit, and inputs
// read with a limit.
#include "output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kyp::OutputName;
using suite_test::read_file;
using suite_test::write_file;

int left_temporaries(const fs::path& dir) {
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir))
    left += e.path().filename().string().find(".part") != std::string::npos;
  return left;
}

// Runs `body` in a child process; its exit status (128 + signal number
// after a signal). The child ends with _exit unless the body calls exit().
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int st = body();
    std::fflush(nullptr);
    ::_exit(st);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A character device like /dev/null (1, 3) or /dev/full (1, 7) at `path`
// where device nodes can be made; false otherwise.
bool make_device(const fs::path& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, minor)) == 0;
}

TEST(OutputFile, CommitAndDiscardOfRegularFilesAndLinks) {
  suite_test::TempDir dir("output_file");
  struct Case {
    const char* name;
    bool earlier, link, commit;
  } cases[] = {
      {"new.out", false, false, true},
      {"old.out", true, false, true},
      {"kept.out", true, false, false},
      {"linked.out", true, true, true},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name, real = dir / (std::string("real-") + c.name);
    if (c.earlier) write_file(c.link ? real : path, "earlier");
    if (c.link) fs::create_symlink(real, path);
    OutputName out = kyp::output_name(path.string());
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
      EXPECT_TRUE(kyp::commit_output(out, why)) << why;
    } else {
      kyp::discard_output(out);
    }
    EXPECT_FALSE(fs::exists(writing)) << c.name;
    EXPECT_EQ(read_file(path), c.commit ? "complete" : "earlier") << c.name;
    EXPECT_EQ(fs::is_symlink(path), c.link) << c.name;
  }
}

// Whole files: a regular file keeps its permission bits, a link its target,
// a device and a FIFO stay what they are and receive the text.
TEST(OutputFile, WholeFilesGoWhereTheNameLeads) {
  suite_test::TempDir dir("output_file_whole");
  std::string why;
  write_file(dir / "old", "earlier");
  ::chmod((dir / "old").c_str(), 0640);
  ASSERT_TRUE(kyp::write_output_file((dir / "old").string(), "new text", why)) << why;
  EXPECT_EQ(read_file(dir / "old"), "new text");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  fs::create_directories(dir / "elsewhere");
  fs::create_symlink("elsewhere/target", dir / "dangling");
  ASSERT_TRUE(kyp::write_output_file((dir / "dangling").string(), "through", why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_file(dir / "elsewhere/target"), "through");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] { got = read_file(dir / "fifo"); });
  EXPECT_TRUE(kyp::write_output_file((dir / "fifo").string(), "into the pipe", why)) << why;
  reader.join();
  EXPECT_EQ(got, "into the pipe");
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const fs::path null = make_device(dir / "null", 3) ? dir / "null" : fs::path("/dev/null");
  OutputName out = kyp::output_name(null.string());
  EXPECT_TRUE(out.direct());
  EXPECT_TRUE(kyp::write_output_file(null.string(), "gone", why)) << why;
  ASSERT_EQ(::stat(null.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(left_temporaries(dir.path()), 0);
}

// A write that fails (a full device; a file-size limit, as a full disk)
// says why, naming the file, keeps the earlier file and leaves no temporary.
TEST(OutputFile, AFailedWriteKeepsTheEarlierFile) {
  suite_test::TempDir dir("output_file_failed");
  const fs::path full = make_device(dir / "full", 7) ? dir / "full" : fs::path("/dev/full");
  if (!fs::exists(full)) GTEST_SKIP() << "no full device";
  std::string why;
  EXPECT_FALSE(kyp::write_output_file(full.string(), "text", why));
  EXPECT_EQ(why, "cannot write " + full.string() + ": No space left on device");
  kyp::OutputStream s;
  ASSERT_TRUE(s.open(full.string(), why)) << why;
  std::fputs("text", s.get());
  EXPECT_FALSE(s.close(why));
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;

  write_file(dir / "kept", "earlier");
  const std::string kept = (dir / "kept").string();
  EXPECT_EQ(in_child([&] {
              const rlimit none{0, 0};
              std::signal(SIGXFSZ, SIG_IGN);
              if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 2;
              std::string e;
              if (kyp::write_output_file(kept, "the new text", e)) return 3;
              kyp::OutputStream o;
              if (!o.open(kept, e)) return 4;
              std::fputs("the new text", o.get());
              return o.close(e) ? 5 : 0;
            }),
            0);
  EXPECT_EQ(read_file(dir / "kept"), "earlier");
  EXPECT_EQ(left_temporaries(dir.path()), 0);
}

TEST(OutputFile, AFinishedFileMovesIntoPlace) {
  suite_test::TempDir dir("output_file_move");
  std::string why;
  write_file(dir / "a", "first");
  ASSERT_TRUE(kyp::move_output_file((dir / "a").string(), (dir / "b").string(), why)) << why;
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "b"), "first");
  write_file(dir / "real", "earlier");
  fs::create_symlink("real", dir / "link");
  write_file(dir / "a", "second");
  ASSERT_TRUE(kyp::move_output_file((dir / "a").string(), (dir / "link").string(), why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), "second");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  write_file(dir / "a", "third");
  std::string got;
  std::thread reader([&] { got = read_file(dir / "fifo"); });
  EXPECT_TRUE(kyp::move_output_file((dir / "a").string(), (dir / "fifo").string(), why)) << why;
  reader.join();
  EXPECT_EQ(got, "third");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// SIGTERM, SIGINT, SIGHUP and SIGXFSZ remove the registered temporaries
// (and only those) and end the process with the signal; a hangup ignored
// from the start (nohup) stays ignored.
TEST(OutputFile, ATerminationSignalRemovesTheTemporariesAndEndsWithIt) {
  suite_test::TempDir dir("output_file_signal");
  const fs::path path = dir / "file.out", other = dir / "other.out";
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
    write_file(path, "earlier");
    const int status = in_child([&] {
      kyp::install_signal_cleanup();
      OutputName out = kyp::output_name(path.string());
      write_file(out.writing, "partial");
      write_file(other, "not registered");
      ::raise(sig);
      return 0;  // not reached
    });
    EXPECT_EQ(status, 128 + sig) << sig;
    EXPECT_EQ(left_temporaries(dir.path()), 0) << sig;
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(read_file(other), "not registered");
  }
  EXPECT_EQ(in_child([] {
              std::signal(SIGHUP, SIG_IGN);
              kyp::install_signal_cleanup();
              ::raise(SIGHUP);
              return 7;
            }),
            7);
}

// Standard output is checked when the program ends with status 0: a failed
// write makes it 1 with one message; a failure status stays as it was; a
// noted failure of a side file makes a success a failure too.
TEST(OutputFile, AFailedStandardOutputMakesTheExitAFailure) {
  suite_test::TempDir dir("output_file_exit");
  const fs::path full = make_device(dir / "full", 7) ? dir / "full" : fs::path("/dev/full");
  if (!fs::exists(full)) GTEST_SKIP() << "no full device";
  const fs::path err = dir / "err";
  auto run = [&](bool to_full, int status, bool note) {
    return in_child([&] {
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int o = ::open(to_full ? full.c_str() : "/dev/null", O_WRONLY);
      if (e < 0 || o < 0 || ::dup2(e, 2) < 0 || ::dup2(o, 1) < 0) return 99;
      kyp::check_output_at_exit("prog");
      std::printf("a line of output\n");
      if (note) kyp::note_output_failure("cannot write side.file: No space left on device");
      std::exit(status);
    });
  };
  EXPECT_EQ(run(true, 0, false), 1);
  EXPECT_EQ(read_file(err), "prog: cannot write standard output: No space left on device\n");
  EXPECT_EQ(run(true, 3, false), 3);
  EXPECT_EQ(read_file(err), "");
  EXPECT_EQ(run(false, 0, false), 0);
  EXPECT_EQ(run(false, 0, true), 1);
  EXPECT_EQ(read_file(err), "prog: cannot write side.file: No space left on device\n");
}

TEST(OutputFile, InputsAreReadWithALimitThatNamesTheFile) {
  suite_test::TempDir dir("output_file_input");
  std::string text, why;
  write_file(dir / "ten", "0123456789");
  EXPECT_TRUE(kyp::read_input_file((dir / "ten").string(), 10, text, why));
  EXPECT_EQ(text, "0123456789");
  const std::string ten = (dir / "ten").string();
  EXPECT_FALSE(kyp::read_input_file(ten, 9, text, why, "peaks file", "MAX_PEAKS_BYTES"));
  EXPECT_EQ(why,
            "peaks file " + ten + " is longer than 9 bytes (MAX_PEAKS_BYTES); it was not read");
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(kyp::read_input_file("/dev/zero", 1u << 20, text, why, "control file"));
  EXPECT_EQ(why, "control file /dev/zero is longer than 1048576 bytes; it was not read");
  EXPECT_FALSE(kyp::read_input_file(dir.path().string(), 100, text, why, "matrix file"));
  EXPECT_EQ(why, "matrix file " + dir.path().string() + " is a folder");
  EXPECT_FALSE(kyp::read_input_file((dir / "none").string(), 100, text, why, "matrix file"));
  EXPECT_EQ(why.rfind("cannot open matrix file ", 0), 0u) << why;
  kyp::InputText in;
  ASSERT_TRUE(in.open(ten, 100, why)) << why;
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, in.get()), nullptr);
  EXPECT_STREQ(line, "0123456789");
}

}  // namespace
