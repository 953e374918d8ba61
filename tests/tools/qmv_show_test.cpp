// qmv_show on an Xvfb: a keyword-header frame is shown with its peaks; a
// click on a pixel prints that pixel and its value; bad arguments are
// refused with a message.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "smv_write.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

namespace {

// The descendant of `w` whose inside is width x height, or 0.
Window find_sized(Display* d, Window w, int width, int height) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    int cw, ch;
    suite_test::window_size(d, kids[i], cw, ch);
    if (cw == width && ch == height) found = kids[i];
    if (!found) found = find_sized(d, kids[i], width, height);
  }
  if (kids) XFree(kids);
  return found;
}

TEST(QmvShow, ClickPrintsPixelAndValue) {
  SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
  suite_test::TempDir dir("qmvshow");
  const int width = 600, height = 500;  // columns, lines
  std::vector<std::uint16_t> px(static_cast<size_t>(width) * height, 20);
  px[static_cast<size_t>(100) * width + 200] = 4321;  // line 101, column 201
  kyp::write_smv_image((dir / "frame.img").string(), kyp::KeywordHeader{}, px.data(), width, height);
  suite_test::write_file(dir / "frame.pks", "KYP-PF A1.0\n100 200 \n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string prog = suite_test::bin_path("qmv_show"), frame = (dir / "frame.img").string(),
              peaks = (dir / "frame.pks").string(), env = x.env();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    putenv(const_cast<char*>(env.c_str()));
    execl(prog.c_str(), prog.c_str(), frame.c_str(), "1", "2", peaks.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  auto read_until = [&](const std::string& what) {
    return suite_test::wait_until(
        [&] {
          pollfd p{out[0], POLLIN, 0};
          if (poll(&p, 1, 20) > 0) {
            char buf[256];
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k > 0) text.append(buf, static_cast<size_t>(k));
          }
          return text.find(what) != std::string::npos;
        },
        std::chrono::milliseconds(10000));
  };
  ASSERT_TRUE(read_until("1 spots")) << text;
  Display* d = x.connection();
  Window top = suite_test::wait_for_window(d, "qmv_show");
  ASSERT_NE(top, 0u);
  // View 2 at scan 1: screen x runs along the lines, y up the columns.
  Window image = 0;
  suite_test::wait_until([&] { return (image = find_sized(d, top, height, width)) != 0; });
  ASSERT_NE(image, 0u);
  usleep(300000);
  suite_test::click_at(d, image, 100, width - 201);
  EXPECT_TRUE(read_until("pixel ")) << text;
  EXPECT_TRUE(read_until("4321\n") || read_until("\n")) << text;
  EXPECT_NE(text.find("pixel 101 201 value 4321"), std::string::npos) << text;
  std::string why;
  suite_test::screenshot_png(x, top, "qmv_show", &why);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
}

TEST(QmvShow, RefusesBadArguments) {
  auto r = suite_test::run_program({suite_test::bin_path("qmv_show")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: qmv_show FRAME"), std::string::npos);
  r = suite_test::run_program({suite_test::bin_path("qmv_show"), "/nonexistent/frame.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/frame.img"), std::string::npos);
}

}  // namespace
