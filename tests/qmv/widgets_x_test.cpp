// The view objects other than the image on the three screens: progress bar,
// io_window driven by keys and a paste, popups answered by a helper process,
// menu pick, param-table edit cycle, table sizes, exposure bursts, the
// time-out wait, and a composed window kept as a PNG.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "qmv_x_fixture.hpp"
#include "qmv_ramp.hpp"

#include "image.hpp"
#include "panel.hpp"
#include "qmvf.hpp"

namespace {

using namespace qmv;
using namespace qmv_test;
using suite_test::PixelRGB;

class QmvWidgetsX : public QmvX {};

TEST_P(QmvWidgetsX, OpenViewColourTablesBlankObjectAndHistoryPages) {
  // 72 read-write cells exist on the 8-bit screens; on the 24-bit screen the
  // library falls back to shared colours and says so.
  EXPECT_EQ(open_result_, GetParam() == 2 ? 1 : 0);
  EXPECT_EQ(display().tables_allocated, GetParam() == 2 ? 0 : 1);
  EXPECT_EQ(display().colour_mode, 2);
  int colours = 72, planes = 0;
  EXPECT_EQ(qmv_open_view(1, &colours, &planes), 0);  // a second call does nothing
  // Font sizes clamp to 1..5; kind 4 answers nothing.
  int a[4], c5[4];
  qmv_font_size(9, 2, a[0], a[1], a[2], a[3]);
  qmv_font_size(5, 2, c5[0], c5[1], c5[2], c5[3]);
  EXPECT_EQ(a[0], c5[0]);
  EXPECT_EQ(a[1], c5[1]);
  qmv_font_size(1, 4, a[0], a[1], a[2], a[3]);
  EXPECT_EQ(a[0], 0);
  // Top windows: no position asked gives (100, 100); minimum size hints.
  for (auto [width, min] : {std::pair{60, 60}, {500, 100}}) {
    Window w = qmv_top_window("hints", "hints", -1, 5, width, 80);
    XSync(display().display, False);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(h_, w, &hints, &supplied));
    EXPECT_EQ(hints.min_width, min);
    EXPECT_FALSE(hints.flags & USPosition);
    suite_test::wait_until([&] { return suite_test::is_viewable(h_, w); });
    int rx, ry;
    suite_test::window_origin(h_, w, rx, ry);
    EXPECT_EQ(rx, 101);  // inside the 1-pixel border
    EXPECT_EQ(ry, 101);
    XDestroyWindow(display().display, w);
  }
  // A 100 x 50 blank object shows its frame from (4, 4) to (93, 43).
  qmv_window(20, 300, 200, "holder", 0, "holder", 0, 0, 0);
  EXPECT_EQ(qmv_blank_object(21, 77, 10, 10, 0, 100, 50), 1);
  ASSERT_EQ(qmv_blank_object(21, 20, 10, 10, 0, 100, 50), 0);
  ViewObject* b = qmv_object_at(qmv_view_index(21));
  Window inner = b->windows[1].window;
  settle(inner);
  auto px = suite_test::read_window(h_, inner);
  auto dark = [&](int x, int y) { return px.at(x, y).r < 20000; };
  EXPECT_TRUE(dark(4, 4));
  EXPECT_TRUE(dark(93, 43));
  EXPECT_TRUE(dark(50, 4));
  EXPECT_FALSE(dark(50, 20));
  EXPECT_FALSE(dark(3, 3));
  // With history pages, lines scrolled off the screen come back with Up.
  ASSERT_EQ(qmv_io_window(22, 0, 400, 20, 0, 20, 3, 0, 0, 2, 2), 0);
  for (int i = 1; i <= 5; ++i) qmv_io_window_print(22, ("line " + std::to_string(i) + "\n").c_str(), 0);
  ViewObject* io = qmv_object_at(qmv_view_index(22));
  Window text = io->windows.back().window;
  settle(text);
  auto before = suite_test::read_window(h_, text);
  // The Up button is the first panel item of the history panel.
  Window up = 0;
  for (auto& s : io->windows)
    if (s.libdata) {
      up = s.window;
      break;
    }
  ASSERT_NE(up, 0u);
  suite_test::click_at(h_, up, 3, 3);
  pump();
  auto after = suite_test::read_window(h_, text);
  int diff = 0;
  for (size_t i = 0; i < after.px.size(); ++i) diff += after.px[i].pixel != before.px[i].pixel;
  EXPECT_GT(diff, 20) << "the history page differs from the screen";
}

