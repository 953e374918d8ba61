// The image view object on a real (virtual) screen, on each of the three
// screens: the image area read back by colour equals the level formula for
// every view, binned (averaged and centre pixel) and zoomed through the Zoom
// button and a dragged band; overlays are drawn where a click picks the
// pixel back; deleting a vector restores the picture.
#include "qmv_x_fixture.hpp"
#include "qmv_ramp.hpp"

#include "image.hpp"

namespace {

using namespace qmv;
using namespace qmv_test;

class QmvImageX : public QmvX {
 protected:
  int make(int handle, int scan, int view, int binning) {
    int st = qmv_image(handle, 0, 10, 10, 1, px_.data(), 2, kE1, kE2, kE2, 11, 23, 300, 200, binning, scan, view,
                       0, 63, 0, 63, 0, 0, 0, 1, 1000, 1);
    if (st) return st;
    ImageRecord* r = qmv_image_record_of(handle);
    settle(r->image_window);
    return 0;
  }
  // Compares the whole image area with the formula.
  void expect_formula(ImageRecord& r, const std::string& what) {
    auto block = suite_test::read_window(h_, r.image_window);
    ASSERT_EQ(block.width, r.disp_width) << what;
    ASSERT_EQ(block.height, r.disp_height) << what;
    int bad = 0;
    for (int sy = 0; sy < r.disp_height && bad < 5; ++sy)
      for (int sx = 0; sx < r.disp_width && bad < 5; ++sx) {
        int got = grey_level(block.at(sx, sy)), want = expected_level(r, px_, sx, sy);
        if (got != want) {
          ++bad;
          ADD_FAILURE() << what << ": pixel " << sx << "," << sy << " level " << got << ", expected " << want;
        }
      }
  }
  std::vector<std::uint16_t> px_ = ramp();
};

TEST_P(QmvImageX, EveryViewBinnedAndZoomedEqualsTheLevelFormula) {
  struct {
    int scan, view, binning;
  } cases[] = {{5, 1, 1}, {5, 2, 1}, {5, 3, 1}, {5, 4, 1}, {5, 5, 1}, {5, 6, 1}, {5, 7, 1},
               {5, 8, 1}, {1, 2, 1}, {1, 2, 2}, {1, 2, -2}, {5, 6, 2}, {5, 7, -2}};
  int handle = 10;
  for (auto c : cases) {
    ASSERT_EQ(make(handle, c.scan, c.view, c.binning), 0);
    ImageRecord* r = qmv_image_record_of(handle);
    expect_formula(*r, "scan " + std::to_string(c.scan) + " view " + std::to_string(c.view) + " binning " +
                           std::to_string(c.binning));
    ASSERT_EQ(qmv_delete_view_object(handle), 0);
    ++handle;
  }
}

TEST_P(QmvImageX, ZoomButtonAndDraggedBandGiveZoomTwo) {
  ASSERT_EQ(make(2, 1, 2, 1), 0);
  ImageRecord* r = qmv_image_record_of(2);
  // Press "Zoom", then drag a 150 x 100 band: the gain wanted is 2.
  Window zb = r->zoom_button->window;
  suite_test::click_at(h_, zb, 5, 5);
  pump();
  ASSERT_EQ(r->zoom_select, 1);
  suite_test::move_pointer_to(h_, r->image_window, 60, 50);
  suite_test::press_button(h_, 1);
  suite_test::move_pointer_to(h_, r->image_window, 150, 100);
  suite_test::move_pointer_to(h_, r->image_window, 210, 150);
  pump();
  EXPECT_EQ(r->band_rect[2], 210) << "band while dragging";
  suite_test::release_button(h_, 1);
  pump();
  pump();
  ASSERT_EQ(r->zoom, 2) << "band " << r->band_rect[0] << "," << r->band_rect[1] << " " << r->band_rect[2] << "," << r->band_rect[3] << " select " << r->zoom_select << " active " << r->band_active;
  ASSERT_EQ(r->binning, 1);
  expect_formula(*r, "zoom 2");
  // Min and Max fields: a text not starting with an integer keeps the value;
  // Max is bounded by the data range, Min by 0.
  int index = qmv_view_index(2);
  qmv_image_max_field(index, "abc", 0, 0);
  EXPECT_EQ(r->disp_max, 63);
  qmv_image_max_field(index, "70000", 0, 0);
  EXPECT_EQ(r->disp_max, 63);
  qmv_image_max_field(index, "30", 0, 0);
  EXPECT_EQ(r->disp_max, 30);
  qmv_image_min_field(index, "-5", 0, 0);
  EXPECT_EQ(r->disp_min, 0);
  qmv_image_min_field(index, "40", 0, 0);
  EXPECT_EQ(r->disp_min, 29);
  suite_test::screenshot_png(*x_, r->top_window, "qmv_image_zoom2_" + std::to_string(GetParam()));
}

TEST_P(QmvImageX, OverlaysAreDrawnWhereAClickPicksThePixelBack) {
  for (int binning : {1, 2}) {
    int handle = 20 + binning;
    ASSERT_EQ(make(handle, 1, 2, binning), 0);
    ImageRecord* r = qmv_image_record_of(handle);
    auto before = suite_test::read_window(h_, r->image_window);
    // A caller pixel at a block centre (at binning 2 a click resolves blocks).
    int cx = 100, cy = 80;
    int X, Y;
    qmv_user_to_screen(r->view_orientation, 1, r->oriented_width, r->oriented_height, cx, cy, X, Y);
    if (binning == 2) {
      if ((X - r->origin_x) % 2 == 0) ++cx;
      qmv_user_to_screen(r->view_orientation, 1, r->oriented_width, r->oriented_height, cx, cy, X, Y);
      if ((Y - r->origin_y) % 2 == 0) --cy;
      qmv_user_to_screen(r->view_orientation, 1, r->oriented_width, r->oriented_height, cx, cy, X, Y);
    }
    int sx = qmv_image_screen_offset(X - r->origin_x, r->binning, r->zoom);
    int sy = qmv_image_screen_offset(Y - r->origin_y, r->binning, r->zoom);
    ASSERT_EQ(qmv_image_symbol(handle, cx, cy, 5, 1, 2), 0);  // plus sign, red, set 2
    int bx1 = cx - 6, by1 = cy - 6, bx2 = cx + 6, by2 = cy + 6;
    ASSERT_EQ(qmv_image_boxes(handle, 7, 1, &bx1, &by1, &bx2, &by2, 1, 3, 2, 1), 0);
    ASSERT_EQ(qmv_image_text(handle, 9, cx, cy, "Ab", 0, 1, 2, 0, 2), 0);
    pump();
    auto shown = suite_test::read_window(h_, r->image_window);
    EXPECT_TRUE(is_red(shown.at(sx, sy))) << "symbol centre, binning " << binning;
    EXPECT_TRUE(is_red(shown.at(sx + 4, sy))) << "plus arm, binning " << binning;
    // The text starts at the pixel centre with its baseline there.
    int red_text = 0;
    for (int yy = sy - 10; yy <= sy; ++yy)
      for (int xx = sx + 5; xx < sx + 14; ++xx) red_text += is_red(shown.at(xx, yy));
    EXPECT_GT(red_text, 5) << "text, binning " << binning;
    // Pick the pixel back with a click on the symbol.
    suite_test::click_at(h_, r->image_window, sx, sy);
    XSync(display().display, False);
    ASSERT_EQ(qmv_wait_input(1, &handle), handle);
    int gx = 0, gy = 0;
    ASSERT_EQ(qmv_image_getpix(handle, gx, gy), 0);
    EXPECT_EQ(gx, cx) << "binning " << binning;
    EXPECT_EQ(gy, cy) << "binning " << binning;
    // Removing the box and the others gives back the picture before them.
    ASSERT_EQ(qmv_image_del_vect(handle, 7), 0);
    ASSERT_EQ(qmv_image_del_text(handle, 9), 0);
    ASSERT_EQ(qmv_image_del_symbol(handle, cx, cy, 0, 0, 0), 0);
    EXPECT_EQ(qmv_image_del_vect(handle, 7), 4);
    pump();
    auto after = suite_test::read_window(h_, r->image_window);
    int diff = 0;
    for (size_t i = 0; i < after.px.size(); ++i) diff += after.px[i].pixel != before.px[i].pixel;
    EXPECT_EQ(diff, 0) << "binning " << binning;
    ASSERT_EQ(qmv_delete_view_object(handle), 0);
  }
}

TEST_P(QmvImageX, MagnifierCopiesTheScreenThenResamplesRawPixelsWhenFrozen) {
  ASSERT_EQ(make(30, 1, 2, 2), 0);
  ImageRecord* r = qmv_image_record_of(30);
  const int sx = 50, sy = 40;
  suite_test::move_pointer_to(h_, r->image_window, sx, sy);
  pump();
  ASSERT_EQ(r->mag_x, sx);
  const int m0 = (r->mag_size - 1) / 2 - (r->mag_factor - 1) / 2;
  auto mag = suite_test::read_window(h_, r->magnifier_window);
  auto img = suite_test::read_window(h_, r->image_window);
  EXPECT_EQ(grey_level(mag.at(m0, m0)), grey_level(img.at(sx, sy)));
  EXPECT_EQ(grey_level(mag.at(m0 + r->mag_factor, m0)), grey_level(img.at(sx + 1, sy)));
  // Button 2 freezes it: binning 2 at factor 4 shows each raw pixel as 2 x 2.
  suite_test::press_button(h_, 2);
  suite_test::release_button(h_, 2);
  pump();
  ASSERT_EQ(r->mag_follow, 0);
  mag = suite_test::read_window(h_, r->magnifier_window);
  for (int off : {0, 1}) {
    int a, b, col, row;
    qmv_screen_to_user(r->view_orientation, 1, r->oriented_width, r->oriented_height, sx * 2 + off + r->origin_x,
                       sy * 2 + off + r->origin_y, a, b);
    caller_to_store(r->scan_orientation, kE1, kE2, a, b, col, row);
    int want = qmv_level(stored(px_, col, row), r->disp_min, r->disp_max);
    EXPECT_EQ(grey_level(mag.at(m0 + 2 * off, m0 + 2 * off)), want) << "raw offset " << off;
    EXPECT_EQ(grey_level(mag.at(m0 + 2 * off + 1, m0 + 2 * off + 1)), want) << "raw offset " << off;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, QmvImageX, ::testing::Values(0, 1, 2), screen_name);

}  // namespace
