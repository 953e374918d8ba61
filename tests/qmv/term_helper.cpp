// Helper of the terminal-wait tests: run on a pseudo-terminal by
// terminal_test, it opens the window library on $DISPLAY and waits for a
// typed line in one of three modes, printing what it got.
//   term_helper line    one line
//   term_helper half    a menu pick first (window id printed), then a line
//   term_helper sigint  one line; prints the O_NONBLOCK state of stdin at exit
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qmv.hpp"

namespace {
void print_flags() {
  int fl = fcntl(0, F_GETFL);
  std::printf("FLAGS nonblock=%d\n", (fl & O_NONBLOCK) ? 1 : 0);
  std::fflush(stdout);
}

void print_line() {
  char buf[200];
  int empty = qmv::qmv_wait_stdin_line(buf, -200);
  int n = qmv::qmv_trimmed_length(buf, 200);
  std::printf("LINE %d %d [%.*s]\n", n, empty, n, buf);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "line";
  int colours = 8, planes = 0;
  qmv::qmv_open_view(1, &colours, &planes);
  if (mode == "sigint") std::atexit(print_flags);
  if (mode == "half") {
    qmv::qmv_menu_area(2, 0, 10, 10, 0, 3, 10, 2, 0, 0, 0, 0);
    const char block[] = "one       two       ";
    qmv::qmv_menu_area_setmenu(2, 2, nullptr, block, 10, "", -1, "", -1, 2);
    qmv::qmv_flush_events();
    XSync(qmv::display().display, False);
    qmv::qmv_flush_events();
    qmv::ViewObject* o = qmv::qmv_object_at(qmv::qmv_view_index(2));
    std::printf("READY %lu\n", o->windows.back().window);
    std::fflush(stdout);
    int h = 2;
    int got = qmv::qmv_wait_input_stdin(1, &h);
    std::printf("GOT %d\n", got);
    std::fflush(stdout);
    print_line();
    return 0;
  }
  qmv::qmv_window(1, 100, 100, "term", 0, "term", 0, 0, 0);
  XSync(qmv::display().display, False);
  std::printf("READY 0\n");
  std::fflush(stdout);
  print_line();
  return 0;
}
