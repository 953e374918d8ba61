// lorp and lorp_gl under their own Xvfb: the visual check, the help text,
// the window places, the image's colour indices read back against the ramp
// and the automatic limits, inversion, and the magnifier under button 3.
#include <gtest/gtest.h>

// Xlib after GoogleTest (its macros clash with gtest's names).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "display/axis_scale.hpp"
#include "tools/simulate.hpp"
#include "truth_matrix.hpp"
#include "fixtures.hpp"
#include "test_support.hpp"
#include "viewer_process.hpp"
#include "xvfb_harness.hpp"

namespace {

namespace fx = viewer_fixture;
using suite_test::Xvfb;

const std::string& kFonts = fx::kServerFonts;
const std::string kLorp = std::string(SUITE_BIN_DIR) + "/lorp";
const std::string kLorpGl = std::string(SUITE_BIN_DIR) + "/lorp_gl";

TEST(ViewerWindows, NoPseudoColorVisualEndsWithStatusOne) {
  SUITE_START_XVFB(x, Xvfb::kTrue24, kFonts);
  suite_test::TempDir dir("viewer_depth24");
  fx::ViewerProcess p(kLorp, {}, x.display_name(), dir.path());
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_NE(p.err().find("No 8-bit PseudoColor visual found."), std::string::npos) << p.err();
}

TEST(ViewerWindows, HelpTextAndStatusZero) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_help");
  fx::ViewerProcess p(kLorp, {"-help"}, x.display_name(), dir.path());
  EXPECT_EQ(p.wait_exit(), 0);
  const std::string err = p.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  fx::ViewerProcess bad(kLorp, {"-nosuchoption"}, x.display_name(), dir.path());
  EXPECT_EQ(bad.wait_exit(), 1);
}

// A label font the server does not have is named twice (by the font
// loader and by the start-up) and the start-up goes on to show the image.
TEST(ViewerWindows, AMissingLabelFontIsNamedAndStartUpGoesOn) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_rfont");
  const std::string file = (dir / "f.img").string();
  fx::write_raw16(file, fx::ramp(32, 32));
  fx::ViewerProcess p(kLorp, {"-rfont", "no-such-font-here", "-ushort", "-nx", "32", "-ny", "32", file},
                      x.display_name(), dir.path());
  EXPECT_TRUE(p.wait_dump("Scale factor")) << p.err();
  const std::string err = p.err();
  EXPECT_NE(err.find("A4 Erorr Can not open font no-such-font-here\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Can not open font: \"no-such-font-here\".\n"), std::string::npos) << err;
  p.kill_now();
}

// lorp on `im`, written as raw 16-bit data to dir/name; the caller waits
// for the load.
std::unique_ptr<fx::ViewerProcess> lorp_on(Xvfb& x, const suite_test::TempDir& dir,
                                           const std::string& name, const fx::Image& im,
                                           const std::vector<std::string>& options = {}) {
  const std::string file = (dir / name).string();
  fx::write_raw16(file, im);
  std::vector<std::string> args = options;
  for (const std::string& a : {std::string("-ushort"), std::string("-nx"), std::to_string(im.width),
                               std::string("-ny"), std::to_string(im.height), file})
    args.push_back(a);
  return std::make_unique<fx::ViewerProcess>(kLorp, args, x.display_name(), dir.path());
}

// The geometry of the viewer's widget `name` once the dump has it and it is
// viewable on the screen (an id of 0 when that does not come in time): input
// sent to a widget before it is mapped is lost.
fx::ViewerProcess::Geometry shown_window(const fx::ViewerProcess& p, Display* d, const std::string& name) {
  fx::ViewerProcess::Geometry g;
  if (!suite_test::wait_until([&] {
        g = p.window(name);
        return g.id != 0 && suite_test::is_viewable(d, g.id);
      }))
    return {};
  return g;
}

// Chooses an entry of the control window's menu bar: clicks each named
// button in turn (cascades post their menus) once the dump shows it on
// the screen, then waits for the menus to go, so that the next input no
// longer meets their pointer grab (unless the path ends on a cascade and
// its menu is to stay). True when every button was found.
bool choose_menu(const fx::ViewerProcess& p, Display* d, const std::vector<std::string>& path,
                 bool stay_posted = false) {
  fx::ViewerProcess::Geometry g;
  for (const std::string& name : path) {
    g = shown_window(p, d, name);
    if (g.id == 0) return false;
    suite_test::move_pointer(d, g.x + g.w / 2, g.y + g.h / 2);
    suite_test::click_button(d, 1);
  }
  if (stay_posted) return true;
  return suite_test::wait_until([&] { return !suite_test::is_viewable(d, g.id); });
}

// Types `name` and Return into the file chooser's file field (emptied
// first) until `loaded` says it took. Synthetic keys reach the field only
// once its click has given it the focus; on a heavily loaded machine the
// first keys can be lost, so the entry is typed again before giving up.
bool type_into_chooser(const fx::ViewerProcess& p, Display* d, const std::string& name,
                       const std::function<bool()>& loaded) {
  const auto field = shown_window(p, d, "fcfile_textField");
  if (field.id == 0) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    suite_test::click_at(d, field.id, 5, 5);
    if (!suite_test::press_key(d, XK_End)) return false;
    for (int i = 0; i < 64; ++i)
      if (!suite_test::press_key(d, XK_BackSpace)) return false;
    if (!suite_test::type_text(d, name + "\n")) return false;
    if (loaded()) return true;
  }
  return false;
}

// The column of the colour bar read for its cells: left of the intensity
// labels centred across it.
constexpr int kBarColumn = 3;

// The ramp cells in ramp order, read from the colour bar (highest at the top).
std::vector<unsigned long> ramp_pixels(Display* d, const fx::ViewerProcess::Geometry& bar, int n) {
  auto px = suite_test::read_pixels(d, bar.id, 0, 0, bar.w, bar.h);
  std::vector<unsigned long> cells(n);
  for (int i = 0; i < n; ++i) {
    const int y = static_cast<int>(std::floor(i * 180.0 / n + 0.5)) + 1;
    cells[n - 1 - i] = px.at(kBarColumn, y).pixel;
  }
  return cells;
}

int cell_of(int v, int m, int M, int n) {
  if (v <= m) return 0;
  if (v >= M) return n - 1;
  const float s = static_cast<float>(static_cast<double>(n - 1) / (M - m));
  return static_cast<int>(static_cast<double>(static_cast<float>(v - m) * s) + 0.5);
}

struct Shown {
  std::vector<unsigned long> image;  // pixels of the image area
  int cmin = 0, cmax = 0;
};

// Runs lorp on a raw 256 x 256 16-bit file and reads the image back.
Shown show_ramp(Xvfb& x, const std::string& file, const suite_test::TempDir& dir,
                const std::string& shot = "") {
  Shown s;
  fx::ViewerProcess p(kLorp, {"-ushort", "-nx", "256", "-ny", "256", file}, x.display_name(),
                      dir.path());
  EXPECT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const Window shell = suite_test::wait_for_window(d, "Lorp - " + file);
  EXPECT_NE(shell, 0u);
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  EXPECT_EQ(iw, 256);
  auto px = suite_test::read_pixels(d, area.id, ix, iy, 256, 256);
  for (const auto& q : px.px) s.image.push_back(q.pixel);
  s.cmin = std::stoi(p.value("cmin"));
  s.cmax = std::stoi(p.value("cmax"));
  if (!shot.empty()) suite_test::screenshot_png(x, shell, shot);
  return s;
}

TEST(ViewerWindows, PlacesRampIndicesAndColormap) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_ramp");
  // A diagonal ramp: each value occurs often enough for the automatic
  // limits (bins of fewer than 5 pixels are not counted) to fall inside it.
  const auto im = fx::diagonal_ramp(256, 256, 20, 2);
  const std::string plain = (dir / "ramp.img").string();
  fx::write_raw16(plain, im);
  fx::write_raw16(dir / "swapped.img", im, true);
  ASSERT_TRUE(fx::gzip_copy(plain, plain + ".gz"));
  ASSERT_TRUE(fx::compress_copy(plain, plain + ".Z"));

  Display* d = x.connection();
  {
    fx::ViewerProcess p(kLorp, {"-ushort", "-nx", "256", "-ny", "256", plain}, x.display_name(),
                        dir.path());
    ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
    const Window image = suite_test::wait_for_window(d, "Lorp - " + plain);
    const Window control = suite_test::wait_for_window(d, "Lorp Control");
    ASSERT_NE(image, 0u);
    ASSERT_NE(control, 0u);
    int rx, ry;
    suite_test::window_origin(d, image, rx, ry);
    EXPECT_EQ(rx, 672);
    EXPECT_EQ(ry, 32);
    suite_test::window_origin(d, control, rx, ry);
    EXPECT_EQ(rx, 366);
    suite_test::screenshot_png(x, control, "viewer_control");

    // Each sampled pixel carries the ramp cell of the mapping under the
    // limits the viewer chose (shown in its limit fields).
    const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 64);
    const int m = std::stoi(p.value("cmin")), M = std::stoi(p.value("cmax"));
    std::istringstream pos(p.value("image_pos"));
    int ix, iy, iw, ih;
    pos >> ix >> iy >> iw >> ih;
    const auto area = p.window("image_drawingArea");
    auto px = suite_test::read_pixels(d, area.id, ix, iy, 256, 256);
    std::set<unsigned long> distinct;
    for (int y = 0; y < 256; y += 17)
      for (int xx = 0; xx < 256; xx += 13) {
        distinct.insert(px.at(xx, y).pixel);
        ASSERT_EQ(px.at(xx, y).pixel, cells[cell_of(im.at(xx, y), m, M, 64)])
            << xx << "," << y << " limits " << m << " " << M;
      }
    EXPECT_GT(distinct.size(), 10u) << "limits " << m << " " << M;
    // The colormap holds the Gray ramp at contrast 1.3.
    auto bar = suite_test::read_pixels(d, p.window("color_drawingArea").id, 0, 0, 80, 180);
    for (int i = 0; i < 64; i += 7) {
      const double xr = i / 63.0;
      const int want = i == 63 ? 0 : static_cast<int>((1 - xr + 0.3) / 1.3 * 65535 + 0.5);
      const int y = static_cast<int>(std::floor((63 - i) * 180.0 / 64 + 0.5)) + 1;
      // The server keeps 8 bits of each channel.
      EXPECT_EQ(bar.at(kBarColumn, y).r >> 8, want >> 8) << i;
    }
    // Invert: the colours change, the indices do not.
    const auto inv = p.window("invertToggle");
    const auto before = px.at(100, 100);
    suite_test::move_pointer(d, inv.x + 8, inv.y + inv.h / 2);
    suite_test::click_button(d, 1);
    ASSERT_TRUE(suite_test::wait_until([&] {
      return suite_test::read_pixels(d, area.id, ix + 100, iy + 100, 1, 1).at(0, 0).r != before.r;
    }));
    const auto after = suite_test::read_pixels(d, area.id, ix + 100, iy + 100, 1, 1).at(0, 0);
    EXPECT_EQ(after.pixel, before.pixel);
    suite_test::screenshot_png(x, image, "viewer_ramp_inverted");

    // Heat: cells 21, 42 and 63 are red, yellow and white (8 bits a channel).
    const auto heat = p.window("heatToggle");
    suite_test::move_pointer(d, heat.x + 8, heat.y + heat.h / 2);
    suite_test::click_button(d, 1);
    const auto bar_id = p.window("color_drawingArea").id;
    const auto cell_colour = [&](int i) {
      const int y = static_cast<int>(std::floor((63 - i) * 180.0 / 64 + 0.5)) + 1;
      return suite_test::read_pixels(d, bar_id, kBarColumn, y, 1, 1).at(0, 0);
    };
    ASSERT_TRUE(suite_test::wait_until([&] { return cell_colour(42).g >> 8 == 0; }));
    // inverted Heat: cell i shows the colour of cell 63 - i
    for (auto [i, r, g, b] :
         {std::tuple{42, 255, 0, 0}, std::tuple{21, 255, 255, 0}, std::tuple{0, 255, 255, 255}}) {
      const auto c = cell_colour(i);
      EXPECT_EQ(c.r >> 8, r) << i;
      EXPECT_EQ(c.g >> 8, g) << i;
      EXPECT_EQ(c.b >> 8, b) << i;
    }
    // Contrast at 0 (alpha 7.0): the colours change, the indices do not.
    const auto mid = cell_colour(30);
    const auto slider = p.window("contrast_slider");
    // clicks in the trough below the (vertical) slider move it a page (10)
    // each
    suite_test::move_pointer(d, slider.x + slider.w / 2, slider.y + slider.h - 4);
    for (int k = 0; k < 12; ++k) {
      suite_test::click_button(d, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(p.wait_dump("colours: 64 0 7.000 1")) << p.dump();
    ASSERT_TRUE(suite_test::wait_until([&] { return cell_colour(30).g != mid.g; })) << p.dump();
    EXPECT_EQ(suite_test::read_pixels(d, area.id, ix + 100, iy + 100, 1, 1).at(0, 0).pixel,
              before.pixel);
    // the readout of a known pixel: value, millimetres and resolution
    suite_test::move_pointer(d, area.x + ix + 30, area.y + iy + 40);
    ASSERT_TRUE(p.wait_dump("readout: 30 40 160 ")) << p.dump();
  }

  // Byte-swapped, gzip and compress copies show the same indices.
  const Shown ref = show_ramp(x, plain, dir, "viewer_ramp");
  for (const char* other : {"swapped.img", "ramp.img.gz", "ramp.img.Z"}) {
    const Shown s = show_ramp(x, (dir / other).string(), dir);
    EXPECT_EQ(s.cmin, ref.cmin) << other;
    EXPECT_EQ(s.cmax, ref.cmax) << other;
    EXPECT_EQ(s.image, ref.image) << other;
  }
}

TEST(ViewerWindows, ButtonThreeCentresTheMagnifierOnThePixel) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_magnify");
  // neighbour ratios low enough for the byte-order test to keep the order
  auto im = fx::checkerboard(256, 256, 1, 1000, 1500);
  const auto run = lorp_on(x, dir, "board.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  // Image pixel (100, 101) lies at (ix + 100, iy + 101) at scale 1.
  const auto want = suite_test::read_pixels(d, area.id, ix + 100, iy + 101, 1, 1).at(0, 0);
  suite_test::move_pointer(d, area.x + ix + 100, area.y + iy + 101);
  suite_test::click_button(d, 3);
  const Window mag = suite_test::wait_for_window(d, "Lorp Magnify");
  ASSERT_NE(mag, 0u);
  ASSERT_TRUE(p.wait_dump("magnifier: 100 101"));
  const auto mwin = p.window("magnify_drawingArea");
  suite_test::PixelBlock pic;
  ASSERT_TRUE(suite_test::wait_until([&] {
    pic = suite_test::read_pixels(d, mwin.id, 0, 0, 325, 325);
    return pic.width == 325 && pic.at(162, 162).pixel == want.pixel;
  }));
  int left = 162, right = 162;
  while (left > 0 && pic.at(left - 1, 162).pixel == want.pixel) --left;
  while (right < 324 && pic.at(right + 1, 162).pixel == want.pixel) ++right;
  EXPECT_EQ(right - left + 1, 8);
  EXPECT_NE(pic.at(right + 1, 162).pixel, want.pixel);
  // B3 also fills the statistics of the 11 x 11 box around the pixel: 61
  // cells of 1500 and 60 of 1000 (the corner (95, 96) has an odd sum).
  char avg[32];
  std::snprintf(avg, sizeof avg, "%1.2f", (61 * 1500.0 + 60 * 1000.0) / 121);
  ASSERT_TRUE(p.wait_dump(std::string(" ") + avg + " ")) << p.dump();
  // At 32x the intensities are printed into the blocks at once; during a
  // drag they wait for the pointer to rest one second.
  const auto m32 = p.window("mag32");
  suite_test::move_pointer(d, m32.x + 8, m32.y + m32.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("magnifier: 100 101 32 3")) << p.dump();
  EXPECT_EQ(p.value("mag_numbers"), "121");  // 11 x 11 blocks of 32 in 325 pixels
  suite_test::move_pointer(d, area.x + ix + 100, area.y + iy + 101);
  suite_test::press_button(d, 3);
  suite_test::move_pointer(d, area.x + ix + 90, area.y + iy + 101);
  ASSERT_TRUE(p.wait_dump("magnifier: 90 101 32 3")) << p.dump();
  suite_test::move_pointer(d, area.x + ix + 91, area.y + iy + 101);
  // the drawing of this step (one snapshot of the dump) has no numbers yet
  ASSERT_TRUE(p.wait_dump("magnifier: 91 101 32 3 6\nmag_numbers: 0\n")) << p.dump();
  ASSERT_TRUE(p.wait_dump("mag_numbers: 121", 3000)) << p.dump();
  suite_test::release_button(d, 3);
  suite_test::screenshot_png(x, mag, "viewer_magnifier_numbers");
  suite_test::screenshot_png(x, mag, "viewer_magnifier");
}

// The magnifier's own pointer input in its pixels display: the readout of
// the pixel under the pointer, a button-2 drag that carries the region with
// the pointer, button 3's box statistics, a button-1 line whose profile the
// line window shows (and which the next press erases from the picture);
// in the values display button 1 does nothing and button 2 pans by cells.
TEST(ViewerWindows, MagnifierPointerInputInThePixelsAndValuesDisplays) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_magnify_input");
  fx::Image im{256, 256, {}};
  for (int y = 0; y < 256; ++y)
    for (int xx = 0; xx < 256; ++xx) im.v.push_back(1000 + 7 * xx + 3 * y);
  const auto run = lorp_on(x, dir, "plane.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 100, area.y + iy + 101);
  suite_test::click_button(d, 3);
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Magnify"), 0u);
  ASSERT_TRUE(p.wait_dump("magnifier: 100 101 8 3")) << p.dump();
  const auto mwin = p.window("magnify_drawingArea");
  // The red box of the 41 x 41 region on the image window, centred on it.
  auto red_at = [&](int wx, int wy) {
    const auto q = suite_test::read_pixels(d, area.id, wx, wy, 1, 1).at(0, 0);
    return q.r == 65535 && q.g == 0 && q.b == 0;
  };
  ASSERT_TRUE(suite_test::wait_until([&] {
    return red_at(ix + 100 - 20, iy + 101) && red_at(ix + 100 + 21, iy + 101) &&
           red_at(ix + 100, iy + 101 - 20);
  }));
  auto readout = [&](int px, int py) {
    return "readout: " + std::to_string(px) + " " + std::to_string(py) + " " +
           std::to_string(im.at(px, py)) + " ";
  };
  // 41 blocks of 8 over 325 pixels: window x 162 is image column 100, and
  // each 8 pixels to the right one column more.
  suite_test::move_pointer(d, mwin.x + 162 + 16, mwin.y + 162);
  ASSERT_TRUE(p.wait_dump(readout(102, 101))) << p.dump();
  suite_test::move_pointer(d, mwin.x + 162 - 16, mwin.y + 162 + 8);
  ASSERT_TRUE(p.wait_dump(readout(98, 102))) << p.dump();

  // Button 3: the statistics of the 11 x 11 box around the pixel (on a
  // plane the box mean is the centre's value).
  suite_test::move_pointer(d, mwin.x + 162 + 24, mwin.y + 162 - 16);
  suite_test::click_button(d, 3);
  char avg[32];
  std::snprintf(avg, sizeof avg, " %1.2f ", static_cast<double>(im.at(103, 99)));
  ASSERT_TRUE(p.wait_dump(avg)) << p.dump();
  EXPECT_NE(p.dump().find("magnifier: 100 101 8 3"), std::string::npos);

  // Button 2 drags the picture with the pointer: 80 pixels left is 10
  // columns on; the release makes that the start of the next drag.
  suite_test::move_pointer(d, mwin.x + 162, mwin.y + 162);
  suite_test::press_button(d, 2);
  suite_test::move_pointer(d, mwin.x + 122, mwin.y + 162);
  suite_test::move_pointer(d, mwin.x + 82, mwin.y + 162);
  ASSERT_TRUE(p.wait_dump("magnifier: 110 101 8 3")) << p.dump();
  suite_test::release_button(d, 2);
  suite_test::move_pointer(d, mwin.x + 162, mwin.y + 162);
  suite_test::press_button(d, 2);
  suite_test::move_pointer(d, mwin.x + 162, mwin.y + 202);
  ASSERT_TRUE(p.wait_dump("magnifier: 110 96 8 3")) << p.dump();
  suite_test::release_button(d, 2);
  const auto want = suite_test::read_pixels(d, area.id, ix + 110, iy + 96, 1, 1).at(0, 0).pixel;
  ASSERT_TRUE(suite_test::wait_until(
      [&] { return suite_test::read_pixels(d, mwin.id, 162, 162, 1, 1).at(0, 0).pixel == want; }));
  // the box went with the region and left the image as it was
  EXPECT_TRUE(red_at(ix + 110 - 20, iy + 96));
  EXPECT_FALSE(red_at(ix + 100 - 20, iy + 101));

  // Button 1 drags a line: its profile from column 102 to 122 of row 96
  // (window x 100 and 260) is shown in the line window, the line stays
  // black on the magnifier until the next press erases it.
  const auto before = suite_test::read_pixels(d, mwin.id, 180, 162, 1, 1).at(0, 0);
  ASSERT_NE(before.r, 0);
  suite_test::move_pointer(d, mwin.x + 100, mwin.y + 162);
  suite_test::press_button(d, 1);
  for (int k = 1; k <= 4; ++k) suite_test::move_pointer(d, mwin.x + 100 + 40 * k, mwin.y + 162);
  suite_test::release_button(d, 1);
  ASSERT_TRUE(p.wait_dump("line: 21 102 96 122 96\n")) << p.dump();
  std::istringstream plot(p.value("hist_plot"));
  int nb, x0, status;
  double xs;
  plot >> nb >> x0 >> xs >> status;
  EXPECT_EQ(status, 3);
  const auto drawn = suite_test::read_pixels(d, mwin.id, 180, 162, 1, 1).at(0, 0);
  EXPECT_EQ(drawn.r + drawn.g + drawn.b, 0);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"),
                             "viewer_magnifier_line");
  suite_test::move_pointer(d, mwin.x + 40, mwin.y + 300);
  suite_test::press_button(d, 1);
  ASSERT_TRUE(suite_test::wait_until([&] {
    return suite_test::read_pixels(d, mwin.id, 180, 162, 1, 1).at(0, 0).pixel == before.pixel;
  }));
  suite_test::release_button(d, 1);

  // Leaving the magnifier takes the readout away.
  suite_test::move_pointer(d, 5, 1000);
  ASSERT_TRUE(p.wait_dump("image_readout: -1000 -1000")) << p.dump();

  // Values display: button 1 draws nothing, button 2 pans by whole cells;
  // the magnification choice is off while it shows.
  EXPECT_EQ(p.value("mag_choice_sensitive"), "1");
  const auto values = p.window("valuesToggle");
  suite_test::move_pointer(d, values.x + 8, values.y + values.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("magnifier: 110 96 8 2")) << p.dump();
  EXPECT_EQ(p.value("mag_choice_sensitive"), "0");
  std::istringstream cellv(p.value("values_cell"));
  int cell = 0;
  cellv >> cell;
  ASSERT_GT(cell, 0);
  suite_test::move_pointer(d, mwin.x + 100, mwin.y + 100);
  suite_test::press_button(d, 1);
  suite_test::move_pointer(d, mwin.x + 250, mwin.y + 100);
  suite_test::release_button(d, 1);
  suite_test::move_pointer(d, mwin.x + 250, mwin.y + 150);
  suite_test::press_button(d, 2);
  suite_test::move_pointer(d, mwin.x + 250 - 2 * cell, mwin.y + 150 - 3 * cell);
  ASSERT_TRUE(p.wait_dump("magnifier: 112 99 8 2")) << p.dump();
  suite_test::release_button(d, 2);
  EXPECT_EQ(p.value("line"), "21 102 96 122 96");
  // the mesh has a magnification again
  const auto mesh = p.window("meshToggle");
  suite_test::move_pointer(d, mesh.x + 8, mesh.y + mesh.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("mag_choice_sensitive: 1")) << p.dump();
}

