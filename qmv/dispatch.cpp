// Event dispatch, the wait routines, the terminal wait and the event pump.
//
// No Xlib call runs in a signal handler. The terminal wait polls the X
// connection (after draining Xlib's own queue), standard input (switched to
// non-blocking, its flags put back before returning) and a self-pipe that the
// SIGINT handler writes to; the loop then restores standard input and ends
// the program with status 1. The pump uses no signal: while it is on, the
// library's entries dispatch the queue once a second has passed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "qmv.hpp"

namespace qmv {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The terminal wait's signal plumbing.
int g_sigint_pipe[2] = {-1, -1};
volatile sig_atomic_t g_sigint_seen = 0;

void sigint_handler(int) {
  g_sigint_seen = 1;
  if (g_sigint_pipe[1] >= 0) {
    char c = 1;
    ssize_t r = write(g_sigint_pipe[1], &c, 1);
    (void)r;
  }
}

struct TerminalGuard {
  int saved_flags = -1;
  struct sigaction old_int {};
  bool installed = false;

  void install() {
    if (g_sigint_pipe[0] < 0) {
      if (pipe(g_sigint_pipe) == 0) {
        fcntl(g_sigint_pipe[0], F_SETFL, O_NONBLOCK);
        fcntl(g_sigint_pipe[1], F_SETFL, O_NONBLOCK);
        fcntl(g_sigint_pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(g_sigint_pipe[1], F_SETFD, FD_CLOEXEC);
      }
    }
    struct sigaction sa {};
    sa.sa_handler = sigint_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    saved_flags = fcntl(0, F_GETFL);
    if (saved_flags >= 0) fcntl(0, F_SETFL, saved_flags | O_NONBLOCK);
    installed = true;
  }
  void restore() {
    if (!installed) return;
    if (saved_flags >= 0) fcntl(0, F_SETFL, saved_flags);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    installed = false;
  }
};

// Dispatches one event; returns the registry index of the object that owns
// its window, or -1 when none does.
int dispatch_event(XEvent& e) {
  auto& r = registry();
  Window w = e.xany.window;
  for (size_t i = 0; i < r.objects.size(); ++i) {
    ViewObject* o = r.objects[i].get();
    for (size_t k = 0; k < o->windows.size(); ++k) {
      Subwindow s = o->windows[k];
      if (s.window != w) continue;
      void* client = (s.libdata && s.libdata->owner) ? s.libdata->owner : o->data;
      long extra = s.libdata ? s.libdata->extra : 0;
      auto& t = terminal();
      ++t.dispatch_depth;
      if (e.type == Expose || e.type == ConfigureNotify) {
        if (s.expose) s.expose(w, &e, static_cast<int>(i), client, extra);
        qmv_delay(100);
        ::Display* dpy = display().display;
        XEvent junk;
        while (XCheckTypedWindowEvent(dpy, w, ConfigureNotify, &junk)) {
        }
        while (XCheckTypedWindowEvent(dpy, w, Expose, &junk)) {
        }
      } else if (s.event) {
        s.event(w, &e, static_cast<int>(i), client, extra);
      }
      --t.dispatch_depth;
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool listed(int handle, int n, const int* handles) {
  for (int i = 0; i < n; ++i)
    if (handles[i] == handle) return true;
  return false;
}

void activation(int n, const int* handles) {
  auto& objs = registry().objects;
  for (size_t i = 0; i < objs.size(); ++i) {
    ViewObject* o = objs[i].get();
    int flag = (n > 0 && listed(o->handle, n, handles)) ? 1 : 0;
    if (flag != o->active) {
      if (o->activate) o->activate(static_cast<int>(i), flag);
      // The callback may have deleted objects; look the object up again.
      if (i < objs.size() && objs[i].get() == o) o->active = flag;
    }
  }
}

void deactivate_listed(int n, const int* handles) {
  auto& objs = registry().objects;
  for (size_t i = 0; i < objs.size(); ++i) {
    ViewObject* o = objs[i].get();
    if (!listed(o->handle, n, handles)) continue;
    if (o->activate) o->activate(static_cast<int>(i), 0);
    o->active = 0;
  }
}

// Takes a completion: the completed handle when it is listed, else 0.
int take_completion(int n, const int* handles) {
  auto& r = registry();
  if (n <= 0 || r.completed_handle == 0) return 0;
  int h = r.completed_handle;
  r.completed_handle = 0;
  if (!listed(h, n, handles)) return 0;
  deactivate_listed(n, handles);
  XFlush(display().display);
  return h;
}

}  // namespace

void qmv_dispatch(XEvent& event) { dispatch_event(event); }

// Only events that directly follow in the queue are taken: compressing
// across a button press or release would move the pointer of a drag to
// its end before the press is seen.
void qmv_last_queued(Window window, int type, XEvent& event) {
  ::Display* dpy = display().display;
  while (XEventsQueued(dpy, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(dpy, &next);
    if (next.type != type || next.xany.window != window) break;
    XNextEvent(dpy, &event);
  }
}

void qmv_flush_events(int) {
  auto& d = display();
  if (!d.opened) return;
  while (XPending(d.display) > 0) {
    XEvent e;
    XNextEvent(d.display, &e);
    if (registry().objects.empty()) return;
    dispatch_event(e);
  }
}

int qmv_event_pump(int on) {
  auto& t = terminal();
  if (on) {
    t.pump_on = 1;
    t.pump_last = now_seconds();
  } else {
    t.pump_on = 0;
  }
  return 0;
}

void qmv_pump_poll() {
  auto& t = terminal();
  if (!t.pump_on || t.dispatch_depth > 0 || !display().opened) return;
  double now = now_seconds();
  if (now - t.pump_last < 1.0) return;
  t.pump_last = now;
  qmv_flush_events();
}

void qmv_delay(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void qmv_sync(int mode) {
  ::Display* dpy = display().display;
  if (!dpy) return;
  switch (mode) {
    case 1: XSync(dpy, False); break;
    case 2: XSync(dpy, True); break;
    case 3: XSynchronize(dpy, True); break;
    case 4: XSynchronize(dpy, False); break;
    default: break;
  }
}

int qmv_wait_input(int n, const int* handles) {
  auto& d = display();
  registry().completed_handle = 0;
  qmv_event_pump(0);
  bool poll_mode = n < 0;
  if (poll_mode) n = -n;
  activation(n, handles);
  XFlush(d.display);
  for (;;) {
    if (poll_mode && XPending(d.display) == 0) {
      XFlush(d.display);
      return 0;
    }
    XEvent e;
    XNextEvent(d.display, &e);
    if (dispatch_event(e) >= 0) {
      int h = take_completion(n, handles);
      if (h) return h;
    }
  }
}

int qmv_wait_input_timeout(int n, const int* handles, int timeout_ms, int nreset, const int* reset) {
  auto& d = display();
  registry().completed_handle = 0;
  double deadline = timeout_ms > 0 ? now_seconds() + timeout_ms / 1000.0 : 0;
  qmv_event_pump(0);
  bool poll_mode = n < 0;
  if (poll_mode) n = -n;
  activation(n, handles);
  XFlush(d.display);
  int fd = ConnectionNumber(d.display);
  for (;;) {
    if (poll_mode && XPending(d.display) == 0) {
      XFlush(d.display);
      return 0;
    }
    XEvent e;
    if (timeout_ms > 0) {
      if (XPending(d.display) == 0) {
        // Wait at most 50 ms for an event, then look at the clock.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
        if (now_seconds() >= deadline) return -1;
        continue;
      }
    }
    XNextEvent(d.display, &e);
    int idx = dispatch_event(e);
    if (idx >= 0) {
      ViewObject* o = qmv_object_at(idx);
      if (timeout_ms > 0 && nreset > 0 && o && listed(o->handle, nreset, reset))
        deadline = now_seconds() + timeout_ms / 1000.0;
      int h = take_completion(n, handles);
      if (h) {
        XFlush(d.display);
        return h;
      }
    }
  }
}

namespace {
// Reads what standard input has; true when a line was completed.
bool read_terminal(TerminalState& t) {
  char buf[256];
  for (;;) {
    ssize_t k = read(0, buf, sizeof buf);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;  // EAGAIN: nothing more for now
    }
    if (k == 0) {
      t.stdin_eof = 1;
      t.stdin_eof_time = now_seconds();
      return false;
    }
    t.stdin_eof = 0;
    for (ssize_t i = 0; i < k; ++i) {
      char c = buf[i];
      if (c == '\n') {
        // Characters after the newline stay unread for the next wait.
        // (They were read already: keep them in the line buffer's tail.)
        registry().completed_handle = -99;
        std::string rest(buf + i + 1, static_cast<size_t>(k - i - 1));
        t.pending_input += rest;
        return true;
      }
      if (static_cast<int>(t.line.size()) < QMV_STDIN_LINE) t.line.push_back(c);
    }
  }
}

// Consumes characters already taken from the terminal but not yet used.
bool use_pending(TerminalState& t) {
  while (!t.pending_input.empty()) {
    char c = t.pending_input.front();
    t.pending_input.erase(0, 1);
    if (c == '\n') {
      registry().completed_handle = -99;
      return true;
    }
    if (static_cast<int>(t.line.size()) < QMV_STDIN_LINE) t.line.push_back(c);
  }
  return false;
}
}  // namespace

int qmv_wait_input_stdin(int n, const int* handles) {
  auto& d = display();
  auto& t = terminal();
  registry().completed_handle = 0;
  qmv_event_pump(0);
  if (t.fresh_line) t.line.clear();
  t.fresh_line = 0;
  std::fflush(stdout);
  if (!d.opened || registry().objects.empty()) {
    // Blocking read of one line.
    if (use_pending(t)) {
      registry().completed_handle = 0;
      t.fresh_line = 1;
      return 0;
    }
    for (;;) {
      char c;
      ssize_t k = read(0, &c, 1);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0 || c == '\n') break;
      if (static_cast<int>(t.line.size()) < QMV_STDIN_LINE) t.line.push_back(c);
    }
    t.fresh_line = 1;
    return 0;
  }
  TerminalGuard guard;
  guard.install();
  activation(n, handles);
  XFlush(d.display);
  auto terminal_done = [&]() {
    registry().completed_handle = 0;
    if (n > 0) {
      deactivate_listed(n, handles);
      XFlush(d.display);
    }
    guard.restore();
    t.fresh_line = 1;
    return 0;
  };
  if (use_pending(t) || read_terminal(t)) return terminal_done();
  int xfd = ConnectionNumber(d.display);
  for (;;) {
    while (XPending(d.display) > 0) {
      XEvent e;
      XNextEvent(d.display, &e);
      if (dispatch_event(e) >= 0) {
        int h = take_completion(n, handles);
        if (h) {
          guard.restore();
          return h;
        }
      }
    }
    pollfd p[3];
    int np = 0;
    p[np++] = {xfd, POLLIN, 0};
    p[np++] = {g_sigint_pipe[0], POLLIN, 0};
    bool want_stdin = !t.stdin_eof || now_seconds() - t.stdin_eof_time >= 1.0;
    if (want_stdin) p[np++] = {0, POLLIN, 0};
    int timeout = t.stdin_eof ? 1000 : -1;
    int r = poll(p, static_cast<nfds_t>(np), timeout);
    if (g_sigint_seen || (r > 0 && (p[1].revents & POLLIN))) {
      guard.restore();
      std::exit(1);
    }
    if (want_stdin && (r == 0 || (np == 3 && p[2].revents))) {
      if (read_terminal(t)) return terminal_done();
    }
  }
}

int qmv_stdin_line(char* buffer, int length) {
  auto& t = terminal();
  qmv_copy_string(t.line.c_str(), buffer, length);
  return t.line.empty() ? 1 : 0;
}

int qmv_wait_stdin_line(char* buffer, int length) {
  qmv_wait_input_stdin(0, nullptr);
  return qmv_stdin_line(buffer, length);
}

}  // namespace qmv
