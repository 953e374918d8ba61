// The display session on a simulated run under a private Xvfb, driven by
// synthetic clicks from a second process: the processing menu's Continue,
// Abort (N keeps waiting, Y returns 99) and Auto-refine (its popup without
// the first-image flag, 1 with it), the time-out (it returns during
// processing and switches itself off when only images are looked at),
// EXIT; Measure cell on two spots of one lattice row gives the cell edge,
// Fit circles on a ring moves the beam to its centre after a second click
// deleted a stray point, and the fitted circle is drawn where the ring is;
// Read image takes the distance of the image header unless a DISTANCE
// keyword gave one.
#include "display_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "qmv_x_fixture.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/display/dspgeom.hpp"
#include "ravelt/display/notice.hpp"
#include "ravelt/display/session.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/images/image_state.hpp"

namespace {

using namespace display_test;
using namespace rav::display;
using rav::core::Program;

// Where to click: a window and a point in it, after a pause (ms).
struct Click {
  Window w;
  int x, y;
  int pause_ms = 500;  // time for the session to act and wait again (slower under sanitizers)
};

// Clicks the points from a second process while this one waits for input
// (the menu takes clicks only while the session waits: the first one comes
// after `start_ms`).
pid_t click_from_child(const std::string& display_name, std::vector<Click> clicks, int start_ms) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) _exit(2);
  usleep(static_cast<useconds_t>(start_ms) * 1000);
  for (const Click& c : clicks) {
    suite_test::click_at(d, c.w, c.x, c.y);
    XSync(d, False);
    usleep(static_cast<useconds_t>(c.pause_ms) * 1000);
  }
  XCloseDisplay(d);
  _exit(0);
}

class SessionX : public DisplayX {
 protected:
  void SetUp() override {
    DisplayX::SetUp();
    t_ = kyp::sim::predict_run(small_run());
    load_run(p_, t_, 0);
    p_.run.NPACK = 1;  // a processing run: the processing menu
    p_.block<rav::control::KeywordInput>().TIME = 1.0f;
  }
  // The menu's item k (20 is "EXIT").
  Click item(int k) {
    Click c{};
    EXPECT_EQ(qmv::qmv_menu_area_item_xy(H_MENU, k, c.w, c.x, c.y), 0) << k;
    return c;
  }
  // The image window's point of caller pixel (X, Y).
  Click pixel(int X, int Y) {
    Click c{image()->image_window, 0, 0, 500};
    EXPECT_TRUE(screen_of(X, Y, c.x, c.y)) << X << "," << Y;
    return c;
  }
  int session(int mode, bool first_image = false) {
    int request = 0, first_pack = 0;
    bool first_of_pass = true;
    VQZSPL(p_, mode, first_image, request, first_pack, first_of_pass);
    return mode;
  }
  // The session opened and left by a time-out, so that its windows can be clicked.
  void open_by_time_out() {
    p_.run.TIMEOUTMODE = true;
    ASSERT_EQ(session(0), 0);
    ASSERT_TRUE(p_.block<DispCom>().WINDOWOPEN);
    pump();
  }
  bool asked(const std::string& text) const {
    const auto& a = const_cast<Program&>(p_).block<rav::core::Dialogs>().asked;
    return std::find(a.begin(), a.end(), text) != a.end();
  }
  Program p_;
  kyp::sim::Truth t_;
};