// At 64x the block numbers are drawn outlined: inside the centre block the
// digits take the last ramp cell and their outline the first.
TEST(ViewerWindows, NumbersOverLargeBlocksAreOutlined) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_outlined");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 64);
  const auto m64 = p.window("mag64");
  suite_test::move_pointer(d, m64.x + 8, m64.y + m64.h / 2);
  suite_test::click_button(d, 1);
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 128, area.y + iy + 128);
  suite_test::click_button(d, 3);
  ASSERT_TRUE(p.wait_dump("magnifier: 128 128 64 3")) << p.dump();
  ASSERT_NE(p.value("mag_numbers"), "0");
  const auto mwin = p.window("magnify_drawingArea");
  // the centre block: 64 x 64 around the window's centre pixel
  std::set<unsigned long> seen;
  ASSERT_TRUE(suite_test::wait_until([&] {
    const auto block = suite_test::read_pixels(d, mwin.id, 162 - 31, 162 - 31, 62, 62);
    seen.clear();
    for (const auto& q : block.px) seen.insert(q.pixel);
    return seen.count(cells[0]) && seen.count(cells[63]);
  })) << seen.size()
      << " colours";
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"),
                             "viewer_magnifier_outlined");
}

// Iconified under the Motif window manager, the image window's icon is a
// thumbnail of the image (its first 76 columns at 76 / width) centred in
// 85 x 67, the rest in the first ramp cell.
TEST(ViewerWindows, IconIsAThumbnailUnderTheMotifWindowManager) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_icon");
  if (!std::filesystem::exists("/usr/bin/mwm")) GTEST_SKIP() << "mwm is not installed";
  std::filesystem::create_directories(dir / "wm");
  // (ended with SIGKILL: it takes its time over SIGTERM)
  struct Wm {
    fx::ViewerProcess p;
    ~Wm() { p.kill_now(); }
  } wm{{"/usr/bin/mwm", {}, x.display_name(), dir / "wm"}};
  Display* d = x.connection();
  // the window manager is up once it has announced itself on the root
  ASSERT_TRUE(suite_test::wait_until([&] {
    const Atom info = XInternAtom(d, "_MOTIF_WM_INFO", True);
    if (info == None) return false;
    Atom type;
    int format;
    unsigned long n = 0, left;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), info, 0, 2, False, AnyPropertyType, &type,
                       &format, &n, &left, &data);
    if (data) XFree(data);
    return n > 0;
  })) << suite_test::read_file(dir / "wm" / "stderr.txt");
  fx::Image im{152, 100, {}};
  for (int y = 0; y < 100; ++y)
    for (int xx = 0; xx < 152; ++xx) im.v.push_back(xx < 76 ? 1000 : 3000);
  const auto run = lorp_on(x, dir, "halves.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto shown = suite_test::read_pixels(d, area.id, ix, iy, iw, ih);
  const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 64);
  const Window image = suite_test::wait_for_window(d, "Lorp - " + (dir / "halves.img").string());
  ASSERT_NE(image, 0u);
  XIconifyWindow(d, image, DefaultScreen(d));
  XFlush(d);
  Pixmap icon = 0;
  ASSERT_TRUE(suite_test::wait_until([&] {
    XWMHints* h = XGetWMHints(d, image);
    if (h && (h->flags & IconPixmapHint)) icon = h->icon_pixmap;
    if (h) XFree(h);
    return icon != 0;
  })) << p.err();
  XImage* pic = XGetImage(d, icon, 0, 0, 85, 67, AllPlanes, ZPixmap);
  ASSERT_NE(pic, nullptr);
  auto at = [&](int px, int py) { return XGetPixel(pic, px, py); };
  // icon (10, 0) is thumbnail (6, 4): image column 12, row 8 (left half);
  // icon (70, 20) is image column 132 (right half)
  EXPECT_EQ(at(10, 0), shown.at(12, 8).pixel);
  EXPECT_EQ(at(70, 20), shown.at(132, 48).pixel);
  EXPECT_NE(at(10, 0), at(70, 20));
  // outside the thumbnail: the first ramp cell (a 50-row thumbnail ends at icon row 45)
  for (const auto& [px, py] : {std::pair{2, 20}, {82, 20}, {40, 50}})
    EXPECT_EQ(at(px, py), cells[0]) << px << "," << py;
  XDestroyImage(pic);
}

// Button 2 drags the image area inside the image window; a step that
// would leave fewer than 10 pixels in view is refused.
TEST(ViewerWindows, ButtonTwoPansTheImageWithinTheWindow) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_pan");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto want = suite_test::read_pixels(d, area.id, ix + 100, iy + 101, 1, 1).at(0, 0);
  suite_test::move_pointer(d, area.x + 300, area.y + 300);
  suite_test::press_button(d, 2);
  // each step waits for the last one to be done (the area moves under the pointer)
  suite_test::move_pointer(d, area.x + 315, area.y + 310);
  ASSERT_TRUE(p.wait_dump("pan: 15 10\n")) << p.dump();
  suite_test::move_pointer(d, area.x + 330, area.y + 320);
  ASSERT_TRUE(p.wait_dump("pan: 30 20\n")) << p.dump();
  // a step that would leave the area's right edge under 10 pixels from
  // the window's left is refused
  suite_test::move_pointer(d, area.x - 350, area.y + 320);
  suite_test::release_button(d, 2);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.value("pan"), "30 20");
  const auto moved = p.window("image_drawingArea");
  ASSERT_EQ(moved.x - area.x, 30);
  ASSERT_EQ(moved.y - area.y, 20);
  // the picture went with it: image pixel (100, 101) is 30, 20 further on the screen
  Window root = DefaultRootWindow(d), child;
  int wx = 0, wy = 0;
  XTranslateCoordinates(d, root, moved.id, area.x + ix + 130, area.y + iy + 121, &wx, &wy,
                        &child);
  EXPECT_EQ(suite_test::read_pixels(d, moved.id, wx, wy, 1, 1).at(0, 0).pixel, want.pixel);
}

// The cross-hair over the image and the magnifier: 32 x 32 with its hot
// spot at (15, 16), or 16 x 16 at (7, 8) with -small_cursor.
TEST(ViewerWindows, CrossHairCursorOverTheDrawingWindows) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  Display* d = x.connection();
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) GTEST_SKIP() << "no XFIXES";
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "-small_cursor" : "large");
    suite_test::TempDir dir("viewer_cursor");
    const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(128, 128, 20, 4),
                             small ? std::vector<std::string>{"-small_cursor"}
                                   : std::vector<std::string>{});
    const fx::ViewerProcess& p = *run;
    ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
    const auto area = p.window("image_drawingArea");
    suite_test::move_pointer(d, area.x + 300, area.y + 300);
    int w = 0, h = 0, hx = 0, hy = 0;
    EXPECT_TRUE(suite_test::wait_until([&] {
      XFixesCursorImage* c = XFixesGetCursorImage(d);
      if (!c) return false;
      w = c->width;
      h = c->height;
      hx = c->xhot;
      hy = c->yhot;
      XFree(c);
      return w == (small ? 16 : 32);
    })) << w << " x " << h;
    EXPECT_EQ(h, small ? 16 : 32);
    EXPECT_EQ(hx, small ? 7 : 15);
    EXPECT_EQ(hy, small ? 8 : 16);
  }
}

// Opens the property window, where the rings are switched, and moves it
// below the image window (no window manager here); where its "On" toggle
// then is, or an id of 0.
fx::ViewerProcess::Geometry rings_toggle_aside(const fx::ViewerProcess& p, Display* d) {
  if (!choose_menu(p, d, {"cascadeButton3", "pushButton7"})) return {};
  fx::ViewerProcess::Geometry on = shown_window(p, d, "ringsOn");
  if (on.id == 0) return {};
  const Window props = suite_test::find_window(d, "Lorp Properties");
  int sx = 0, sy = 0;
  suite_test::window_origin(d, props, sx, sy);
  XMoveWindow(d, props, 0, 590);
  XSync(d, False);
  on.x -= sx;
  on.y += 590 - sy;
  return on;
}

// With -rfont the ring labels take that font (here a small one): fewer
// pixels in the labels' colour than in the default 18-point label font.
TEST(ViewerWindows, RingLabelsInTheFontOfRfont) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  Display* d = x.connection();
  // pixels of the last ramp cell that switching the rings on adds
  auto label_pixels = [&](const std::vector<std::string>& options) {
    suite_test::TempDir dir("viewer_rfont");
    const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2), options);
    const fx::ViewerProcess& p = *run;
    if (!p.wait_dump("Scale factor")) return -1;
    const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 64);
    const auto area = p.window("image_drawingArea");
    auto count = [&] {
      int n = 0;
      for (const auto& q : suite_test::read_pixels(d, area.id, 0, 0, area.w, area.h).px)
        n += q.pixel == cells[63];
      return n;
    };
    const int before = count();
    const auto on = rings_toggle_aside(p, d);
    if (on.id == 0) return -1;
    suite_test::move_pointer(d, on.x + 8, on.y + on.h / 2);
    suite_test::click_button(d, 1);
    int added = 0;
    suite_test::wait_until([&] { return (added = count() - before) > 0; });
    return added;
  };
  const int standard = label_pixels({});
  const int small =
      label_pixels({"-rfont", "-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1"});
  ASSERT_GT(standard, 0);
  ASSERT_GT(small, 0);
  EXPECT_LT(small * 2, standard) << small << " against " << standard;
}

// The arrow keys in the image window move the pointer by one screen pixel.
TEST(ViewerWindows, ArrowKeysMoveThePointerByOnePixel) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_keys");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(128, 128, 20, 4));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const int x0 = area.x + 200, y0 = area.y + 200;
  suite_test::move_pointer(d, x0, y0);
  auto pointer = [&] {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return std::pair<int, int>(rx, ry);
  };
  const std::tuple<unsigned long, int, int> keys[] = {
      {XK_Right, 1, 0}, {XK_Down, 1, 1}, {XK_Left, 0, 1}, {XK_Up, 0, 0}};
  for (const auto& [key, ex, ey] : keys) {
    ASSERT_TRUE(suite_test::press_key(d, key));
    ASSERT_TRUE(suite_test::wait_until([&, ex = ex, ey = ey] {
      return pointer() == std::pair<int, int>(x0 + ex, y0 + ey);
    })) << key
        << " at " << pointer().first << "," << pointer().second;
  }
}

TEST(ViewerWindows, ButtonOneLineAcrossSpotsShowsTheLattice) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_line");
  auto im = fx::spot_row(320, 320, 0, 1000, 256, 20);
  for (int y = 0; y < 320; ++y)
    for (int xx = 0; xx < 320; ++xx) im.v[y * 320 + xx] += 10 + (xx * 7 + y * 13) % 5;
  const std::string file = (dir / "spots.img").string();
  fx::write_raw16(file, im);
  // beam at pixel (160, 256): mm x = 160.5 * 0.1, mm y = (319 - 256 + 0.5) * 0.1
  fx::ViewerProcess p(kLorp,
                      {"-ushort", "-nx", "320", "-ny", "320", "-pixelsize", "0.1", "-distance",
                       "100", "-wavelength", "1", "-beam_center", "16.05", "6.35", file},
                      x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto under = [&] {
    return suite_test::read_pixels(d, area.id, ix + 130, iy + 256, 1, 1).at(0, 0);
  };
  const auto background = under();
  ASSERT_NE(background.r, 0);
  suite_test::move_pointer(d, area.x + ix + 120, area.y + iy + 256);
  suite_test::press_button(d, 1);
  suite_test::move_pointer(d, area.x + ix + 160, area.y + iy + 256);
  suite_test::move_pointer(d, area.x + ix + 200, area.y + iy + 256);
  suite_test::release_button(d, 1);
  ASSERT_TRUE(p.wait_dump("line_lattice: Lattice: 50.0 A")) << p.dump();
  EXPECT_EQ(p.value("line"), "81 120 256 200 256");
  // the cut line stays on the image, between the spots, until the next press
  EXPECT_TRUE(suite_test::wait_until([&] { return under().r + under().g + under().b == 0; }));
  // Over-sampling 4 in the property window: the same line gives 4 values a
  // pixel (80 pixels long: 321 values), replotted at once.
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton7"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Properties"), 0u);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.window("sample4").id != 0; }));
  const auto four = p.window("sample4");
  suite_test::move_pointer(d, four.x + 8, four.y + four.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("line: 321 120 256 200 256\n")) << p.dump();
  EXPECT_EQ(p.value("beam_pixels"), "160.00 256.00");
  const Window line = suite_test::wait_for_window(d, "Lorp Line");
  ASSERT_NE(line, 0u);
  suite_test::screenshot_png(x, line, "viewer_line_profile");
  suite_test::move_pointer(d, area.x + ix + 20, area.y + iy + 20);
  suite_test::click_button(d, 1);
  EXPECT_TRUE(suite_test::wait_until([&] { return under().pixel == background.pixel; }));
}

TEST(ViewerWindows, MenuBarAboveTheControlsHelpAtTheRightEnd) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_menu");
  const auto im = fx::diagonal_ramp(256, 256, 20, 2);
  const auto run = lorp_on(x, dir, "ramp.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto bar = p.window("control_menuBar");
  ASSERT_NE(bar.id, 0u) << p.dump();
  const auto file_menu = p.window("cascadeButton"), view = p.window("cascadeButton1"),
             edit = p.window("cascadeButton3"), help = p.window("controlhelpButton");
  EXPECT_LT(file_menu.x, view.x);
  EXPECT_LT(view.x, edit.x);
  EXPECT_GT(help.x, edit.x + edit.w + 50) << "Help sits at the right end";
  EXPECT_GE(help.x + help.w, bar.x + bar.w - 6);
  for (const char* control : {"cmax_textField", "heatToggle", "color_drawingArea"})
    EXPECT_GE(p.window(control).y, bar.y + bar.h) << control << " under the bar";
  // The posted View menu, then its Histogram cascade.
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2"}, true)) << p.dump();
  ASSERT_NE(shown_window(p, d, "pushButton5").id, 0u);
  const auto image_entry = p.window("pushButton15"), stats_entry = p.window("pushButton32");
  EXPECT_GT(image_entry.x, stats_entry.x) << "the sub-menu opens beside the View menu";
  suite_test::screenshot_png(x, DefaultRootWindow(d), "viewer_menu_view");
  suite_test::press_key(d, XK_Escape);
  suite_test::press_key(d, XK_Escape);
  // File > Load... raises the chooser.
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileLoadButton"})) << p.dump();
  EXPECT_NE(suite_test::wait_for_window(d, "Lorp Load"), 0u);
}

TEST(ViewerWindows, HistogramLimitsFollowButtonsOneAndThree) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_hist");
  const auto im = fx::diagonal_ramp(256, 256, 20, 2);
  const auto run = lorp_on(x, dir, "ramp.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2", "pushButton15"}))
      << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Line"), 0u);
  ASSERT_TRUE(suite_test::wait_until([&] {
    std::istringstream h(p.value("hist_plot"));
    int nbins = 0, x0, status = -1;
    float scale;
    h >> nbins >> x0 >> scale >> status;
    return nbins > 0 && status == 0;
  }));
  std::istringstream h(p.value("hist_plot"));
  int nbins, x0, status;
  float scale;
  h >> nbins >> x0 >> scale >> status;
  const auto line = p.window("line_drawingArea");
  const auto bin_at = [&](int wx) { return static_cast<int>((wx - x0 - 1) / scale + 0.5f); };
  const int lower_x = x0 + 1 + static_cast<int>(200 * scale);
  const int upper_x = x0 + 1 + static_cast<int>(900 * scale);
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto area = p.window("image_drawingArea");
  suite_test::move_pointer(d, line.x + lower_x, line.y + 40);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("cmin: " + std::to_string(bin_at(lower_x)) + "\n")) << p.dump();
  suite_test::move_pointer(d, line.x + upper_x, line.y + 40);
  suite_test::click_button(d, 3);
  ASSERT_TRUE(p.wait_dump("cmax: " + std::to_string(bin_at(upper_x)) + "\n")) << p.dump();
  // the image is remapped: each sampled pixel takes its cell under the new limits
  const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 64);
  const int m = bin_at(lower_x), M = bin_at(upper_x);
  auto px = suite_test::read_pixels(d, area.id, ix, iy, 256, 256);
  for (int y = 0; y < 256; y += 23)
    for (int xx = 0; xx < 256; xx += 19)
      ASSERT_EQ(px.at(xx, y).pixel, cells[cell_of(im.at(xx, y), m, M, 64)]) << xx << "," << y;
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Line"), "viewer_histogram");
}

// The distinct pixel values of a block of a window.
std::set<unsigned long> colours_in(Display* d, Window w, int x, int y, int width, int height) {
  std::set<unsigned long> c;
  for (const auto& q : suite_test::read_pixels(d, w, x, y, width, height).px) c.insert(q.pixel);
  return c;
}

