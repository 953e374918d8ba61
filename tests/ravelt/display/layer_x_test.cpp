// The display layer on a screen (8-bit PseudoColor and 24-bit TrueColor):
// the main window at the size the layout gives and the filler below the
// panels, the menu with its "EXIT", the text windows (a line read from a
// closed window opens it), the status boxes, flat images still drawn, the
// display closed with every object and flag, panel edits typed with the
// keyboard and their popups, and the display error stop.
#include "display_fixture.hpp"

#include <X11/keysym.h>

#include <sstream>

#include "ravelt/core/errors.hpp"
#include "ravelt/display/layer.hpp"
#include "ravelt/display/panel.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/display/startup.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"

namespace {

using namespace display_test;
using namespace rav::display;
using rav::core::Program;

// An empty pixel store of nx records of ny pixels named `name`.
void store(Program& p, int nx, int ny, const std::string& name = "flat_001.img") {
  auto& img = p.block<rav::images::ImageState>();
  img.pel.NREC = nx;
  img.pel.IYLEN = ny;
  img.pel.reserve_slots(1);
  std::fill(img.pel.IJBA.begin(), img.pel.IJBA.end(), 0);
  img.IMAGENAME = name;
}

Window object_window(int handle) {
  qmv::ViewObject* o = qmv::qmv_object_at(qmv::qmv_view_index(handle));
  return o != nullptr ? o->window : 0;
}

void geometry_of(Display* d, Window w, int& x, int& y, int& width, int& height) {
  Window root = 0;
  unsigned ww = 0, hh = 0, b = 0, depth = 0;
  XGetGeometry(d, w, &root, &x, &y, &ww, &hh, &b, &depth);
  width = static_cast<int>(ww);
  height = static_cast<int>(hh);
}

// Types `text` into the first viewable window named `name` from a second process.
pid_t type_into(const std::string& display_name, const std::string& name, const std::string& text) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) _exit(2);
  const Window w = suite_test::wait_for_window(d, name);
  if (w == 0) _exit(3);
  usleep(200000);
  suite_test::move_pointer_to(d, w, 20, 20);
  suite_test::type_text(d, text);
  XCloseDisplay(d);
  _exit(0);
}

// Clicks window `w` at the given points, from the last, from a second
// process (while this one waits for input).
pid_t click_from_child(const std::string& display_name, Window w,
                       std::vector<std::array<int, 2>> points) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) _exit(2);
  usleep(300000);
  for (const auto& pt : points) {
    suite_test::click_at(d, w, pt[0], pt[1]);
    usleep(30000);
  }
  XCloseDisplay(d);
  _exit(0);
}

class LayerX : public DisplayX {};

TEST_P(LayerX, MainWindowAtTheSizeTheLayoutGives) {
  struct Case {
    int nx, ny, binning;
  } cases[] = {{2048, 2048, 3}, {1000, 1599, 2}, {400, 300, 1}};
  ::Display* connection = nullptr;
  int fillers = 0;
  for (const Case& c : cases) {
    Program p;
    store(p, c.nx, c.ny);
    DSPINI(p, 1, c.nx, c.ny);
    const auto& dc = p.block<DispCom>();
    EXPECT_EQ(dc.BINX, c.binning);
    if (connection == nullptr) connection = qmv::display().display;
    EXPECT_EQ(qmv::display().display, connection);  // the connection is opened once
    // the layout from the library's size rules
    int pw, ph, mw, mh, nw, nh, iw, ih;
    qmv::qmv_param_table_size(1, 50, 17, 7, 17, 2, 0, pw, ph);
    qmv::qmv_menu_area_getsize(19, 19, 4, 1, 9, mw, mh);
    qmv::qmv_param_table_size(1, 18, 23, 0, 6, 2, 0, nw, nh);
    qmv::qmv_image_window_size(c.nx, c.ny, 1, 2, c.binning, iw, ih);
    EXPECT_EQ(iw, std::max(c.nx / c.binning + 12, 533));
    EXPECT_EQ(ih, c.ny / c.binning + 106);
    pump();
    const Window w = suite_test::wait_for_window(h_, "RAVELT Image Display");
    ASSERT_NE(w, 0u);
    int width = 0, height = 0;  // the inside, within the window's one-pixel border
    suite_test::window_size(h_, w, width, height);
    EXPECT_EQ(width + 2, mw + iw + pw + 16);
    EXPECT_EQ(height + 2, std::max({ih + 8, nh + mh + 12, ph + 8}));
    // the filler only under an image taller than the panels, ending with it
    const int left = std::max(nh + mh + 4, ph);
    ASSERT_EQ(dc.FILLEROPEN, ih > left) << c.nx << "x" << c.ny;
    if (dc.FILLEROPEN) {
      ++fillers;
      int x, y, fw, fh;
      geometry_of(h_, object_window(H_FILLER), x, y, fw, fh);  // inside its border
      EXPECT_EQ(y + fh + 2, 4 + ih);
      EXPECT_EQ(fw + 2, pw + mw + 4);
    }
    DSPDEL(p);
    XSync(qmv::display().display, False);
    EXPECT_TRUE(suite_test::wait_until([&] { return suite_test::find_window(h_, "RAVELT Image Display") == 0; }));
  }
  EXPECT_EQ(fillers, 1);  // the 1599 pixels high image only
  EXPECT_EQ(display_binning(799, 799), 1);
  EXPECT_EQ(display_binning(800, 800), 2);
  EXPECT_EQ(display_binning(2000, 3000), 4);
}

