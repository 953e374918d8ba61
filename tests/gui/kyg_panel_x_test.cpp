// kyg_panel and logmon with real windows on a private Xvfb: the program
// driven by pointer clicks (run button, alert dialog, CLOSE), and the
// lattice list of the autoindexing dialog built in this process, its
// marked row read back as a pixel colour. Screenshots go to the build tree.
// GoogleTest before any X11 header (Xlib's macros clash with it).
#include <gtest/gtest.h>
// clang-format off
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "builders.hpp"
#include "motif_ui.hpp"
#include "panel.hpp"
#include "panel_dispatch.hpp"
#include "panel_process.hpp"
#include "param_file.hpp"
#include "widgets.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

// The toolkit keeps allocations of its own (widget parts, drop sites, GCs)
// past XtDestroyApplicationContext; only allocations made through its
// allocators are excused, for this test program alone.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:XtMalloc\nleak:XtCalloc\nleak:XtRealloc\nleak:XCreateGC\n";
}

namespace {

using kyg::Dlg;
using kyg_test::click_close;
using kyg_test::dump_state;
using kyg_test::Geometry;
using kyg_test::launch;
using kyg_test::read_dump;
using suite_test::Xvfb;

std::string fixture(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/tests/gui/" + name;
}

// Starts kyg_panel on "lyso.param" (the test prototype) in `dir` with the
// stand-in script, the prototype directory and the state-dump hook.
pid_t start_panel(const Xvfb& x, const suite_test::TempDir& dir, std::vector<std::string> env) {
  std::filesystem::create_directories(dir / "com");
  std::filesystem::copy_file(fixture("data/blank.param"), dir / "com" / "blank.param");
  std::filesystem::copy_file(fixture("data/blank.param"), dir / "lyso.param");
  std::filesystem::copy_file(fixture("Ravelt_control.com"), dir / "Ravelt_control.com");
  env.push_back(x.env());
  env.push_back("KYPCOMDIR=" + (dir / "com").string());
  env.push_back("KYG_STATE_DUMP=" + (dir / "state.txt").string());
  return launch({suite_test::bin_path("kyg_panel"), "lyso.param"}, dir.path(), env);
}

// The main window, once shown, with the pointer over its output window.
Window main_window(Display* d) {
  const Window w = suite_test::wait_for_window(d, "KYP/Ravelt/CCP4 Data Processing Interface",
                                               std::chrono::milliseconds(15000));
  if (w) suite_test::move_pointer_to(d, w, 380, 700);
  return w;
}

TEST(KygPanelWindow, RunButtonPostedErrorAndClose) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygx");
  const auto dump = dir / "state.txt";
  const pid_t pid = start_panel(x, dir, {"FAKE_POST_ERROR=Indexing failed\\nsee the log"});
  ASSERT_GT(pid, 0);
  Display* d = x.connection();
  const Window w = main_window(d);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(dump_state(d, dump));
  auto g = read_dump(dump);
  ASSERT_TRUE(g.count("kyg_run_tr_pb"));
  EXPECT_EQ(g["kyg_impre_text"].text, "lyso");  // the file was loaded at start
  const Geometry b = g["kyg_run_tr_pb"];
  suite_test::click_at(d, w, b.x + b.w / 2, b.y + b.h / 2);
  ASSERT_TRUE(suite_test::wait_until(
      [&] {
        return std::filesystem::exists(dir / "fake_script.log") &&
               suite_test::read_file(dir / "fake_script.log").find("ARG<Truncate>") !=
                   std::string::npos;
      },
      std::chrono::milliseconds(10000)));
  const Window alert =
      suite_test::wait_for_window(d, "Alert Message", std::chrono::milliseconds(10000));
  ASSERT_NE(alert, 0u);
  EXPECT_TRUE(suite_test::wait_until([&] { return suite_test::is_viewable(d, alert); }));
  EXPECT_TRUE(std::filesystem::exists(dir / "ERROR_POSTED"));
  std::string why;
  suite_test::screenshot_png(x, w, "kyg_panel_main", &why);
  suite_test::screenshot_png(x, alert, "kyg_panel_alert", &why);
  std::filesystem::remove(dump);
  suite_test::move_pointer_to(d, w, 380, 700);
  ASSERT_TRUE(dump_state(d, dump));
  g = read_dump(dump);
  EXPECT_EQ(g["alert_label"].text, "Indexing failed|see the log");
  EXPECT_NE(g["kyg_textwin"].text.find("fake script running Truncate"), std::string::npos);
  // OK hides the alert, which lies over CLOSE
  const Geometry ok = g["alert_OK_PB"];
  suite_test::click_at(d, alert, ok.x + ok.w / 2, ok.y + ok.h / 2);
  EXPECT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, alert); }));
  EXPECT_EQ(click_close(d, w, g["kyg_close_pb"], pid), 0);
}