TEST_P(QmvWidgetsX, ProgressBarFillsItsShareOfTwoHundredPixels) {
  qmv_progress_bar(3, 50, 50, "Read progress", 0, 200, 1000, 2, 5);
  pump();
  ViewObject* o = qmv_object_at(qmv_view_index(3));
  Window inner = o->windows[1].window;
  int cw, lh, asc, desc;
  qmv_font_size(2, 1, cw, lh, asc, desc);
  int bar_x = 13 * qmv_font(2, 1)->max_bounds.width + 8;
  auto filled = [&] {
    auto row = suite_test::read_pixels(h_, inner, bar_x + 1, 5 + lh / 2, 210, 1);
    int n = 0;
    for (int i = 0; i < row.width; ++i) n += !(row.at(i, 0).r > 60000 && row.at(i, 0).g > 60000 && row.at(i, 0).b > 60000);
    return n - 1;  // the frame's right edge
  };
  for (auto [value, want] : {std::pair{500, 100}, {499, 99}, {1000, 200}, {-5, 0}, {2000, 200}}) {
    ASSERT_EQ(qmv_progress_bar_value(3, value), 0);
    pump();
    EXPECT_EQ(filled(), want) << "value " << value;
  }
  // A full value of 0 counts as 1: no division by zero, the bar fills.
  qmv_progress_bar(4, 50, 150, "x", 0, 100, 0, 2, 3);
  EXPECT_EQ(qmv_progress_bar_value(4, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qmv_progress_bar_value(99, 1), 1);
  testing::internal::GetCapturedStderr();
}

TEST_P(QmvWidgetsX, IoWindowEditingRecallAndPaste) {
  ASSERT_EQ(qmv_io_window(5, 0, 20, 20, 0, 40, 6, 0, 0, 2, 0), 0);
  ViewObject* o = qmv_object_at(qmv_view_index(5));
  Window text = o->windows.back().window;
  settle(text);
  suite_test::move_pointer_to(h_, text, 30, 20);
  int h = 5;
  auto reply = [&](const std::function<void()>& keys) {
    keys();
    XSync(display().display, False);
    EXPECT_EQ(qmv_wait_input(1, &h), 5);
    char buf[12];
    int slot = qmvf_string_slot(buf, 12), len = 12, st = -1;
    qmvf_io_window_getstring(&h, &slot, &len, &st);
    EXPECT_EQ(st, 0);
    return std::string(buf, 12);
  };
  EXPECT_EQ(reply([&] {
              suite_test::type_text(h_, "abcde");
              suite_test::press_key(h_, XK_Left);
              suite_test::press_key(h_, XK_Left);
              suite_test::type_text(h_, "x");
              suite_test::press_key(h_, XK_Return);
            }),
            "abcxde      ");
  reply([&] { suite_test::type_text(h_, "two\n"); });
  reply([&] { suite_test::type_text(h_, "three\n"); });
  // Up three times shows the first reply; Down three times returns to the
  // text typed before browsing.
  EXPECT_EQ(reply([&] {
              suite_test::type_text(h_, "q");
              for (int i = 0; i < 3; ++i) suite_test::press_key(h_, XK_Up);
              suite_test::press_key(h_, XK_Return);
            }).substr(0, 6),
            "abcxde");
  EXPECT_EQ(reply([&] {
              suite_test::type_text(h_, "zz");
              for (int i = 0; i < 3; ++i) suite_test::press_key(h_, XK_Up);
              for (int i = 0; i < 3; ++i) suite_test::press_key(h_, XK_Down);
              suite_test::press_key(h_, XK_Return);
            }).substr(0, 3),
            "zz ");
  // 51 replies: the first falls out of the recall list.
  for (int i = 0; i < 46; ++i) reply([&] { suite_test::type_text(h_, "r" + std::to_string(i) + "\n"); });
  EXPECT_EQ(reply([&] {
              for (int i = 0; i < 50; ++i) suite_test::press_key(h_, XK_Up);
              suite_test::press_key(h_, XK_Return);
            }).substr(0, 4),
            "two ");
  // Forgotten replies recall nothing.
  ASSERT_EQ(qmv_io_window_forget_replies(5), 0);
  EXPECT_EQ(reply([&] {
              suite_test::press_key(h_, XK_Up);
              suite_test::press_key(h_, XK_Return);
            }),
            "            ");
  // A paste of "ab\ncd" adds "ab". The harness owns PRIMARY.
  Window owner = XCreateSimpleWindow(h_, DefaultRootWindow(h_), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(h_, XA_PRIMARY, owner, CurrentTime);
  XSync(h_, False);
  EXPECT_EQ(qmv_wait_input(-1, &h), 0);  // poll: the window stays active
  suite_test::click_button(h_, 2);
  pump();
  XEvent e;
  ASSERT_TRUE(suite_test::wait_until([&] { return XCheckTypedWindowEvent(h_, owner, SelectionRequest, &e) == True; }));
  const char* paste = "ab\ncd";
  XChangeProperty(h_, e.xselectionrequest.requestor, e.xselectionrequest.property, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(paste), 5);
  XEvent n{};
  n.xselection.type = SelectionNotify;
  n.xselection.requestor = e.xselectionrequest.requestor;
  n.xselection.selection = e.xselectionrequest.selection;
  n.xselection.target = e.xselectionrequest.target;
  n.xselection.property = e.xselectionrequest.property;
  n.xselection.time = e.xselectionrequest.time;
  XSendEvent(h_, e.xselectionrequest.requestor, False, 0, &n);
  XSync(h_, False);
  EXPECT_EQ(reply([&] { suite_test::press_key(h_, XK_Return); }), "ab          ");
  // Printing while a reply is awaited does nothing.
  EXPECT_EQ(qmv_wait_input(-1, &h), 0);
  EXPECT_EQ(qmv_io_window_print(5, "ignored", 0), 0);
}

TEST_P(QmvWidgetsX, PopupsAnsweredByAHelperProcess) {
  int w, lh, asc, desc;
  qmv_font_size(2, 2, w, lh, asc, desc);
  std::string name = x_->display_name();
  char answer[30];
  // Dialog: a name and Return gives 1 and a blank-filled answer.
  pid_t pid = answer_popup(name, [](Display* d, Window) {
    suite_test::type_text(d, "run_1.ps");
    suite_test::press_key(d, XK_Return);
  });
  EXPECT_EQ(qmv_popup_dialog(100, 100, "File name", 0, 40, answer, -30, 2, 0, 1), 1);
  EXPECT_EQ(reap(pid), 0);
  EXPECT_EQ(std::string(answer, 30), "run_1.ps" + std::string(22, ' '));
  pid = answer_popup(name, [](Display* d, Window) {
    suite_test::type_text(d, "abc");
    suite_test::press_key(d, XK_Escape);
  });
  EXPECT_EQ(qmv_popup_dialog(100, 100, "File name", 0, 40, answer, -30, 2, 0, 1), -1);
  EXPECT_EQ(reap(pid), 0);
  EXPECT_EQ(std::string(answer, 30), std::string(30, ' '));
  // A prompt filling the whole width: -4 at once.
  EXPECT_EQ(qmv_popup_dialog(100, 100, "File name", 0, 9, answer, -30, 2, 0, 1), -4);
  // One-button query: a click on the button gives 1.
  int B1 = 8 * w + 12;
  int width = std::max(static_cast<int>(std::strlen("File not found")) * w + 20, B1 + 20);
  int bx = width / 2, by = lh + 22 + 5;
  pid = answer_popup(name, [bx, by](Display* d, Window win) { suite_test::click_at(d, win, bx, by); });
  EXPECT_EQ(qmv_popup_query(400, 400, "File not found", 0, "", -1, "Continue", 0, "", -1, 2, 0), 1);
  EXPECT_EQ(reap(pid), 0);
  // A menu opened while a button is held outlives that button's release and
  // takes the next click on an item.
  suite_test::move_pointer(h_, 5, 5);
  suite_test::press_button(h_, 1);
  int pitch = lh + 5;
  pid = answer_popup(name, [pitch](Display* d, Window win) {
    suite_test::release_button(d, 1);
    usleep(100000);
    suite_test::click_at(d, win, 10, 1 + pitch + pitch / 2);
  });
  const char* items[3] = {"first", "second", "third"};
  EXPECT_EQ(qmv_popup_menu(300, 300, 3, items, nullptr, 0, 2, 0, 0), 2);
  EXPECT_EQ(reap(pid), 0);
}

TEST_P(QmvWidgetsX, MenuPickParamTableEditCycleAndTableSizes) {
  const char block[] = "Find spots  Index       Integrate   ";
  ASSERT_EQ(qmv_menu_area(6, 0, 10, 10, 0, 5, 12, 3, 1, 10, 0, 0), 0);
  ASSERT_EQ(qmv_menu_area_setmenu(6, 3, nullptr, block, 12, "Main menu", 0, "Exit", 0, 3), 0);
  ViewObject* mo = qmv_object_at(qmv_view_index(6));
  Window inner = mo->windows.back().window;
  settle(inner);
  int h = 6;
  // Click the middle of the column: the second item of three? Find it by
  // scanning for the item rows through the pick.
  int iw, ih;
  suite_test::window_size(h_, inner, iw, ih);
  bool picked = false;
  for (int y = 0; y < ih && !picked; y += 3) {
    suite_test::click_at(h_, inner, iw / 2, y);
    XSync(display().display, False);
    if (qmv_wait_input(-1, &h) == 6) {
      int item = 0, extra = 0;
      qmv_menu_area_getitem(6, item, extra);
      picked = item == 1 && extra == 0;
    }
  }
  EXPECT_TRUE(picked);
  int rx = -1, ry = -1;
  EXPECT_EQ(qmv_menu_area_getrootxy(6, rx, ry), 0);
  EXPECT_GT(rx, 0);
  // The extra item ("Exit", number 4) is picked anywhere along its band,
  // also left of the item boxes.
  Window ew;
  int ex, ey;
  ASSERT_EQ(qmv_menu_area_item_xy(6, 4, ew, ex, ey), 0);
  suite_test::click_at(h_, inner, 1, ey);
  XSync(display().display, False);
  EXPECT_EQ(qmv_wait_input(-1, &h), 6);
  int item4 = 0, extra4 = 0;
  qmv_menu_area_getitem(6, item4, extra4);
  EXPECT_EQ(item4, 4);
  EXPECT_EQ(extra4, 1);

  // Param table: type a value, Return, read it, reject it (popup answered),
  // and the old value is back.
  ASSERT_EQ(qmv_param_table(7, 0, 300, 10, 0, 1, 3, 8, 10, 20, "Processing params", 0, 2, 0), 0);
  ASSERT_EQ(qmv_param_table_setitem(7, 1, "Distance", 0, "150.0", 0, 0, 0), 0);
  ASSERT_EQ(qmv_param_table_setitem(7, 2, "Twotheta", 0, "", 0, 1, 0), 0);
  ViewObject* po = qmv_object_at(qmv_view_index(7));
  Window table = po->windows.back().window;
  settle(table);
  int cw, lh, asc, desc;
  qmv_font_size(2, 2, cw, lh, asc, desc);
  int T = lh + 1, F = T + 2;
  int vx = 8 * cw + 6 + 5, y1 = F + lh / 2, y2 = F + (lh + 1) + lh / 2;
  h = 7;
  suite_test::click_at(h_, table, vx, y1);
  suite_test::type_text(h_, "12.5");
  suite_test::press_key(h_, XK_Return);
  XSync(display().display, False);
  ASSERT_EQ(qmv_wait_input(1, &h), 7);
  int item = 0;
  char val[6];
  ASSERT_EQ(qmv_param_table_getvalue(7, item, val, 5), 0);
  EXPECT_EQ(item, 1);
  EXPECT_STREQ(val, "12.5 ");
  pid_t pid = answer_popup(x_->display_name(), [](Display* d, Window win) {
    int ww, wh;
    suite_test::window_size(d, win, ww, wh);
    for (int y = wh - 6; y > wh / 2; y -= 2) suite_test::click_at(d, win, ww / 2, y);
  });
  EXPECT_EQ(qmv_param_table_error(7, 1, "Value out of range", 0), 0);
  EXPECT_EQ(reap(pid), 0);
  char back[21];
  ASSERT_EQ(qmv_param_table_getvalue(7, item, back, -20), 0);
  EXPECT_EQ(std::string(back, 20), "150.0" + std::string(15, ' '));
  // A click on the On/Off button reports "Off".
  suite_test::click_at(h_, table, vx, y2);
  XSync(display().display, False);
  ASSERT_EQ(qmv_wait_input(1, &h), 7);
  ASSERT_EQ(qmv_param_table_getvalue(7, item, val, 3), 0);
  EXPECT_EQ(item, 2);
  EXPECT_STREQ(val, "Off");

  // Sizes from the fonts' metrics.
  int W, H;
  qmv_param_table_size(2, 10, 8, 10, -1, 2, 0, W, H);
  EXPECT_EQ(W, 2 * (18 * cw + 9) + 12);
  EXPECT_EQ(H, 10 * (lh + 1) + 40);
  qmv_text_table_size_noinput(20, 3, 2, W, H);
  EXPECT_EQ(W, 20 * cw + 16);
  EXPECT_EQ(H, 3 * lh + 16);
  qmv_text_table_size(2, 3, 2, 1, W, H);
  EXPECT_EQ(W, 100);
  EXPECT_EQ(H, 3 * lh + 40);
  int n0, l0, a0, d0;
  qmv_font_size(2, 0, n0, l0, a0, d0);
  qmv_io_window_size(20, 5, 2, 0, W, H);
  EXPECT_EQ(W, 20 * n0 + 16);
  EXPECT_EQ(H, 5 * l0 + 40);
  qmv_menu_area_getsize(5, 12, 3, 1, 10, W, H);
  int c3, l3, a3, d3;
  qmv_font_size(3, 2, c3, l3, a3, d3);
  EXPECT_EQ(W, std::max(10 * c3 + 4, 12 * c3 + 10) + 10);
  EXPECT_EQ(H, 2 * l3 + (l3 + 6) * 7 + 6 + 34);
  // Panel items: choice "Colour " with a 7-character longest choice, value
  // "Min" of 8 cells, button of 2 characters and border 2, slider, prompt/reply.
  qmv_panel_choice_size(7, 7, 0, 2, W, H);
  EXPECT_EQ(W, 14 * cw + 12 + 17);
  EXPECT_EQ(H, std::max(13, lh));
  qmv_panel_value_size(3, 8, 2, 0, W, H);
  EXPECT_EQ(W, 11 * cw + 12);
  EXPECT_EQ(H, lh + 2);
  qmv_panel_button_size(2, 2, 2, W, H);
  EXPECT_EQ(W, 2 * 2 + 8 + 2 * cw);
  EXPECT_EQ(H, lh + 4);
  int bw, bh, ba, bd;
  qmv_font_size(2, 1, bw, bh, ba, bd);
  qmv_panel_slider_size(8, 2, 64, 0, W, H);
  EXPECT_EQ(W, 8 * bw + (4 + 9 + 64) + 12);
  EXPECT_EQ(H, std::max(15, bh));
  int sw, sh, sa, sd;
  qmv_font_size(1, 0, sw, sh, sa, sd);
  qmv_panel_io_size(50, 10, 100, 2, 1, 1, W, H);
  EXPECT_EQ(W, 60 * cw + 12 + 3 * sw + 2 + 2);
  EXPECT_EQ(H, lh + 4);
  // A text table of 20 x 3 without an input section.
  ASSERT_EQ(qmv_text_table_noinput(8, 0, 10, 400, 0, 20, 3, 0, 0, 2), 0);
  EXPECT_EQ(qmv_text_table_text(8, "0123456789", 0, 1, 15, 5), 0);
  EXPECT_EQ(qmv_text_table_text(8, "x", 0, 4, 1, 0), 4);
  ViewObject* to = qmv_object_at(qmv_view_index(8));
  int gx, gy;
  suite_test::window_size(h_, to->windows.back().window, gx, gy);
  EXPECT_EQ(gx, 20 * cw + 6 - 2);
  EXPECT_EQ(gy, 3 * lh + 6 - 2);
}

int g_exposes = 0;
void count_expose(Window, XEvent*, int, void*, long) { ++g_exposes; }

TEST_P(QmvWidgetsX, TenQueuedExposuresGiveOneRedrawAndTimeoutWait) {
  qmv_window(9, 200, 100, "burst", 0, "burst", 0, 10, 10);
  Window w = qmv_object_at(qmv_view_index(9))->window;
  qmv_set_window_callbacks(9, count_expose, nullptr);
  XSelectInput(display().display, w, ExposureMask);
  settle(w);
  g_exposes = 0;
  for (int i = 0; i < 10; ++i) suite_test::send_expose(h_, w, i, i, 5, 5, 9 - i);
  XSync(h_, False);
  pump();
  EXPECT_EQ(g_exposes, 1);
  // The pump: while on, a library entry dispatches the queue once a second
  // has passed, and not before.
  g_exposes = 0;
  qmv_event_pump(1);
  suite_test::send_expose(h_, w, 0, 0, 5, 5, 0);
  XSync(h_, False);
  XSync(display().display, False);
  int mode = 0;
  qmvf_sync(&mode);
  EXPECT_EQ(g_exposes, 0);
  usleep(1100000);
  qmvf_sync(&mode);
  EXPECT_EQ(g_exposes, 1);
  qmv_event_pump(0);
  // Time-out: -1, not before its time.
  int h = 9;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qmv_wait_input_timeout(1, &h, 500, 1, &h), -1);
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(dt, 0.5);
  // Activity on a window of the reset list restarts the time-out.
  std::string name = x_->display_name();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    Display* d = XOpenDisplay(name.c_str());
    usleep(300000);
    suite_test::send_expose(d, w, 0, 0, 2, 2, 0);
    XSync(d, False);
    _exit(0);
  }
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qmv_wait_input_timeout(1, &h, 500, 1, &h), -1);
  dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(reap(pid), 0);
  EXPECT_GE(dt, 0.75);
}