TEST_P(SessionX, ProcessingMenuFlowItemsAndTheTimeOut) {
  // a time-out during processing returns as "Continue" would
  open_by_time_out();
  EXPECT_TRUE(p_.run.TIMEOUTMODE);
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_session_" + screen_name({GetParam(), 0}));
  p_.run.TIMEOUTMODE = false;
  auto& d = p_.block<rav::core::Dialogs>();
  // Auto-refine without the first-image flag: its popup, then the wait;
  // Abort answered N keeps waiting, answered Y returns 99
  d.buttons = {1};
  d.lines = {"N", "Y"};
  pid_t child = click_from_child(x_->display_name(), {item(4), item(11), item(11)}, 1500);
  EXPECT_EQ(session(0), 99);
  EXPECT_EQ(qmv_test::reap(child), 0);
  EXPECT_TRUE(asked("Auto-refine can ONLY be used for the first image to be processed"));
  EXPECT_TRUE(d.lines.empty());
  EXPECT_EQ(std::count(d.asked.begin(), d.asked.end(), "Do you really want to abort (Y) ?"), 2);
  // Continue leaves with the mode given (4: an image predicted and refined)
  child = click_from_child(x_->display_name(), {item(5)}, 1500);
  EXPECT_EQ(session(4), 4);
  EXPECT_EQ(qmv_test::reap(child), 0);
  // Auto-refine on the first image: "OK" returns 1
  d.buttons = {1};
  child = click_from_child(x_->display_name(), {item(4)}, 1500);
  EXPECT_EQ(session(0, true), 1);
  EXPECT_EQ(qmv_test::reap(child), 0);
  // only looking at images, the time-out switches itself off and the
  // session waits on until EXIT (no questions with the prompts off)
  p_.run.IMAGEDISPLAY = true;
  p_.run.TIMEOUTMODE = true;
  p_.run.PROMPTS = false;
  child = click_from_child(x_->display_name(), {item(20)}, 2500);
  EXPECT_EQ(session(0), 0);
  EXPECT_EQ(qmv_test::reap(child), 0);
  EXPECT_FALSE(p_.run.TIMEOUTMODE);
  EXPECT_FALSE(p_.block<DispCom>().WINDOWOPEN);
}

TEST_P(SessionX, MeasureCellAndFitCirclesByClicks) {
  open_by_time_out();
  // two spots of the row (h, k, l), (h + n, k, l) on the image: n orders
  // of the 78 A edge
  const auto peaks = kyp::sim::true_peaks(t_, t_.params.first_image, 100.0);
  const kyp::sim::TruePeak* a = nullptr;
  const kyp::sim::TruePeak* b = nullptr;
  for (const auto& p : peaks)
    for (const auto& q : peaks)
      if (p.k == q.k && p.l == q.l && q.h - p.h > (b == nullptr ? 0 : b->h - a->h)) {
        a = &p;
        b = &q;
      }
  ASSERT_NE(b, nullptr);
  const int n = b->h - a->h;
  ASSERT_GE(n, 10);
  auto caller = [&](const kyp::sim::TruePeak& pk) {
    return std::array<int, 2>{static_cast<int>(std::lround(ravelt_sim::record_of(t_, pk.y_px))),
                              static_cast<int>(std::lround(ravelt_sim::pixel_of(pk.x_px)))};
  };
  const auto pa = caller(*a), pb = caller(*b);
  // a ring of radius 150 pixels round (520, 480), one stray point clicked
  // twice (the second click deletes it)
  const int cx = 520, cy = 480, R = 150;
  std::vector<Click> clicks{item(17), pixel(pa[0], pa[1]), pixel(pb[0], pb[1]), item(17), item(19)};
  for (int i = 0; i < 12; ++i) {
    const double t = 2 * 3.14159265358979 * i / 12;
    clicks.push_back(pixel(cx + static_cast<int>(std::lround(R * std::cos(t))),
                           cy + static_cast<int>(std::lround(R * std::sin(t)))));
    if (i == 5) {
      clicks.push_back(pixel(cx + 40, cy - 30));
      clicks.push_back(pixel(cx + 42, cy - 28));
    }
  }
  clicks.push_back(item(19));
  auto& d = p_.block<rav::core::Dialogs>();
  d.lines = {std::to_string(n), ""};  // the orders; yes to moving the beam
  p_.block<rav::control::KeywordInput>().TIME = 5.0f;
  const pid_t child = click_from_child(x_->display_name(), clicks, 1500);
  EXPECT_EQ(session(0), 0);  // left by the time-out, the display open
  EXPECT_EQ(qmv_test::reap(child), 0);
  const auto& ss = p_.block<SessionState>();
  EXPECT_NEAR(ss.notice.spacing, 78.0, 0.78) << n << " orders";
  ASSERT_EQ(ss.fit_points.size(), 13u);
  EXPECT_EQ(ss.fit_in_use, 12);
  EXPECT_EQ(ss.fit_points[6][0], -1000);  // the stray point
  // the beam at the ring's centre
  const auto& det = p_.block<rav::geometry::DetPar>();
  float xmm = 0, ymm = 0;
  PIXTOMM(p_, xmm, ymm, cx, cy);
  EXPECT_NEAR(det.XCEN * 0.01f, xmm, 0.3f);
  EXPECT_NEAR(det.YCEN * 0.01f / det.YSCALE, ymm, 0.3f);
  // the fitted circle is drawn on the ring: overlay colour at its points
  pump();
  const auto shown = suite_test::read_window(h_, image()->image_window);
  int on_ring = 0;
  for (int i = 0; i < 8; ++i) {
    const double t = 2 * 3.14159265358979 * (i + 0.5) / 8;
    on_ring += !colours_near(shown, cx + static_cast<int>(std::lround(R * std::cos(t))),
                             cy + static_cast<int>(std::lround(R * std::sin(t))), 3)
                    .empty();
  }
  EXPECT_GE(on_ring, 7);
  suite_test::screenshot_png(*x_, suite_test::find_window(h_, "RAVELT Image Display"),
                             "display_session_fit_" + screen_name({GetParam(), 0}));
}