// Outlined over the image's pixmap by default, plain text with -itext and
// without the pixmap (-nopixmap: the image drawn on the window itself).
TEST(ViewerWindows, ReadoutOverTheImageComesAndGoesWithThePointer) {
  for (const std::string option : {"", "-itext", "-nopixmap"}) {
    const bool plain = !option.empty();
    SCOPED_TRACE(plain ? option : "outlined");
    SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
    suite_test::TempDir dir("viewer_readout");
    const auto im = fx::diagonal_ramp(256, 256, 20, 2);
    const auto run = lorp_on(x, dir, "ramp.img", im,
                             plain ? std::vector<std::string>{option} : std::vector<std::string>{});
    const fx::ViewerProcess& p = *run;
    ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
    Display* d = x.connection();
    const auto area = p.window("image_drawingArea");
    const auto [ix, iy, iw, ih] = p.image_pos();
    ASSERT_GT(ix, 150) << "the corners of the window lie outside the image";
    // The text boxes: top left for the intensity, bottom left for mm and pixel.
    const auto top = colours_in(d, area.id, 5, 10, 120, 50);
    const auto bottom = colours_in(d, area.id, 5, area.h - 50, 120, 48);
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(bottom, top);
    suite_test::move_pointer(d, area.x + ix + 100, area.y + iy + 101);
    ASSERT_TRUE(p.wait_dump("|Pixel: 100,101|")) << p.dump();
    const std::string line = p.value("image_readout");
    EXPECT_NE(line.find("|I: " + std::to_string(im.at(100, 101)) + " ["), std::string::npos)
        << line;
    EXPECT_NE(line.find(plain ? " A|" : "^A|"), std::string::npos) << line;
    EXPECT_NE(line.find("|   Mm: "), std::string::npos) << line;
    EXPECT_EQ(line.rfind("5 ", 0), 0u) << "5 pixels from the left edge: " << line;
    EXPECT_TRUE(suite_test::wait_until([&] {
      return colours_in(d, area.id, 5, 10, 120, 50).size() > 1 &&
             colours_in(d, area.id, 5, area.h - 50, 120, 48).size() > 1;
    }));
    const Window image = suite_test::find_window(d, "Lorp - " + (dir / "ramp.img").string());
    suite_test::screenshot_png(x, image,
                               plain ? "viewer_image_readout" + option : "viewer_image_readout");
    // A shorter line blanks the rest of the longer one: pixel (5, 7) after (100, 101).
    suite_test::move_pointer(d, area.x + ix + 5, area.y + iy + 7);
    ASSERT_TRUE(p.wait_dump("|Pixel: 5,7|")) << p.dump();
    if (option == "-itext") suite_test::screenshot_png(x, image, "viewer_image_readout_short");
    // Leaving the window removes the text and gives the boxes back their picture.
    suite_test::move_pointer(d, 10, 1000);
    ASSERT_TRUE(p.wait_dump("image_readout: -1000 -1000 ||||")) << p.dump();
    EXPECT_TRUE(suite_test::wait_until([&] {
      return colours_in(d, area.id, 5, 10, 120, 50) == top &&
             colours_in(d, area.id, 5, area.h - 50, 120, 48) == top;
    }));
  }
}

// The plot's horizontal scale from the dump's "hist_plot" line.
float hist_x_scale(const fx::ViewerProcess& p) {
  std::istringstream h(p.value("hist_plot"));
  int nbins = 0, x0 = 0;
  float scale = 0;
  h >> nbins >> x0 >> scale;
  return scale;
}

// The image area's border: 1 pixel in the border colour (black) round the
// area, which fills the 600 x 600 window inside it; none with -noborder,
// where the area is the whole window. The image stays where it was on the
// screen, centred in the window.
TEST(ViewerWindows, ImageAreaBorderOfOnePixelOrNone) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  int screen_x[2] = {0, 0};
  for (int plain = 0; plain < 2; ++plain) {
    suite_test::TempDir dir(plain ? "viewer_noborder" : "viewer_border");
    const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(64, 64, 20, 2),
                             plain ? std::vector<std::string>{"-noborder"}
                                   : std::vector<std::string>{});
    const fx::ViewerProcess& p = *run;
    ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
    Display* d = x.connection();
    const Window image = suite_test::find_window(d, "Lorp - " + (dir / "ramp.img").string());
    ASSERT_NE(image, 0u);
    const int b = plain ? 0 : 1;
    const auto area = p.window("image_drawingArea");
    EXPECT_EQ(area.w, 600 - 2 * b);
    EXPECT_EQ(area.h, 600 - 2 * b);
    const auto [ix, iy, iw, ih] = p.image_pos();
    EXPECT_EQ(ix, (600 - 2 * b - 64) / 2);
    EXPECT_EQ(iw, 64);
    Window child;
    int wx = 0, wy = 0;
    XTranslateCoordinates(d, image, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    EXPECT_EQ(area.x, wx + b);
    EXPECT_EQ(area.y, wy + b);
    screen_x[plain] = area.x + ix;
    // The window's outer ring, and the ring inside it (the area's fill).
    const auto px = suite_test::read_pixels(d, image, 0, 0, 600, 600);
    const unsigned long fill = px.at(2, 2).pixel;
    int black = 0, filled = 0, inner_filled = 0;
    for (int k = 0; k < 600; ++k) {
      for (const auto& [bx, by] : {std::pair{k, 0}, std::pair{k, 599}, std::pair{0, k},
                                   std::pair{599, k}}) {
        const auto& q = px.at(bx, by);
        black += q.r + q.g + q.b == 0;
        filled += q.pixel == fill;
      }
      if (k >= 1 && k <= 598)
        inner_filled += px.at(k, 1).pixel == fill && px.at(1, k).pixel == fill &&
                        px.at(k, 598).pixel == fill && px.at(598, k).pixel == fill;
    }
    if (plain) {
      EXPECT_EQ(black, 0);
      EXPECT_EQ(filled, 4 * 600);
    } else {
      EXPECT_EQ(black, 4 * 600);
      EXPECT_EQ(filled, 0);
    }
    EXPECT_EQ(inner_filled, 598);
    const auto& f = px.at(2, 2);
    EXPECT_GT(f.r + f.g + f.b, 0);  // the fill is not the border's colour
    suite_test::screenshot_png(x, image, plain ? "viewer_image_noborder" : "viewer_image_border");
  }
  EXPECT_EQ(screen_x[0], screen_x[1]);
}

TEST(ViewerWindows, WindowsFollowTheirNewSize) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_resize");
  const auto run = lorp_on(x, dir, "big.img", fx::diagonal_ramp(1024, 1024, 20, 1));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor: 0.57")) << p.err();
  Display* d = x.connection();
  const Window image = suite_test::find_window(d, "Lorp - " + (dir / "big.img").string());
  ASSERT_NE(image, 0u);
  // Fit in 300 x 300: 0.98 * 293 / 1000, 294 pixels across, centred in
  // the area, which fills the window inside its 1-pixel border.
  XResizeWindow(d, image, 300, 300);
  XFlush(d);
  ASSERT_TRUE(p.wait_dump("image_pos: 2 2 294 294")) << p.dump();
  EXPECT_EQ(p.value("scale_factor"), "-0.2871");
  const auto area = p.window("image_drawingArea");
  EXPECT_EQ(area.w, 298);
  EXPECT_EQ(area.h, 298);
  const auto whole = suite_test::read_pixels(d, image, 0, 0, 300, 300);
  for (int k = 0; k < 300; ++k)
    for (const auto& [bx, by] : {std::pair{k, 0}, std::pair{k, 299}, std::pair{0, k},
                                 std::pair{299, k}})
      ASSERT_EQ(whole.at(bx, by).r + whole.at(bx, by).g + whole.at(bx, by).b, 0) << bx << " " << by;
  const auto bar = p.window("color_drawingArea");
  const auto cells = ramp_pixels(d, bar, 64);
  const std::set<unsigned long> ramp(cells.begin(), cells.end());
  EXPECT_TRUE(ramp.count(suite_test::read_pixels(d, area.id, 290, 290, 1, 1).at(0, 0).pixel));
  suite_test::screenshot_png(x, image, "viewer_resized_image");

  // The histogram drawn again across a wider line window.
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2", "pushButton15"}))
      << p.dump();
  const Window line = suite_test::wait_for_window(d, "Lorp Line");
  ASSERT_NE(line, 0u);
  ASSERT_TRUE(suite_test::wait_until([&] { return hist_x_scale(p) > 0; }));
  const float narrow = hist_x_scale(p);
  XResizeWindow(d, line, 600, 200);
  XFlush(d);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.window("line_drawingArea").w == 599; }))
      << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] { return hist_x_scale(p) > 1.4f * narrow; }))
      << narrow << " " << p.value("hist_plot");
  suite_test::screenshot_png(x, line, "viewer_resized_line");

  // The magnifier grown to 450 x 400 fills its new corner with the picture.
  suite_test::move_pointer(d, area.x + 150, area.y + 150);
  suite_test::click_button(d, 3);
  const Window mag = suite_test::wait_for_window(d, "Lorp Magnify");
  ASSERT_NE(mag, 0u);
  ASSERT_TRUE(p.wait_dump("magnifier: ")) << p.dump();
  XResizeWindow(d, mag, 450, 400);
  XFlush(d);
  ASSERT_TRUE(suite_test::wait_until([&] {
    const auto g = p.window("magnify_drawingArea");
    return g.w == 450 && g.h == 400;
  })) << p.dump();
  const auto mwin = p.window("magnify_drawingArea");
  EXPECT_TRUE(suite_test::wait_until([&] {
    return ramp.count(suite_test::read_pixels(d, mwin.id, 440, 390, 1, 1).at(0, 0).pixel) > 0;
  }));
  suite_test::screenshot_png(x, mag, "viewer_resized_magnifier");
}

// View > Histogram > Magnify before any region was magnified only brings up
// the line window; it keeps showing a line profile.
TEST(ViewerWindows, MagnifierHistogramWithoutARegionOnlyRaisesTheLineWindow) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_mhist_empty");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(128, 128, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  EXPECT_EQ(suite_test::find_window(d, "Lorp Line"), 0u);
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2", "pushButton5"}))
      << p.dump();
  EXPECT_NE(suite_test::wait_for_window(d, "Lorp Line"), 0u);
  std::istringstream plot(p.value("hist_plot"));
  int nb = 0, x0 = 0, status = -1;
  double xs = 0;
  plot >> nb >> x0 >> xs >> status;
  EXPECT_EQ(status, 2) << p.value("hist_plot");
}

TEST(ViewerWindows, HistogramCursorFollowsThePointerAndTheArrowKeys) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_hist_cursor");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2", "pushButton15"}))
      << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] { return hist_x_scale(p) > 0; }));
  std::istringstream h(p.value("hist_plot"));
  int nbins = 0, x0 = 0;
  float scale = 0;
  h >> nbins >> x0 >> scale;
  const auto line = p.window("line_drawingArea");
  const auto cursor = [&] {
    std::istringstream c(p.value("hist_cursor"));
    std::array<int, 4> v{};
    c >> v[0] >> v[1] >> v[2] >> v[3];
    return v;
  };
  // The bin under the pointer, the red cross on the curve, "bin, count".
  const int wx = x0 + 1 + static_cast<int>(500 * scale);
  const int bin = static_cast<int>((wx - x0 - 1) / scale + 0.5f);
  suite_test::move_pointer(d, line.x + wx, line.y + 60);
  ASSERT_TRUE(suite_test::wait_until([&] { return cursor()[0] == 1 && cursor()[1] == bin; }))
      << p.value("hist_cursor");
  const auto at = cursor();
  const auto red = suite_test::read_pixels(d, line.id, at[2], at[3], 1, 1).at(0, 0);
  EXPECT_EQ(std::make_tuple(red.r, red.g, red.b), std::make_tuple(65535, 0, 0));
  char readout[32];
  std::snprintf(readout, sizeof readout, "|%8d, ", bin);
  EXPECT_NE(p.value("hist_cursor").find(readout), std::string::npos) << p.value("hist_cursor");
  // Right: one bin on, the pointer taken to it; Left twice: one bin back.
  ASSERT_TRUE(suite_test::press_key(d, XK_Right));
  ASSERT_TRUE(suite_test::wait_until([&] { return cursor()[1] == bin + 1; }))
      << p.value("hist_cursor");
  Window root, child;
  int rx = 0, ry = 0, cx, cy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &cx, &cy, &mask);
  EXPECT_EQ(rx - line.x, x0 + static_cast<int>(std::lround((bin + 1) * scale)) + 1);
  ASSERT_TRUE(suite_test::press_key(d, XK_Left));
  ASSERT_TRUE(suite_test::press_key(d, XK_Left));
  EXPECT_TRUE(suite_test::wait_until([&] { return cursor()[1] == bin - 1; }))
      << p.value("hist_cursor");
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Line"), "viewer_hist_cursor");
}

TEST(ViewerWindows, MagnifierHistogramFollowsTheMagnifier) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_mhist");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 128, area.y + iy + 128);
  suite_test::click_button(d, 3);
  ASSERT_TRUE(p.wait_dump("magnifier: 128 128 8")) << p.dump();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "cascadeButton2", "pushButton5"}))
      << p.dump();
  const auto plot = [&] {
    std::istringstream h(p.value("hist_plot"));
    std::array<float, 5> v{};
    h >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
    return v;
  };
  ASSERT_TRUE(suite_test::wait_until([&] { return plot()[3] == 1; })) << p.dump();
  // 8x in 325 x 325: a 41 x 41 region around 128 + 128 = 256, values
  // 20 + 2 (x + y) from 452 to 612; the plot spans about twice the top.
  const auto at8 = plot();
  EXPECT_GT(at8[0], 612);
  EXPECT_LT(at8[0], 2 * 612 + 2);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Line"), "viewer_mhistogram");
  // 32x: a region a quarter as wide, its plot drawn again at once.
  const auto m32 = p.window("mag32");
  suite_test::move_pointer(d, m32.x + 8, m32.y + m32.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("magnifier: 128 128 32")) << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] { return plot()[0] < at8[0] && plot()[3] == 1; }))
      << p.value("hist_plot") << " after " << at8[0];
}

// Switches the magnifier to the mesh display and centres it on the image
// pixel (128, 128); false when a step does not happen.
bool mesh_at_the_centre(const fx::ViewerProcess& p, Display* d) {
  const auto mesh = p.window("meshToggle");
  suite_test::move_pointer(d, mesh.x + 8, mesh.y + mesh.h / 2);
  suite_test::click_button(d, 1);
  if (!suite_test::wait_until([&] {
        std::istringstream m(p.value("magnifier"));
        int mx, my, mag, display = 0;
        m >> mx >> my >> mag >> display;
        return display == 4;
      }))
    return false;
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 128, area.y + iy + 128);
  suite_test::click_button(d, 3);
  return p.wait_dump("magnifier: 128 128 8 4") &&
         suite_test::wait_until([&] { return !p.value("viewmat").empty(); });
}

TEST(ViewerWindows, MeshTurnsWithAButtonOneDragInTheMagnifier) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_mesh_drag");
  const auto run = lorp_on(x, dir, "board.img", fx::checkerboard(256, 256, 8, 100, 900));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(mesh_at_the_centre(p, d)) << p.dump();
  const std::string before = p.value("viewmat");
  const auto mwin = p.window("magnify_drawingArea");
  const auto picture = [&] { return suite_test::read_pixels(d, mwin.id, 0, 0, 325, 325).px; };
  const auto shown = picture();
  suite_test::move_pointer(d, mwin.x + 162, mwin.y + 162);
  suite_test::press_button(d, 1);
  for (int k = 1; k <= 8; ++k) suite_test::move_pointer(d, mwin.x + 162 + 10 * k, mwin.y + 162);
  suite_test::release_button(d, 1);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.value("viewmat") != before; })) << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] {
    const auto now = picture();
    return !std::equal(now.begin(), now.end(), shown.begin(),
                       [](const auto& a, const auto& b) { return a.pixel == b.pixel; });
  }));
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"), "viewer_mesh_turned");
}

// The first element of the server's font path.
std::string first_font_path(Display* d) {
  int n = 0;
  char** path = XGetFontPath(d, &n);
  const std::string first = n > 0 ? path[0] : "";
  if (path) XFreeFontPath(path);
  return first;
}

TEST(ViewerWindows, StartUpPutsTheOwnFontsFirstOnTheFontPath) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_fonts");
  std::filesystem::create_directories(dir / "fonts");
  std::ofstream(dir / "fonts" / "fonts.dir") << "0\n";
  Display* d = x.connection();
  const std::string before = first_font_path(d);
  ASSERT_EQ(setenv("ZIRARAR", dir.path().c_str(), 1), 0);
  {
    // -nofp leaves the path alone
    const fx::ViewerProcess p(kLorp, {"-nofp"}, x.display_name(), dir.path());
    ASSERT_TRUE(suite_test::wait_until([&] { return !p.dump().empty(); })) << p.err();
    EXPECT_EQ(first_font_path(d), before);
  }
  const fx::ViewerProcess p(kLorp, {}, x.display_name(), dir.path());
  ASSERT_TRUE(suite_test::wait_until([&] { return !p.dump().empty(); })) << p.err();
  unsetenv("ZIRARAR");
  EXPECT_EQ(first_font_path(d).rfind((dir / "fonts").string(), 0), 0u) << first_font_path(d);
}

TEST(ViewerWindows, ColourBarClickWithoutDragChangesNothing) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_bar");
  const auto im = fx::diagonal_ramp(128, 128, 20, 4);
  const auto run = lorp_on(x, dir, "ramp.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto bar = p.window("color_drawingArea");
  const auto colours = [&] {
    std::vector<int> c;
    for (const auto& q : suite_test::read_pixels(d, bar.id, kBarColumn, 0, 1, 180).px)
      c.push_back(q.r);
    return c;
  };
  const auto before = colours();
  suite_test::move_pointer(d, bar.x + 40, bar.y + 90);
  suite_test::click_button(d, 2);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(colours(), before);
  // a drag bends the ramp
  suite_test::press_button(d, 2);
  suite_test::move_pointer(d, bar.x + 40, bar.y + 70);
  suite_test::move_pointer(d, bar.x + 40, bar.y + 50);
  suite_test::release_button(d, 2);
  ASSERT_TRUE(suite_test::wait_until([&] { return colours() != before; }));
}

TEST(ViewerWindows, BeamCentreFileFollowsTheSettingsWindow) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_beam_x");
  const auto run = lorp_on(x, dir, "flat.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  const auto beam_file = dir / ".lorp_beam_center";
  ASSERT_TRUE(suite_test::wait_until([&] { return std::filesystem::exists(beam_file); }));
  EXPECT_EQ(suite_test::read_file(beam_file), "128 128 256 256");
  Display* d = x.connection();
  // Rings on (in the property window): the outer ring (radius 127 at scale
  // 1) passes right of the beam at (128, 128).
  const auto on = rings_toggle_aside(p, d);
  ASSERT_NE(on.id, 0u) << p.dump();
  suite_test::move_pointer(d, on.x + 8, on.y + on.h / 2);
  suite_test::click_button(d, 1);
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto green_near = [&] {
    const auto b = suite_test::read_pixels(d, area.id, ix + 128 + 126, iy + 127, 3, 3);
    for (const auto& q : b.px)
      if (q.g == 65535 && q.r == 0 && q.b == 0) return true;
    return false;
  };
  const bool ring = suite_test::wait_until(green_near);
  const Window image = suite_test::find_window(d, "Lorp - " + (dir / "flat.img").string());
  suite_test::screenshot_png(x, image, "viewer_rings");
  EXPECT_TRUE(ring) << p.dump();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Settings"), 0u);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.window("beam_x_textField").id != 0; }));
  const auto field = p.window("beam_x_textField");
  suite_test::click_at(d, field.id, field.w - 3, field.h / 2);
  suite_test::press_key(d, XK_End);
  for (int k = 0; k < 10; ++k) suite_test::press_key(d, XK_BackSpace);
  // 5.05 mm at 0.0707 mm: pixel irint(5.05 / 0.0707 - 0.5) = 71
  ASSERT_TRUE(suite_test::type_text(d, "5.05\n"));
  ASSERT_TRUE(suite_test::wait_until([&] {
    return suite_test::read_file(beam_file) == "71 128 256 256";
  })) << suite_test::read_file(beam_file)
      << p.dump();
  EXPECT_TRUE(p.wait_dump("beam_pixels: 71.00 128.00\n")) << p.dump();
}

