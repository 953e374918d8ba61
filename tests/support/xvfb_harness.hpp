// Test harness for programs with windows: a private Xvfb server per test
// process, synthetic input through XTest (or xdotool), Expose events sent by
// XSendEvent, screenshots kept as PNG files in the build tree, and pixels
// read back from a window with their colours.
//
// Typical use:
//
//   TEST(MyWindow, Draws) {
//     SUITE_START_XVFB(x, suite_test::Xvfb::kPseudo8);   // skips when Xvfb is missing
//     suite_test::ScopedEnv display("DISPLAY", x.display_name());
//     ... open windows in this process or run a program with x.env() ...
//     Display* d = x.connection();                 // the harness's own connection
//     Window w = suite_test::wait_for_window(d, "Title");
//     suite_test::click_at(d, w, 10, 20);
//     auto px = suite_test::read_pixels(d, w, 0, 0, 100, 100);
//     suite_test::screenshot_png(x, w, "my_window");  // build/screenshots/my_window.png
//   }
//
// The header does not include Xlib (whose macros None, Bool, Status clash
// with GoogleTest): include <gtest/gtest.h> before any X11 header.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The two Xlib types of the interface, declared as Xlib does.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;

namespace suite_test {

// One Xvfb server (or a nested Xephyr), started on a free display chosen
// by the server itself (-displayfd) and ended by its pid when the object
// goes out of scope.
class Xvfb {
 public:
  // Screen argument sets used by the suite's tests.
  static const std::vector<std::string> kPseudo8;         // 1280x1024x8, PseudoColor
  static const std::vector<std::string> kPseudo8Private;  // the same with -cc 4 (private colormaps)
  static const std::vector<std::string> kTrue24;          // 1280x1024x24, TrueColor

  // `screen_args` are passed to Xvfb as they stand (for example
  // {"-screen", "0", "800x600x24"}); `font_path`, when not empty, is given
  // as -fp. The server listens on its local socket only.
  explicit Xvfb(std::vector<std::string> screen_args = kTrue24, const std::string& font_path = {});
  // A nested server: Xephyr showing its screen in a window of `host`
  // (screen arguments in Xephyr's form, {"-screen", "1024x768x8"}).
  Xvfb(std::vector<std::string> screen_args, const std::string& font_path, const Xvfb* host);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Whether an Xvfb program is on PATH.
  static bool available();

  bool ok() const { return pid_ > 0 && connection_ != nullptr; }
  const std::string& error() const { return error_; }  // why ok() is false
  const std::string& display_name() const { return name_; }  // ":N"
  int display_number() const { return number_; }
  pid_t pid() const { return pid_; }
  // "DISPLAY=:N", for the extra environment of run_program.
  std::string env() const { return "DISPLAY=" + name_; }
  // The harness's own connection (for input, read-back and screenshots);
  // closed before the server ends.
  Display* connection() const { return connection_; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string name_;
  std::string error_;
  Display* connection_ = nullptr;
};

// Starts an Xvfb named `var` with the given screen arguments, or skips the
// current test (GTEST_SKIP with the reason) when it cannot be started.
#define SUITE_START_XVFB(var, ...)                                   \
  ::suite_test::Xvfb var{__VA_ARGS__};                               \
  if (!var.ok()) GTEST_SKIP() << "no X server for this test: " << var.error()

// Polls `pred` every few milliseconds until it holds or `timeout` passes;
// returns its last value.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// --- windows ---------------------------------------------------------------

// The first viewable window below the root (depth first) whose WM_NAME is
// `name`, or 0.
Window find_window(Display* d, const std::string& name);
// find_window retried until the window is viewable, or 0 after `timeout`.
Window wait_for_window(Display* d, const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Whether `w` is mapped and viewable.
bool is_viewable(Display* d, Window w);
// Root coordinates of the window's inside top-left corner.
void window_origin(Display* d, Window w, int& root_x, int& root_y);
// Size of the window's inside.
void window_size(Display* d, Window w, int& width, int& height);

// --- input through XTest (each call ends with XSync) ----------------------

// Moves the pointer to root coordinates.
void move_pointer(Display* d, int root_x, int root_y);
// Moves the pointer to (x, y) inside window `w`.
void move_pointer_to(Display* d, Window w, int x, int y);
void press_button(Display* d, unsigned button);
void release_button(Display* d, unsigned button);
void click_button(Display* d, unsigned button = 1);
// Moves to (x, y) in `w` and clicks `button` there.
void click_at(Display* d, Window w, int x, int y, unsigned button = 1);
// Presses and releases the key of `keysym` (XK_Return, XK_Left, XK_a ...),
// holding Shift when the keysym sits on the shifted level of its key.
// Returns false when no key of the server's keyboard carries the keysym.
bool press_key(Display* d, unsigned long keysym);
// Types the text character by character (printable ASCII, '\n' as Return).
bool type_text(Display* d, const std::string& text);

// Runs xdotool with the given arguments against the server (argument
// vector, no shell); returns its exit status (127 when it is missing).
int run_xdotool(const Xvfb& x, const std::vector<std::string>& args);

// --- events ----------------------------------------------------------------

// Sends one Expose event for the rectangle to `w` (count = number of further
// Exposes following in the same burst).
void send_expose(Display* d, Window w, int x, int y, int width, int height, int count = 0);

// --- read-back -------------------------------------------------------------

struct PixelRGB {
  unsigned long pixel = 0;  // the pixel value as stored
  std::uint16_t r = 0, g = 0, b = 0;  // its colour in the window's colormap (0..65535)
};

// A rectangle of the window's pixels, row by row.
struct PixelBlock {
  int width = 0, height = 0;
  std::vector<PixelRGB> px;
  const PixelRGB& at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// The rectangle (clipped to the window) read by XGetImage, each pixel's
// colour looked up once per distinct value by XQueryColors in the window's
// colormap.
PixelBlock read_pixels(Display* d, Window w, int x, int y, int width, int height);
// The whole inside of the window.
PixelBlock read_window(Display* d, Window w);

// --- screenshots -----------------------------------------------------------

// Folder in the build tree where screenshots are kept (created on demand).
std::filesystem::path screenshot_dir();
// Writes window `w` (0: the root window) as <screenshot_dir>/<name>.png via
// xwd | xwdtopnm | pnmtopng, run with argument vectors. Returns the path, or
// an empty path when a tool is missing or fails (`why` gets the reason).
std::filesystem::path screenshot_png(const Xvfb& x, Window w, const std::string& name,
                                     std::string* why = nullptr);

}  // namespace suite_test