TEST_P(LayerX, MenuOfNineteenItemsAndExit) {
  Program p;
  store(p, 1000, 1000);
  DSPINI(p, 1, 1000, 1000);
  VQZMNU(p, main_menu_items(), "EXIT");
  VQZMNU(p, main_menu_items(), "EXIT");  // set again: still one menu
  const Window m = object_window(H_MENU);
  settle(m);
  int x, y, w, h;
  geometry_of(h_, m, x, y, w, h);
  // the exit button is the menu's last line: clicks from its bottom upwards
  std::vector<std::array<int, 2>> clicks;
  for (int yy = h - 4; yy > h - 40; yy -= 3) clicks.push_back({w / 2, yy});
  const pid_t child = click_from_child(x_->display_name(), m, clicks);
  int handle = H_MENU;
  ASSERT_EQ(qmv::qmv_wait_input(1, &handle), H_MENU);
  EXPECT_EQ(qmv_test::reap(child), 0);
  int item = 0, exit = 0;
  qmv::qmv_menu_area_getitem(H_MENU, item, exit);
  EXPECT_GT(exit, 0);
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_menu_" + qmv_test::screen_name({GetParam(), 0}));
}

TEST_P(LayerX, TextWindowsAndStatusBoxes) {
  Program p;
  store(p, 1000, 1000);
  DSPINI(p, 1, 1000, 1000);
  auto& dc = p.block<DispCom>();
  VQZCIO(p, 1, 0, 0, 0, 0);  // closing a closed window does nothing
  EXPECT_LT(qmv::qmv_view_index(H_TEXT1), 0);
  VQZTXT(p, "not shown", 12);  // nor does writing to one
  VQZCIO(p, 0, 40, 5, 200, 200);
  ASSERT_TRUE(dc.TEXT1OPEN);
  int x, y, w1, h1, w2, h2;
  geometry_of(h_, object_window(H_TEXT1), x, y, w1, h1);
  VQZCIO(p, 0, 80, 20, 200, 200);  // open already: not resized
  geometry_of(h_, object_window(H_TEXT1), x, y, w2, h2);
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);
  VQZCIO(p, 1, 0, 0, 0, 0);
  EXPECT_FALSE(dc.TEXT1OPEN);
  // a line read while window 1 is closed opens it first
  const pid_t child = type_into(x_->display_name(), "RAVELT Dialog", "slot 3\n");
  std::string answer;
  VQZRDS(p, answer);
  EXPECT_EQ(qmv_test::reap(child), 0);
  EXPECT_EQ(answer, "slot 3" + std::string(74, ' '));
  EXPECT_TRUE(dc.TEXT1OPEN);
  // boxes: removing none does nothing; a second box replaces the first
  VQZBOX(p, -1, "");
  EXPECT_FALSE(dc.BOX1SHOWN);
  VQZBOX(p, 0, "Making image");
  VQZBOX(p, 1, "Waiting for input");
  ASSERT_TRUE(dc.BOX1SHOWN);
  int bx, by, bw, bh;
  geometry_of(h_, object_window(H_BOX1), bx, by, bw, bh);
  EXPECT_EQ(bx, dc.BOXX);
  EXPECT_EQ(by, dc.BOXYMID);
  VQZBOX(p, -1, "");
  EXPECT_LT(qmv::qmv_view_index(H_BOX1), 0);
  // The wait's box at the bottom goes above the colour legend shown there,
  // clear of the legend and of the image object; without the legend it
  // takes the bottom place itself.
  VQZBX2(p, 0, "Blue: fulls, Yellow: partials, Red: overlaps", "Green: too wide in phi");
  VQZBOX(p, 0, "Waiting for input");
  int lx, ly, lw, lh;
  settle(object_window(H_BOX2));
  settle(object_window(H_BOX1));
  geometry_of(h_, object_window(H_BOX2), lx, ly, lw, lh);
  geometry_of(h_, object_window(H_BOX1), bx, by, bw, bh);
  EXPECT_EQ(ly, dc.BOXYBOT);
  EXPECT_EQ(bx, dc.BOXX);
  EXPECT_LE(by + bh, ly);
  EXPECT_GE(by, dc.IMGY + dc.IMGH);
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_boxes_" + qmv_test::screen_name({GetParam(), 0}));
  VQZBX2(p, -1, "", "");
  VQZBOX(p, 0, "Waiting for input");
  settle(object_window(H_BOX1));
  geometry_of(h_, object_window(H_BOX1), bx, by, bw, bh);
  EXPECT_EQ(by, dc.BOXYBOT);
  VQZBOX(p, -1, "");
}