// A simulated keyword-header image (256 x 256 pixels of 0.6 mm) whose beam
// lies 1.7 mm off the detector's centre in both axes: +1.7 mm along the fast
// axis, -1.7 mm along the slow axis (the header's BEAM_CENTER_Y = 78.5 and
// BEAM_CENTER_X = 75.1, mm from the first pixel's outer corner). The beam
// cross and the rings are read back: both centre on the true beam, column
// 78.5 / 0.6 - 0.5 = 130.3 and row 75.1 / 0.6 - 0.5 = 124.7, within a pixel.
TEST(ViewerWindows, BeamCrossAndRingsOfAKeywordHeaderImageLieOnItsBeam) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_smv_beam");
  const double true_x = 78.5 / 0.6 - 0.5, true_y = 75.1 / 0.6 - 0.5;
  suite_test::write_file(dir / "off.sim",
                         "CELL 78 78 37 90 90 90\nSPACEGROUP 96\nROTATION 12 -25 40\n"
                         "WAVELENGTH 1\nDETECTOR 256 256 0.6\nDISTANCE 150\nBEAM 78.5 75.1\n"
                         "PHI 0 1 1\nMOSAIC 0.3\nBACKGROUND 10 20 40\nRESOLUTION 3\n");
  const auto sim =
      suite_test::run_program({suite_test::bin_path("simulate_run"), "off.sim", "run"}, "", dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  const std::string img = (dir / "run" / "sim_001.img").string();
  fx::ViewerProcess p(kLorp, {img}, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  EXPECT_TRUE(p.wait_dump("beam_pixels: 130.00 125.00\n")) << p.dump();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  // the cross: the row and the column that hold most red pixels near the beam
  const int x0 = static_cast<int>(true_x) - 30, y0 = static_cast<int>(true_y) - 30;
  const auto block = suite_test::read_pixels(d, area.id, ix + x0, iy + y0, 61, 61);
  std::vector<int> per_row(61), per_col(61);
  for (int yy = 0; yy < 61; ++yy)
    for (int xx = 0; xx < 61; ++xx) {
      const auto& q = block.at(xx, yy);
      if (q.r == 65535 && q.g == 0 && q.b == 0) ++per_row[yy], ++per_col[xx];
    }
  const int cross_y = y0 + static_cast<int>(std::max_element(per_row.begin(), per_row.end()) - per_row.begin());
  const int cross_x = x0 + static_cast<int>(std::max_element(per_col.begin(), per_col.end()) - per_col.begin());
  EXPECT_GT(*std::max_element(per_row.begin(), per_row.end()), 5);
  EXPECT_NEAR(cross_x, true_x, 1.0);
  EXPECT_NEAR(cross_y, true_y, 1.0);
  // the rings: the outermost ring's crossings of the beam's row and column
  // across the whole drawing area (the labels stand over inner crossings)
  const auto on = rings_toggle_aside(p, d);
  ASSERT_NE(on.id, 0u) << p.dump();
  suite_test::move_pointer(d, on.x + 8, on.y + on.h / 2);
  suite_test::click_button(d, 1);
  const auto green = [](const suite_test::PixelRGB& q) { return q.g == 65535 && q.r == 0 && q.b == 0; };
  const int by = iy + static_cast<int>(std::lround(true_y));
  const int bx = ix + static_cast<int>(std::lround(true_x));
  // (the rings are dashed: a band of nine lines across a crossing, where
  // the ring runs across the band, meets a dash of it)
  suite_test::PixelBlock row, col;
  ASSERT_TRUE(suite_test::wait_until([&] {
    row = suite_test::read_pixels(d, area.id, 0, by - 4, area.w, 9);
    for (const auto& q : row.px)
      if (green(q)) return true;
    return false;
  })) << p.dump();
  col = suite_test::read_pixels(d, area.id, bx - 4, 0, 9, area.h);
  const auto hit = [&](const suite_test::PixelBlock& band, int k, bool vertical) {
    for (int j = 0; j < 9; ++j)
      if (green(vertical ? band.at(j, k) : band.at(k, j))) return true;
    return false;
  };
  int left = -1, right = -1, above = -1, below = -1;
  for (int k = 0; k < bx && left < 0; ++k)
    if (hit(row, k, false)) left = k;
  for (int k = area.w - 1; k > bx && right < 0; --k)
    if (hit(row, k, false)) right = k;
  for (int k = 0; k < by && above < 0; ++k)
    if (hit(col, k, true)) above = k;
  for (int k = area.h - 1; k > by && below < 0; --k)
    if (hit(col, k, true)) below = k;
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  ASSERT_GE(above, 0);
  ASSERT_GE(below, 0);
  EXPECT_NEAR((left + right) / 2.0 - ix, true_x, 1.0) << left << " " << right;
  EXPECT_NEAR((above + below) / 2.0 - iy, true_y, 1.0) << above << " " << below;
  const Window image = suite_test::find_window(d, "Lorp - " + img);
  suite_test::screenshot_png(x, image, "viewer_keyword_header_beam");
}

// The pointer readout over a simulated image: at the beam the millimetres
// are the settings window's beam centre (the viewer's frame: x from the
// first column, y from the last row upward) and no resolution is shown;
// over a recorded reflection the resolution is the simulator's d spacing.
TEST(ViewerWindows, ReadoutAtTheBeamAndOverAReflectionOfKnownSpacing) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_readout_geometry");
  // beam on the centre of pixel (124, 146): 124.5 and 146.5 pixels of 0.4 mm
  suite_test::write_file(dir / "geo.sim",
                         "CELL 78 78 37 90 90 90\nSPACEGROUP 96\nROTATION 12 -25 40\n"
                         "WAVELENGTH 1\nDETECTOR 256 256 0.4\nDISTANCE 100\nBEAM 49.8 58.6\n"
                         "PHI 0 1 1\nMOSAIC 0.3\nBACKGROUND 10 20 40\nRESOLUTION 3\n");
  const auto sim = suite_test::run_program(
      {suite_test::bin_path("simulate_run"), "geo.sim", "run"}, "", dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  const std::string img = (dir / "run" / "sim_001.img").string();
  fx::ViewerProcess p(kLorp, {img}, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  ASSERT_TRUE(p.wait_dump("beam_pixels: 124.00 146.00\n")) << p.dump();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 124, area.y + iy + 146);
  ASSERT_TRUE(p.wait_dump("|Pixel: 124,146|")) << p.dump();
  std::istringstream r(p.value("readout"));
  int rx, ry, value;
  double mm_x, mm_y, res;
  r >> rx >> ry >> value >> mm_x >> mm_y >> res;
  EXPECT_NEAR(mm_x, 124.5 * 0.4, 1e-3);
  EXPECT_NEAR(mm_y, (255 - 146 + 0.5) * 0.4, 1e-3);
  std::istringstream f(p.value("fields"));
  std::string lw, ovf, bx, by;
  f >> lw >> ovf >> bx >> by;
  EXPECT_NEAR(std::stod(bx), mm_x, 0.006) << "the settings window's beam x";
  EXPECT_NEAR(std::stod(by), mm_y, 0.006) << "the settings window's beam y";
  EXPECT_EQ(res, 0);
  EXPECT_NE(p.value("image_readout").find("---^A|"), std::string::npos) << p.value("image_readout");
  // the strongest recorded reflection (its largest fraction on this image)
  std::istringstream truth(suite_test::read_file(dir / "run" / "truth.txt"));
  std::string line;
  double best = 0, d_true = 0, tx = 0, ty = 0;
  bool table = false;
  while (std::getline(truth, line)) {
    if (line.rfind("REFLECTIONS", 0) == 0) {
      table = true;
      continue;
    }
    if (!table || line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int h, k, l, first, last;
    double dd, it, lp, in, phi, sphi, xp, yp, frac;
    row >> h >> k >> l >> dd >> it >> lp >> in >> phi >> sphi >> xp >> yp >> first >> last >> frac;
    if (in * frac > best) {
      best = in * frac;
      d_true = dd;
      tx = xp;
      ty = yp;
    }
  }
  ASSERT_GT(d_true, 0);
  const int px = static_cast<int>(tx), py = static_cast<int>(ty);  // the pixel holding the centre
  suite_test::move_pointer(d, area.x + ix + px, area.y + iy + py);
  ASSERT_TRUE(p.wait_dump("|Pixel: " + std::to_string(px) + "," + std::to_string(py) + "|"))
      << p.dump();
  std::istringstream r2(p.value("readout"));
  r2 >> rx >> ry >> value >> mm_x >> mm_y >> res;
  // within the pixel's own spread of spacings (half a pixel of 0.4 mm at the
  // reflection's radius)
  const double rad = std::hypot(tx - 124.5, ty - 146.5);
  EXPECT_NEAR(res, d_true, d_true * 1.0 / rad) << "reflection at " << tx << "," << ty;
  const Window image = suite_test::find_window(d, "Lorp - " + img);
  suite_test::screenshot_png(x, image, "viewer_readout_reflection");
}

// Clicks the control NAME of the dump with button 1.
void click_control(const fx::ViewerProcess& p, Display* d, const std::string& name) {
  ASSERT_TRUE(suite_test::wait_until([&] { return p.window(name).id != 0; })) << name;
  const auto w = p.window(name);
  suite_test::move_pointer(d, w.x + w.w / 2, w.y + w.h / 2);
  suite_test::click_button(d, 1);
}

// The overflow colour follows the palette: yellow on Gray, blue on Heat,
// green on Rainbow; a palette chosen after a colour-bar drag shows the plain
// ramp and the next drag starts from it.
TEST(ViewerWindows, OverflowColourFollowsThePalette) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_ovf_palette");
  fx::Image im = fx::flat(64, 64, 300);
  for (int y = 20; y < 30; ++y)
    for (int xx = 20; xx < 30; ++xx) im.v[static_cast<std::size_t>(y) * 64 + xx] = 60000;
  const auto run = lorp_on(x, dir, "ovf.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  ASSERT_EQ(iw, 64) << p.dump();
  const auto at_block = [&] {
    return suite_test::read_pixels(d, area.id, ix + 25, iy + 25, 1, 1).at(0, 0);
  };
  struct Case {
    const char* toggle;
    int r, g, b;
  };
  for (const Case& c : {Case{"heatToggle", 0, 0, 255}, Case{"rainbowToggle", 0, 255, 0},
                        Case{"grayToggle", 255, 255, 0}}) {
    click_control(p, d, c.toggle);
    EXPECT_TRUE(suite_test::wait_until([&] {
      const auto q = at_block();
      return q.r >> 8 == c.r && q.g >> 8 == c.g && q.b >> 8 == c.b;
    })) << c.toggle << " " << at_block().r << " " << at_block().g << " " << at_block().b;
  }
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp - " + (dir / "ovf.img").string()),
                             "viewer_overflow_gray");
  // drag the ramp along the colour bar with button 2, then choose Gray
  // again: the bar's middle cell has its plain colour back
  const auto bar = p.window("color_drawingArea");
  const auto flat_colour = [&] {
    const auto q = suite_test::read_pixels(d, bar.id, kBarColumn, bar.h / 2, 1, 1).at(0, 0);
    return std::tuple{q.r, q.g, q.b};
  };
  const auto plain = flat_colour();
  suite_test::move_pointer(d, bar.x + bar.w / 2, bar.y + 20);
  suite_test::press_button(d, 2);
  for (int k = 1; k <= 10; ++k) suite_test::move_pointer(d, bar.x + bar.w / 2, bar.y + 20 + 12 * k);
  suite_test::release_button(d, 2);
  ASSERT_TRUE(suite_test::wait_until([&] { return flat_colour() != plain; }));
  click_control(p, d, "grayToggle");
  EXPECT_TRUE(suite_test::wait_until([&] { return flat_colour() == plain; }));
  // a drag that ends where it began then keeps the plain ramp (it starts from
  // the plain index map, not from the earlier drag's)
  suite_test::move_pointer(d, bar.x + bar.w / 2, bar.y + 60);
  suite_test::press_button(d, 2);
  suite_test::move_pointer(d, bar.x + bar.w / 2, bar.y + 61);
  suite_test::move_pointer(d, bar.x + bar.w / 2, bar.y + 60);
  suite_test::release_button(d, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(suite_test::wait_until([&] { return flat_colour() == plain; }));
}

// The property window: thickness arrows (never below 1), the numeric field
// refusing letters, Show Pixels off and on, and a new number of colours.
TEST(ViewerWindows, PropertyWindowThicknessOverflowAndColours) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_properties");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(128, 128, 20, 4));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton7"})) << p.dump();
  const Window props = suite_test::wait_for_window(d, "Lorp Properties");
  ASSERT_NE(props, 0u);
  EXPECT_EQ(p.value("properties"), "1 1 0 2 1 55000");
  click_control(p, d, "lwUp");
  click_control(p, d, "lwUp");
  ASSERT_TRUE(p.wait_dump("properties: 3 ")) << p.dump();
  EXPECT_EQ(p.value("fields").substr(0, 2), "3 ");
  for (int k = 0; k < 4; ++k) click_control(p, d, "lwDown");
  ASSERT_TRUE(p.wait_dump("fields: 1 ")) << p.dump();
  EXPECT_EQ(p.value("properties").substr(0, 2), "1 ");
  // letters are refused, digits taken on Enter; 0 gives 1
  const auto field = p.window("lw_textField");
  suite_test::click_at(d, field.id, field.w - 3, field.h / 2);
  suite_test::press_key(d, XK_End);
  suite_test::press_key(d, XK_BackSpace);
  suite_test::type_text(d, "x7");
  suite_test::press_key(d, XK_Return);
  ASSERT_TRUE(p.wait_dump("properties: 7 ")) << p.dump();
  suite_test::press_key(d, XK_BackSpace);
  suite_test::type_text(d, "0");
  suite_test::press_key(d, XK_Return);
  ASSERT_TRUE(p.wait_dump("fields: 1 ")) << p.dump();
  click_control(p, d, "showOvf");
  ASSERT_TRUE(p.wait_dump("properties: 1 1 0 2 0 55000")) << p.dump();
  click_control(p, d, "showOvf");
  ASSERT_TRUE(p.wait_dump("properties: 1 1 0 2 1 55000")) << p.dump();
  click_control(p, d, "ncolors32");
  ASSERT_TRUE(p.wait_dump("colours: 32 ")) << p.dump();
  // the image is drawn again with the 32 cells of the colour bar (its top
  // rows: the property window covers the rest)
  const auto cells = ramp_pixels(d, p.window("color_drawingArea"), 32);
  const std::set<unsigned long> ramp(cells.begin(), cells.end());
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  int stray = -1;
  EXPECT_TRUE(suite_test::wait_until([&] {
    const auto px = suite_test::read_pixels(d, area.id, ix, iy, iw, 24);
    stray = -1;
    for (int k = 0; k < iw * 24 && stray < 0; k += 7)
      if (!ramp.count(px.px[k].pixel)) stray = k;
    return stray < 0;
  })) << "pixel "
      << stray % iw << "," << stray / iw;
  suite_test::screenshot_png(x, props, "viewer_properties");
}

// The settings window's arrows move the beam by one pixel (up is a row
// up) in either unit; the unit toggles convert the two fields.
TEST(ViewerWindows, SettingsWindowBeamArrowsAndUnits) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_settings");
  const auto run = lorp_on(x, dir, "ramp.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
  const Window settings = suite_test::wait_for_window(d, "Lorp Settings");
  ASSERT_NE(settings, 0u);
  // At scale 1 the cross's arms are 25 points in dashes of 5, red first;
  // the centre is drawn again by the vertical arm's eighth dash (white).
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto arm = suite_test::read_pixels(d, area.id, ix + 128 - 12, iy + 128, 25, 1);
  for (int k = 0; k < 25; ++k) {
    const auto& q = arm.at(k, 0);
    const bool red = k != 12 && (k / 5) % 2 == 0;
    EXPECT_EQ(q.r, 65535) << k;
    EXPECT_EQ(q.g, red ? 0 : 65535) << k;
  }
  const auto beam_file = dir / ".lorp_beam_center";
  click_control(p, d, "beamRight");
  ASSERT_TRUE(p.wait_dump("beam_pixels: 129.00 128.00")) << p.dump();
  EXPECT_TRUE(suite_test::wait_until(
      [&] { return suite_test::read_file(beam_file) == "129 128 256 256"; }));
  click_control(p, d, "beamUp");
  ASSERT_TRUE(p.wait_dump("beam_pixels: 129.00 127.00")) << p.dump();
  click_control(p, d, "beamLeft");
  click_control(p, d, "beamDown");
  click_control(p, d, "beamDown");
  ASSERT_TRUE(p.wait_dump("beam_pixels: 128.00 129.00")) << p.dump();
  // the mm fields of that place, then the same place in pixels and back
  const std::string mm = p.value("fields");
  click_control(p, d, "beamPixels");
  ASSERT_TRUE(p.wait_dump("beam_mode: 1")) << p.dump();
  EXPECT_NE(p.value("fields").find(" 128 129"), std::string::npos) << p.value("fields");
  click_control(p, d, "beamPixels");  // the unit in force: nothing
  click_control(p, d, "beamRight");   // a step in pixel mode shows pixels
  ASSERT_TRUE(p.wait_dump("beam_pixels: 129.00 129.00")) << p.dump();
  EXPECT_NE(p.value("fields").find(" 129 129"), std::string::npos) << p.value("fields");
  click_control(p, d, "beamLeft");
  click_control(p, d, "beamMm");
  ASSERT_TRUE(p.wait_dump("beam_mode: 0")) << p.dump();
  EXPECT_EQ(p.value("fields"), mm);
  // a value typed without Return is where an arrow steps from
  click_control(p, d, "beamPixels");
  ASSERT_TRUE(p.wait_dump("beam_mode: 1")) << p.dump();
  const auto bx = shown_window(p, d, "beam_x_textField");
  suite_test::click_at(d, bx.id, 5, 5);
  ASSERT_TRUE(suite_test::press_key(d, XK_End));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(suite_test::press_key(d, XK_BackSpace));
  ASSERT_TRUE(suite_test::type_text(d, "200"));
  click_control(p, d, "beamRight");
  ASSERT_TRUE(p.wait_dump("beam_pixels: 201.00 129.00")) << p.dump();
  EXPECT_NE(p.value("fields").find(" 201 129"), std::string::npos) << p.value("fields");
  suite_test::screenshot_png(x, settings, "viewer_settings");
}

TEST(ViewerWindows, ValuesDisplayOnANonDefaultPseudoColorVisual) {
  // -cc 4: the default visual is not PseudoColor, the viewer takes the 8-bit
  // PseudoColor visual with its own colormap for every window.
  SUITE_START_XVFB(x, Xvfb::kPseudo8Private, kFonts);
  suite_test::TempDir dir("viewer_values");
  const auto run = lorp_on(x, dir, "five.img", fx::diagonal_ramp(128, 128, 12000, 1));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  suite_test::move_pointer(d, area.x + ix + 60, area.y + iy + 60);
  suite_test::click_button(d, 3);
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Magnify"), 0u);
  const auto values = p.window("valuesToggle");
  suite_test::move_pointer(d, values.x + 8, values.y + values.h / 2);
  suite_test::click_button(d, 1);
  // 5-digit values: cells of 6 characters
  ASSERT_TRUE(p.wait_dump("magnifier: 60 60 8 2 6\n")) << p.dump();
  std::istringstream cell(p.value("values_cell"));
  int c = 0, cols = 0, rows = 0;
  cell >> c >> cols >> rows;
  EXPECT_EQ(c % 6, 0);
  EXPECT_EQ(cols, 325 / c);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"), "viewer_values");
}

