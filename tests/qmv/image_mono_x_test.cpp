// The image view object on a one-bit StaticGray screen (colour mode 0): the
// dithered magnifier ("x3G", "x9G") paints each magnified pixel with the 3 x 3
// grey pattern of the value under it, from the screen and, when frozen over
// a binned image, from the raw pixels averaged over each 3 x 3 cell group;
// a zoom of 9 shows the image itself in the patterns. Every pixel read back
// is compared with a pattern table and mappings written here.
// The fixture first: it brings GoogleTest in before the X headers.
// clang-format off
#include "qmv_x_fixture.hpp"
#include "image.hpp"
#include "qmv_ramp.hpp"
// clang-format on

namespace {

using namespace qmv;
using namespace qmv_test;

// The grey patterns: pattern k has k black cells; rows top to bottom.
const char* const kPattern[10][3] = {
    {"000", "000", "000"}, {"000", "010", "000"}, {"000", "110", "000"}, {"000", "110", "010"},
    {"000", "111", "010"}, {"001", "111", "010"}, {"001", "111", "110"}, {"101", "111", "110"},
    {"101", "111", "111"}, {"111", "111", "111"}};

bool pattern_black(int k, int dx, int dy) { return kPattern[k][dy % 3][dx % 3] == '1'; }

int level64(long v, int lo, int hi) {
  if (v <= lo) return 0;
  if (v >= hi) return 63;
  return static_cast<int>((v - lo) * 63 / (hi - lo));
}

int dither_level(long v, int lo, int hi) {
  if (v <= lo) return 0;
  if (v >= hi) return 9;
  return static_cast<int>((v - lo) * 9 / (hi - lo));
}

bool is_black(const suite_test::PixelRGB& p) { return p.r < 1000 && p.g < 1000 && p.b < 1000; }

// A one-bit StaticGray screen where the X server offers one; Xvfb builds
// whose screens start at 8 bits get a TrueColor screen on which the library
// is put into colour mode 0 (black and white pixels only, as one bit gives).
class QmvImageMono : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<suite_test::Xvfb>(std::vector<std::string>{"-screen", "0", "1024x768x1"});
    const bool one_bit = x_->ok();
    if (!one_bit) x_ = std::make_unique<suite_test::Xvfb>(suite_test::Xvfb::kTrue24);
    if (!x_->ok()) GTEST_SKIP() << "no X server for this test: " << x_->error();
    env_ = std::make_unique<suite_test::ScopedEnv>("DISPLAY", x_->display_name());
    int colours = 72, planes = 0;
    qmv_open_view(1, &colours, &planes);
    h_ = x_->connection();
    DisplayState& d = display();
    if (one_bit) {
      ASSERT_EQ(d.colour_mode, 0);
    } else {
      std::printf("no one-bit screen: colour mode 0 on a TrueColor screen\n");
      d.colour_mode = 0;
      for (int i = 2; i < 8; ++i) d.std_pixels[static_cast<size_t>(i)] = d.std_pixels[QMV_BLACK];
    }
  }
  void TearDown() override {
    if (x_ && x_->ok()) qmv_close_view();
    env_.reset();
    x_.reset();
  }
  void pump() {
    XSync(display().display, False);
    qmv_flush_events();
  }
  ImageRecord* make(int handle, int binning) {
    EXPECT_EQ(qmv_image(handle, 0, 10, 10, 1, px_.data(), 2, kE1, kE2, kE2, 11, 23, 300, 200,
                        binning, 1, 2, 0, 63, 0, 63, 0, 0, 0, 1, 1000, 1),
              0);
    ImageRecord* r = qmv_image_record_of(handle);
    XSync(display().display, False);
    suite_test::wait_until([&] { return suite_test::is_viewable(h_, r->image_window); });
    for (int i = 0; i < 3; ++i) pump();
    return r;
  }
  // The stored value at a screen-oriented position (counted from 1).
  long value_at(const ImageRecord& r, int X, int Y) const {
    int a, b, col, row;
    qmv_screen_to_user(r.view_orientation, 1, r.oriented_width, r.oriented_height, X, Y, a, b);
    caller_to_store(r.scan_orientation, kE1, kE2, a, b, col, row);
    if (col < 1 || row < 1 || col > kE2 || row > kE1) return 0;
    return stored(px_, col, row);
  }
  // Compares the whole magnifier with `black_at` (magnified pixel offset
  // dx, dy from the centre; place u, v inside it).
  template <typename F>
  void expect_magnifier(const ImageRecord& r, const std::string& what, F black_at) {
    auto mag = suite_test::read_window(h_, r.magnifier_window);
    const int mf = r.mag_factor, size = r.mag_size;
    const int m0 = (size - 1) / 2 - (mf - 1) / 2;
    ASSERT_GE(mag.width, size);
    int bad = 0, black = 0;
    for (int py = 0; py < size && bad < 5; ++py)
      for (int px = 0; px < size && bad < 5; ++px) {
        const int ox = px - m0, oy = py - m0;
        const int dx = ox >= 0 ? ox / mf : -((-ox + mf - 1) / mf),
                  dy = oy >= 0 ? oy / mf : -((-oy + mf - 1) / mf);
        const bool want = black_at(dx, dy, ox - dx * mf, oy - dy * mf);
        const bool got = is_black(mag.at(px, py));
        black += got;
        if (got != want) {
          ++bad;
          ADD_FAILURE() << what << ": magnifier pixel " << px << "," << py
                        << (got ? " black" : " white");
        }
      }
    // The ramp shows more than one shade.
    EXPECT_GT(black, size) << what;
    EXPECT_LT(black, size * size - size) << what;
  }
  std::unique_ptr<suite_test::Xvfb> x_;
  std::unique_ptr<suite_test::ScopedEnv> env_;
  Display* h_ = nullptr;
  std::vector<std::uint16_t> px_ = ramp();
};

