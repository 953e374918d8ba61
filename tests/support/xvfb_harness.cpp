/*
 * Starts an X server as a child process, opens its own connection to it, and drives and inspects
 * windows through that connection. The constructor must succeed first: the input, search and
 * read-back functions take the connection it opened, while screenshots and xdotool reach the
 * server by its display name. Input goes through XTest and is synchronised before returning, so a
 * test can poll for the effect with wait_until. Helper programs are found on PATH and run by fork
 * and execv, without a shell. Failures are reported through return values or error text, not
 * exceptions raised here.
 */
#include "xvfb_harness.hpp"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace suite_test {
namespace fs = std::filesystem;

namespace {

// Full path of a program found on PATH, or empty.
std::string find_on_path(const std::string& prog) {
  // An empty PATH entry means the current directory, so "/a::/b" tries "/a", "." and "/b" in that
  // order. The loop runs while start <= size so that an empty entry after a trailing colon is
  // tried too; after the last entry start becomes size + 1 and ends it.
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + prog;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return {};
}

// The result borrows the strings of `args`, which must stay alive and unchanged until execv. The
// closing null pointer is how execv finds the end of the list.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Waits for a child for up to `ms` milliseconds; true when it was reaped.
bool reap_within(pid_t pid, int ms) {
  // One try per 10 ms, so 3000 gives 300 tries. ECHILD counts as reaped, since there is then no
  // such child left to wait for.
  for (int i = 0; i < ms / 10; ++i) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A harness connection must survive the errors a test provokes on purpose
// (a window that vanished between a query and its use).
int quiet_error_handler(Display*, XErrorEvent*) { return 0; }

}  // namespace

const std::vector<std::string> Xvfb::kPseudo8 = {"-screen", "0", "1280x1024x8"};
const std::vector<std::string> Xvfb::kPseudo8Private = {"-screen", "0", "1280x1024x8", "-cc", "4"};
const std::vector<std::string> Xvfb::kTrue24 = {"-screen", "0", "1280x1024x24"};

// Tells only that the program exists; whether a server really came up is known from ok() after
// construction.
bool Xvfb::available() { return !find_on_path("Xvfb").empty(); }

Xvfb::Xvfb(std::vector<std::string> screen_args, const std::string& font_path)
    : Xvfb(std::move(screen_args), font_path, nullptr) {}

// Each failure sets error_ and returns, leaving a valid object whose ok() is false.
Xvfb::Xvfb(std::vector<std::string> screen_args, const std::string& font_path, const Xvfb* host) {
  const char* server = host ? "Xephyr" : "Xvfb";
  std::string prog = find_on_path(server);
  if (prog.empty()) {
    error_ = host ? "Xephyr is not installed (package xserver-xephyr)"
                  : "Xvfb is not installed (package xvfb)";
    return;
  }
  if (host && !host->ok()) {
    error_ = "the host server of Xephyr is not running";
    return;
  }
  const std::string host_display = host ? host->display_name() : std::string();
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The number passed with -displayfd stays valid in the server because descriptors from pipe()
  // survive both fork and execv. With -noreset the server keeps its state when its last client
  // disconnects, so a test may open and close connections freely.
  std::vector<std::string> args = {prog, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                    "-noreset"};
  args.insert(args.end(), screen_args.begin(), screen_args.end());
  if (!font_path.empty()) {
    args.push_back("-fp");
    args.push_back(font_path);
  }
  pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // Own process group: a terminal's SIGINT sent to a test does not reach it.
    setpgid(0, 0);
    // Xephyr shows its screen in a window of the host server
    if (!host_display.empty()) setenv("DISPLAY", host_display.c_str(), 1);
    auto av = argv_of(args);
    execv(av[0], av.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  pid_ = pid;
  // The parent must drop its copy of the write end: otherwise a server that dies early would never
  // produce end of file on the pipe, and the loop below would wait out its full time.
  close(fds[1]);
  // The server writes its display number and a newline once it accepts
  // connections.
  std::string num;
  // Each poll lasts at most 200 ms, so the 20 s limit is checked again even when nothing arrives.
  // A newline ends the number; end of file means that the server closed the pipe.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char c;
      ssize_t k = read(fds[0], &c, 1);
      if (k <= 0) break;
      if (c == '\n') break;
      num.push_back(c);
    }
  }
  close(fds[0]);
  if (num.empty()) {
    error_ = std::string(server) + " did not report a display";
    // The child is ended here and pid_ reset to -1, so the destructor does not signal a process
    // number that may since belong to another process.
    kill(pid_, SIGKILL);
    reap_within(pid_, 2000);
    pid_ = -1;
    return;
  }
  number_ = std::atoi(num.c_str());
  name_ = ":" + num;
  connection_ = XOpenDisplay(name_.c_str());
  // From here on a failure leaves pid_ set: ok() is false through the null connection_, and the
  // destructor still ends the server.
  if (!connection_) {
    error_ = std::string("cannot connect to ") + server + " on " + name_;
    return;
  }
  // Xlib keeps one error handler for the whole process, so this also covers connections the test
  // itself opens. The default handler would end the process on the first protocol error.
  XSetErrorHandler(quiet_error_handler);
  int ev, er, maj, min;
  if (!XTestQueryExtension(connection_, &ev, &er, &maj, &min)) {
    error_ = std::string(server) + " on " + name_ + " lacks the XTEST extension";
    XCloseDisplay(connection_);
    connection_ = nullptr;
  }
}