TEST(ViewerWindows, WithoutAnImageTheChooserListsAndLoads) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_chooser_x");
  suite_test::ScopedCwd cwd(dir.path());
  std::filesystem::create_directory(dir / "sub");
  fx::write_raw16(dir / "b.img", fx::flat(64, 64, 300));
  suite_test::write_file(dir / "a.img.Z", "x");
  suite_test::write_file(dir / "notes.txt", "x");
  fx::ViewerProcess p(kLorp, {"-ushort", "-nx", "64", "-ny", "64"}, x.display_name(), dir.path());
  Display* d = x.connection();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Load"), 0u) << p.err();
  ASSERT_TRUE(p.wait_dump("chooser: ../ sub/ a.img.Z b.img\n")) << p.dump();
  ASSERT_TRUE(type_into_chooser(p, d, "b.img", [&] { return p.wait_dump("Scale factor"); }))
      << p.dump() << p.err();
  EXPECT_NE(suite_test::wait_for_window(d, "Lorp - " + (dir / "b.img").string()), 0u);

  // A click on an entry: a folder is entered (the file field emptied), a
  // file named; "../" climbs back.
  const auto list = shown_window(p, d, "fc_list");
  ASSERT_NE(list.id, 0u) << p.dump();
  std::istringstream row_in(p.value("chooser_row"));
  int row_y = 0, row_h = 0;
  row_in >> row_y >> row_h;
  ASSERT_GT(row_h, 0) << p.dump();
  const auto click_row = [&](int i) {
    // apart by more than the double-click time: single clicks
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    suite_test::click_at(d, list.id, 20, row_y + i * row_h + row_h / 2);
  };
  const std::string real = std::filesystem::canonical(dir.path()).string();
  click_row(3);
  ASSERT_TRUE(p.wait_dump("|b.img|\n")) << p.dump();
  click_row(1);
  ASSERT_TRUE(p.wait_dump("chooser: ../\n")) << p.dump();
  EXPECT_EQ(p.value("chooser_fields"), "|" + real + "/sub||");
  click_row(0);
  ASSERT_TRUE(p.wait_dump("chooser: ../ sub/ a.img.Z b.img\n")) << p.dump();
  EXPECT_EQ(p.value("chooser_fields"), "|" + real + "||");

  // The pop-up menu's "Sort by Time" lists the newest file first.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(dir / "b.img", now);
  std::filesystem::last_write_time(dir / "a.img.Z", now - std::chrono::hours(1));
  ASSERT_TRUE(suite_test::wait_until([&] {
    suite_test::move_pointer(d, list.x + 20, list.y + row_y + row_h / 2);
    suite_test::press_button(d, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    suite_test::move_pointer(d, list.x + 40, list.y + row_y + row_h / 2 + 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    suite_test::release_button(d, 3);
    return p.wait_dump("chooser: ../ sub/ b.img a.img.Z\n", 2000);
  })) << p.dump();
  EXPECT_EQ(p.value("ls_mode"), "0");
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Load"), "viewer_chooser_by_time");
  // a double click on a file loads it
  const auto loads = [&] {
    const std::string text = p.dump();
    std::size_t n = 0;
    for (auto at = text.find("Loading "); at != std::string::npos; at = text.find("Loading ", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = loads();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  suite_test::click_at(d, list.id, 20, row_y + 2 * row_h + row_h / 2);
  suite_test::click_at(d, list.id, 20, row_y + 2 * row_h + row_h / 2);
  EXPECT_TRUE(suite_test::wait_until([&] { return loads() == before + 1; })) << p.dump();
}

// File > Load of a file that is no image: the chooser takes it as a spot
// list or prediction file over the image shown (here the peaks file that
// also loads from the command line), and the image stays.
TEST(ViewerWindows, FileLoadTakesAPeaksFileAsTheSpotList) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_load_peaks");
  fx::write_raw16(dir / "b.img", fx::flat(64, 64, 300));
  suite_test::write_file(dir / "b.img.peaks", "KYP-PF A1.0\n 10 20\n 30 40\n 50 12\n");
  fx::ViewerProcess p(kLorp, {"-ushort", "-nx", "64", "-ny", "64", (dir / "b.img").string()},
                      x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileLoadButton"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Load"), 0u);
  EXPECT_TRUE(type_into_chooser(p, d, "b.img.peaks",
                                [&] { return p.wait_dump("predictions: 1 1 3 ", 10000); }))
      << p.dump() << p.err();
  EXPECT_EQ(p.err().find("Unknown file type"), std::string::npos) << p.err();
  EXPECT_NE(p.dump().find("image: 64 x 64\n"), std::string::npos);
}

// The settings window takes over its fields when the pointer leaves it:
// a distance and a beam position typed without Return are not lost.
TEST(ViewerWindows, LeavingTheSettingsWindowTakesOverItsFields) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_settings_leave");
  const auto run = lorp_on(x, dir, "flat.img", fx::diagonal_ramp(256, 256, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
  const Window settings = suite_test::wait_for_window(d, "Lorp Settings");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.window("beam_x_textField").id != 0; }));
  // the beam field (mm: 5.05 mm at 0.0707 mm is pixel 71), then the
  // distance field, each typed without Return
  const auto retype = [&](unsigned long id, int w, int h, const std::string& t) {
    suite_test::click_at(d, id, w - 3, h / 2);
    suite_test::press_key(d, XK_End);
    for (int k = 0; k < 10; ++k) suite_test::press_key(d, XK_BackSpace);
    return suite_test::type_text(d, t);
  };
  const auto beam = p.window("beam_x_textField");
  ASSERT_TRUE(retype(beam.id, beam.w, beam.h, "5.05"));
  const auto distance = p.window("distance_textField");
  ASSERT_TRUE(retype(distance.id, distance.w, distance.h, "200"));
  EXPECT_TRUE(p.wait_dump("beam_pixels: 128.00 128.00\n")) << p.dump();  // not yet
  // out of the window, onto the image
  const auto area = p.window("image_drawingArea");
  suite_test::move_pointer(d, area.x + 20, area.y + 20);
  EXPECT_TRUE(p.wait_dump("beam_pixels: 71.00 128.00\n")) << p.dump();
  EXPECT_TRUE(p.wait_dump("experiment: 200.000 ")) << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] {
    return suite_test::read_file(dir / ".lorp_beam_center") == "71 128 256 256";
  })) << suite_test::read_file(dir / ".lorp_beam_center");
}

// lorp_gl -use_gl draws the mesh with OpenGL off screen: seen straight
// from above at the start, the checkerboard fills the magnifier, each quad
// (flat-shaded) in the display colour of its last node, node (i, j) at
// (i W / (nx - 1), j H / (ny - 1)); lorp draws its white X lines instead.
TEST(ViewerWindows, GlBuildDrawsTheMeshFromAboveInTheImagesColours) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  Display* d = x.connection();
  suite_test::TempDir dir("viewer_gl_mesh");
  const std::string file = (dir / "board.img").string();
  const fx::Image board = fx::checkerboard(256, 256, 8, 100, 900);
  fx::write_raw16(file, board);
  int W = 0, H = 0, nx = 0, ny = 0;
  {
  fx::ViewerProcess p(kLorpGl, {"-use_gl", "-ushort", "-nx", "256", "-ny", "256", file},
                      x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  if (p.err().find("GLX Extension not supported.") != std::string::npos)
    GTEST_SKIP() << "lorp_gl built without an off-screen OpenGL (OSMesa)";
  EXPECT_NE(p.err().find("Input is Binary Unsigned Short."), std::string::npos);
  ASSERT_TRUE(mesh_at_the_centre(p, d)) << p.dump();
  EXPECT_EQ(p.value("viewmat"), "1.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 1.0000");
  const auto mwin = p.window("magnify_drawingArea");
  W = mwin.w;
  H = mwin.h;
  nx = (8 + W - 1) / 8 | 1;
  ny = (8 + H - 1) / 8 | 1;
  const int rx = 128 - nx / 2, ry = 128 - ny / 2;  // the region's first pixel
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  // the display colours of the two values, from the image's corner (clear
  // of the beam cross and the magnifier's box)
  const auto image = suite_test::read_pixels(d, area.id, ix, iy, 32, 4);
  std::map<int, unsigned long> colour;
  for (int xx = 0; xx < 32; ++xx) colour[board.at(xx, 2)] = image.at(xx, 2).pixel;
  ASSERT_EQ(colour.size(), 2u);
  ASSERT_NE(colour[100], colour[900]);
  suite_test::PixelBlock mesh;
  int wrong = -1;
  EXPECT_TRUE(suite_test::wait_until([&] {
    mesh = suite_test::read_pixels(d, mwin.id, 0, 0, W, H);
    wrong = -1;
    for (int j = 1; j < ny && wrong < 0; ++j)
      for (int k = 0; k + 1 < nx && wrong < 0; ++k) {
        const int cx = static_cast<int>((k + 0.5) * W / (nx - 1)),
                  cy = static_cast<int>((j - 0.5) * H / (ny - 1));
        if (mesh.at(cx, cy).pixel != colour[board.at(rx + k + 1, ry + j - 1)]) wrong = j * nx + k;
      }
    return wrong < 0;
  })) << "quad " << wrong % nx << "," << wrong / nx;
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"), "viewer_mesh_lorp_gl");
  }

  // -gl_lines: the wire mesh, its lines along the node rows and columns in
  // the nodes' colours (the low squares' lines in the first ramp colour,
  // the clear colour), the clear colour between them
  fx::ViewerProcess w(kLorpGl, {"-use_gl", "-gl_lines", "-ushort", "-nx", "256", "-ny", "256", file},
                      x.display_name(), dir.path());
  ASSERT_TRUE(w.wait_dump("Scale factor")) << w.err();
  ASSERT_TRUE(mesh_at_the_centre(w, d)) << w.dump();
  const unsigned long clear = ramp_pixels(d, w.window("color_drawingArea"), 64)[0];
  int on_lines = 0, between = 0, cells = 0;
  suite_test::PixelBlock mesh;
  EXPECT_TRUE(suite_test::wait_until([&] {
    mesh = suite_test::read_pixels(d, w.window("magnify_drawingArea").id, 0, 0, W, H);
    on_lines = between = cells = 0;
    for (int j = 2; j + 2 < ny; ++j)
      for (int k = 2; k + 2 < nx; ++k) {
        // a column of lines inside a high square (its nodes and their neighbours)
        const int bx = 128 - nx / 2 + k, by = 128 - ny / 2 + j;
        if (board.at(bx - 1, by) != 900 || board.at(bx, by) != 900 || board.at(bx + 1, by) != 900 ||
            board.at(bx, by + 1) != 900)
          continue;
        ++cells;
        const int gx = static_cast<int>(std::lround(k * static_cast<double>(W) / (nx - 1))),
                  cy = static_cast<int>((j + 0.5) * H / (ny - 1));
        const int cx = static_cast<int>((k + 0.5) * W / (nx - 1));
        bool line = false;
        for (int dx = -1; dx <= 1; ++dx) line = line || mesh.at(gx + dx, cy).pixel != clear;
        on_lines += line;
        between += mesh.at(cx, cy).pixel == clear;
      }
    return cells > 100 && on_lines == cells && between == cells;
  })) << on_lines << " and " << between << " of " << cells;
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"), "viewer_mesh_gl_lines");
}

// A button-1 drag turns the OpenGL mesh as the arcball says: a flat
// region, projected on its own through the dump's view matrix, covers the
// magnifier where the projection puts it and leaves the rest in the first
// ramp colour.
TEST(ViewerWindows, GlMeshTurnsAsTheArcballSays) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  Display* d = x.connection();
  suite_test::TempDir dir("viewer_gl_turn");
  const std::string file = (dir / "flat.img").string();
  // a block of 300 on 50 holds the region; one pixel of 10000 sets the
  // height box, so that the flat region lies near its middle
  fx::Image im = fx::flat(256, 256, 50);
  for (int y = 78; y < 178; ++y)
    for (int xx = 78; xx < 178; ++xx) im.v[y * 256 + xx] = 300;
  im.v[0] = 10000;
  fx::write_raw16(file, im);
  fx::ViewerProcess p(kLorpGl, {"-use_gl", "-ushort", "-nx", "256", "-ny", "256", file},
                      x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  if (p.err().find("GLX Extension not supported.") != std::string::npos)
    GTEST_SKIP() << "lorp_gl built without an off-screen OpenGL (OSMesa)";
  ASSERT_TRUE(mesh_at_the_centre(p, d)) << p.dump();
  const std::string before = p.value("viewmat");
  const auto mwin = p.window("magnify_drawingArea");
  const int W = mwin.w, H = mwin.h;
  suite_test::move_pointer(d, mwin.x + W / 2, mwin.y + H / 2);
  suite_test::press_button(d, 1);
  for (int k = 1; k <= 6; ++k) suite_test::move_pointer(d, mwin.x + W / 2, mwin.y + H / 2 + 8 * k);
  suite_test::release_button(d, 1);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.value("viewmat") != before; })) << p.dump();
  std::istringstream vm(p.value("viewmat"));
  std::array<double, 9> v{};
  for (double& e : v) vm >> e;
  const unsigned long clear = ramp_pixels(d, p.window("color_drawingArea"), 64)[0];
  // window point -> the region's box coordinates (u, w) in -1..1 at the
  // region's height z = -300 / 10000: screen = V^T (u, -w, z)
  const double z = -0.03;
  const double a = v[0], b = -v[3], c = v[1], e = -v[4];  // rows of V^T on (u, w)
  const double det = a * e - b * c;
  ASSERT_GT(std::fabs(det), 0.1);
  int checked = 0, wrong = 0;
  suite_test::PixelBlock shown;
  EXPECT_TRUE(suite_test::wait_until([&] {
    shown = suite_test::read_pixels(d, mwin.id, 0, 0, W, H);
    checked = wrong = 0;
    for (int py = 2; py < H; py += 9)
      for (int px = 2; px < W; px += 9) {
        const double X = 2.0 * (px + 0.5) / W - 1 - v[6] * z, Y = 1 - 2.0 * (py + 0.5) / H - v[7] * z;
        const double u = (e * X - b * Y) / det, w = (a * Y - c * X) / det;
        const double r = std::max(std::fabs(u), std::fabs(w));
        if (r > 0.95 && r < 1.05) continue;  // the rim, within rounding
        ++checked;
        wrong += (shown.at(px, py).pixel == clear) != (r > 1);
      }
    return wrong == 0;
  })) << wrong << " of " << checked << " points off the projection; view " << p.value("viewmat");
  EXPECT_GT(checked, 1000);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Magnify"), "viewer_gl_mesh_turned");
}

// The exit dialog: File > Exit... puts the pointer in "Yes", "No" hides the
// dialog and the viewer goes on, "Yes" ends it with status 0.
TEST(ViewerExitDialog, PointerInYesNoGoesOnYesEndsWithZero) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_exit");
  const auto im = fx::diagonal_ramp(128, 128, 20, 2);
  const auto run = lorp_on(x, dir, "ramp.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "pushButton14"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Exit?"), 0u);
  const auto yes = shown_window(p, d, "exitYesButton");
  ASSERT_NE(yes.id, 0u) << p.dump();
  // The pointer rests in the middle of "Yes".
  ASSERT_TRUE(suite_test::wait_until([&] {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return rx >= yes.x && rx < yes.x + yes.w && ry >= yes.y && ry < yes.y + yes.h;
  }));
  suite_test::screenshot_png(x, DefaultRootWindow(d), "viewer_exit_dialog");
  // "No": the dialog goes, the viewer stays.
  ASSERT_TRUE(choose_menu(p, d, {"exitNoButton"}));
  EXPECT_EQ(run->wait_exit(300), -1);
  // Again, and "Yes" ends it with 0.
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "pushButton14"})) << p.dump();
  ASSERT_TRUE(choose_menu(p, d, {"exitYesButton"}, true)) << p.dump();
  EXPECT_EQ(run->wait_exit(), 0);
}

}  // namespace

namespace {

// Clicks a widget that the dump lists once it is on the screen.
bool click_widget(const fx::ViewerProcess& p, Display* d, const std::string& name) {
  return choose_menu(p, d, {name}, true);
}

// The spot list over the image: 7 x 7 boxes in the full-spot colour at the
// spots of a three-pair ".lrp" file; the prediction window's arrows, its
// Show Predictions toggle taking the boxes away and back, its spot modes.
// (with the image's pixmap, and drawn on the window itself with -nopixmap)
void spot_boxes_and_prediction_window(bool nopixmap) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_spots");
  const std::string img = (dir / "flat.img").string(), lrp = (dir / "s.lrp").string();
  fx::write_raw16(img, fx::flat(128, 128, 100));
  suite_test::write_file(lrp, "40 50\n80 60\n100 100\n");
  std::vector<std::string> args{"-ushort", "-nx", "128", "-ny", "128", img, lrp};
  if (nopixmap) args.insert(args.begin(), "-nopixmap");
  fx::ViewerProcess p(kLorp, args, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 3 1")) << p.dump() << p.err();
  EXPECT_NE(p.err().find("3 spots."), std::string::npos) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const float s = std::fabs(std::stof(p.value("scale_factor")));
  auto r = [](double v) { return static_cast<int>(std::lround(v)); };
  // the left edge of the box of (40, 50) and the middle of the box
  const int bx = r(s * 37) + ix, by = r(s * 47) + iy, bw = r(s * 7);
  auto edge = [&] { return suite_test::read_pixels(d, area.id, bx, by + bw / 2, 1, 1).at(0, 0); };
  const auto inside = suite_test::read_pixels(d, area.id, bx + bw / 2, by + bw / 2, 1, 1).at(0, 0);
  ASSERT_TRUE(suite_test::wait_until([&] {
    const auto e = edge();
    return e.r == 0 && e.g == 0 && e.b == 65535;
  })) << p.dump();
  EXPECT_NE(inside.pixel, edge().pixel);
  const Window shell = suite_test::wait_for_window(d, "Lorp - " + img);
  suite_test::screenshot_png(x, shell, nopixmap ? "viewer_spot_boxes_nopixmap" : "viewer_spot_boxes");

  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "pushButton30"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Predictions"), 0u);
  ASSERT_TRUE(p.wait_dump("pred_fields: 300 5.00 6\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "arrowButton8"));
  ASSERT_TRUE(p.wait_dump("pred_fields: 330 5.00 6\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "arrowButton8"));
  ASSERT_TRUE(p.wait_dump("pred_fields: 370 5.00 6\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "arrowButton7"));
  ASSERT_TRUE(p.wait_dump("pred_fields: 370 4.00 6\n")) << p.dump();
  // the parameter fields take numbers only
  ASSERT_TRUE(click_widget(p, d, "textField_kyp_minspacing"));
  ASSERT_TRUE(suite_test::press_key(d, XK_Home));
  ASSERT_TRUE(suite_test::type_text(d, "x"));  // "x6" would read 0 and step to 1
  ASSERT_TRUE(click_widget(p, d, "arrowButton10"));
  ASSERT_TRUE(p.wait_dump("pred_fields: 370 4.00 7\n")) << p.dump();
  // Show Predictions off: the image is drawn again without the boxes
  ASSERT_TRUE(click_widget(p, d, "showPredtoggleButton"));
  ASSERT_TRUE(p.wait_dump("predictions: 0 1 3 0")) << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] { return edge().pixel == inside.pixel; }));
  // no pixel of the image keeps the boxes' colour
  const auto all = suite_test::read_pixels(d, area.id, ix, iy, iw, ih);
  EXPECT_TRUE(std::none_of(all.px.begin(), all.px.end(),
                           [&](const auto& q) { return q.r == 0 && q.g == 0 && q.b == 65535; }));
  ASSERT_TRUE(click_widget(p, d, "showPredtoggleButton"));
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 3 1")) << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] { return edge().b == 65535 && edge().r == 0; }));
  // A click near a spot shows its position (Spot Info, millimetres); the
  // pixels toggle converts it.
  auto click_image = [&](int px, int py) {
    suite_test::move_pointer(d, area.x + ix + r(s * px), area.y + iy + r(s * py));
    suite_test::click_button(d, 1);
  };
  click_image(41, 51);
  ASSERT_TRUE(suite_test::wait_until([&] { return p.value("spot_info") != " | "; })) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "toggleButton28"));
  ASSERT_TRUE(p.wait_dump("spot_info: 40 | 50\n")) << p.dump();
  // the spot modes print their line at the press; Remove takes the box away
  ASSERT_TRUE(click_widget(p, d, "toggle_saveline1"));
  ASSERT_TRUE(p.wait_dump("spot_modes: 2 1")) << p.dump();
  EXPECT_NE(p.err().find("Remove Spots...\n"), std::string::npos);
  click_image(40, 50);
  ASSERT_TRUE(suite_test::wait_until([&] { return edge().pixel == inside.pixel; })) << p.dump();
  EXPECT_TRUE(p.wait_dump("spot_info: 40.00 | 50.00\n")) << p.dump();
  if (!nopixmap)
    suite_test::screenshot_png(x, suite_test::wait_for_window(d, "Lorp Predictions"),
                               "viewer_prediction_window");
}

TEST(ViewerDataWindows, SpotBoxesAndThePredictionWindow) { spot_boxes_and_prediction_window(false); }

TEST(ViewerDataWindows, SpotBoxesWithoutThePixmap) { spot_boxes_and_prediction_window(true); }

// Help shows one text at a time, the header window its text from the top,
// the save window's Apply writes PostScript named after the image, arming
// " Line" leaves only " Ascii", and arming "Display" in the background
// window takes the source back to the automatic calculation.
TEST(ViewerDataWindows, HelpHeaderSaveAndBackgroundWindows) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_data_windows");
  const auto run = lorp_on(x, dir, "saved_by_window.img", fx::diagonal_ramp(96, 96, 20, 2));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"controlhelpButton", "pushButton2"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("help_panes: 1\n")) << p.dump();
  ASSERT_TRUE(choose_menu(p, d, {"controlhelpButton", "pushButton33"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("help_panes: 6\n")) << p.dump();
  suite_test::screenshot_png(x, suite_test::wait_for_window(d, "Lorp Help"), "viewer_help");
  // The introduction is taller than its pane and scrolls to its end; every
  // help label has its bold and medium fonts.
  ASSERT_TRUE(choose_menu(p, d, {"controlhelpButton", "pushButton4"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("help_panes: 0\n")) << p.dump();
  {
    std::istringstream labels(p.value("help_labels"));
    std::string first, entry;
    labels >> first;
    int height = 0, maximum = 0;
    char slash = 0;
    std::istringstream(first) >> height >> slash >> maximum;
    EXPECT_GT(height, 400) << first;
    EXPECT_EQ(maximum, height) << first;
    int tagged = first.back() == 'b';
    while (labels >> entry) tagged += entry.back() == 'b';
    EXPECT_EQ(tagged, 7) << p.value("help_labels");
  }

  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "pushButton27"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Info"), 0u);
  ASSERT_TRUE(p.wait_dump("header_top: 0 ")) << p.dump();

  const auto target = std::filesystem::current_path() / "saved_by_window.ps";
  std::filesystem::remove(target);
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileSaveButton"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("| saved_by_window.ps | 0 2 0s 0s 1s 0s\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "pushButton18"));
  ASSERT_TRUE(suite_test::wait_until([&] { return std::filesystem::exists(target); }));
  EXPECT_EQ(suite_test::read_file(target).rfind("%!PS-Adobe", 0), 0u);
  std::filesystem::remove(target);
  ASSERT_TRUE(click_widget(p, d, "toggle_saveline"));
  ASSERT_TRUE(p.wait_dump("| 2 0 1s 0i 0i 0i\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "toggle_saveimage"));
  ASSERT_TRUE(p.wait_dump("| 0 0 1s 0s 0s 0s\n")) << p.dump();

  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton6"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("background: 80.0 | 10 iss 1\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "toggle_bg_File"));
  ASSERT_TRUE(p.wait_dump("background: 80.0 | 01 sis 1\n")) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "toggle_show_bg"));
  ASSERT_TRUE(p.wait_dump("background: 80.0 | 10 isi 1\n")) << p.dump();
  suite_test::screenshot_png(x, suite_test::wait_for_window(d, "Lorp Background"),
                             "viewer_background_window");
}

}  // namespace

