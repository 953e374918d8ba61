// ravelt at a terminal (a pseudo-terminal) with IMAGE on a simulated
// 2048 x 2048 image: the display "RAVELT Image Display" opens at the size
// its layout gives for binning 3, with the menu, the parameter panel and the
// notice panel; the image is drawn with the contrast range of its non-zero
// pixels (the screen's grey levels read back equal those of the image's
// 3 x 3 block means); "EXIT" closes the display and the keyword input goes
// on once its questions are answered (the session file is written under its
// default name). On an 8-bit PseudoColor and a 24-bit TrueColor screen, screenshots kept.
#include "display_fixture.hpp"
#include "terminal.hpp"

#include <unistd.h>

#include <climits>
#include <tuple>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using namespace display_test;


// The first window below `w` (depth first) with the given inside size.
Window child_of_size(Display* d, Window w, int width, int height) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.width == width && a.height == height)
      found = kids[i];
    else
      found = child_of_size(d, kids[i], width, height);
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

class OnlineX : public DisplayX {};

TEST_P(OnlineX, ImageAtATerminalOpensTheDisplay) {
  suite_test::TempDir dir("display online");
  const kyp::sim::SimulationParams sp = ravelt_sim::large_image_params();
  const kyp::sim::Truth t = kyp::sim::simulate_run(sp, dir.path(), "sim_###.img");
  // the contrast range of the image: its smallest non-zero value, and that
  // plus four times the distance to the mean of the non-zero values
  const std::vector<std::uint16_t> px = kyp::sim::render_image(t, 0);
  long long sum = 0, count = 0;
  int low = INT_MAX;
  for (std::uint16_t v : px)
    if (v != 0) {
      sum += v;
      ++count;
      low = std::min<int>(low, v);
    }
  const int high = static_cast<int>(low + 4.0 * (static_cast<double>(sum) / count - low));
  ASSERT_GT(high, low);

  Terminal term(dir.path(), x_->display_name());
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.wait_for("RAVELT =>")) << term.output();
  term.type("SCANNER TORV OMEGA 90\nIMAGE sim_001.img\nBEAM 102.35 102.45\nGO\n");
  const Window main = suite_test::wait_for_window(h_, "RAVELT Image Display", std::chrono::seconds(30));
  ASSERT_NE(main, 0u) << suite_test::tail_of(term.output());
  // the size of the layout for binning 3 (682 x 682 screen pixels of image)
  int pw, ph, mw, mh, nw, nh, iw, ih;
  qmv::qmv_param_table_size(1, 50, 17, 7, 17, 2, 0, pw, ph);
  qmv::qmv_menu_area_getsize(19, 19, 4, 1, 9, mw, mh);
  qmv::qmv_param_table_size(1, 18, 23, 0, 6, 2, 0, nw, nh);
  qmv::qmv_image_window_size(2048, 2048, 1, 2, 3, iw, ih);
  int width = 0, height = 0;
  suite_test::window_size(h_, main, width, height);
  EXPECT_EQ(width + 2, mw + iw + pw + 16);
  EXPECT_EQ(height + 2, std::max({ih + 8, nh + mh + 12, ph + 8}));
  // the menu, the panel and the notice panel are there at their sizes
  for (const auto& [w, h, what] : {std::tuple{mw, mh, "menu"}, {pw, ph, "panel"}, {nw, nh, "notice panel"}})
    EXPECT_TRUE(suite_test::wait_until([&] { return child_of_size(h_, main, w - 2, h - 2) != 0; })) << what;
  // the image area and its grey levels
  Window area = 0;
  suite_test::wait_until([&] { return (area = child_of_size(h_, main, 682, 682)) != 0; });
  ASSERT_NE(area, 0u);
  suite_test::wait_until([&] { return suite_test::is_viewable(h_, area); });
  // the block means of the image in each way its axes may lie on the
  // screen: one of them shows the levels of the range exactly
  auto block_level = [&](int sx, int sy, int k) {
    const bool transpose = k & 1, flipx = k & 2, flipy = k & 4;
    const int ox = (k >> 3) % 3, oy = (k >> 3) / 3;
    long long s = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        int a = (flipx ? 681 - sx : sx) * 3 + i + ox, b = (flipy ? 681 - sy : sy) * 3 + j + oy;
        if (transpose) std::swap(a, b);
        s += px[static_cast<size_t>(a) * 2048 + static_cast<size_t>(b)];
      }
    return qmv::qmv_level(s / 9, low, high);
  };
  const int samples = ((681 + 16) / 17) * ((679 + 18) / 19);
  int best = 0;
  // The display draws the image in pieces as it handles its exposures; on
  // a loaded machine a read may catch it half drawn, so read again until
  // the whole picture agrees (or the wait ends).
  suite_test::wait_until([&] {
    const suite_test::PixelBlock shown = suite_test::read_window(h_, area);
    best = 0;
    for (int k = 0; k < 72; ++k) {
      int agree = 0;
      for (int sy = 1; sy < 682; sy += 17)
        for (int sx = 3; sx < 682; sx += 19)
          agree += block_level(sx, sy, k) == qmv_test::grey_level(shown.at(sx, sy));
      best = std::max(best, agree);
    }
    return best == samples;
  }, std::chrono::seconds(30));
  EXPECT_EQ(best, samples) << "the image is not drawn at the range " << low << " to " << high;
  usleep(500000);  // the image object's own panel drawn too
  suite_test::screenshot_png(*x_, main, "display_online_" + qmv_test::screen_name({GetParam(), 0}));
  // "EXIT" closes the display: the keyword input goes on at the terminal
  Window menu = child_of_size(h_, main, mw - 2, mh - 2);
  std::string before = term.output();
  for (int yy = mh - 6; yy > mh - 42 && suite_test::find_window(h_, "RAVELT Image Display") != 0; yy -= 3) {
    suite_test::click_at(h_, menu, mw / 2, yy);
    usleep(100000);
  }
  // with the prompts on, "EXIT" asks in text window 1 whether to save the
  // session (yes, under the default name) and whether to exit (yes)
  // (the window is titled for what it asks about)
  const Window text = suite_test::wait_for_window(h_, "RAVELT Exit", std::chrono::seconds(10));
  ASSERT_NE(text, 0u) << suite_test::tail_of(term.output());
  usleep(200000);
  suite_test::move_pointer_to(h_, text, 20, 20);
  suite_test::type_text(h_, "\n\n\n");
  EXPECT_TRUE(suite_test::wait_until([&] { return suite_test::find_window(h_, "RAVELT Image Display") == 0; }));
  std::ifstream saved(dir.path() / "sim_001.sav");
  ASSERT_TRUE(saved) << "the session file";
  const std::string lines((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("BEAM"), std::string::npos) << lines;
  term.type("END\n");
  EXPECT_EQ(term.finish(), 0) << suite_test::tail_of(term.output());
  EXPECT_NE(term.output().find("END OF PROCESSING"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Screens, OnlineX, screens(), screen_name);



}  // namespace