TEST_P(QmvWidgetsX, ComposedWindowKeptAsPng) {
  qmv_window(1, 1100, 760, "qmv composed", 0, "qmv", 0, 0, 0);
  auto px = ramp();
  ASSERT_EQ(qmv_image(2, 1, 4, 4, 1, px.data(), 2, kE1, kE2, kE2, 1, 1, 400, 400, 1, 1, 2, 0, 63, 0, 63, 0, 0, 0, 2,
                      1000, 1),
            0);
  int xs[3] = {50, 120, 200}, ys[3] = {60, 200, 330}, shape = 5, colour = 1, set = 2;
  ASSERT_EQ(qmv_image_symbols(2, 3, xs, ys, &shape, &colour, &set, 1), 0);
  int bx1 = 100, by1 = 100, bx2 = 140, by2 = 150;
  ASSERT_EQ(qmv_image_boxes(2, 3, 1, &bx1, &by1, &bx2, &by2, 1, 3, 2, 1), 0);
  ASSERT_EQ(qmv_image_text(2, 4, 250, 250, "spot", 0, 2, 2, 1, 2), 0);
  ASSERT_EQ(qmv_menu_area(3, 1, 560, 4, 0, 6, 14, 3, 1, 12, 0, 0), 0);
  const char block[] = "Find spots    Index         Integrate     Refine        ";
  ASSERT_EQ(qmv_menu_area_setmenu(3, 4, nullptr, block, 14, "Main menu", 0, "Exit", 0, 3), 0);
  ASSERT_EQ(qmv_io_window(4, 1, 560, 330, 0, 60, 8, 0, 0, 2, 2), 0);
  ASSERT_EQ(qmv_io_window_print(4, "ravelt display\nEnter keywords:", 0), 0);
  ASSERT_EQ(qmv_param_table(5, 1, 4, 520, 0, 2, 4, 10, 8, 20, "Processing params", 0, 2, 1), 0);
  ASSERT_EQ(qmv_param_table_setitem(5, 1, "Distance", 0, "150.0", 0, 0, 1), 0);
  ASSERT_EQ(qmv_param_table_setitem(5, 2, "Beam", 0, "", 0, 3, 0), 0);
  ASSERT_EQ(qmv_text_table_noinput(6, 1, 560, 600, 0, 40, 2, 0, 0, 2), 0);
  ASSERT_EQ(qmv_text_table_text(6, "Image 1 of 10", 0, 1, 1, 3), 0);
  qmv_progress_bar(7, 600, 700, "Integrating", 0, 200, 100, 2, 3);
  qmv_progress_bar_value(7, 40);
  settle(qmv_object_at(qmv_view_index(1))->window);
  pump();
  {
    ViewObject* bar = qmv_object_at(qmv_view_index(7));
    auto mid = suite_test::read_pixels(h_, bar->windows[1].window, 0, 0, 300, 30);
    int white = 0;
    for (auto& p : mid.px) white += p.r > 60000 && p.g > 60000 && p.b > 60000;
    EXPECT_GT(white, 100) << "progress bar drawn";
  }
  std::string why;
  auto png = suite_test::screenshot_png(*x_, 0, "qmv_composed_" + screen_name({GetParam(), 0}), &why);
  EXPECT_FALSE(png.empty()) << why;
}

