// Shared pieces of the window library's X tests: a fixture that starts an
// Xvfb for one of the three screens and opens the library on it (one
// 72-cell colour table, as the integration program's display asks), and
// helpers that turn window pixels back into levels, drive waits and answer
// popups from a second process.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "qmv.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

namespace qmv_test {

inline const std::vector<std::string>& screen_args(int i) {
  using suite_test::Xvfb;
  return i == 0 ? Xvfb::kPseudo8 : i == 1 ? Xvfb::kPseudo8Private : Xvfb::kTrue24;
}

inline std::string screen_name(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "Pseudo8" : info.param == 1 ? "Private8" : "True24";
}

class QmvX : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    x_ = std::make_unique<suite_test::Xvfb>(screen_args(GetParam()));
    if (!x_->ok()) GTEST_SKIP() << "no X server for this test: " << x_->error();
    env_ = std::make_unique<suite_test::ScopedEnv>("DISPLAY", x_->display_name());
    int colours = 72, planes = 0;
    open_result_ = qmv::qmv_open_view(1, &colours, &planes);
    h_ = x_->connection();
  }
  void TearDown() override {
    qmv::qmv_close_view();
    env_.reset();
    x_.reset();
  }
  // Lets the library handle what the server has sent so far.
  void pump() {
    XSync(qmv::display().display, False);
    qmv::qmv_flush_events();
  }
  // Waits until `w` is viewable and its first exposure handled.
  void settle(Window w) {
    XSync(qmv::display().display, False);
    suite_test::wait_until([&] { return suite_test::is_viewable(h_, w); });
    for (int i = 0; i < 3; ++i) pump();
  }
  std::unique_ptr<suite_test::Xvfb> x_;
  std::unique_ptr<suite_test::ScopedEnv> env_;
  int open_result_ = -1;
  Display* h_ = nullptr;
};

// The level 0..63 whose grey (65535 - 1000 i) is nearest to a read colour.
inline int grey_level(const suite_test::PixelRGB& p) {
  int best = 0;
  long bestd = 1L << 40;
  for (int i = 0; i < 64; ++i) {
    long g = 65535 - 1000L * i;
    long d = std::labs(static_cast<long>(p.r) - g) + std::labs(static_cast<long>(p.g) - g) +
             std::labs(static_cast<long>(p.b) - g);
    if (d < bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

// Runs `act` in a child process with its own connection once an
// override-redirect window (a popup) is viewable; returns the child's pid.
inline pid_t answer_popup(const std::string& display_name, std::function<void(Display*, Window)> act) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) _exit(2);
  Window found = 0;
  suite_test::wait_until([&] {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.override_redirect && a.map_state == IsViewable) found = kids[i];
    }
    if (kids) XFree(kids);
    return found != 0;
  });
  if (!found) _exit(3);
  usleep(200000);  // let the popup take its grabs
  act(d, found);
  XSync(d, False);
  XCloseDisplay(d);
  _exit(0);
}

inline int reap(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool is_red(const suite_test::PixelRGB& p) { return p.r > 50000 && p.g < 20000 && p.b < 20000; }

}  // namespace qmv_test