// The text windows carry titles naming what they show: window 1 the action
// whose questions it asks (retitled when the subject changes while it is
// open), "RAVELT Dialog" without one; windows 2 and 3 their contents.
TEST_P(LayerX, TextWindowsAreTitledForWhatTheyShow) {
  Program p;
  store(p, 1000, 1000);
  DSPINI(p, 1, 1000, 1000);
  auto title = [&](int handle) {
    char* name = nullptr;
    XSync(qmv::display().display, False);
    std::string t;
    if (XFetchName(h_, object_window(handle), &name) != 0 && name != nullptr) t = name;
    if (name != nullptr) XFree(name);
    return t;
  };
  VQZCIO(p, 0, 60, 5, 200, 200);
  EXPECT_EQ(title(H_TEXT1), "RAVELT Dialog");
  VQZCIO(p, 1, 0, 0, 0, 0);
  text_window_subject(p, "Strategy");
  VQZCIO(p, 9, 80, 60, 200, 200);
  EXPECT_EQ(title(H_TEXT1), "RAVELT Strategy");
  EXPECT_NE(suite_test::wait_for_window(h_, "RAVELT Strategy"), 0u);
  text_window_subject(p, "Keyword input");
  EXPECT_EQ(title(H_TEXT1), "RAVELT Keyword input");
  VQZCIO(p, 10, 40, 10, 300, 300);
  EXPECT_EQ(title(H_TEXT2), "RAVELT Pixel values");
  VQZCIO(p, 20, 40, 10, 400, 400);
  EXPECT_EQ(title(H_TEXT3), "RAVELT Profiles");
}

TEST_P(LayerX, FlatImagesAreDrawnWithARangeOfOneCount) {
  struct Case {
    const char* what;
    int value, npixels;
  } cases[] = {{"all equal", 50, -1}, {"one pixel", 100, 1}, {"none", 0, 0}};
  for (const Case& c : cases) {
    Program p;
    std::ostringstream log;
    p.units.log = &log;
    store(p, 300, 300, std::string(c.what) + "_001.img");
    auto& pel = p.block<rav::images::ImageState>().pel;
    if (c.npixels < 0) std::fill(pel.IJBA.begin(), pel.IJBA.begin() + 300 * 300, static_cast<std::int16_t>(c.value));
    if (c.npixels == 1) pel.IJBA[4567] = static_cast<std::int16_t>(c.value);
    DSPINI(p, 1, 300, 300);
    EXPECT_EQ(DSPIMG(p), 0) << c.what;
    const auto& ds = p.block<DisplayState>();
    EXPECT_EQ(ds.HIGH, ds.LOW + 1) << c.what;
    ASSERT_TRUE(p.block<DispCom>().IMAGEOPEN) << c.what;
    EXPECT_EQ(log.str().find("No points in average") != std::string::npos, c.npixels == 0);
    EXPECT_EQ(DSPIMG(p), -1);  // the same image again: nothing to do
    settle(image()->image_window);
    const auto shown = suite_test::read_window(h_, image()->image_window);
    EXPECT_EQ(shown.width, 300);
    DSPDEL(p);
  }
}