// Clicks a View & Edit toggle and waits for its dialog to show; 0 when it
// does not.
Window open_dialog(Display* d, Window w, const Geometry& toggle, const char* title) {
  suite_test::click_at(d, w, toggle.x + 10, toggle.y + toggle.h / 2);
  const Window dlg = suite_test::wait_for_window(d, title, std::chrono::milliseconds(10000));
  if (!dlg || !suite_test::wait_until([&] { return suite_test::is_viewable(d, dlg); })) return 0;
  return dlg;
}

TEST(KygPanelWindow, TypedSpaceGroupIsSaved) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygsg");
  const auto dump = dir / "state.txt";
  const pid_t pid = start_panel(x, dir, {});
  Display* d = x.connection();
  const Window w = main_window(d);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(dump_state(d, dump));
  auto g = read_dump(dump);
  const Window uc = open_dialog(d, w, g["kyg_view_uc_tb"], "Unit Cell / Orientation");
  ASSERT_NE(uc, 0u);
  const Geometry sg = g["uc_sg_text"];
  suite_test::click_at(d, uc, sg.x + sg.w - 6, sg.y + sg.h / 2);
  for (int i = 0; i < 16; ++i) suite_test::press_key(d, XK_BackSpace);  // the loaded p43212 goes
  suite_test::type_text(d, "P212121\n");
  std::filesystem::remove(dump);
  suite_test::move_pointer_to(d, uc, 10, 10);
  ASSERT_TRUE(dump_state(d, dump));
  g = read_dump(dump);
  EXPECT_EQ(g["uc_sg_text"].text, "p212121");
  EXPECT_EQ(g["uc_xs_text"].text, "ORTHORHOMBIC");
  std::string why;
  suite_test::screenshot_png(x, uc, "kyg_panel_unit_cell", &why);
  const Geometry uc_close = g["uc_close_pb"];  // the dialog lies over SAVE
  suite_test::click_at(d, uc, uc_close.x + uc_close.w / 2, uc_close.y + uc_close.h / 2);
  ASSERT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, uc); }));
  const Geometry save = g["kyg_psave_pb"];
  suite_test::click_at(d, w, save.x + save.w / 2, save.y + save.h / 2);
  ASSERT_TRUE(suite_test::wait_until([&] {
    return suite_test::read_file(dir / "lyso.param").find("p212121") != std::string::npos;
  }));
  std::vector<kyp::parameter_record> r(kyp::MAX_PARAMETERS + 1);
  ASSERT_EQ(kyp::read_parameter_file((dir / "lyso.param").c_str(), r.data()), 0);
  auto value = [&](const char* tag) {
    const int i = kyp::find_tag(r.data(), tag);
    return i < 0 ? std::string("<absent>") : std::string(r[static_cast<size_t>(i)].value);
  };
  EXPECT_EQ(value("Space_Group_Name"), "p212121");
  EXPECT_EQ(value("Point_Group_Name"), "222");
  EXPECT_EQ(value("Crystal_System_Name"), "ORTHORHOMBIC");
  EXPECT_EQ(value("Lattice_Name"), "P");
  EXPECT_EQ(value("Space_group_number"), "19");
  EXPECT_EQ(click_close(d, w, g["kyg_close_pb"], pid), 0);
}