namespace {

// Find Peaks from the prediction window: five spots found, written to
// "<start dir>/<image>.peaks" and drawn; " Add Peaks" and a click on a
// sixth spot adds it to the list and to the peaks file.
TEST(ViewerDataWindows, FindPeaksAndAddAPeakByClicking) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_find_peaks");
  fx::Image im = fx::flat(120, 100, 100);
  const int spots[6][2] = {{20, 30}, {60, 40}, {90, 70}, {30, 80}, {100, 20}, {60, 75}};
  for (int s = 0; s < 6; ++s)
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx)
        im.v[static_cast<std::size_t>(spots[s][1] + dy) * 120 + spots[s][0] + dx] +=
            static_cast<int>((s == 5 ? 30 : 1000 + 300 * s) * std::exp(-(dx * dx + dy * dy) / 2.0));
  const auto run = lorp_on(x, dir, "find_peaks_window.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  const auto peaks = std::filesystem::current_path() / "find_peaks_window.img.peaks";
  std::filesystem::remove(peaks);
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "pushButton30"})) << p.dump();
  // Show Predictions without a list opens the file chooser and draws
  // nothing; pressed again it is off.
  ASSERT_TRUE(click_widget(p, d, "showPredtoggleButton"));
  ASSERT_TRUE(p.wait_dump("predictions: 1 0 0 1")) << p.dump();
  const Window chooser = suite_test::wait_for_window(d, "Lorp Load");
  ASSERT_NE(chooser, 0u);
  // the chooser lies over the predictions window's buttons: put below it
  XLowerWindow(d, chooser);
  XSync(d, False);
  ASSERT_TRUE(click_widget(p, d, "showPredtoggleButton"));
  ASSERT_TRUE(p.wait_dump("predictions: 0 0 0 0")) << p.dump();
  // the weak sixth spot stays under 5 sigma at first
  ASSERT_TRUE(click_widget(p, d, "pushButton34"));
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 5 1")) << p.dump() << p.err();
  EXPECT_NE(p.dump().find("5 Peaks"), std::string::npos);
  std::string text = suite_test::read_file(peaks);
  EXPECT_EQ(text.rfind("KYP-PF A1.0\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  // the strongest first: row 20, column 100
  EXPECT_EQ(text.substr(12, 10), "  20  100\n");
  ASSERT_TRUE(click_widget(p, d, "toggle_savemagnify1"));
  ASSERT_TRUE(p.wait_dump("spot_modes: 1 0")) << p.dump();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const float s = std::fabs(std::stof(p.value("scale_factor")));
  suite_test::move_pointer(d, area.x + ix + static_cast<int>(std::lround(s * 61)),
                           area.y + iy + static_cast<int>(std::lround(s * 74)));
  suite_test::click_button(d, 1);
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 6 1")) << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] {
    text = suite_test::read_file(peaks);
    return std::count(text.begin(), text.end(), '\n') == 7;
  })) << text;
  EXPECT_NE(text.find("75 60\n"), std::string::npos) << text;
  std::filesystem::remove(peaks);
}

}  // namespace

namespace {

// Find Peaks over a peaks file that exists asks "... exists. Overwrite it?"
// in the viewer's question dialog (the pointer in "No"): "No" keeps the
// file as it was and loads nothing, "Yes" writes the search's peaks.
TEST(ViewerDataWindows, FindPeaksAsksBeforeOverwritingAPeaksFile) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_peaks_overwrite");
  fx::Image im = fx::flat(120, 100, 100);
  const int spots[3][2] = {{20, 30}, {60, 40}, {90, 70}};
  for (int s = 0; s < 3; ++s)
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx)
        im.v[static_cast<std::size_t>(spots[s][1] + dy) * 120 + spots[s][0] + dx] +=
            static_cast<int>((1000 + 300 * s) * std::exp(-(dx * dx + dy * dy) / 2.0));
  const auto run = lorp_on(x, dir, "overwrite_peaks.img", im);
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  const auto peaks = std::filesystem::current_path() / "overwrite_peaks.img.peaks";
  const std::string kept = "KYP-PF A1.0\n 11 22\n 33 44\n";
  suite_test::write_file(peaks, kept);
  Display* d = x.connection();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "pushButton30"})) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "pushButton34"));
  const Window ask = suite_test::wait_for_window(d, "Lorp Overwrite?");
  ASSERT_NE(ask, 0u);
  suite_test::screenshot_png(x, DefaultRootWindow(d), "viewer_peaks_overwrite_dialog");
  ASSERT_TRUE(click_widget(p, d, "overwriteNoButton"));
  ASSERT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, ask); }));
  EXPECT_EQ(suite_test::read_file(peaks), kept);
  EXPECT_TRUE(p.wait_dump("predictions: 0 0 0 ")) << p.dump();
  // again, and "Yes": the search's three peaks, strongest first
  ASSERT_TRUE(click_widget(p, d, "pushButton34"));
  ASSERT_TRUE(suite_test::wait_until([&] { return suite_test::is_viewable(d, ask); }));
  ASSERT_TRUE(click_widget(p, d, "overwriteYesButton"));
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 3 1")) << p.dump() << p.err();
  const std::string text = suite_test::read_file(peaks);
  EXPECT_EQ(text.rfind("KYP-PF A1.0\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_EQ(text.substr(12, 10), "  70   90\n");
  std::filesystem::remove(peaks);
}

// Apply in the save window before any image was drawn: a message, and the
// file is not touched.
TEST(ViewerDataWindows, SaveBeforeAnyImageTouchesNoFile) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_save_empty");
  fx::ViewerProcess p(kLorp, {}, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("save: ")) << p.err();
  Display* d = x.connection();
  const auto target = std::filesystem::current_path() / "file";
  const bool existed = std::filesystem::exists(target);
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileSaveButton"})) << p.dump();
  ASSERT_TRUE(click_widget(p, d, "pushButton18"));
  ASSERT_TRUE(p.wait_dump("no image shown, nothing saved")) << p.dump();
  EXPECT_EQ(std::filesystem::exists(target), existed);
}

}  // namespace

namespace {

// A palette TIFF as PIL reads it: its size, its 256 colours (8 bits) and
// one colour-cell index per pixel; empty when Python or PIL is missing.
struct PaletteImage {
  int width = 0, height = 0;
  std::vector<int> palette, index;
  std::array<int, 3> rgb(int px, int py) const {
    const int k = index.at(static_cast<std::size_t>(py) * width + px);
    return {palette.at(3 * k), palette.at(3 * k + 1), palette.at(3 * k + 2)};
  }
};

PaletteImage read_palette_tiff(const std::filesystem::path& tif) {
  PaletteImage out;
  if (std::string(SUITE_PYTHON).empty()) return out;
  const auto script = tif.string() + ".py";
  suite_test::write_file(script,
                         "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1])\n"
                         "assert im.format == 'TIFF' and im.mode == 'P'\n"
                         "print(im.size[0], im.size[1])\n"
                         "print(' '.join(map(str, (im.getpalette() + [0] * 768)[:768])))\n"
                         "print(' '.join(map(str, im.getdata())))\n");
  const auto r = suite_test::run_program({SUITE_PYTHON, script, tif.string()});
  std::filesystem::remove(script);
  if (r.status != 0) return out;
  std::istringstream in(r.out);
  in >> out.width >> out.height;
  out.palette.resize(768);
  for (int& v : out.palette) in >> v;
  out.index.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int& v : out.index) in >> v;
  if (!in) return {};
  return out;
}

// A page as ghostscript renders it at 72 dpi on letter paper (612 x 792
// points, rows from the top), without smoothing the image's raster.
struct Page {
  std::string ppm;
  std::size_t data = 0;
  std::array<int, 3> rgb(int px, int py) const {
    const std::size_t at = data + 3 * (static_cast<std::size_t>(py) * 612 + px);
    return {static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
            static_cast<unsigned char>(ppm[at + 2])};
  }
  // pixel (ix, iy) of a square picture of n pixels: 8 inches wide, its
  // top-left corner 0.25 inch from the left and 1.5 inches from the top
  std::array<int, 3> picture(int n, int ix, int iy) const {
    return rgb(static_cast<int>(18 + 576.0 * (ix + 0.5) / n),
               static_cast<int>(108 + 576.0 * (iy + 0.5) / n));
  }
};

bool render_page(const std::filesystem::path& ps, Page& page) {
  const auto ppm = ps.string() + ".ppm";
  const auto r = suite_test::run_program({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                          "-dNOINTERPOLATE", "-sDEVICE=ppmraw", "-r72",
                                          "-g612x792", "-sOutputFile=" + ppm, ps.string()});
  if (r.status != 0 || !std::filesystem::exists(ppm)) return false;
  page.ppm = suite_test::read_file(ppm);
  std::filesystem::remove(ppm);
  page.data = page.ppm.find("255\n") + 4;  // "P6\n612 792\n255\n"
  return page.ppm.size() >= page.data + 612 * 792 * 3;
}

// Types `name` into a text field of the save window over what it held.
void retype_field(const fx::ViewerProcess& p, Display* d, const std::string& field,
                  const std::string& name) {
  ASSERT_TRUE(click_widget(p, d, field));
  ASSERT_TRUE(suite_test::press_key(d, XK_End));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(suite_test::press_key(d, XK_BackSpace));
  ASSERT_TRUE(suite_test::type_text(d, name));
}

// Apply in the save window, once the new file is there and complete.
std::filesystem::path apply_save(const fx::ViewerProcess& p, Display* d, const std::string& name,
                                 const std::string& tail) {
  const auto target = std::filesystem::current_path() / name;
  std::filesystem::remove(target);
  EXPECT_TRUE(click_widget(p, d, "pushButton18"));
  EXPECT_TRUE(suite_test::wait_until([&] {
    return std::filesystem::exists(target) &&
           suite_test::read_file(target).find(tail) != std::string::npos;
  })) << name;
  return target;
}

bool blue(const std::array<int, 3>& c) { return c[0] < 30 && c[1] < 30 && c[2] > 225; }
bool red(const std::array<int, 3>& c) { return c[0] > 225 && c[1] < 30 && c[2] < 30; }
std::array<int, 3> rgb_of(const suite_test::PixelRGB& q) { return {q.r >> 8, q.g >> 8, q.b >> 8}; }

// The image saved as TIFF and as PostScript (level 1, or 2 with -level2)
// holds the marks drawn into the image's picture: the spot boxes in the
// full-spot colour, the rings with their labels and the beam cross. The
// TIFF, read by PIL, is the window's picture pixel for pixel; the page,
// rendered by ghostscript, has the box, cross and image colours at the
// computed places. With the pixmap and without it.
void saved_picture_holds_the_marks(bool nopixmap) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_saved_marks");
  // (the files are saved in the working directory, which the tests share)
  const std::string base = nopixmap ? "marks_saved_nopixmap" : "marks_saved";
  const std::string img = (dir / (base + ".img")).string(), lrp = (dir / "s.lrp").string();
  fx::write_raw16(img, fx::flat(128, 128, 100));
  suite_test::write_file(lrp, "40 50\n80 60\n100 100\n");
  std::vector<std::string> args{"-ushort", "-nx", "128", "-ny", "128", img, lrp};
  if (nopixmap) args.insert(args.begin(), {"-nopixmap", "-level2"});
  fx::ViewerProcess p(kLorp, args, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 3 1")) << p.dump() << p.err();
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  ASSERT_EQ(iw, 128);
  const auto shown = [&] { return suite_test::read_pixels(d, area.id, ix, iy, 128, 128); };
  const auto green_count = [&] {
    const auto all = shown();
    return std::count_if(all.px.begin(), all.px.end(),
                         [](const auto& q) { return q.g > 60000 && q.r < 1000 && q.b < 1000; });
  };
  ASSERT_EQ(green_count(), 0);
  const auto on = rings_toggle_aside(p, d);
  ASSERT_NE(on.id, 0u) << p.dump();
  suite_test::move_pointer(d, on.x + 8, on.y + on.h / 2);
  suite_test::click_button(d, 1);
  ASSERT_TRUE(suite_test::wait_until([&] { return green_count() > 0; }));
  // the property window out of the way of the save window
  XMoveWindow(d, suite_test::find_window(d, "Lorp Properties"), 2000, 0);
  XSync(d, False);
  const auto window = shown();
  // the window itself: box edge of (40, 50), inside it the image, the
  // cross's first dash red
  ASSERT_TRUE(blue(rgb_of(window.at(37, 50))));
  ASSERT_FALSE(blue(rgb_of(window.at(40, 50))));
  ASSERT_TRUE(red(rgb_of(window.at(54, 64))));

  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileSaveButton"})) << p.dump();
  ASSERT_TRUE(p.wait_dump("| " + base + ".ps | 0 2 ")) << p.dump();
  const auto ps = apply_save(p, d, base + ".ps", "%%EOF\n");
  EXPECT_EQ(suite_test::read_file(ps).find("/ASCII85Decode") != std::string::npos, nopixmap);
  retype_field(p, d, "savefile_textField", base + ".tif");
  ASSERT_TRUE(click_widget(p, d, "toggle_savetiff"));  // (writes the dump)
  ASSERT_TRUE(p.wait_dump("| " + base + ".tif | 0 3 ")) << p.dump();
  const auto tif = apply_save(p, d, base + ".tif", "");

  const PaletteImage t = read_palette_tiff(tif);
  std::filesystem::remove(tif);
  Page page;
  const bool rendered = render_page(ps, page);
  std::filesystem::remove(ps);
  if (t.width == 0) GTEST_SKIP() << "python3 with PIL not usable";
  ASSERT_EQ(t.width, 128);
  ASSERT_EQ(t.height, 128);
  int differ = 0;
  for (int yy = 0; yy < 128; ++yy)
    for (int xx = 0; xx < 128; ++xx) {
      const auto& q = window.at(xx, yy);
      differ += t.index[static_cast<std::size_t>(yy) * 128 + xx] != static_cast<int>(q.pixel) ||
                t.rgb(xx, yy) != rgb_of(q);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_TRUE(blue(t.rgb(37, 50)));
  EXPECT_TRUE(red(t.rgb(54, 64)));

  if (!rendered) GTEST_SKIP() << "ghostscript not usable";
  for (const auto& [px, py] : {std::pair{37, 50}, std::pair{40, 50}, std::pair{54, 64},
                               std::pair{77, 60}, std::pair{10, 120}}) {
    const auto want = rgb_of(window.at(px, py)), got = page.picture(128, px, py);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2) << px << " " << py << " " << k;
  }
}

TEST(ViewerDataWindows, SavedPictureHoldsTheMarks) { saved_picture_holds_the_marks(false); }

TEST(ViewerDataWindows, SavedPictureHoldsTheMarksWithoutThePixmap) {
  saved_picture_holds_the_marks(true);
}

// At scale 1 a 1024 x 1024 image is larger than the window: the saved
// picture is the whole image with the boxes of spots outside the window,
// and where the window shows it, it is the window's picture.
TEST(ViewerDataWindows, SavedPictureIsTheWholeImageAtItsScale) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_saved_whole");
  const std::string img = (dir / "whole_saved.img").string(), lrp = (dir / "s.lrp").string();
  fx::write_raw16(img, fx::flat(1024, 1024, 100));
  suite_test::write_file(lrp, "20 20\n1000 1000\n500 520\n");
  fx::ViewerProcess p(kLorp, {"-ushort", "-nx", "1024", "-ny", "1024", img, lrp},
                      x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("predictions: 1 1 3 1")) << p.dump() << p.err();
  Display* d = x.connection();
  click_control(p, d, "scale1");
  ASSERT_TRUE(p.wait_dump("image_pos: ")) << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] { return p.image_pos()[2] == 1024; })) << p.dump();
  const auto [ix, iy, iw, ih] = p.image_pos();
  ASSERT_LT(ix, -20);
  ASSERT_LT(iy, -20);
  const auto area = p.window("image_drawingArea");
  // the box of (500, 520) on the window: wait until the picture shows it
  ASSERT_TRUE(suite_test::wait_until([&] {
    return blue(rgb_of(suite_test::read_pixels(d, area.id, ix + 497, iy + 520, 1, 1).at(0, 0)));
  })) << p.dump();
  const int vw = std::min(area.w, ix + 1024), vh = std::min(area.h, iy + 1024);
  const auto window = suite_test::read_pixels(d, area.id, 0, 0, vw, vh);

  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileSaveButton"})) << p.dump();
  retype_field(p, d, "savefile_textField", "whole_saved.tif");
  ASSERT_TRUE(click_widget(p, d, "toggle_savetiff"));
  ASSERT_TRUE(p.wait_dump("| whole_saved.tif | 0 3 ")) << p.dump();
  const auto tif = apply_save(p, d, "whole_saved.tif", "");
  const PaletteImage t = read_palette_tiff(tif);
  std::filesystem::remove(tif);
  if (t.width == 0) GTEST_SKIP() << "python3 with PIL not usable";
  ASSERT_EQ(t.width, 1024);
  ASSERT_EQ(t.height, 1024);
  // the boxes outside the window: left edges at columns 17 and 997
  EXPECT_TRUE(blue(t.rgb(17, 20)));
  EXPECT_TRUE(blue(t.rgb(997, 1000)));
  EXPECT_FALSE(blue(t.rgb(20, 20)));
  EXPECT_TRUE(blue(t.rgb(497, 520)));
  int differ = 0;
  for (int wy = 0; wy < window.height; ++wy)
    for (int wx = 0; wx < window.width; ++wx)
      differ += t.index[static_cast<std::size_t>(wy - iy) * 1024 + (wx - ix)] !=
                static_cast<int>(window.at(wx, wy).pixel);
  EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

// A 512-byte keyword-header image (100 mm, 1 A, 0.1 mm) with more keys
// in its header's padding.
void write_smv_with(const std::string& img, const fx::Image& im, const std::string& keys) {
  fx::write_smv(img, im, 100, 1.0f, 0.1f, 25.6f, 25.6f);
  std::string b = suite_test::read_file(img);
  b.erase(b.find("}\f") + 2, keys.size());
  b.insert(b.find("DIM=2;\n") + 7, keys);
  suite_test::write_file(img, b);
}

// A keyword header's CCD_IMAGE_SATURATION of 65535 makes 65534 the
// overflow threshold, shown in the property window's field.
TEST(ViewerDataWindows, HeaderSaturationSetsTheOverflowField) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_saturation");
  const std::string img = (dir / "saturated.img").string();
  write_smv_with(img, fx::flat(64, 64, 100), "CCD_IMAGE_SATURATION=65535;\n");
  fx::ViewerProcess p(kLorp, {img}, x.display_name(), dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  // (the field is written once the image is loaded, after its drawing)
  std::string ovf;
  EXPECT_TRUE(suite_test::wait_until([&] {
    std::istringstream fields(p.value("fields"));
    std::string lw;
    fields >> lw >> ovf;
    return ovf == "65534";
  })) << p.value("fields");
  EXPECT_EQ(p.value("properties").substr(p.value("properties").rfind(' ') + 1), "65534");
}