TEST_P(LayerX, ClosingTheDisplayDeletesEveryObjectAndFlag) {
  Program p;
  store(p, 1000, 1599);  // tall enough for the filler
  DSPINI(p, 1, 1000, 1599);
  p.run.DISPACTIVE = true;
  DSPIMG(p);
  VQZMNU(p, main_menu_items(), "EXIT");
  VQZPAR(p, PanelValues{});
  VQZNOT(p, Notice{});
  VQZCIO(p, 0, 40, 5, 100, 100);
  VQZCIO(p, 10, 40, 5, 100, 300);
  VQZCIO(p, 20, 40, 5, 100, 500);
  VQZBOX(p, 0, "box");
  VQZBX2(p, 1, "two", "lines");
  const auto& dc = p.block<DispCom>();
  for (bool f : {dc.FILLEROPEN, dc.IMAGEOPEN, dc.PANELOPEN, dc.NOTICEOPEN, dc.MENUOPEN, dc.TEXT1OPEN,
                 dc.TEXT2OPEN, dc.TEXT3OPEN, dc.BOX1SHOWN, dc.BOX2SHOWN})
    ASSERT_TRUE(f);
  DSPDEL(p);
  EXPECT_FALSE(p.run.DISPACTIVE);
  for (bool f : {dc.TEXT1OPEN, dc.MENUOPEN, dc.PANELOPEN, dc.NOTICEOPEN, dc.IMAGEOPEN,
                 dc.FILLEROPEN, dc.TEXT2OPEN, dc.TEXT3OPEN, dc.BOX1SHOWN, dc.BOX2SHOWN, dc.WINDOWOPEN})
    EXPECT_FALSE(f);
  for (int h : {H_WINDOW, H_IMAGE, H_PANEL, H_MENU, H_TEXT1, H_NOTICE, H_FILLER, H_BOX1, H_TEXT2, H_BOX2, H_TEXT3})
    EXPECT_LT(qmv::qmv_view_index(h), 0) << h;
  // the display opens again on the same connection
  ::Display* before = qmv::display().display;
  DSPINI(p, 1, 1000, 1599);
  EXPECT_EQ(qmv::display().display, before);
  EXPECT_TRUE(dc.WINDOWOPEN);
}

INSTANTIATE_TEST_SUITE_P(Screens, LayerX, screens(), screen_name);

// Panel edits typed with the keyboard: the value read from the panel, the
// rows a constraint rewrites, and the popups of a locked item and of an
// illegal pick area answered on the screen.
class PanelX : public DisplayX {
 protected:
  void type_row(Window table, int row, const std::string& text) {
    int cw, lh, asc, desc;
    qmv::qmv_font_size(2, 2, cw, lh, asc, desc);
    const int F = lh + 1 + 2, vx = 17 * cw + 6 + 5, y = F + (row - 1) * (lh + 1) + lh / 2;
    suite_test::click_at(h_, table, vx, y);
    suite_test::type_text(h_, text);
    suite_test::press_key(h_, XK_Return);
    XSync(qmv::display().display, False);
  }
};

