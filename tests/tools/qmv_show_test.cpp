// qmv_show on an Xvfb: a keyword-header frame is shown with its peaks; a
// click on a pixel prints that pixel and its value; bad arguments are
// refused with a message.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "smv_write.hpp"
#include "test_support.hpp"
#include "xvfb_harness.hpp"

namespace {

// The descendant of `w` whose inside is width x height, or 0.
Window find_sized(Display* d, Window w, int width, int height) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    int cw, ch;
    suite_test::window_size(d, kids[i], cw, ch);
    if (cw == width && ch == height) found = kids[i];
    if (!found) found = find_sized(d, kids[i], width, height);
  }
  if (kids) XFree(kids);
  return found;
}

// Waits for qmv_show's window and, inside it, its image window of the given
// inner size; true when both were found (then drawn for a moment).
bool shown_windows(Display* d, int width, int height, Window& top, Window& image) {
  top = suite_test::wait_for_window(d, "qmv_show");
  if (top == 0) return false;
  suite_test::wait_until([&] { return (image = find_sized(d, top, width, height)) != 0; });
  if (image == 0) return false;
  usleep(300000);
  return true;
}

// qmv_show started with `args` on the server of `env`, its standard output
// read as it comes.
class ShowRun {
 public:
  ShowRun(const std::vector<std::string>& args, const std::string& env) {
    if (pipe(out_) != 0) return;
    std::string prog = suite_test::bin_path("qmv_show");
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_[1], 1);
      close(out_[0]);
      putenv(const_cast<char*>(env.c_str()));
      std::vector<char*> av;
      for (auto& a : all) av.push_back(a.data());
      av.push_back(nullptr);
      execv(prog.c_str(), av.data());
      _exit(127);
    }
    close(out_[1]);
  }
  ~ShowRun() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_[0]);
  }
  // Reads until `what` has been printed (10 s at most).
  bool read_until(const std::string& what) {
    return suite_test::wait_until(
        [&] {
          pollfd p{out_[0], POLLIN, 0};
          if (poll(&p, 1, 20) > 0) {
            char buf[256];
            ssize_t k = read(out_[0], buf, sizeof buf);
            if (k > 0) text.append(buf, static_cast<size_t>(k));
          }
          return text.find(what) != std::string::npos;
        },
        std::chrono::milliseconds(10000));
  }
  std::string text;

 private:
  int out_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(QmvShow, ClickPrintsPixelAndValue) {
  SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
  suite_test::TempDir dir("qmvshow");
  const int width = 600, height = 500;  // columns, lines
  std::vector<std::uint16_t> px(static_cast<size_t>(width) * height, 20);
  px[static_cast<size_t>(100) * width + 200] = 4321;  // line 101, column 201
  kyp::write_smv_image((dir / "frame.img").string(), kyp::KeywordHeader{}, px.data(), width, height);
  suite_test::write_file(dir / "frame.pks", "KYP-PF A1.0\n100 200 \n");
  ShowRun run({(dir / "frame.img").string(), "1", "2", (dir / "frame.pks").string()}, x.env());
  ASSERT_TRUE(run.read_until("1 spots")) << run.text;
  Display* d = x.connection();
  Window top = 0, image = 0;
  // View 2 at scan 1: screen x runs along the lines, y up the columns.
  ASSERT_TRUE(shown_windows(d, height, width, top, image));
  suite_test::click_at(d, image, 100, width - 201);
  EXPECT_TRUE(run.read_until("pixel ")) << run.text;
  EXPECT_TRUE(run.read_until("4321\n") || run.read_until("\n")) << run.text;
  EXPECT_NE(run.text.find("pixel 101 201 value 4321"), std::string::npos) << run.text;
  std::string why;
  suite_test::screenshot_png(x, top, "qmv_show", &why);
}