// "-p" on the command line: the parameter file's predictions are drawn
// over the first image and the prediction window's toggle is set; the
// "DEBUG:" lines of the prediction come only with -debug. A file that
// fails its check (no run number) leaves no list and the toggle unset.
TEST(ViewerDataWindows, ParameterFileOnTheCommandLine) {
  struct Case {
    bool debug, complete;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.debug ? "-debug" : "plain") + (c.complete ? "" : ", no run number"));
    SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
    suite_test::TempDir dir("viewer_p_option");
    const std::string img = (dir / "p_option.img").string(), par = (dir / "run.param").string();
    write_smv_with(img, fx::flat(512, 512, 100), "OSC_START=0;\nOSC_RANGE=1;\n");  // 1 degree
    std::vector<std::pair<std::string, std::string>> keys = {
        {"Working_Dir", dir.path().string()}, {"Image_Prefix", "p_option"},
        {"Start_Image_Number", "1"},          {"Last_Image_Number", "1"},
        {"Cell_A", "78"},                     {"Cell_B", "78"},
        {"Cell_C", "37"},                     {"Cell_Alpha", "90"},
        {"Cell_Beta", "90"},                  {"Cell_Gamma", "90"},
        {"Space_group_number", "96"},         {"Space_Group_Name", "P43212"},
        {"Beam_X", "25.6"},                   {"Beam_Y", "25.6"},
        {"Rot_X", "10"},                      {"Rot_Y", "20"},
        {"Rot_Z", "30"},                      {"Pixel_size", "0.1"},
        {"Kyp_r", "256"},                     {"Kyp_s", "256"},
        {"Denzo_Spot_X", "0.3"},              {"Denzo_Spot_Y", "0.3"},
        {"Resolution", "2.0"}};
    if (c.complete) keys.emplace_back("Run_Number", "1");
    fx::write_param_file(par, keys);
    std::vector<std::string> args{"-p", par, img};
    if (c.debug) args.insert(args.begin(), "-debug");
    fx::ViewerProcess p(kLorp, args, x.display_name(), dir.path());
    ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
    const std::string done = c.complete ? " Predictions." : "Check and re-read .param file.";
    ASSERT_TRUE(suite_test::wait_until([&] {
      return p.err().find(done) != std::string::npos;
    })) << p.err();
    // the prediction window shows the list's state
    Display* d = x.connection();
    ASSERT_TRUE(choose_menu(p, d, {"cascadeButton1", "pushButton30"})) << p.dump();
    ASSERT_NE(suite_test::wait_for_window(d, "Lorp Predictions"), 0u);
    std::istringstream in(p.value("predictions"));
    int shown = -1, loaded = -1, n = -1, toggle = -1;
    in >> shown >> loaded >> n >> toggle;
    if (c.complete) {
      EXPECT_EQ(shown, 1);
      EXPECT_GT(n, 100);
      EXPECT_EQ(toggle, 1);
      EXPECT_NE(p.err().find(std::to_string(n) + " Predictions."), std::string::npos) << p.err();
    } else {
      EXPECT_NE(p.err().find("Denzo Params: dz_runno not set."), std::string::npos) << p.err();
      EXPECT_EQ(n, 0);
      EXPECT_EQ(toggle, 0);
    }
    EXPECT_EQ(p.err().find("DEBUG:") != std::string::npos, c.debug) << p.err();
  }
}

}  // namespace

namespace {

// The profile of a line across columns of 100 and 200 (300 at its end)
// in each plot style, read back from the line window: steps run level
// across each value's bin, dots are five-point crosses with nothing
// between, lines slant from value to value; the micrometre ticks along the
// top and the count ticks on the right stand where the scale rules put
// them, and the colour bar carries its limits' labels in green.
TEST(ViewerWindows, LinePlotStylesAndAxisScales) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_plot_styles");
  fx::Image im = fx::flat(64, 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int xx = 0; xx < 64; ++xx) im.v[y * 64 + xx] = 100 + 100 * (xx % 2);
  im.v[30 * 64 + 20] = 300;
  const auto run = lorp_on(x, dir, "columns.img", im, {"-pixelsize", "0.1"});
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const double sc = iw / 64.0;
  const auto at = [&](int px) { return static_cast<int>(px * sc + sc / 2); };
  suite_test::move_pointer(d, area.x + ix + at(10), area.y + iy + at(30));
  suite_test::press_button(d, 1);
  suite_test::move_pointer(d, area.x + ix + at(15), area.y + iy + at(30));
  suite_test::move_pointer(d, area.x + ix + at(20), area.y + iy + at(30));
  suite_test::release_button(d, 1);
  ASSERT_TRUE(p.wait_dump("line: 11 10 30 20 30\n")) << p.dump();
  const Window line_shell = suite_test::wait_for_window(d, "Lorp Line");
  ASSERT_NE(line_shell, 0u);
  std::istringstream lp(p.value("line_plot"));
  int x0 = 0, bottom = 0;
  double s = 0, lo = 0, hi = 0;
  lp >> x0 >> bottom >> s >> lo >> hi;
  ASSERT_EQ(lo, 100);
  ASSERT_EQ(hi, 300);
  const auto lw = p.window("line_drawingArea");
  const int W = lw.w, H = lw.h, ascent = H - 2 - bottom;
  const double t = (bottom - 2) / (hi - lo);
  const auto px_x = [&](int i) { return static_cast<int>(std::floor(i * s + 0.5)) + x0 + 1; };
  const auto px_y = [&](double v) {
    return bottom - static_cast<int>(std::floor((v - lo) * t + 0.5)) - 1;
  };
  const int y200 = px_y(200), y150 = px_y(150);
  const auto black = [](const suite_test::PixelRGB& q) { return q.r + q.g + q.b == 0; };
  // black pixels of one row between the plot's margin and the right ticks
  const auto row_black = [&](const suite_test::PixelBlock& b, int y) {
    std::vector<int> xs;
    for (int xx = x0 + 2; xx < W - ascent - 3; ++xx)
      if (black(b.at(xx, y))) xs.push_back(xx);
    return xs;
  };
  // the left margin is the widest count label in the line window's font
  XFontStruct* f =
      XLoadQueryFont(d, "-*-lucidatypewriter-medium-r-*-*-*-120-75-75-*-*-iso8859-1");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(x0, XTextWidth(f, "300", 3));
  XFreeFont(d, f);

  // steps (the start style): level across the bins of the 200s
  auto b = suite_test::read_window(d, lw.id);
  for (int i = 1; i <= 9; i += 2)
    for (int xx = px_x(i) - static_cast<int>(s / 2) + 2; xx <= px_x(i) + static_cast<int>(s / 2) - 2;
         ++xx)
      ASSERT_TRUE(black(b.at(xx, y200))) << "step of value " << i << " at x " << xx;
  // the micrometre scale along the top: 10 pixels of 0.1 mm, every 200
  for (int v = 0; v <= 1000; v += 200) {
    const int tx = x0 + 1 + static_cast<int>(std::floor(v * (W - x0 - 3) / 1000.0 + 0.5));
    EXPECT_TRUE(black(b.at(tx, 2))) << "tick of " << v << " at " << tx;
  }
  // the counts' ticks down the right edge: 100 to 300 every 40, nothing between
  std::vector<int> want, got;
  const int Hp = H - ascent, u = Hp - 3;
  for (int v = 100; v <= 300; v += 40)
    want.push_back(Hp - static_cast<int>(std::floor((v - 100) * u / 200.0 + 0.5)) - 3);
  for (int y = 5; y < bottom; ++y)
    if (black(b.at(W - 3, y))) got.push_back(y);
  std::sort(want.begin(), want.end());
  want.erase(std::remove_if(want.begin(), want.end(), [&](int y) { return y < 5; }), want.end());
  EXPECT_EQ(got, want);
  suite_test::screenshot_png(x, line_shell, "viewer_line_steps");

  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton7"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Properties"), 0u);
  // dots: a plus at every value, nothing half-way up
  click_control(p, d, "plotDots");
  ASSERT_TRUE(p.wait_dump("properties: 1 1 0 1 ")) << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] {
    b = suite_test::read_window(d, lw.id);
    return row_black(b, y150).empty();
  })) << "dots leave the half-way row empty";
  for (int i = 1; i <= 9; i += 2) {
    const int cx = px_x(i);
    for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      EXPECT_TRUE(black(b.at(cx + dx, y200 + dy))) << i;
    EXPECT_FALSE(black(b.at(cx + 3, y200))) << i;
  }
  EXPECT_EQ(row_black(b, y200).size(), 5u * 3u);
  suite_test::screenshot_png(x, line_shell, "viewer_line_dots");
  // lines: each rise crosses the half-way row between its two values
  click_control(p, d, "plotLine");
  ASSERT_TRUE(p.wait_dump("properties: 1 1 0 0 ")) << p.dump();
  EXPECT_TRUE(suite_test::wait_until([&] {
    b = suite_test::read_window(d, lw.id);
    return !row_black(b, y150).empty();
  }));
  for (int i = 0; i < 9; ++i) {
    const int mid = (px_x(i) + px_x(i + 1)) / 2;
    bool found = false;
    for (int xx : row_black(b, y150)) found = found || std::abs(xx - mid) <= 2;
    EXPECT_TRUE(found) << "segment " << i << " near " << mid;
  }
  EXPECT_FALSE(black(b.at(px_x(1) + static_cast<int>(s / 2) - 2, y200)));
  suite_test::screenshot_png(x, line_shell, "viewer_line_lines");

  // the colour bar's labels: where the scale rule puts them for the limits
  XFontStruct* bold = XLoadQueryFont(d, "*courier-bold-r-*-14-*");
  ASSERT_NE(bold, nullptr);
  const int cmin = std::stoi(p.value("cmin")), cmax = std::stoi(p.value("cmax"));
  const auto labels = viewer::vscale_color(
      80, 180, cmin, cmax, false, bold->ascent,
      [&](const std::string& t) { return XTextWidth(bold, t.c_str(), static_cast<int>(t.size())); });
  ASSERT_GE(labels.labels.size(), 3u);
  const auto bar = suite_test::read_pixels(d, p.window("color_drawingArea").id, 0, 0, 80, 180);
  const auto green = [](const suite_test::PixelRGB& q) {
    return q.g > 60000 && q.r < 5000 && q.b < 5000;
  };
  for (const auto& l : labels.labels) {
    const int tw = XTextWidth(bold, l.text.c_str(), static_cast<int>(l.text.size()));
    int n = 0;
    for (int y = std::max(l.y - bold->ascent, 0); y < std::min(l.y, 180); ++y)
      for (int xx = l.x; xx < l.x + tw; ++xx) n += green(bar.at(xx, y));
    EXPECT_GT(n, 3) << "label " << l.text << " at " << l.x << "," << l.y;
  }
  for (int y = 0; y < 180; ++y) ASSERT_FALSE(green(bar.at(kBarColumn, y))) << y;
  XFreeFont(d, bold);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp Control"), "viewer_colour_bar");
}

// lorp -p with the parameter file as the GUI saves it (no run number, its
// own missetting keys, the beam in the integration program's millimetres)
// and the run's matrix: the prediction boxes stand on the simulator's spots,
// on the first image and on the next one loaded after it.
TEST(ViewerDataWindows, GuiParameterFilePredictsOnTheSpots) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_gui_param");
  kyp::sim::SimulationParams sp;
  sp.cell = {52.3, 61.7, 88.4, 90, 90, 90};
  sp.space_group = 19;
  sp.rotation_deg = {-30, 50, 5};
  sp.wavelength = 0.98;
  sp.nx = sp.ny = 512;
  sp.pixel_size = 0.2;
  sp.distance_mm = 100;
  sp.beam_x_mm = 52.1;
  sp.beam_y_mm = 49.7;
  sp.phi_start_deg = 10;
  sp.osc_width_deg = 0.5;
  sp.n_images = 2;
  sp.d_min = 3.0;
  const kyp::sim::Truth truth = kyp::sim::simulate_run(sp, dir / "images", "lys_###.img");
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "lys.mat").string(), truth));
  suite_test::write_file(dir / "myrun.param",
                         "Working_Dir " + dir.path().string() +
                             "\nImage_Dir images\nImage_Prefix lys\nRun_Number\n"
                             "Start_Image_Number 1\nLast_Image_Number 1\nCell_A 52.3\n"
                             "Cell_B 61.7\nCell_C 88.4\nCell_Alpha 90\nCell_Beta 90\n"
                             "Cell_Gamma 90\nPhi_X 0\nPhi_Y 0\nPhi_Z 0\n"
                             "Space_Group_Name P212121\nSpace_group_number 19\nResolution 3.0\n"
                             "Beam_X 49.7\nBeam_Y 52.1\nPixel_Size_Slow 0.2\nPixel_Size_Fast 0.2\n");
  const std::string img = (dir / "images" / "lys_001.img").string();
  fx::ViewerProcess p(kLorp, {"-p", (dir / "myrun.param").string(), img}, x.display_name(),
                      dir.path());
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  ASSERT_TRUE(suite_test::wait_until([&] {
    return p.err().find(" Predictions.") != std::string::npos;
  })) << p.err();
  EXPECT_EQ(p.err().find("not set"), std::string::npos) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto blue = [](const suite_test::PixelRGB& q) {
    return q.r == 0 && q.g == 0 && q.b == 65535;
  };
  // every reflection the simulator recorded on the image of rotation
  // [phi0, phi0 + 0.5) boxed, within a pixel, by the predictions shown
  const auto boxes_on_the_spots = [&](double phi0) {
    suite_test::PixelBlock shown;
    int recorded = 0, boxed = 0, beside = 0;
    const bool ok = suite_test::wait_until([&] {
      shown = suite_test::read_pixels(d, area.id, ix, iy, iw, ih);
      recorded = boxed = beside = 0;
      for (const kyp::sim::SimReflection& r : truth.reflections) {
        const int cx = static_cast<int>(std::lround(r.x_px - 0.5)),
                  cy = static_cast<int>(std::lround(r.y_px - 0.5));
        if (r.phi_deg < phi0 || r.phi_deg >= phi0 + 0.5 || cx < 20 || cy < 20 || cx > 491 || cy > 491)
          continue;
        ++recorded;
        // the left and right edges of its 20 x 20 box, each within a pixel;
        // the spot itself inside, clear of lines
        bool left = false, right = false;
        for (int dx = 9; dx <= 11; ++dx) {
          left = left || blue(shown.at(cx - dx, cy));
          right = right || blue(shown.at(cx + dx, cy));
        }
        boxed += left && right;
        beside += blue(shown.at(cx, cy));
      }
      return recorded > 10 && boxed == recorded;
    });
    EXPECT_TRUE(ok) << "phi " << phi0 << ": " << boxed << " of " << recorded << " spots boxed\n"
                    << p.err();
    EXPECT_LT(beside, recorded / 3) << "phi " << phi0 << ": box lines over the spots themselves";
  };
  boxes_on_the_spots(10);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp - " + img),
                             "viewer_gui_param_predictions");
  // The next image of the run, from the chooser (which opens in the image's
  // folder): the parameter file's predictions are made again for that
  // image's rotation and land on its own spots.
  const std::string next = (dir / "images" / "lys_002.img").string();
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileLoadButton"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Load"), 0u);
  ASSERT_TRUE(type_into_chooser(p, d, "lys_002.img",
                                [&] { return suite_test::wait_for_window(d, "Lorp - " + next) != 0; }))
      << p.dump() << p.err();
  ASSERT_TRUE(suite_test::wait_until([&] {
    const std::string e = p.err();
    return e.find(" Predictions.") != e.rfind(" Predictions.");
  })) << p.err();
  // the chooser moved aside, as a user drags it, so that the whole image is seen
  const Window chooser = suite_test::find_window(d, "Lorp Load");
  ASSERT_NE(chooser, 0u);
  XMoveWindow(d, chooser, 900, 600);
  XSync(d, False);
  boxes_on_the_spots(10.5);
  suite_test::screenshot_png(x, suite_test::find_window(d, "Lorp - " + next),
                             "viewer_gui_param_next_image");
}

// Closing the image window through the window manager opens the exit
// dialog instead of ending the viewer; "No" goes on.
TEST(ViewerExitDialog, WindowManagerCloseAsksFirst) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_wm_close");
  const auto run = lorp_on(x, dir, "close.img", fx::flat(64, 64, 100));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  const Window shell = suite_test::wait_for_window(d, "Lorp - " + (dir / "close.img").string());
  ASSERT_NE(shell, 0u);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = shell;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, shell, False, NoEventMask, &ev);
  XFlush(d);
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Exit?"), 0u);
  ASSERT_NE(shown_window(p, d, "exitYesButton").id, 0u) << p.dump();
  ASSERT_TRUE(choose_menu(p, d, {"exitNoButton"}));
  EXPECT_EQ(run->wait_exit(300), -1);
}

}  // namespace

namespace {
// The runs of equal colour along a row of pixels: (colour, length) pairs.
std::vector<std::pair<suite_test::PixelRGB, int>> colour_runs(const suite_test::PixelBlock& row) {
  std::vector<std::pair<suite_test::PixelRGB, int>> runs;
  for (int k = 0; k < row.width; ++k) {
    const auto& q = row.at(k, 0);
    if (!runs.empty() && runs.back().first.pixel == q.pixel)
      ++runs.back().second;
    else
      runs.push_back({q, 1});
  }
  return runs;
}

bool same_colour(const suite_test::PixelRGB& q, std::uint16_t r, std::uint16_t g,
                 std::uint16_t b) {
  return q.r == r && q.g == g && q.b == b;
}

// Along a row the mark alternates between colour one (first) and white in
// dashes of 5 pixels; the runs at the two ends may be shorter.
void expect_dashes(const suite_test::PixelBlock& row, std::uint16_t r, std::uint16_t g,
                   std::uint16_t b, const std::string& what) {
  const auto runs = colour_runs(row);
  ASSERT_GE(runs.size(), 6u) << what;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const bool first = i % 2 == 0;
    const auto& q = runs[i].first;
    EXPECT_TRUE(first ? same_colour(q, r, g, b) : same_colour(q, 65535, 65535, 65535))
        << what << ": run " << i << " pixel " << q.pixel;
    if (i > 0 && i + 1 < runs.size()) {
      EXPECT_EQ(runs[i].second, 5) << what << ": run " << i;
    }
  }
}
}  // namespace

// The cut line on the image (black and white) and the box of the magnified
// region (red and white) are drawn in dashes of 5, with the image pixmap
// and without it (-nopixmap: drawn point by point on the window). Erasing
// either gives the covered pixels the image's colours again, pixel for pixel.
TEST(ViewerWindows, MarksOnTheImageAreDashedAndEraseToTheImage) {
  for (const std::string option : {"", "-nopixmap"}) {
    SCOPED_TRACE(option.empty() ? "pixmap" : option);
    SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
    suite_test::TempDir dir("viewer_dashed_marks");
    fx::Image im{256, 256, {}};
    for (int y = 0; y < 256; ++y)
      for (int xx = 0; xx < 256; ++xx) im.v.push_back(1000 + 7 * xx + 3 * y);
    std::vector<std::string> opts;
    if (!option.empty()) opts.push_back(option);
    const auto run = lorp_on(x, dir, "plane.img", im, opts);
    const fx::ViewerProcess& p = *run;
    ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
    Display* d = x.connection();
    const auto area = p.window("image_drawingArea");
    const auto [ix, iy, iw, ih] = p.image_pos();
    const auto row = [&](int x0, int y0, int n) {
      return suite_test::read_pixels(d, area.id, ix + x0, iy + y0, n, 1);
    };
    const auto same_pixels = [](const suite_test::PixelBlock& a, const suite_test::PixelBlock& b) {
      if (a.px.size() != b.px.size()) return false;
      for (std::size_t k = 0; k < a.px.size(); ++k)
        if (a.px[k].pixel != b.px[k].pixel) return false;
      return true;
    };
    // (the beam cross at the centre, 128 +- 12, lies clear of both marks)
    const auto line_before = row(20, 60, 161);
    const auto box_before = row(40, 170, 41);
    const auto left_before = suite_test::read_pixels(d, area.id, ix + 40, iy + 170, 1, 42);

    // Button 1 from image (20, 60) to (180, 60): the line is drawn from
    // its first point in dashes, black first.
    suite_test::move_pointer(d, area.x + ix + 20, area.y + iy + 60);
    suite_test::press_button(d, 1);
    suite_test::move_pointer(d, area.x + ix + 100, area.y + iy + 60);
    suite_test::move_pointer(d, area.x + ix + 180, area.y + iy + 60);
    suite_test::release_button(d, 1);
    ASSERT_TRUE(p.wait_dump("line: 161 20 60 180 60\n")) << p.dump();
    ASSERT_TRUE(
        suite_test::wait_until([&] { return !same_pixels(row(20, 60, 161), line_before); }));
    const auto line = row(20, 60, 161);
    expect_dashes(line, 0, 0, 0, "cut line");
    EXPECT_EQ(colour_runs(line).front().second, 5);
    suite_test::screenshot_png(x, area.id,
                               option.empty() ? "viewer_dashed_line"
                                              : "viewer_dashed_line_nopixmap");

    // The next press of button 1 erases it: every pixel is the image's again.
    suite_test::move_pointer(d, area.x + ix + 230, area.y + iy + 20);
    suite_test::click_button(d, 1);
    EXPECT_TRUE(suite_test::wait_until([&] { return same_pixels(row(20, 60, 161), line_before); }));

    // Button 3 at (60, 190): the magnifier's 41 x 41 box, its top side
    // (row 170) in red and white dashes, red first at the corner.
    suite_test::move_pointer(d, area.x + ix + 60, area.y + iy + 190);
    suite_test::click_button(d, 3);
    ASSERT_NE(suite_test::wait_for_window(d, "Lorp Magnify"), 0u);
    ASSERT_TRUE(p.wait_dump("magnifier: 60 190 8 3")) << p.dump();
    ASSERT_TRUE(suite_test::wait_until([&] { return !same_pixels(row(40, 170, 41), box_before); }));
    const auto top = row(40, 170, 41);
    expect_dashes(top, 65535, 0, 0, "box");
    EXPECT_EQ(colour_runs(top).front().second, 5);

    // The magnifier moves to (200, 200): the old box is erased to the image.
    suite_test::move_pointer(d, area.x + ix + 200, area.y + iy + 200);
    suite_test::click_button(d, 3);
    ASSERT_TRUE(p.wait_dump("magnifier: 200 200 8 3")) << p.dump();
    EXPECT_TRUE(suite_test::wait_until([&] { return same_pixels(row(40, 170, 41), box_before); }));
    const auto left_after = suite_test::read_pixels(d, area.id, ix + 40, iy + 170, 1, 42);
    EXPECT_TRUE(same_pixels(left_after, left_before));
    expect_dashes(row(180, 180, 41), 65535, 0, 0, "moved box");

    // On the magnifier the cut line is dashed too, and the next press of
    // button 1 gives the picture back.
    const auto mwin = p.window("magnify_drawingArea");
    const auto mrow = [&] { return suite_test::read_pixels(d, mwin.id, 100, 162, 161, 1); };
    const auto picture = mrow();
    suite_test::move_pointer(d, mwin.x + 100, mwin.y + 162);
    suite_test::press_button(d, 1);
    for (int k = 1; k <= 4; ++k) suite_test::move_pointer(d, mwin.x + 100 + 40 * k, mwin.y + 162);
    suite_test::release_button(d, 1);
    ASSERT_TRUE(p.wait_dump("line: 21 ")) << p.dump();
    ASSERT_TRUE(suite_test::wait_until([&] { return !same_pixels(mrow(), picture); }));
    expect_dashes(mrow(), 0, 0, 0, "magnifier line");
    suite_test::move_pointer(d, mwin.x + 40, mwin.y + 300);
    suite_test::click_button(d, 1);
    EXPECT_TRUE(suite_test::wait_until([&] { return same_pixels(mrow(), picture); }));
  }
}