TEST(KygPanelWindow, TypingIntoTheRunTableKeepsItsColumns) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygrt");
  const auto dump = dir / "state.txt";
  const pid_t pid = start_panel(x, dir, {});
  Display* d = x.connection();
  const Window w = main_window(d);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(dump_state(d, dump));
  auto g = read_dump(dump);
  const Window sc = open_dialog(d, w, g["kyg_view_sp_tb"], "Scaling Parameters");
  ASSERT_NE(sc, 0u);
  // The table (frame at 15,485, its scrolled window 30 lower): the first
  // character of the first row.
  suite_test::click_at(d, sc, 15 + 6, 485 + 30 + 10);
  suite_test::type_text(d, "Z");
  std::filesystem::remove(dump);
  suite_test::move_pointer_to(d, sc, 300, 20);
  ASSERT_TRUE(dump_state(d, dump));
  g = read_dump(dump);
  const std::string table = g["scal_runs_text"].text;
  EXPECT_EQ(table.substr(0, 16), "Zlyso_1_1_90.mtz") << table;
  EXPECT_EQ(table.size(), 74u) << table;  // the row keeps its width
  std::string why;
  suite_test::screenshot_png(x, sc, "kyg_panel_scaling", &why);
  const Geometry close = g["scal_close_pb"];
  suite_test::click_at(d, sc, close.x + close.w / 2, close.y + close.h / 2);
  ASSERT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, sc); }));
  EXPECT_EQ(click_close(d, w, g["kyg_close_pb"], pid), 0);
}

// Each dialog opens where it is placed (no window manager here, so the
// shell's own position is its place on the screen): the main window, the
// six dialogs of the View & Edit toggles and, after a posted error, the
// alert. (They all came up at the screen's corner over the main window.)
// The alert's place (723, 170) would put its right 43 px off the 1280 px
// screen: it is pulled left just far enough to lie wholly on it.
TEST(KygPanelWindow, DialogsAndTheAlertOpenWhereTheyArePlaced) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygpos");
  const auto dump = dir / "state.txt";
  const std::string message =
      "lattice_adopt: lattice_clamp did not converge on the matrix of lattice 21 (tP) after 50 "
      "cycles: the chosen lattice does not fit the indexed cell; choose a lattice of lower "
      "symmetry or index again with more images\\nsee lattice_adopt.log";
  const pid_t pid = start_panel(x, dir, {"FAKE_POST_ERROR=" + message});
  Display* d = x.connection();
  const Window w = main_window(d);
  ASSERT_NE(w, 0u);
  const auto origin = [&](Window win) {
    int rx = -1, ry = -1;
    suite_test::window_origin(d, win, rx, ry);
    return std::pair<int, int>{rx, ry};
  };
  EXPECT_EQ(origin(w), (std::pair<int, int>{383, 64}));
  ASSERT_TRUE(dump_state(d, dump));
  auto g = read_dump(dump);
  struct Place {
    const char* toggle;
    const char* title;
    int x, y;
  };
  for (const Place& pl : {Place{"kyg_view_uc_tb", "Unit Cell / Orientation", 400, 120},
                          Place{"kyg_view_mc_tb", "Machine Parameters", 224, 192},
                          Place{"kyg_view_ai_tb", "KYP Autoindexing Control", 192, 96},
                          Place{"kyg_view_ref_tb", "Refinement Control", 256, 224},
                          Place{"kyg_view_vq_tb", "Ravelt Integration Parameters", 288, 256},
                          Place{"kyg_view_sp_tb", "Scaling Parameters", 224, 192}}) {
    SCOPED_TRACE(pl.title);
    const Window dlg = open_dialog(d, w, g[pl.toggle], pl.title);
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(origin(dlg), (std::pair<int, int>{pl.x, pl.y}));
    // closed again through its toggle, so that the next toggle is free
    suite_test::click_at(d, w, g[pl.toggle].x + 10, g[pl.toggle].y + g[pl.toggle].h / 2);
    EXPECT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, dlg); }));
  }
  const Geometry b = g["kyg_run_tr_pb"];
  suite_test::click_at(d, w, b.x + b.w / 2, b.y + b.h / 2);
  const Window alert =
      suite_test::wait_for_window(d, "Alert Message", std::chrono::milliseconds(10000));
  ASSERT_NE(alert, 0u);
  ASSERT_TRUE(suite_test::wait_until([&] { return suite_test::is_viewable(d, alert); }));
  XWindowAttributes at{};
  ASSERT_TRUE(XGetWindowAttributes(d, alert, &at));
  const auto [ax, ay] = origin(alert);
  const int outer_w = at.width + 2 * at.border_width, outer_h = at.height + 2 * at.border_width;
  EXPECT_EQ(at.width, 600);
  EXPECT_GE(ax, 0);
  EXPECT_EQ(ax - at.border_width + outer_w, 1280);  // pulled left no further than needed
  EXPECT_EQ(ay, 170);                                // fits in height: kept
  EXPECT_LE(ay - at.border_width + outer_h, 1024);
  std::string why;
  suite_test::screenshot_png(x, 0, "kyg_panel_alert_on_screen", &why);
  // (the alert lies over CLOSE: its OK first)
  const Geometry ok = g["alert_OK_PB"];
  suite_test::click_at(d, alert, ok.x + ok.w / 2, ok.y + ok.h / 2);
  EXPECT_TRUE(suite_test::wait_until([&] { return !suite_test::is_viewable(d, alert); }));
  EXPECT_EQ(click_close(d, w, g["kyg_close_pb"], pid), 0);
}