// Raw files read with the window library's readers: every value of the file
// encodes its record and its place in the record (record r, value v, both
// from 1: 100 r + v; bytes 10 r + v), so a click anywhere on the image must
// print a pixel whose value is made of its own two coordinates, whatever the
// axis order the records lie in; the 16-bit words are written in the
// opposite byte order for -raw16swap. An image-plate file's overflow record
// gives the largest value.
TEST(QmvShow, RawAndPlateFilesReadByTheLibrary) {
  struct Case {
    const char* form;
    const char* axes;  // "" for none
    int records, length, scale;
    bool swapped;
  };
  const Case cases[] = {{"-raw16", "", 50, 40, 100, false},
                        {"-raw16swap", "+y+x", 50, 40, 100, true},
                        {"-raw8", "-x-y", 12, 9, 10, false},
                        {"-raw16", "-y+x", 50, 40, 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.axes);
    SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
    suite_test::TempDir dir("qmvshowraw");
    std::string bytes;
    for (int r = 1; r <= c.records; ++r)
      for (int v = 1; v <= c.length; ++v) {
        int value = c.scale * r + v;
        if (c.scale == 10) {
          bytes.push_back(static_cast<char>(value));
        } else if (c.swapped) {
          bytes.push_back(static_cast<char>(value >> 8));
          bytes.push_back(static_cast<char>(value & 0xff));
        } else {
          bytes.push_back(static_cast<char>(value & 0xff));
          bytes.push_back(static_cast<char>(value >> 8));
        }
      }
    suite_test::write_file(dir / "frame.raw", bytes);
    // The records and their length: for axis orders that put the records
    // along the stored columns, R and C name the stored rows and columns.
    bool across = std::string(c.axes).find('y') < std::string(c.axes).find('x');
    int R = across ? c.length : c.records, C = across ? c.records : c.length;
    std::vector<std::string> args{c.form, std::to_string(R), std::to_string(C)};
    if (*c.axes) {
      args.push_back("-axes");
      args.push_back(c.axes);
    }
    args.push_back((dir / "frame.raw").string());
    args.push_back("1");
    args.push_back("2");
    ShowRun run(args, x.env());
    ASSERT_TRUE(run.read_until("0 spots")) << run.text;
    std::string range = "values " + std::to_string(c.scale + 1) + " to " +
                        std::to_string(c.scale * c.records + c.length);
    EXPECT_NE(run.text.find(range), std::string::npos) << run.text;
    Display* d = x.connection();
    Window top = 0, image = 0;
    ASSERT_TRUE(shown_windows(d, R, C, top, image));  // view 2: the stored rows along screen x
    suite_test::click_at(d, image, R / 3, C / 4);
    ASSERT_TRUE(run.read_until("pixel ")) << run.text;
    ASSERT_TRUE(suite_test::wait_until([&] {
      run.read_until("\n");
      return run.text.find('\n', run.text.find("pixel ")) != std::string::npos;
    })) << run.text;
    int px = 0, py = 0;
    long value = -1;
    ASSERT_EQ(std::sscanf(run.text.c_str() + run.text.find("pixel "), "pixel %d %d value %ld", &px, &py, &value), 3)
        << run.text;
    EXPECT_EQ(value, c.scale * px + py) << run.text;
    EXPECT_GE(px, 1);
    EXPECT_LE(px, c.records);
    if (std::string(c.form) == "-raw16swap") {
      std::string why;
      suite_test::screenshot_png(x, top, "qmv_show_raw", &why);
    }
  }
  // An image-plate file: 2000 rows (the first header word, in the
  // machine's own order) of 12 pixels after a header record of one row, and
  // one overflow record at pixel 9.
  SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
  suite_test::TempDir dir("qmvshowplate");
  const std::uint32_t head[6] = {2000, 12, 0, 0, 1, 0};
  std::string file(reinterpret_cast<const char*>(head), sizeof head);
  for (int i = 0; i < 2000 * 12; ++i) {
    const std::uint16_t w = static_cast<std::uint16_t>(10 + i % 50);
    file.append(reinterpret_cast<const char*>(&w), 2);
  }
  const std::uint32_t over[2] = {9, 100000};
  file.append(reinterpret_cast<const char*>(over), sizeof over);
  suite_test::write_file(dir / "plate.img", file);
  ShowRun run({"-plate", (dir / "plate.img").string(), "4", "2"}, x.env());
  ASSERT_TRUE(run.read_until("0 spots")) << run.text;
  EXPECT_NE(run.text.find("12 x 2000 pixels, values 10 to 100000"), std::string::npos) << run.text;
}

// The descendants of `w` that lie at (x, y) in their parent, with sizes.
void windows_at(Display* d, Window w, int x, int y, std::vector<std::array<long, 3>>& out) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    Window r;
    int kx, ky;
    unsigned kw, kh, b, depth;
    XGetGeometry(d, kids[i], &r, &kx, &ky, &kw, &kh, &b, &depth);
    if (kx == x && ky == y) out.push_back({static_cast<long>(kids[i]), static_cast<long>(kw), static_cast<long>(kh)});
    windows_at(d, kids[i], x, y, out);
  }
  if (kids) XFree(kids);
}

// The leftmost and rightmost columns of dark ink in a window.
std::pair<int, int> ink_span(Display* d, Window w) {
  const auto px = suite_test::read_window(d, w);
  int lo = -1, hi = -1;
  for (int xx = 0; xx < px.width; ++xx)
    for (int yy = 2; yy < px.height - 2; ++yy)
      if (px.at(xx, yy).r < 0x4000 && px.at(xx, yy).g < 0x4000 && px.at(xx, yy).b < 0x4000) {
        if (lo < 0) lo = xx;
        hi = xx;
        break;
      }
  return {lo, hi};
}