TEST_P(PanelX, TypedEditsAndTheirPopups) {
  Program p;
  p.units.ONLINE = true;
  store(p, 1000, 1000);
  auto& x = p.block<rav::geometry::Crystal>();
  x.ISYS = 4;
  x.CELL = {60, 60, 80, 90, 90, 90};
  DSPINI(p, 1, 1000, 1000);
  PanelValues v;
  VQZPAR(p, v);
  qmv::ViewObject* po = qmv::qmv_object_at(qmv::qmv_view_index(H_PANEL));
  const Window table = po->windows.back().window;
  settle(table);
  int h = H_PANEL;
  // a = 50 in a tetragonal cell sets b
  type_row(table, 1, "50");
  ASSERT_EQ(qmv::qmv_wait_input(1, &h), H_PANEL);
  PanelChanges ch;
  VQZPIN(p, v, 0, true, ch);
  EXPECT_EQ(x.CELL[0], 50.0f);
  EXPECT_EQ(x.CELL[1], 50.0f);
  EXPECT_TRUE(ch.cell);
  EXPECT_EQ(panel_value(p, v, 2), "  50.00");
  // after integration the cell is locked: the popup is answered with its button
  type_row(table, 3, "70");
  ASSERT_EQ(qmv::qmv_wait_input(1, &h), H_PANEL);
  pid_t child = qmv_test::answer_popup(x_->display_name(), [](Display* d, Window win) {
    int ww, wh;
    suite_test::window_size(d, win, ww, wh);
    for (int y = wh - 6; y > wh / 2; y -= 2) suite_test::click_at(d, win, ww / 2, y);
  });
  ch = PanelChanges{};
  VQZPIN(p, v, 5, false, ch);
  EXPECT_EQ(qmv_test::reap(child), 0);
  EXPECT_TRUE(ch.refresh);
  EXPECT_EQ(x.CELL[2], 80.0f);
  VQZPAR(p, v);
  // an illegal pick area: the library's error popup puts the old value back
  type_row(table, 21, "51");
  ASSERT_EQ(qmv::qmv_wait_input(1, &h), H_PANEL);
  child = qmv_test::answer_popup(x_->display_name(), [](Display* d, Window win) {
    int ww, wh;
    suite_test::window_size(d, win, ww, wh);
    for (int y = wh - 6; y > wh / 2; y -= 2) suite_test::click_at(d, win, ww / 2, y);
  });
  VQZPIN(p, v, 0, true, ch);
  EXPECT_EQ(qmv_test::reap(child), 0);
  EXPECT_EQ(p.block<PanelSettings>().PICKAREA[1], 10);
  // values refused with their popup, and one accepted without
  struct Case {
    int system, row;
    const char* text;
    bool accepted;
  } cases[] = {{2, 4, "89.9", false}, {6, 6, "90", false}, {6, 6, "120", true},
               {4, 10, "-0.1", false}, {4, 22, "0", false}};
  for (const Case& c : cases) {
    x.ISYS = c.system;
    x.CELL = {60, 60, 80, 90, 90, c.system == 6 ? 120.0f : 90.0f};
    const auto before = x.CELL;
    type_row(table, c.row, c.text);
    ASSERT_EQ(qmv::qmv_wait_input(1, &h), H_PANEL);
    pid_t answer = 0;
    if (!c.accepted)
      answer = qmv_test::answer_popup(x_->display_name(), [](Display* d, Window win) {
        int ww, wh;
        suite_test::window_size(d, win, ww, wh);
        for (int y = wh - 6; y > wh / 2; y -= 2) suite_test::click_at(d, win, ww / 2, y);
      });
    ch = PanelChanges{};
    VQZPIN(p, v, 0, true, ch);
    if (!c.accepted) {
      EXPECT_EQ(qmv_test::reap(answer), 0) << c.text;
    }
    EXPECT_EQ(x.CELL, before) << c.text;  // gamma 120 in a hexagonal cell is what it was
    EXPECT_EQ(ch.cell, c.accepted && c.row <= 6) << c.text;
  }
  EXPECT_EQ(p.block<PanelSettings>().PICKAREA[0], 10);
  pump();
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_panel_" + qmv_test::screen_name({GetParam(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelX, screens(), screen_name);

TEST(DisplayError, ItsLineThenTheStop) {
  Program p;
  std::ostringstream out;
  p.units.stdout_ = &out;
  try {
    VQZERR(p, "VQZCIO: Error", 1, -23);
    FAIL() << "no stop";
  } catch (const rav::core::ProgramStop& s) {
    EXPECT_EQ(s.status, rav::core::EXIT_FAILURE_STOP);
  }
  EXPECT_EQ(out.str(), " *** Error in routine: VQZCIO: Error: number:     1 status:    -23\n");
}

}  // namespace
