// The X test harness itself, on each of the three screens the window tests
// use: a window found by name, filled, read back by colour, clicked, typed
// into, exposed by XSendEvent and kept as a PNG.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "xvfb_harness.hpp"

namespace {

using suite_test::Xvfb;

class HarnessTest : public ::testing::TestWithParam<int> {};

const std::vector<std::string>& screen(int i) {
  return i == 0 ? Xvfb::kPseudo8 : i == 1 ? Xvfb::kPseudo8Private : Xvfb::kTrue24;
}

// Next event of `type` for `w`, waiting up to two seconds.
bool next_event(Display* d, Window w, int type, XEvent& e) {
  return suite_test::wait_until(
      [&] { return XCheckTypedWindowEvent(d, w, type, &e) == True; },
      std::chrono::milliseconds(2000));
}

TEST_P(HarnessTest, WindowInputReadBackScreenshot) {
  SUITE_START_XVFB(x, screen(GetParam()));
  Display* d = XOpenDisplay(x.display_name().c_str());
  ASSERT_NE(d, nullptr);
  int s = DefaultScreen(d);
  XColor red{}, exact{};
  ASSERT_TRUE(XAllocNamedColor(d, DefaultColormap(d, s), "red", &red, &exact));
  Window w = XCreateSimpleWindow(d, RootWindow(d, s), 20, 30, 120, 80, 0, BlackPixel(d, s),
                                 red.pixel);
  XStoreName(d, w, "harness probe");
  XSelectInput(d, w, ExposureMask | ButtonPressMask | KeyPressMask);
  XMapRaised(d, w);
  XSync(d, False);

  Display* h = x.connection();
  ASSERT_EQ(suite_test::wait_for_window(h, "harness probe"), w);
  XEvent e;
  ASSERT_TRUE(next_event(d, w, Expose, e));
  XClearWindow(d, w);
  XSync(d, False);

  auto px = suite_test::read_window(h, w);
  ASSERT_EQ(px.width, 120);
  ASSERT_EQ(px.height, 80);
  EXPECT_EQ(px.at(5, 5).r, 65535);
  EXPECT_EQ(px.at(119, 79).g, 0);

  suite_test::click_at(h, w, 7, 9, 1);
  ASSERT_TRUE(next_event(d, w, ButtonPress, e));
  EXPECT_EQ(e.xbutton.x, 7);
  EXPECT_EQ(e.xbutton.y, 9);
  EXPECT_EQ(e.xbutton.button, 1u);

  // The pointer is inside the window, which therefore has the focus.
  ASSERT_TRUE(suite_test::press_key(h, XK_A));
  do {
    ASSERT_TRUE(next_event(d, w, KeyPress, e));
  } while (IsModifierKey(XLookupKeysym(&e.xkey, 0)));
  EXPECT_EQ(XLookupKeysym(&e.xkey, 1), static_cast<KeySym>(XK_A));
  EXPECT_TRUE(e.xkey.state & ShiftMask);

  suite_test::send_expose(h, w, 1, 2, 3, 4, 0);
  ASSERT_TRUE(next_event(d, w, Expose, e));
  EXPECT_EQ(e.xexpose.width, 3);
  EXPECT_TRUE(e.xexpose.send_event);

  std::string why;
  auto png = suite_test::screenshot_png(x, w, "harness_probe_" + std::to_string(GetParam()), &why);
  ASSERT_FALSE(png.empty()) << why;
  EXPECT_GT(std::filesystem::file_size(png), 50u);
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Screens, HarnessTest, ::testing::Values(0, 1, 2));

}  // namespace