TEST_F(QmvImageMono, DitheredMagnifierFollowsTheGreyPatternsOfTheRamp) {
  for (int binning : {1, 2}) {
    const int handle = 40 + binning;
    ImageRecord* r = make(handle, binning);
    const int sx = 50, sy = 40;
    suite_test::move_pointer_to(h_, r->image_window, sx, sy);
    pump();
    ASSERT_EQ(r->mag_x, sx);
    for (int item : {8, 10}) {  // "x3G", "x9G"
      ASSERT_EQ(qmv_image_reset(handle, -10000000, -10000000, -1, -1, -1, -1, -1, item, -1), 0);
      pump();
      ASSERT_EQ(r->mag_dither, 1);
      ASSERT_EQ(r->mag_factor, 3 * (item - 7));
      const int t = r->binning;
      // The screen copy: the value under each image-window pixel.
      expect_magnifier(
          *r, "binning " + std::to_string(binning) + " item " + std::to_string(item),
          [&](int dx, int dy, int u, int v) {
            const int X = t == 1 ? sx + dx + r->origin_x : (sx + dx) * t + t / 2 + r->origin_x;
            const int Y = t == 1 ? sy + dy + r->origin_y : (sy + dy) * t + t / 2 + r->origin_y;
            return pattern_black(dither_level(value_at(*r, X, Y), 0, 63), u, v);
          });
    }
    suite_test::screenshot_png(*x_, r->top_window,
                               "qmv_image_mono_dither_" + std::to_string(binning));
    if (binning == 2) {
      // Frozen over a binned image the magnifier resamples the raw pixels:
      // at factor 9 screen pixel u of a magnified pixel shows raw pixel
      // trunc(u * 2 / 9), and each 3 x 3 group the pattern of its mean.
      suite_test::press_button(h_, 2);
      suite_test::release_button(h_, 2);
      pump();
      ASSERT_EQ(r->mag_follow, 0);
      ASSERT_EQ(r->mag_factor, 9);
      expect_magnifier(*r, "frozen, raw pixels", [&](int dx, int dy, int u, int v) {
        long sum = 0;
        for (int j = v / 3 * 3; j < v / 3 * 3 + 3; ++j)
          for (int i = u / 3 * 3; i < u / 3 * 3 + 3; ++i)
            sum += value_at(*r, (sx + dx) * 2 + i * 2 / 9 + r->origin_x,
                            (sy + dy) * 2 + j * 2 / 9 + r->origin_y);
        return pattern_black(dither_level(sum / 9, 0, 63), u, v);
      });
      suite_test::screenshot_png(*x_, r->top_window, "qmv_image_mono_dither_frozen");
    }
    ASSERT_EQ(qmv_delete_view_object(handle), 0);
  }
}

TEST_F(QmvImageMono, ZoomNineShowsTheImageInGreyPatterns) {
  ImageRecord* r = make(50, 1);
  r->zoom = 9;
  qmv_image_render(*r);
  qmv_image_redraw(*r, 0);
  pump();
  auto img = suite_test::read_window(h_, r->image_window);
  int bad = 0;
  for (int y = 0; y < r->disp_height && bad < 5; ++y)
    for (int x = 0; x < r->disp_width && bad < 5; ++x) {
      // Pattern level / 7 of the 64 levels.
      const long v = value_at(*r, x / 9 + r->origin_x, y / 9 + r->origin_y);
      const bool want = pattern_black(level64(v, 0, 63) / 7, x % 9, y % 9);
      if (is_black(img.at(x, y)) != want) {
        ++bad;
        ADD_FAILURE() << "image pixel " << x << "," << y;
      }
    }
  suite_test::screenshot_png(*x_, r->top_window, "qmv_image_mono_zoom9");
}

}  // namespace
