// The terminal wait on a pseudo-terminal: a helper program waits for a line
// typed on its terminal while it has windows; 130 characters give 120; a
// half-typed line continues after a window completion; SIGINT restores
// standard input's flags and ends the program with status 1.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "qmv_x_fixture.hpp"

namespace {

struct Helper {
  pid_t pid = -1;
  int master = -1;
  std::string out;

  Helper(const std::string& display, const std::string& mode) {
    struct termios t {};
    cfmakeraw(&t);
    t.c_lflag |= ISIG;  // raw characters, but ^C still interrupts
    t.c_oflag |= OPOST | ONLCR;
    t.c_cc[VINTR] = 3;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    pid = forkpty(&master, nullptr, &t, nullptr);
    if (pid == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      execl(QMV_TERM_HELPER, QMV_TERM_HELPER, mode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Helper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads until `what` appears (or 10 s pass); returns the text after it up
  // to the end of its line.
  std::string expect(const std::string& what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      size_t at = out.find(what);
      if (at != std::string::npos) {
        size_t end = out.find('\n', at);
        if (end != std::string::npos) {
          std::string rest = out.substr(at + what.size(), end - at - what.size());
          out.erase(0, end + 1);
          while (!rest.empty() && rest.back() == '\r') rest.pop_back();
          return rest;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return "<timeout: " + out + ">";
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0) return "<eof: " + out + ">";
        out.append(buf, static_cast<size_t>(k));
      }
    }
  }
  void type(const std::string& s) const {
    ssize_t r = write(master, s.data(), s.size());
    (void)r;
  }
  int status() {
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

class QmvTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<suite_test::Xvfb>(suite_test::Xvfb::kTrue24);
    if (!x_->ok()) GTEST_SKIP() << "no X server for this test: " << x_->error();
  }
  std::unique_ptr<suite_test::Xvfb> x_;
};

TEST_F(QmvTerminal, LongLineIsCutTo120AndEmptyLineReported) {
  Helper h(x_->display_name(), "line");
  ASSERT_EQ(h.expect("READY"), " 0");
  h.type(std::string(130, 'a') + "\n");
  EXPECT_EQ(h.expect("LINE "), "120 0 [" + std::string(120, 'a') + "]");
  EXPECT_EQ(h.status(), 0);
  Helper e(x_->display_name(), "line");
  ASSERT_EQ(e.expect("READY"), " 0");
  e.type("\n");
  EXPECT_EQ(e.expect("LINE "), "0 1 []");
}

TEST_F(QmvTerminal, HalfLineContinuesAfterAWindowCompletion) {
  Helper h(x_->display_name(), "half");
  std::string id = h.expect("READY ");
  Window menu = std::stoul(id);
  ASSERT_NE(menu, 0u);
  h.type("abc");
  usleep(300000);
  Display* d = x_->connection();
  suite_test::wait_until([&] { return suite_test::is_viewable(d, menu); });
  int w, ht;
  suite_test::window_size(d, menu, w, ht);
  // Sweep down the middle of the item column until the menu reports a pick.
  std::string got;
  for (int y = 2; y < ht && got.empty(); y += 4) {
    suite_test::click_at(d, menu, w / 2, y);
    pollfd p{h.master, POLLIN, 0};
    if (poll(&p, 1, 150) > 0) got = h.expect("GOT ");
  }
  EXPECT_EQ(got, "2");
  h.type("def\n");
  EXPECT_EQ(h.expect("LINE "), "6 0 [abcdef]");
}

TEST_F(QmvTerminal, InterruptRestoresStdinAndExitsWithStatusOne) {
  Helper h(x_->display_name(), "sigint");
  ASSERT_EQ(h.expect("READY"), " 0");
  usleep(200000);
  h.type("\x03");  // ^C from the terminal
  EXPECT_EQ(h.expect("FLAGS "), "nonblock=0");
  EXPECT_EQ(h.status(), 1);
}

}  // namespace