// The ramp builders of the colour schemes: a step outside 1..1024, a
// direction other than 1 or 2 or a table that cannot take 64 cells stores
// nothing; otherwise cells 0..63 (or the 64 shared pixels) read back the
// ramp's colours, the yellow top on level 63 whichever the direction.
TEST_P(QmvWidgetsX, RampBuildersStoreTheirColoursOrNothing) {
  auto& d = display();
  auto rgb = [&](Colormap cm, unsigned long pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(d.display, cm, &c);
    return std::array<long, 3>{c.red, c.green, c.blue};
  };
  auto near = [](const std::array<long, 3>& got, long r, long g, long b) {
    return std::labs(got[0] - r) < 300 && std::labs(got[1] - g) < 300 && std::labs(got[2] - b) < 300;
  };
  std::array<unsigned long, 64> px{};
  px.fill(12345);
  for (auto [step, dir] : {std::pair{0, 1}, {1025, 1}, {1000, 0}, {1000, 3}}) {
    EXPECT_EQ(qmv_ramp_grey_shared(px.data(), step, dir), 0) << step << " " << dir;
    EXPECT_EQ(qmv_ramp_colour_shared(px.data(), step, dir), 0);
    EXPECT_EQ(qmv_ramp_yellow_cells(1, step, dir), 0);
  }
  EXPECT_EQ(px[0], 12345u);  // nothing stored
  // Shared colours are exact on the TrueColor screen; a full 8-bit map hands
  // out the nearest cells it has.
  const bool exact = d.visual_class == TrueColor;
  ASSERT_EQ(qmv_ramp_grey_shared(px.data(), 1024, 1), 1);
  EXPECT_TRUE(!exact || near(rgb(d.colormap, px[0]), 65535, 65535, 65535));
  EXPECT_TRUE(!exact || near(rgb(d.colormap, px[63]), 1023, 1023, 1023));
  ASSERT_EQ(qmv_ramp_yellow_shared(px.data(), 1000, 2), 1);
  EXPECT_TRUE(!exact || near(rgb(d.colormap, px[63]), 65535, 65535, 0));
  EXPECT_TRUE(!exact || near(rgb(d.colormap, px[0]), 2535, 2535, 2535));
  ASSERT_EQ(qmv_ramp_colour_shared(px.data(), 1000, 1), 1);
  EXPECT_TRUE(!exact || near(rgb(d.colormap, px[16]), 53600, 37600, 37600));
  // Cells: only table 1 (72 cells) of an allocated set of tables takes them.
  EXPECT_EQ(qmv_ramp_grey_cells(0, 1000, 1), 0);  // table 0 holds 8 cells
  EXPECT_EQ(qmv_ramp_grey_cells(2, 1000, 1), 0);  // no such table
  if (!d.tables_allocated) {
    EXPECT_EQ(qmv_ramp_grey_cells(1, 1000, 1), 0);  // no writable cells on this screen
    return;
  }
  const ColourTable& t = d.tables[1];
  ASSERT_EQ(qmv_ramp_grey_cells(1, 1000, 2), 1);
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[63]), 65535, 65535, 65535));
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[0]), 2535, 2535, 2535));
  ASSERT_EQ(qmv_ramp_yellow_cells(1, 1000, 1), 1);
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[63]), 65535, 65535, 0));
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[62]), 3535, 3535, 3535));
  ASSERT_EQ(qmv_ramp_colour_cells(1, 1000, 2), 1);
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[63]), 57333, 57333, 33333));
  EXPECT_TRUE(near(rgb(t.colormap, t.pixels[0]), 16133, 16133, 40133));
}

INSTANTIATE_TEST_SUITE_P(Screens, QmvWidgetsX, ::testing::Values(0, 1, 2), screen_name);

}  // namespace
