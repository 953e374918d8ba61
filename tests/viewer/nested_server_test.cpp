// lorp needs an 8-bit PseudoColor visual. On a 24-bit desktop it runs in a
// nested 8-bit server (Xephyr) shown in a window of the desktop, as the
// README tells a user: the viewer refuses the desktop itself, comes up on
// the nested server, and the desktop shows the viewer's picture (pixels read
// back on both servers).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "fixtures.hpp"
#include "test_support.hpp"
#include "viewer_process.hpp"
#include "xvfb_harness.hpp"

namespace {

namespace fx = viewer_fixture;
using suite_test::Xvfb;

const std::string& kFonts = fx::kServerFonts;
const std::string kLorp = std::string(SUITE_BIN_DIR) + "/lorp";

std::tuple<int, int, int> rgb8(const suite_test::PixelRGB& q) { return {q.r >> 8, q.g >> 8, q.b >> 8}; }

TEST(ViewerNestedServer, RunsInAnEightBitXephyrOnATwentyFourBitDesktop) {
  SUITE_START_XVFB(desktop, Xvfb::kTrue24, kFonts);
  suite_test::TempDir dir("viewer_xephyr");
  const std::string file = (dir / "ramp.img").string();
  fx::write_raw16(file, fx::diagonal_ramp(256, 256, 20, 4));
  const std::vector<std::string> args = {"-ushort", "-nx", "256", "-ny", "256", file};
  {
    fx::ViewerProcess refused(kLorp, args, desktop.display_name(), dir.path());
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_NE(refused.err().find("No 8-bit PseudoColor visual found."), std::string::npos);
  }
  Xvfb nested({"-screen", "1100x900x8"}, kFonts, &desktop);
  if (!nested.ok()) GTEST_SKIP() << "no nested server: " << nested.error();
  fx::ViewerProcess p(kLorp, args, nested.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  // the image as the nested server holds it, and where the desktop shows it
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto inner = suite_test::read_pixels(nested.connection(), area.id, ix + 16, iy + 16, 64, 64);
  int rx = 0, ry = 0;
  suite_test::window_origin(nested.connection(), area.id, rx, ry);
  Display* host = desktop.connection();
  const Window root = DefaultRootWindow(host);
  Window nested_window = 0;
  {
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(host, root, &r, &parent, &kids, &n) && n > 0) nested_window = kids[n - 1];
    if (kids) XFree(kids);
  }
  ASSERT_NE(nested_window, 0u);
  int hx = 0, hy = 0;
  suite_test::window_origin(host, nested_window, hx, hy);
  // (the desktop draws the nested screen once the viewer's colours reach it)
  suite_test::PixelBlock outer;
  const bool same = suite_test::wait_until([&] {
    outer = suite_test::read_pixels(host, root, hx + rx + ix + 16, hy + ry + iy + 16, 64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (rgb8(outer.at(x, y)) != rgb8(inner.at(x, y))) return false;
    return true;
  });
  EXPECT_TRUE(same) << "the desktop does not show the nested viewer's pixels";
  // a ramp: the block is no single colour
  EXPECT_NE(rgb8(inner.at(0, 0)), rgb8(inner.at(63, 63)));
  suite_test::screenshot_png(desktop, 0, "viewer_in_xephyr");
}

}  // namespace