// Without the image pixmap the beam cross is drawn on the window point by
// point; moving the beam erases the old cross to the picture: on a flat
// image every pixel of the old vertical arm takes the image's one colour.
TEST(ViewerWindows, BeamCrossWithoutThePixmapErasesToThePicture) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_cross_nopixmap");
  fx::Image im{256, 256, std::vector<std::int32_t>(256 * 256, 500)};
  const auto run = lorp_on(x, dir, "flat.img", im, {"-nopixmap"});
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor: 1.00")) << p.err();
  Display* d = x.connection();
  const auto area = p.window("image_drawingArea");
  const auto [ix, iy, iw, ih] = p.image_pos();
  const auto flat = suite_test::read_pixels(d, area.id, ix + 20, iy + 20, 1, 1).at(0, 0).pixel;
  const auto column = [&](int cx) {
    return suite_test::read_pixels(d, area.id, ix + cx, iy + 128 - 12, 1, 25);
  };
  // the cross at (128, 128): its vertical arm in red and white dashes
  const auto arm = column(128);
  for (int k = 0; k < 25; ++k) EXPECT_NE(arm.at(0, k).pixel, flat) << k;
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Settings"), 0u);
  click_control(p, d, "beamRight");
  ASSERT_TRUE(p.wait_dump("beam_pixels: 129.00 128.00")) << p.dump();
  ASSERT_TRUE(suite_test::wait_until([&] { return column(129).at(0, 0).pixel != flat; }));
  // the old arm's erasure may reach the server after the new cross on a busy
  // machine: wait for it (the test fails below if it never comes)
  suite_test::wait_until([&] {
    const auto a = column(128);
    for (int k = 0; k < 25; ++k)
      if (k != 12 && a.at(0, k).pixel != flat) return false;
    return true;
  });
  const auto old_arm = column(128);
  for (int k = 0; k < 25; ++k) {
    if (k == 12) continue;  // the new horizontal arm
    EXPECT_EQ(old_arm.at(0, k).pixel, flat) << k;
  }
  suite_test::screenshot_png(x, area.id, "viewer_cross_nopixmap");
}

// --- the windows' common look ------------------------------------------------

namespace {

// A colour as the 8-bit server keeps it (8 bits a channel).
using Rgb8 = std::tuple<int, int, int>;
const Rgb8 kPapayaWhip{0xff, 0xef, 0xd5}, kPeachPuff{0xff, 0xda, 0xb9}, kWhite{0xff, 0xff, 0xff},
    kBlack{0, 0, 0}, kSelectBlue{0x72, 0x9f, 0xff};

Rgb8 rgb8(const suite_test::PixelRGB& q) { return {q.r >> 8, q.g >> 8, q.b >> 8}; }

// How many pixels of each colour the window shows.
std::map<Rgb8, int> colour_counts(Display* d, unsigned long id) {
  std::map<Rgb8, int> n;
  for (const auto& q : suite_test::read_window(d, id).px) ++n[rgb8(q)];
  return n;
}

// The colour most of the window shows: its background.
Rgb8 main_colour(Display* d, unsigned long id) {
  const auto n = colour_counts(d, id);
  if (n.empty()) return {-1, -1, -1};
  return std::max_element(n.begin(), n.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

using Placed = fx::ViewerProcess::Placed;

const Placed* placed(const std::vector<Placed>& all, const std::string& path) {
  for (const Placed& w : all)
    if (w.path == path) return &w;
  return nullptr;
}

// The layout once the widget at `path` has its window.
std::vector<Placed> layout_with(const fx::ViewerProcess& p, const std::string& path) {
  std::vector<Placed> all;
  suite_test::wait_until([&] {
    all = p.layout();
    const Placed* w = placed(all, path);
    return w && w->id != 0;
  });
  return all;
}

std::string rgb_text(const Rgb8& c) {
  char b[32];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", std::get<0>(c), std::get<1>(c), std::get<2>(c));
  return b;
}

}  // namespace

// Boards and captions in Papaya Whip with black text, push buttons in Peach
// Puff, white text fields, the blue of a set toggle: on the default
// colormap, with -colormap, with a ramp taking every free cell, and on a
// PseudoColor visual that is not the default one.
TEST(ViewerLook, WindowsInTheCommonColoursOnEveryColormap) {
  const struct {
    const std::vector<std::string>* screen;
    std::vector<std::string> options;
  } cases[] = {{&Xvfb::kPseudo8, {}},
               {&Xvfb::kPseudo8, {"-colormap"}},
               {&Xvfb::kPseudo8, {"-ncolors", "0"}},
               {&Xvfb::kPseudo8Private, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? std::string("no option") : c.options[0]);
    SUITE_START_XVFB(x, *c.screen, kFonts);
    suite_test::TempDir dir("viewer_look");
    const auto run = lorp_on(x, dir, "flat.img", fx::flat(64, 64, 300), c.options);
    const fx::ViewerProcess& p = *run;
    ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
    Display* d = x.connection();
    ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
    const Window settings = suite_test::wait_for_window(d, "Lorp Settings");
    ASSERT_NE(settings, 0u);
    const auto all = layout_with(p, "lorpSetting/settingWindow/pushButton19");
    const auto id = [&](const std::string& path) {
      const Placed* w = placed(all, path);
      EXPECT_NE(w, nullptr) << path;
      return w ? w->id : 0;
    };
    const std::string s = "lorpSetting/settingWindow/";
    // what differs from the look, once the window has been drawn
    const auto mismatches = [&] {
      std::string out;
      const auto expect = [&](const std::string& what, const Rgb8& got, const Rgb8& want) {
        if (got != want) out += what + " " + rgb_text(got) + " not " + rgb_text(want) + "; ";
      };
      expect("caption", main_colour(d, id(s + "label11")), kPapayaWhip);
      if (colour_counts(d, id(s + "label11"))[kBlack] == 0) out += "caption text not black; ";
      expect("button", main_colour(d, id(s + "pushButton19")), kPeachPuff);
      expect("field", main_colour(d, id(s + "distance_textField")), kWhite);
      // the board itself, left of the first row
      expect("board", rgb8(suite_test::read_pixels(d, id("lorpSetting/settingWindow"), 3, 3, 1, 1)
                               .at(0, 0)),
             kPapayaWhip);
      // the set unit toggle "mm" shows the select colour, the unset one not
      const std::string units = s + "bulletinBoard/magnify_radioBox2/";
      if (colour_counts(d, id(units + "toggleButton11"))[kSelectBlue] == 0)
        out += "set toggle without the select colour; ";
      if (colour_counts(d, id(units + "toggleButton19")).count(kSelectBlue))
        out += "unset toggle in the select colour; ";
      expect("message window", main_colour(d, id("lorpControl/controlWindow/textwindowSW/textwindow")),
             kWhite);
      return out;
    };
    std::string wrong;
    suite_test::wait_until([&] { return (wrong = mismatches()).empty(); });
    EXPECT_EQ(wrong, "");
    if (c.options.empty() && c.screen == &Xvfb::kPseudo8) {
      EXPECT_NE(p.dump().find("colours: 64 "), std::string::npos);
      suite_test::screenshot_png(x, settings, "viewer_look_settings");
    }
  }
}

namespace {

bool shows_text(const std::string& cls) {
  return cls == "XmLabel" || cls == "XmPushButton" || cls == "XmToggleButton" ||
         cls == "XmCascadeButton" || cls == "XmLabelGadget" || cls == "XmPushButtonGadget" ||
         cls == "XmToggleButtonGadget" || cls == "XmCascadeButtonGadget";
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Where the layout of the windows cuts a text or puts widgets over each
// other: a text widget smaller than it asks to be, a text field too small
// for its text or font, a widget reaching out of its board or into its
// frame, two widgets of one board that overlap.
std::vector<std::string> layout_faults(const std::vector<Placed>& all) {
  std::vector<std::string> out;
  std::map<std::string, const Placed*> by_path;
  for (const Placed& w : all) by_path[w.path] = &w;
  for (const Placed& w : all) {
    const auto size = [&](const Placed& q) {
      return q.path + " " + std::to_string(q.w) + "x" + std::to_string(q.h) + " asks " +
             std::to_string(q.pref_w) + "x" + std::to_string(q.pref_h);
    };
    if (shows_text(w.cls) && (w.pref_w > w.w || w.pref_h > w.h)) out.push_back("cut: " + size(w));
    // (a field of a path or pattern scrolls a text of any length)
    const std::string name = w.path.substr(w.path.rfind('/') + 1);
    const bool path_field = name.find("dir") != std::string::npos ||
                            name.find("file") != std::string::npos ||
                            name.find("pat") != std::string::npos;
    if (w.cls == "XmTextField" && (w.pref_h > w.h || (w.pref_w > w.w && !path_field)))
      out.push_back("field text cut: " + size(w));
    const auto p = by_path.find(parent_of(w.path));
    if (p == by_path.end()) continue;
    const Placed& parent = *p->second;
    const bool board = parent.cls == "XmBulletinBoard";
    const int in = parent.inset;
    if ((board || parent.cls == "XmRowColumn") &&
        (w.x < in || w.y < in || w.x + w.w > parent.w - in || w.y + w.h > parent.h - in))
      out.push_back("outside " + parent.path + ": " + w.path);
    if (!board) continue;
    // the one overlap allowed is the caption of a group on the group's
    // upper edge, within its margin and over it (Xt stacks the children of
    // a board in their order, the first on top)
    for (const Placed* o = &w + 1; o < all.data() + all.size(); ++o) {
      if (parent_of(o->path) != parent_of(w.path)) continue;
      if (!(w.x < o->x + o->w && o->x < w.x + w.w && w.y < o->y + o->h && o->y < w.y + w.h))
        continue;
      const bool caption = w.cls == "XmLabel" && o->cls == "XmRowColumn" && w.y < o->y &&
                           w.y + w.h <= o->y + 10 && w.x >= o->x && w.x + w.w <= o->x + o->w;
      if (!caption) out.push_back("overlap: " + w.path + " and " + o->path);
    }
  }
  return out;
}

}  // namespace

// Every window in the lucida fonts: no label, button or toggle text cut,
// no widget over another or out of its board; the text fields keep their
// widths.
TEST(ViewerLook, EveryTextFitsItsWidget) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_look_layout");
  const auto run = lorp_on(x, dir, "flat.img", fx::flat(64, 64, 300));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  // the windows shown, each on its own, for the screenshots
  // and each where the start-up put it on the 1280 pixels wide screen
  // (x -1: the header window keeps its builder's place)
  const struct {
    std::vector<std::string> menu;
    const char* title;
    const char* shot;
    int x, y;
  } windows[] = {
      {{}, "Lorp Control", "viewer_look_control", 366, 32},
      {{"cascadeButton3", "pushButton13"}, "Lorp Settings", "viewer_look_settings", 540, 260},
      {{"cascadeButton3", "pushButton7"}, "Lorp Properties", "viewer_look_properties", 560, 300},
      {{"cascadeButton1", "pushButton32"}, "Lorp Statistics", "viewer_look_statistics", 430, 472},
      {{"cascadeButton", "fileLoadButton"}, "Lorp Load", "viewer_look_chooser", 454, 320},
      {{"cascadeButton1", "pushButton30"}, "Lorp Predictions", "viewer_look_predictions", 494, 265},
      {{"cascadeButton", "fileSaveButton"}, "Lorp Save", "viewer_look_save", 474, 360},
      {{"cascadeButton3", "pushButton6"}, "Lorp Background", "viewer_look_background", 580, 340},
      {{"cascadeButton1", "pushButton27"}, "Lorp Info", "viewer_look_info", -1, 0},
      {{"controlhelpButton", "pushButton4"}, "Lorp Help", "viewer_look_help", 641, 289},
      {{"cascadeButton", "pushButton14"}, "Lorp Exit?", "viewer_look_exit", 500, 360},  // modal: last
  };
  for (const auto& w : windows) {
    if (!w.menu.empty()) {
      ASSERT_TRUE(choose_menu(p, d, w.menu)) << w.title;
    }
    const Window shown = suite_test::wait_for_window(d, w.title);
    ASSERT_NE(shown, 0u) << w.title;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (w.x >= 0) {
      int rx = 0, ry = 0;
      suite_test::window_origin(d, shown, rx, ry);
      EXPECT_EQ(rx, w.x) << w.title;
      EXPECT_EQ(ry, w.y) << w.title;
    }
    suite_test::screenshot_png(x, shown, w.shot);
  }
  const auto all = p.layout();
  // the data side's windows are in the layout once shown
  for (const char* board : {"lorpPred/predWindow", "lorpSave/saveWindow",
                            "lorpBackground/backgroundWindow", "lorpInfo/infoWindow",
                            "lorpHelp/lorp_helpDialog", "lorpExit/exitDialog"})
    EXPECT_NE(placed(all, board), nullptr) << board;
  std::string faults;
  for (const std::string& f : layout_faults(all)) faults += f + "\n";
  EXPECT_EQ(faults, "");
  // the fields' widths as the windows give them
  const std::pair<const char*, int> fields[] = {
      {"lorpControl/controlWindow/cmin_textField", 62},
      {"lorpControl/controlWindow/cmax_textField", 62},
      {"lorpControl/controlWindow/lorpworking_text", 164},
      {"lorpLoad/fc_dialog/fcdir_textField", 235},
      {"lorpLoad/fc_dialog/fcpat_textField", 170},
      {"lorpLoad/fc_dialog/fcfile_textField", 170},
      {"lorpProperty/propertyWindow/bulletinBoard1/lw_textField", 29},
      {"lorpProperty/propertyWindow/bulletinBoard2/ovf_textField", 63},
      {"lorpSetting/settingWindow/distance_textField", 50},
      {"lorpSetting/settingWindow/pixelsize_textField", 50},
      {"lorpSetting/settingWindow/wavelength_textField", 50},
      {"lorpStat/statWindow/cmass_box_x", 38},
      {"lorpStat/statWindow/cmass_x_pixels", 58},
      {"lorpStat/statWindow/stat_sdev", 58},
  };
  for (const auto& [path, width] : fields) {
    const Placed* f = placed(all, path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(f->w, width) << path;
  }
}

namespace {

// The box of the window's pixels in `colour`, `inset` pixels from its
// edges left out (where a focus frame is drawn): x, y, width, height (all 0
// when there is none).
std::array<int, 4> ink_box(Display* d, unsigned long id, const Rgb8& colour, int inset = 0) {
  const auto px = suite_test::read_window(d, id);
  int x0 = px.width, y0 = px.height, x1 = -1, y1 = -1;
  for (int y = inset; y < px.height - inset; ++y)
    for (int x = inset; x < px.width - inset; ++x)
      if (rgb8(px.at(x, y)) == colour) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return {0, 0, 0, 0};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The ink of `lines` drawn one below the other from one left edge in
// `font`: width and height of the box around all of it.
std::array<int, 2> ink_of(XFontStruct* font, const std::vector<std::string>& lines) {
  int left = 1 << 20, right = -(1 << 20);
  for (const std::string& s : lines) {
    int dir = 0, ascent = 0, descent = 0;
    XCharStruct all{};
    XTextExtents(font, s.c_str(), static_cast<int>(s.size()), &dir, &ascent, &descent, &all);
    left = std::min<int>(left, all.lbearing);
    right = std::max<int>(right, all.rbearing);
  }
  int dir = 0, ascent = 0, descent = 0;
  XCharStruct one{};
  XTextExtents(font, lines[0].c_str(), static_cast<int>(lines[0].size()), &dir, &ascent, &descent,
               &one);
  return {right - left, lines.size() == 1 ? one.ascent + one.descent : 0};
}

}  // namespace

// Captions are drawn in the bold lucida font, the chooser's listing in the
// medium one: the ink of a caption and of the listing has the extent the
// fonts give those texts.
TEST(ViewerLook, TextsInTheLucidaFonts) {
  SUITE_START_XVFB(x, Xvfb::kPseudo8, kFonts);
  suite_test::TempDir dir("viewer_look_fonts");
  // the image alone in its directory, which the chooser lists
  std::filesystem::create_directory(dir / "list");
  const auto run = lorp_on(x, dir, "list/flat.img", fx::flat(64, 64, 300));
  const fx::ViewerProcess& p = *run;
  ASSERT_TRUE(p.wait_dump("Scale factor")) << p.err();
  Display* d = x.connection();
  XFontStruct* bold = XLoadQueryFont(d, "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1");
  XFontStruct* medium = XLoadQueryFont(d, "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1");
  ASSERT_NE(bold, nullptr);
  ASSERT_NE(medium, nullptr);
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton3", "pushButton13"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Settings"), 0u);
  const std::string caption = "lorpSetting/settingWindow/label11";  // "Distance:"
  const auto settings_layout = layout_with(p, caption);
  ASSERT_NE(placed(settings_layout, caption), nullptr);
  const unsigned long caption_id = placed(settings_layout, caption)->id;
  const auto want = ink_of(bold, {"Distance:"});
  std::array<int, 4> box{};
  suite_test::wait_until([&] {
    box = ink_box(d, caption_id, kBlack);
    return box[2] == want[0];
  });
  EXPECT_EQ(box[2], want[0]);
  EXPECT_EQ(box[3], want[1]);
  // a group's caption on the group's edge: over the frame, its text whole
  const std::string group = "lorpControl/controlWindow/scale_label1";  // "Colormap"
  ASSERT_NE(placed(settings_layout, group), nullptr);
  const unsigned long group_id = placed(settings_layout, group)->id;
  const auto group_want = ink_of(bold, {"Colormap"});
  suite_test::wait_until([&] {
    box = ink_box(d, group_id, kBlack);
    return box[2] == group_want[0] && box[3] == group_want[1];
  });
  EXPECT_EQ(box[2], group_want[0]);
  EXPECT_EQ(box[3], group_want[1]);
  // the listing of the working directory: "../" and the files, one left edge
  ASSERT_TRUE(choose_menu(p, d, {"cascadeButton", "fileLoadButton"})) << p.dump();
  ASSERT_NE(suite_test::wait_for_window(d, "Lorp Load"), 0u);
  ASSERT_TRUE(p.wait_dump("chooser: ../ flat.img\n")) << p.dump();
  const std::vector<std::string> items{"../", "flat.img"};
  const std::string list = "lorpLoad/fc_dialog/fc_listSW/fc_list";
  const auto all = layout_with(p, list);
  ASSERT_NE(placed(all, list), nullptr);
  const auto listing = ink_of(medium, items);
  suite_test::wait_until([&] {
    box = ink_box(d, placed(all, list)->id, kBlack, 4);
    return box[2] == listing[0];
  });
  EXPECT_EQ(box[2], listing[0]);
  XFreeFont(d, bold);
  XFreeFont(d, medium);
}