TEST_P(SessionX, ReadImageTakesTheHeaderDistanceUnlessAKeywordGaveOne) {
  open_by_time_out();
  suite_test::TempDir dir("session distance");
  auto& img = p_.block<rav::images::ImageState>();
  img.set.DIRNAMES = {dir.path().string() + "/"};
  img.set.IDENT = "sim";
  img.set.IDENTSET = true;
  img.set.EXTENSION = "img";
  img.pel.set_scanner("TORV", "QUAD");
  img.hdr.NHEADREC = 1;
  img.keys.HEADERVALUES = true;
  p_.block<rav::geometry::SpotCom>().NUMBER[1] = 1;
  // the headers hold the run's 150 mm
  for (int n : {2, 3})
    kyp::sim::write_image(dir.path() / ("sim_00" + std::to_string(n) + ".img"), t_, 0,
                          kyp::sim::render_image(t_, 0));
  auto& d = p_.block<rav::core::Dialogs>();
  auto wrote = [&d](const std::string& line) {
    return std::find(d.written.begin(), d.written.end(), line) != d.written.end();
  };
  int mode = 0, request = 0, first_pack = 0;
  bool first_image = true, first_of_pass = true;
  SessionCall call{mode, first_image, request, first_pack, first_of_pass};
  auto& film = p_.block<rav::geometry::FilmCon>();
  // image n read after one whose header, and the current distance, held 140 mm
  auto read_after_140 = [&](const std::string& n) {
    film.XTOFD = 14000.0f;
    img.hdr.HDRDIST = 140.0;
    d.lines = {n, ""};
    read_image(p_, call);
  };
  // a distance set otherwise (an earlier header, the panel) gives way to the header's
  read_after_140("2");
  EXPECT_TRUE(wrote("Warning, distance from header updated from  140.00 to  150.00mm."));
  EXPECT_FLOAT_EQ(film.XTOFD, 15000.0f);
  EXPECT_DOUBLE_EQ(img.keys.DIST, 15000.0);
  // a DISTANCE keyword's distance stays, with a warning when the header's moved
  img.keys.DISTKEY = true;
  read_after_140("3");
  EXPECT_TRUE(wrote("** Warning, distance in header has changed, now  150.00mm. **"));
  EXPECT_FLOAT_EQ(film.XTOFD, 14000.0f);
  EXPECT_EQ(p_.block<SlotState>().NSLOTS, 3);
  EXPECT_TRUE(d.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Screens, SessionX, screens(), screen_name);

}  // namespace