void pump(XtAppContext app, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The GUI built in this process on the test's server (its toolkit ended
// with the object).
struct InProcessPanel {
  XtAppContext app = nullptr;
  Widget top = nullptr;
  std::unique_ptr<kyg::MotifUi> ui;
  std::unique_ptr<kyg::Panel> p;
  bool open(const Xvfb& x) {
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    int argc = 1;
    char name[] = "kyg_panel";
    char* argv[] = {name, nullptr};
    Display* dpy = XtOpenDisplay(app, x.display_name().c_str(), "kyg_panel", "BuilderProduct",
                                 nullptr, 0, &argc, argv);
    if (!dpy) return false;
    top = kyg::top_level_shell(dpy);
    ui = std::make_unique<kyg::MotifUi>(app, top);
    p = std::make_unique<kyg::Panel>(*ui);
    kyg::panel_build(*ui, *p, top);
    return true;
  }
  ~InProcessPanel() {
    p.reset();
    ui.reset();
    if (app) XtDestroyApplicationContext(app);
  }
};

TEST(KygPanelWindow, MarkedLatticeRowIsCyan) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygrow");
  suite_test::ScopedCwd cwd(dir.path());
  std::string choices;
  // a block as lattice_digest writes it: the cell, then the cell
  // constrained to the lattice, in 78 columns
  const std::string first = "Primitive Cubic        :    4.53 :  52.42  61.62  88.30    90.02  90.03  90.00",
                    second = "                                67.45  67.45  67.45    90.00  90.00  90.00";
  for (int i = 0; i < 15; ++i) choices += first + "\n" + second + "\n" + (i < 14 ? "\n" : "");
  suite_test::write_file(dir / "bravais.choices", choices);
  InProcessPanel gui;
  ASSERT_TRUE(gui.open(x));
  kyg::MotifUi& ui = *gui.ui;
  kyg::Panel& p = *gui.p;
  XtAppContext app = gui.app;
  {
    p.kya.updated = 1;  // as after an Autoindex: the list shows in place of the text
    kyg::kya_manage_dialog(p, 1);
    ui.set_managed(Dlg::kya, 107, false);
    kyg::uc_set_spacegroup_number(p, 19);
    kyg::kya_display_results(p, 2);
    pump(app, 300);
    Display* d = x.connection();
    const Window kw = suite_test::wait_for_window(d, "KYP Autoindexing Control");
    ASSERT_NE(kw, 0u);
    pump(app, 300);
    const Window row = XtWindow(ui.widget(Dlg::kya, 127));
    const Window other = XtWindow(ui.widget(Dlg::kya, 126));
    int rw = 0, rh = 0;
    suite_test::window_size(d, row, rw, rh);
    ASSERT_GT(rw, 10);
    EXPECT_TRUE(suite_test::is_viewable(d, row)) << rw << "x" << rh;
    auto px = suite_test::read_pixels(d, row, 20, rh / 2, 1, 1);  // left of the text
    EXPECT_EQ(px.at(0, 0).r >> 8, 0);
    EXPECT_EQ(px.at(0, 0).g >> 8, 255);
    EXPECT_EQ(px.at(0, 0).b >> 8, 255);
    auto po = suite_test::read_pixels(d, other, 20, rh / 2, 1, 1);
    EXPECT_EQ(po.at(0, 0).r >> 8, 255);  // Bisque1 (255, 228, 196)
    EXPECT_EQ(po.at(0, 0).g >> 8, 228);
    EXPECT_EQ(ui.text(Dlg::kya, 119), first + "\n    " + second);
    // the column headings stand above the rows' columns: the penalty's
    // colon under the heading's and the list below the heading
    ASSERT_TRUE(ui.managed(Dlg::kya, 136));
    const Window heading = XtWindow(ui.widget(Dlg::kya, 136));
    EXPECT_TRUE(suite_test::is_viewable(d, heading));
    int hx = 0, hy = 0, hw = 0, hh = 0, lx0 = 0, ly0 = 0;
    suite_test::window_origin(d, heading, hx, hy);
    suite_test::window_size(d, heading, hw, hh);
    suite_test::window_origin(d, XtWindow(ui.widget(Dlg::kya, 118)), lx0, ly0);
    EXPECT_LE(hy + hh, ly0) << "the heading reaches over the list";
    std::string why;
    suite_test::screenshot_png(x, kw, "kyg_panel_lattices", &why);
    // CLOSE lies below the list, not under it: a click on it hides the
    // dialog
    const Window close = XtWindow(ui.widget(Dlg::kya, 109));
    int cw = 0, ch = 0;
    suite_test::window_size(d, close, cw, ch);
    const Window list = XtWindow(ui.widget(Dlg::kya, 118));
    int lx = 0, ly = 0, lw = 0, lh = 0, cx = 0, cy = 0;
    suite_test::window_origin(d, list, lx, ly);
    suite_test::window_size(d, list, lw, lh);
    suite_test::window_origin(d, close, cx, cy);
    EXPECT_LT(ly + lh, cy) << "the list reaches over CLOSE";
    suite_test::click_at(d, close, cw / 2, ch / 2);
    pump(app, 300);
    EXPECT_FALSE(ui.managed(Dlg::kya, 102));
  }
}