// The menu's prompt and the pointer read-out show their whole texts: the
// read-out of a four-digit line and column ("line=1041, col=1061", 19
// characters) reaches one character cell further than that of a three-digit
// column, and the menu's "Select item" ends inside its box.
TEST(QmvShow, PromptAndReadOutOfFourDigitPixelsAreWhole) {
  SUITE_START_XVFB(x, suite_test::Xvfb::kTrue24);
  suite_test::TempDir dir("qmvshowlabels");
  const int side = 1100;
  std::vector<std::uint16_t> px(static_cast<size_t>(side) * side, 20);
  kyp::write_smv_image((dir / "big.img").string(), kyp::KeywordHeader{}, px.data(), side, side);
  const auto r = suite_test::run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2 >/dev/null 2>&1 & echo $!",
                                          suite_test::bin_path("qmv_show"), (dir / "big.img").string()},
                                         "", dir.path(), {x.env()});
  const pid_t pid = static_cast<pid_t>(std::atoi(r.out.c_str()));
  ASSERT_GT(pid, 0);
  Display* d = x.connection();
  const Window top = suite_test::wait_for_window(d, "qmv_show", std::chrono::milliseconds(10000));
  ASSERT_NE(top, 0u);
  Window image = 0;
  suite_test::wait_until([&] { return (image = find_sized(d, top, side / 2, side / 2)) != 0; });
  ASSERT_NE(image, 0u);
  std::vector<std::array<long, 3>> at230, at4;
  std::array<long, 3> strip{}, menu_box{};
  // the message boxes, the image's strip and the menu's, are the windows at
  // (4, 4) of the strip's height; the menu's is the narrower (read again
  // until both have their sizes: under load the image can show before the
  // menu's box is sized)
  const auto layout = [&] {
    at230.clear();
    at4.clear();
    windows_at(d, top, 230, 4, at230);
    windows_at(d, top, 4, 4, at4);
    if (at4.empty()) return false;
    strip = *std::max_element(at4.begin(), at4.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    menu_box = strip;
    for (const auto& a : at4)
      if (a[2] == strip[2] && a[1] < menu_box[1]) menu_box = a;
    return at230.size() == 1u && menu_box[1] < strip[1];
  };
  suite_test::wait_until(layout);
  ASSERT_EQ(at230.size(), 1u);  // the read-out
  ASSERT_FALSE(at4.empty());
  ASSERT_LT(menu_box[1], strip[1]);
  const Window readout = static_cast<Window>(at230[0][0]);
  const Window menu = static_cast<Window>(menu_box[0]);
  // the program waits for input once the menu shows its prompt
  ASSERT_TRUE(suite_test::wait_until([&] { return ink_span(d, menu).first >= 0; }));
  // the screen's x along the lines, its y up the columns (binning 2); the
  // read-out follows the pointer (it shows "Cursor Position" before)
  ASSERT_TRUE(suite_test::wait_until([&] { return ink_span(d, readout).first >= 0; }));
  const auto read_at = [&](int sx, int sy, std::pair<int, int> before) {
    suite_test::move_pointer_to(d, image, sx - 3, sy);
    suite_test::move_pointer_to(d, image, sx, sy);
    std::pair<int, int> span = before;
    suite_test::wait_until([&] { return (span = ink_span(d, readout)) != before; });
    return span;
  };
  const auto start = ink_span(d, readout);
  const auto three = read_at(520, 300, start);  // "line=1041, col=501"
  const auto four = read_at(520, 20, three);    // "line=1041, col=1061"
  ASSERT_GE(three.first, 0);
  const double cell = (three.second - three.first + 1) / 18.0;
  EXPECT_GE(four.second - three.second, 0.6 * cell)
      << "the fourth digit of the column is cut: " << three.second << " " << four.second;
  EXPECT_LT(four.second, at230[0][1] - 1);
  const auto prompt = ink_span(d, menu);
  // "Select item": 11 cells from its start, inside the box
  EXPECT_GE(prompt.second - prompt.first + 1, 10.5 * cell) << prompt.first << " " << prompt.second;
  EXPECT_LT(prompt.second, menu_box[1] - 1);
  std::string why;
  suite_test::screenshot_png(x, top, "qmv_show_four_digits", &why);
  kill(pid, SIGTERM);
}

TEST(QmvShow, RefusesBadArguments) {
  auto r = suite_test::run_program({suite_test::bin_path("qmv_show")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: qmv_show FRAME"), std::string::npos);
  r = suite_test::run_program({suite_test::bin_path("qmv_show"), "/nonexistent/frame.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/frame.img"), std::string::npos);
}

}  // namespace
