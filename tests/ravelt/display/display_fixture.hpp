// Shared pieces of the display tests: a program state holding one image of
// a simulated run with its geometry, a private Xvfb (8-bit PseudoColor or
// 24-bit TrueColor) on which the display is opened, and read-back helpers
// that find a caller pixel on the screen and name the overlay colour seen
// there.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qmv/image.hpp"
#include "qmv/qmv.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/display/dispcom.hpp"
#include "ravelt_sim.hpp"
#include "test_support.hpp"
#include "tools/simulate.hpp"
#include "qmv_x_fixture.hpp"
#include "xvfb_harness.hpp"

namespace display_test {

// A program state set up for image `index` of the simulated run `t`, the
// image loaded into the pixel store under the name `name`.
inline void load_run(rav::core::Program& p, const kyp::sim::Truth& t, int index,
                     const std::string& name = "sim_001.img") {
  ravelt_sim::set_up_run(p, t);
  ravelt_sim::set_image(p, t, index);
  ravelt_sim::load_image(p, t, index);
  p.block<rav::images::ImageState>().IMAGENAME = name;
  p.units.ONLINE = true;  // the display's questions and messages are those of a terminal run
}

// A 1024 x 1024 run of 0.15 mm pixels (binning 2 on the display), one image.
inline kyp::sim::SimulationParams small_run() {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 1;
  sp.rotation_deg = {12.0, -25.0, 40.0};
  return sp;
}

// The screens the display is tested on: 8-bit PseudoColor and 24-bit
// TrueColor (the parameters of qmv_test::QmvX).
inline auto screens() { return ::testing::Values(0, 2); }
using qmv_test::screen_name;

// Names of the overlay colours as the display uses them.
enum class Colour { other, red, yellow, green, blue, magenta };

inline Colour colour_of(const suite_test::PixelRGB& c) {
  const bool r = c.r > 60000, g = c.g > 60000, b = c.b > 60000;
  const bool r0 = c.r < 5000, g0 = c.g < 5000, b0 = c.b < 5000;
  if (r && g0 && b0) return Colour::red;
  if (r && g && b0) return Colour::yellow;
  if (r0 && g && b0) return Colour::green;
  if (r0 && g0 && b) return Colour::blue;
  if (r && g0 && b) return Colour::magenta;
  return Colour::other;
}

// A test with an Xvfb of screen GetParam() and the display's connection on it.
class DisplayX : public qmv_test::QmvX {
 protected:
  qmv::ImageRecord* image() { return qmv::qmv_image_record_of(rav::display::H_IMAGE); }
  // The image window's position of caller pixel (X, Y); false off the area.
  bool screen_of(int X, int Y, int& sx, int& sy) {
    qmv::ImageRecord* r = image();
    int a = 0, b = 0;
    qmv::qmv_user_to_screen(r->view_orientation, 1, r->oriented_width, r->oriented_height, X, Y,
                            a, b);
    sx = qmv::qmv_image_screen_offset(a - r->origin_x, r->binning, r->zoom);
    sy = qmv::qmv_image_screen_offset(b - r->origin_y, r->binning, r->zoom);
    return sx >= 0 && sy >= 0 && sx < r->disp_width && sy < r->disp_height;
  }
  // The colours found within `radius` screen pixels of caller pixel (X, Y).
  std::vector<Colour> colours_near(const suite_test::PixelBlock& shown, int X, int Y, int radius) {
    std::vector<Colour> found;
    int sx = 0, sy = 0;
    if (!screen_of(X, Y, sx, sy)) return found;
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int x = sx + dx, y = sy + dy;
        if (x < 0 || y < 0 || x >= shown.width || y >= shown.height) continue;
        const Colour c = colour_of(shown.at(x, y));
        if (c != Colour::other) found.push_back(c);
      }
    return found;
  }
};

}  // namespace display_test