// Every label, button and toggle of the GUI's windows shows its whole
// text: the text's extent in its font, with the widget's margins, fits the
// widget, stays inside the parent and is covered by no shown sibling; and
// every byte of it has a glyph in the ISO-8859-1 fonts the windows use
// (no bytes 0x80 to 0x9f, which a UTF-8 text brings).
constexpr int kTouch = 2;
// `texts`: the text fields are checked too.
std::vector<std::string> label_faults(Widget shell, bool texts = true) {
  std::vector<std::string> faults;
  std::function<void(Widget)> walk = [&](Widget w) {
    if (!XtIsComposite(w)) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    Dimension pw = 0, ph = 0;
    XtVaGetValues(w, XmNwidth, &pw, XmNheight, &ph, nullptr);
    for (Cardinal i = 0; i < n; ++i) {
      Widget k = kids[i];
      walk(k);
      // a text field lies clear of its shown siblings (an option field's
      // menu bar grown by its caption must not cover the value beside it)
      if (texts && XtIsManaged(k) && (XmIsText(k) || XmIsTextField(k))) {
        Position x = 0, y = 0;
        Dimension width = 0, height = 0;
        XtVaGetValues(k, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
        for (Cardinal j = 0; j < n; ++j) {
          Widget o = kids[j];
          if (o == k || !XtIsManaged(o) || !XtIsRealized(o)) continue;
          Position ox = 0, oy = 0;
          Dimension ow = 0, oh = 0;
          XtVaGetValues(o, XmNx, &ox, XmNy, &oy, XmNwidth, &ow, XmNheight, &oh, nullptr);
          const int ovx = std::min(x + width, ox + ow) - std::max(x, ox);
          const int ovy = std::min(y + height, oy + oh) - std::max(y, oy);
          // frames touching by their shadows are no cover
          if (ovx > kTouch && ovy > kTouch)
            faults.push_back(std::string(XtName(k)) + ": covered by " + XtName(o) + " (" +
                             std::to_string(ovx) + " x " + std::to_string(ovy) + " pixels)");
        }
      }
      if (!XtIsManaged(k) || !XmIsLabel(k)) continue;
      XmString label = nullptr;
      XmFontList fonts = nullptr;
      Position x = 0, y = 0;
      Dimension width = 0, height = 0, highlight = 0, shadow = 0, mw = 0, mh = 0, ml = 0, mr = 0,
                mt = 0, mb = 0;
      unsigned char type = XmSTRING;
      XtVaGetValues(k, XmNlabelString, &label, XmNfontList, &fonts, XmNx, &x, XmNy, &y, XmNwidth,
                    &width, XmNheight, &height, XmNhighlightThickness, &highlight,
                    XmNshadowThickness, &shadow, XmNmarginWidth, &mw, XmNmarginHeight, &mh,
                    XmNmarginLeft, &ml, XmNmarginRight, &mr, XmNmarginTop, &mt, XmNmarginBottom,
                    &mb, XmNlabelType, &type, nullptr);
      if (type != XmSTRING || !label || !fonts) {
        if (label) XmStringFree(label);
        continue;
      }
      char* text = nullptr;
      XmStringGetLtoR(label, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
      const std::string t = text ? text : "";
      XtFree(text);
      Dimension tw = 0, th = 0;
      XmStringExtent(fonts, label, &tw, &th);
      XmStringFree(label);
      if (t.find_first_not_of(" \n") == std::string::npos) continue;
      const int edge = highlight + shadow;
      const int need_w = tw + 2 * (edge + mw) + ml + mr, need_h = th + 2 * (edge + mh) + mt + mb;
      const std::string name = std::string(XtName(k)) + " \"" + t + "\"";
      if (need_w > width)
        faults.push_back(name + ": needs " + std::to_string(need_w) + " pixels, has " +
                         std::to_string(width));
      if (x + std::min<int>(need_w, width) > pw || y + std::min<int>(need_h, height) > ph)
        faults.push_back(name + ": runs out of its parent " + XtName(w));
      for (unsigned char c : t)
        if (c >= 0x80 && c < 0xa0) faults.push_back(name + ": a byte without a glyph in ISO-8859-1");
      // the text's box, where the label begins it, against the shown
      // siblings (one of the two hides the other)
      const int tx = x + edge + mw + ml, ty = y + (height - th) / 2;
      for (Cardinal j = 0; j < n; ++j) {
        Widget o = kids[j];
        if (o == k) continue;
        // the refinement dialog's "Refinement" lies over "Refinement :"
        // by design (the one caption of the beam choice that greys out)
        const std::string pair = std::string(XtName(k)) + "/" + XtName(o);
        if (pair == "ref_beam_label1/ref_beam_labela" || pair == "ref_beam_labela/ref_beam_label1")
          continue;
        if (!XtIsManaged(o) || !XtIsRealized(o)) continue;
        Position ox = 0, oy = 0;
        Dimension ow = 0, oh = 0;
        XtVaGetValues(o, XmNx, &ox, XmNy, &oy, XmNwidth, &ow, XmNheight, &oh, nullptr);
        if (tx < ox + ow && ox < tx + tw && ty < oy + oh && oy < ty + th)
          faults.push_back(name + ": covered by " + XtName(o));
      }
    }
  };
  walk(shell);
  return faults;
}

TEST(KygPanelWindow, EveryLabelShowsItsWholeText) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kyglabels");
  suite_test::ScopedCwd cwd(dir.path());
  InProcessPanel gui;
  ASSERT_TRUE(gui.open(x));
  Widget top = gui.top;
  kyg::MotifUi& ui = *gui.ui;
  kyg::Panel& p = *gui.p;
  const auto pump_here = [&](int ms) { pump(gui.app, ms); };
  {
    kyg::kyg_manage_dialog(p, 1, "");
    Widget shells = top;
    const auto check = [&](const char* shell_name, const std::string& shot) {
      pump_here(250);
      Widget shell = XtNameToWidget(shells, shell_name);
      ASSERT_NE(shell, nullptr) << shell_name;
      // (the machine dialogs' text fields are left to their own checks)
      const bool texts = std::string(shell_name).rfind("mc_", 0) != 0;
      for (const std::string& f : label_faults(shell, texts))
        ADD_FAILURE() << shell_name << ": " << f;
      std::string why;
      suite_test::screenshot_png(x, XtWindow(shell), shot, &why);
    };
    // each window shown alone, as the user opens it
    check("kyp", "kyg_panel_main_labels");
    struct Dialog {
      const char* shell;
      void (*manage)(kyg::Panel&, int);
    };
    for (const Dialog& dl : {Dialog{"kya_dialog", kyg::kya_manage_dialog},
                             Dialog{"uc_dialog", kyg::uc_manage_dialog},
                             Dialog{"mc_dialog", kyg::mc_manage_dialog},
                             Dialog{"mc_sub_dialog", kyg::mc_manage_subdialog},
                             Dialog{"ref_dialog", kyg::ref_manage_dialog},
                             Dialog{"vq_dialog", kyg::vq_manage_dialog}}) {
      dl.manage(p, 1);
      check(dl.shell, std::string("kyg_panel_") + dl.shell);
      dl.manage(p, 0);
    }
    // the scaling dialog in the layout of each program, with its
    // additional-parameter dialogs
    for (const char* program : {"SCALA", "KYP_scale"}) {
      SCOPED_TRACE(program);
      p.set_value("Scaling_Program", program);
      kyg::update_scal_from_param(p);
      kyg::scal_manage_dialog(p, 1);
      check("scal_dialog", std::string("kyg_panel_scal_") + program);
      kyg::scal_manage_subdialog(p, 1);
      check(p.scal.which_prog ? "scal_dsub1_dialog" : "scal_ssub_dialog",
            std::string("kyg_panel_scal_sub_") + program);
      if (p.scal.which_prog) {
        kyg::scal_manage_sub2dialog(p, 1);
        check("scal_dsub2_dialog", "kyg_panel_scal_sub2");
        kyg::scal_manage_sub2dialog(p, 0);
      }
      kyg::scal_manage_subdialog(p, 0);
      kyg::scal_manage_dialog(p, 0);
    }
    ui.set_managed(Dlg::kyg, 61, true);
    check("alert_dialog", "kyg_panel_alert_labels");
    // a failed program's message with its cause: broken into lines that
    // fit, the label, its OK button and the dialog grown to hold them all
    const std::string cause =
        "lattice_adopt: lattice_clamp did not converge on the matrix of lattice 21 (tP) after 50 "
        "cycles: the chosen lattice does not fit the indexed cell; choose a lattice of lower "
        "symmetry or index again with more images / Singular equations in the refinement of "
        "the cell: insufficient data (12 reflections) on image 12";
    suite_test::write_file("POST_ERROR", cause + "\nsee lattice_adopt.log\n");
    EXPECT_EQ(kyg::check_for_error(p), 2);
    EXPECT_EQ(ui.text(Dlg::kyg, 62), cause + "\nsee lattice_adopt.log");
    check("alert_dialog", "kyg_panel_alert_long_message");
    Widget alert = XtNameToWidget(top, "alert_dialog");
    Widget board = XtNameToWidget(top, "alert_dialog*alert_bb");
    Widget label = XtNameToWidget(top, "alert_dialog*alert_label");
    Widget ok = XtNameToWidget(top, "alert_dialog*alert_OK_PB");
    ASSERT_TRUE(alert && board && label && ok);
    Dimension sh = 0, bh = 0, lh = 0, oh = 0;
    Position ly = 0, oy = 0;
    XtVaGetValues(alert, XmNheight, &sh, nullptr);
    XtVaGetValues(board, XmNheight, &bh, nullptr);
    XtVaGetValues(label, XmNy, &ly, XmNheight, &lh, nullptr);
    XtVaGetValues(ok, XmNy, &oy, XmNheight, &oh, nullptr);
    EXPECT_GT(lh, 100);  // taller than the table's label
    EXPECT_GE(oy, ly + lh);
    EXPECT_LE(oy + oh, bh);
    EXPECT_GE(sh, bh);
    // a shown alert moved near the screen's bottom corner and grown by a
    // long message is pulled back wholly onto the screen
    XtVaSetValues(alert, XmNx, 1000, XmNy, 900, nullptr);
    suite_test::write_file("POST_ERROR", cause + "\nsee lattice_adopt.log\n");
    EXPECT_EQ(kyg::check_for_error(p), 2);
    pump_here(250);
    XWindowAttributes at{};
    ASSERT_TRUE(XGetWindowAttributes(XtDisplay(alert), XtWindow(alert), &at));
    Window child = 0;
    int rx = -1, ry = -1;
    XTranslateCoordinates(XtDisplay(alert), XtWindow(alert), DefaultRootWindow(XtDisplay(alert)),
                          0, 0, &rx, &ry, &child);
    EXPECT_EQ(rx + at.width, 1280);
    EXPECT_EQ(ry + at.height, 1024);
    EXPECT_GT(at.height, 240);
    // a short message again: back to the table's size
    suite_test::write_file("POST_ERROR", "Indexing failed\nsee the log\n");
    EXPECT_EQ(kyg::check_for_error(p), 2);
    pump_here(250);
    XtVaGetValues(label, XmNheight, &lh, nullptr);
    XtVaGetValues(board, XmNheight, &bh, nullptr);
    EXPECT_EQ(lh, 100);
    EXPECT_EQ(bh, 240);
    // the two fixed-column tables, whose editor refuses and rewrites most
    // typed changes, do not ring the bell for them
    for (const char* table : {"*scal_runs_text", "*scal_dsub2_reindex_text"}) {
      Widget t = XtNameToWidget(top, table);
      ASSERT_NE(t, nullptr) << table;
      Boolean bell = True;
      XtVaGetValues(t, XmNverifyBell, &bell, nullptr);
      EXPECT_FALSE(bell) << table;
    }
    // the wavelength's unit is the Angstrom sign of the font's own encoding
    Widget unit = XtNameToWidget(top, "mc_dialog*mc_wavelength_unit");
    ASSERT_NE(unit, nullptr);
    XmString u = nullptr;
    XtVaGetValues(unit, XmNlabelString, &u, nullptr);
    char* ut = nullptr;
    XmStringGetLtoR(u, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &ut);
    EXPECT_STREQ(ut, "\xc5");
    XtFree(ut);
    XmStringFree(u);
  }
}

TEST(LogmonWindow, ShowsTheFileItFollows) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("logmonx");
  suite_test::write_file(dir / "run.log", "first line of the log\nsecond line\n");
  const auto dump = dir / "state.txt";
  const pid_t pid = launch({suite_test::bin_path("logmon"), "run.log"}, dir.path(),
                           {x.env(), "KYG_STATE_DUMP=" + dump.string()});
  Display* d = x.connection();
  const Window w =
      suite_test::wait_for_window(d, "Log File Monitor", std::chrono::milliseconds(15000));
  ASSERT_NE(w, 0u);
  suite_test::move_pointer_to(d, w, 400, 400);
  std::map<std::string, Geometry> g;
  ASSERT_TRUE(suite_test::wait_until(
      [&] {
        std::filesystem::remove(dump);
        if (!dump_state(d, dump)) return false;
        g = read_dump(dump);
        return g["lft_text"].text == "first line of the log|second line|";
      },
      std::chrono::milliseconds(10000)));
  EXPECT_EQ(g["lft_filename_label"].text, "run.log");
  std::string why;
  suite_test::screenshot_png(x, w, "logmon", &why);
  EXPECT_EQ(click_close(d, w, g["lft_close_pb"], pid), 0);
}

}  // namespace