Xvfb::~Xvfb() {
  // The connection is closed while the server still runs; Xlib treats a lost server as a fatal
  // error. SIGTERM then gets 3 s to work before SIGKILL.
  if (connection_) XCloseDisplay(connection_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!reap_within(pid_, 3000)) {
      kill(pid_, SIGKILL);
      reap_within(pid_, 2000);
    }
  }
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    // A last test after the deadline catches a condition that became true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- windows ---------------------------------------------------------------

bool is_viewable(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  return a.map_state == IsViewable;
}

namespace {
// A window name of type STRING is ISO Latin-1 (Motif converts its titles
// so); the names the tests look for are UTF-8.
std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Splits the code into its top two and low six bits: 0xe9 becomes 0xc3 (0xc0 | 3) and 0xa9
      // (0x80 | 0x29).
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Tests the window itself before its children. A window with the right name that is not viewable
// does not end the search, which goes on below it. The name is compared both raw and converted, so
// titles already stored as UTF-8 bytes match as well.
Window search(Display* d, Window w, const std::string& name) {
  char* wm = nullptr;
  if (XFetchName(d, w, &wm) && wm) {
    bool match = name == wm || name == latin1_to_utf8(wm);
    XFree(wm);
    if (match && is_viewable(d, w)) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // A window that vanished during the walk counts as having no match, and the search goes on with
  // its siblings.
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = search(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}
}  // namespace

Window find_window(Display* d, const std::string& name) {
  return search(d, DefaultRootWindow(d), name);
}

Window wait_for_window(Display* d, const std::string& name, std::chrono::milliseconds timeout) {
  Window w = 0;
  // The predicate stores each result in `w`, so after a timeout `w` holds the 0 of the last
  // search.
  wait_until([&] { return (w = find_window(d, name)) != 0; }, timeout);
  return w;
}

void window_origin(Display* d, Window w, int& root_x, int& root_y) {
  Window child;
  root_x = root_y = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &root_x, &root_y, &child);
}

void window_size(Display* d, Window w, int& width, int& height) {
  XWindowAttributes a;
  // Zeroed first, so a vanished window has size 0 x 0 and read_window returns an empty block for
  // it.
  width = height = 0;
  if (XGetWindowAttributes(d, w, &a)) {
    width = a.width;
    height = a.height;
  }
}

// --- input -----------------------------------------------------------------

void move_pointer(Display* d, int root_x, int root_y) {
  XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
  XSync(d, False);
}

void move_pointer_to(Display* d, Window w, int x, int y) {
  int ox, oy;
  // The origin is looked up at each call, since the window may have moved. With the origin at
  // (100, 50), the point (10, 20) becomes (110, 70) on the root.
  window_origin(d, w, ox, oy);
  move_pointer(d, ox + x, oy + y);
}

void press_button(Display* d, unsigned button) {
  // The event carries no position: the button acts wherever the pointer is, so the pointer has to
  // be moved first, as click_at does.
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XSync(d, False);
}

void release_button(Display* d, unsigned button) {
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

void click_button(Display* d, unsigned button) {
  press_button(d, button);
  release_button(d, button);
}

void click_at(Display* d, Window w, int x, int y, unsigned button) {
  move_pointer_to(d, w, x, y);
  click_button(d, button);
}

bool press_key(Display* d, unsigned long keysym) {
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  // Level 0 is the plain key and level 1 the shifted one. On a usual layout XK_A is found on level
  // 1 of the key whose level 0 is XK_a, so Shift is needed; XK_a itself matches level 0 and goes
  // without.
  bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != keysym && XkbKeycodeToKeysym(d, code, 0, 1) == keysym;
  KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  XSync(d, False);
  return true;
}

bool type_text(Display* d, const std::string& text) {
  bool ok = true;
  for (unsigned char c : text) {
    // Printable ASCII characters have keysyms equal to their codes ('A' is 0x41), so a cast is
    // enough; Return and Tab have keysyms of their own.
    unsigned long sym = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : static_cast<unsigned long>(c);
    // press_key stands before `ok` so that the remaining characters are still typed after one has
    // failed.
    ok = press_key(d, sym) && ok;
  }
  return ok;
}

int run_xdotool(const Xvfb& x, const std::vector<std::string>& args) {
  std::string prog = find_on_path("xdotool");
  if (prog.empty()) return 127;
  std::vector<std::string> full = {prog};
  full.insert(full.end(), args.begin(), args.end());
  // putenv keeps the pointer instead of copying the text, so the string must live until execv in
  // the child.
  std::string env = x.env();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    putenv(const_cast<char*>(env.c_str()));
    auto av = argv_of(full);
    execv(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 9 gives 137. The result is -1 when fork failed.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// --- events ----------------------------------------------------------------

void send_expose(Display* d, Window w, int x, int y, int width, int height, int count) {
  XEvent e{};
  e.xexpose.type = Expose;
  e.xexpose.display = d;
  e.xexpose.window = w;
  e.xexpose.x = x;
  e.xexpose.y = y;
  e.xexpose.width = width;
  e.xexpose.height = height;
  e.xexpose.count = count;
  // With propagation False the event goes to clients that selected ExposureMask on this very
  // window. XFlush sends it without waiting for the server to handle it.
  XSendEvent(d, w, False, ExposureMask, &e);
  XFlush(d);
}

// --- read-back -------------------------------------------------------------

PixelBlock read_pixels(Display* d, Window w, int x, int y, int width, int height) {
  PixelBlock b;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return b;
  // A negative start shortens the rectangle: x = -5 with width 20 becomes x = 0 with width 15. The
  // far edge is cut next: in a window 100 wide, x = 90 with width 20 keeps 10. Callers must
  // therefore index by the block's own width and height, and its (0, 0) is the clipped corner.
  if (x < 0) { width += x; x = 0; }
  if (y < 0) { height += y; y = 0; }
  width = std::min(width, a.width - x);
  height = std::min(height, a.height - y);
  if (width <= 0 || height <= 0) return b;
  XImage* img = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (!img) return b;
  b.width = width;
  b.height = height;
  b.px.resize(static_cast<size_t>(width) * height);
  // Collects the distinct pixel values first, with placeholder colours, so that one XQueryColors
  // request serves the whole block instead of one per pixel.
  std::map<unsigned long, XColor> colours;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      unsigned long p = XGetPixel(img, i, j);
      b.px[static_cast<size_t>(j) * width + i].pixel = p;
      colours.emplace(p, XColor{});
    }
  XDestroyImage(img);
  std::vector<XColor> q;
  q.reserve(colours.size());
  for (auto& [p, c] : colours) {
    XColor xc{};
    xc.pixel = p;
    q.push_back(xc);
  }
  // The same pixel value can mean different colours in different colormaps, so the window's own is
  // used, with the screen's default only when it has none.
  Colormap cmap = a.colormap != None ? a.colormap : DefaultColormap(d, DefaultScreen(d));
  XQueryColors(d, cmap, q.data(), static_cast<int>(q.size()));
  for (const auto& c : q) colours[c.pixel] = c;
  for (auto& p : b.px) {
    const XColor& c = colours[p.pixel];
    p.r = c.red;
    p.g = c.green;
    p.b = c.blue;
  }
  return b;
}

PixelBlock read_window(Display* d, Window w) {
  int wd, ht;
  window_size(d, w, wd, ht);
  return read_pixels(d, w, 0, 0, wd, ht);
}

// --- screenshots -----------------------------------------------------------

fs::path screenshot_dir() {
  fs::path p = SUITE_SCREENSHOT_DIR;
  std::error_code ec;
  // The error code form does not throw; a folder that could not be made shows up later, when
  // screenshot_png cannot open its file.
  fs::create_directories(p, ec);
  return p;
}

fs::path screenshot_png(const Xvfb& x, Window w, const std::string& name, std::string* why) {
  auto fail = [&](const std::string& m) {
    if (why) *why = m;
    return fs::path{};
  };
  std::string xwd = find_on_path("xwd"), topnm = find_on_path("xwdtopnm"),
              topng = find_on_path("pnmtopng");
  if (xwd.empty()) return fail("xwd is not installed (package x11-apps)");
  if (topnm.empty() || topng.empty()) return fail("xwdtopnm/pnmtopng are not installed (package netpbm)");
  // The name becomes part of a file name; refusing the slash keeps the picture directly inside the
  // screenshot folder.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return fail("screenshot name '" + name + "' has a character other than letters, digits, _ - .");
  fs::path out = screenshot_dir() / (name + ".png");
  std::vector<std::vector<std::string>> stages = {
      {xwd, "-display", x.display_name(), "-silent"},
      {topnm, "-quiet"},
      {topng}};
  if (w == 0) {
    stages[0].push_back("-root");
  } else {
    stages[0].push_back("-id");
    stages[0].push_back(std::to_string(w));
  }
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0) return fail("cannot write " + out.string());
  std::vector<pid_t> pids;
  // Holds the read end of the previous stage's pipe, which becomes the next stage's standard
  // input; -1 for the first stage, which keeps the inherited one.
  int in_fd = -1;
  for (size_t s = 0; s < stages.size(); ++s) {
    int p[2] = {-1, -1};
    bool last = s + 1 == stages.size();
    if (!last && pipe(p) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      if (in_fd >= 0) dup2(in_fd, 0);
      dup2(last ? out_fd : p[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      // Once duplicated onto 0, 1 and 2 the originals are closed, so no stage holds a stray pipe
      // end. Numbers up to 2 are spared because they are the standard streams themselves.
      for (int fd : {in_fd, p[0], p[1], out_fd, devnull})
        if (fd > 2) close(fd);
      auto av = argv_of(stages[s]);
      execv(av[0], av.data());
      _exit(127);
    }
    if (pid > 0) pids.push_back(pid);
    if (in_fd >= 0) close(in_fd);
    if (!last) {
      // A reader sees end of file only when all copies of the write end are closed, so the parent
      // must give up its own or the next stage would wait forever.
      close(p[1]);
      in_fd = p[0];
    }
  }
  close(out_fd);
  // Fewer children than stages means a pipe or fork failed. Those that did start are still waited
  // for, and a failure in an early stage counts even if the last one exits with 0.
  bool ok = pids.size() == stages.size();
  for (pid_t pid : pids) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ok = false;
  }
  struct stat sb;
  // An empty file counts as failure too, and the file is removed so that no partial picture is
  // left behind.
  if (!ok || stat(out.c_str(), &sb) != 0 || sb.st_size == 0) {
    std::error_code ec;
    fs::remove(out, ec);
    return fail("xwd | xwdtopnm | pnmtopng failed for " + out.string());
  }
  return out;
}

}  // namespace suite_test
