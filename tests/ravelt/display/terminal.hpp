// A program on a pseudo-terminal for the display tests: a child process in
// a folder of its own, with DISPLAY set, running either the ravelt program
// or a function of the test (ravelt's main cycle in-process); its terminal
// output is collected as it is read.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "test_support.hpp"

namespace display_test {

class Terminal {
 public:
  // The child runs `child` (its result is the exit status) after moving
  // to `dir`; it ends with _exit, so none of the test's objects is ended
  // in it.
  Terminal(const std::filesystem::path& dir, const std::string& display,
           const std::function<int()>& child) {
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 100;
    std::fflush(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      alarm(900);  // a child waiting for input no test gives ends here
      if (chdir(dir.c_str()) != 0) _exit(90);
      setenv("DISPLAY", display.c_str(), 1);
      const int rc = child();
      std::fflush(nullptr);
      _exit(rc);
    }
  }
  // The ravelt program itself.
  Terminal(const std::filesystem::path& dir, const std::string& display)
      : Terminal(dir, display, [] {
          const std::string prog = suite_test::bin_path("ravelt");
          execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
          return 91;
        }) {}
  ~Terminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool ok() const { return pid_ > 0; }
  void type(const std::string& s) { (void)!write(master_, s.data(), s.size()); }
  // Reads until `text` has appeared or `ms` pass.
  bool wait_for(const std::string& text, int ms = 20000) {
    return wait_until([&] { return out_.find(text) != std::string::npos; }, ms);
  }
  // Reads the child's output until `done` holds or `ms` pass.
  bool wait_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) read_some(100);
    return done();
  }
  // Reads until the child ends; its exit status (128 + signal after a signal).
  int finish() {
    int status = 0;
    for (;;) {
      read_some(200);
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    }
    while (read_some(100)) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return out_; }

 private:
  bool read_some(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string out_;
};

}  // namespace display_test