// The main window's Help and Customize menus, opened with the pointer:
// Help's "Getting Started" writes the introduction into the output window
// again, Customize's "Clear Output Window" empties it.
TEST(KygPanelWindow, HelpAndCustomizeMenusAct) {
  SUITE_START_XVFB(x, Xvfb::kTrue24);
  suite_test::TempDir dir("kygmenu");
  suite_test::ScopedCwd cwd(dir.path());
  InProcessPanel gui;
  ASSERT_TRUE(gui.open(x));
  kyg::MotifUi& ui = *gui.ui;
  kyg::Panel& p = *gui.p;
  kyg::kyg_manage_dialog(p, 1, "");
  pump(gui.app, 300);
  Display* d = x.connection();
  const Window main = suite_test::wait_for_window(d, "KYP/Ravelt/CCP4 Data Processing Interface");
  ASSERT_NE(main, 0u);
  // pulls down the menu of `cascade` and clicks its entry `id`
  auto choose = [&](const char* cascade, int id) {
    Widget c = XtNameToWidget(gui.top, cascade);
    if (!c) return false;
    Dimension w = 0, h = 0;
    XtVaGetValues(c, XmNwidth, &w, XmNheight, &h, nullptr);
    suite_test::click_at(d, XtWindow(c), w / 2, h / 2);
    pump(gui.app, 300);
    Widget e = ui.widget(Dlg::kyg, id);
    if (!e || !XtIsManaged(e) || !XtWindow(e)) return false;
    XtVaGetValues(e, XmNwidth, &w, XmNheight, &h, nullptr);
    suite_test::click_at(d, XtWindow(e), w / 2, h / 2);
    pump(gui.app, 300);
    return true;
  };
  ASSERT_TRUE(choose("*cascadeButton2", 64));
  EXPECT_EQ(ui.text(Dlg::kyg, 28), "");
  ASSERT_TRUE(choose("*cascadeButton1", 65));
  const std::string out = ui.text(Dlg::kyg, 28);
  EXPECT_EQ(out.rfind("\t\t\tData Processing Interface.", 0), 0u) << out;
  EXPECT_NE(out.find("docs/gui.md"), std::string::npos) << out;
  std::string why;
  suite_test::screenshot_png(x, main, "kyg_panel_help", &why);
}
