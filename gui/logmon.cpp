// The log monitor's tick: open the file when it appears, reopen it when it
// shrinks, is replaced or is rewritten in place, append what is new.
#include "logmon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kyg {

int check_fd(int fd) {
  // poll rather than select: select's set holds no descriptor beyond
  // FD_SETSIZE, and a descriptor that large would be written outside it.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0 ? 1 : 0;
}

LogMonitor::~LogMonitor() {
  if (!s_.logfilename.empty() && s_.fdlog >= 0) close(s_.fdlog);
}

void LogMonitor::lft_initialize(int argc, char** argv) {
  ui_.put_text(Dlg::lft, 4, "");
  if (argc > 1) {
    s_.logfilename = argv[1];
  } else {
    s_.fdlog = stdin_fd_;
  }
  s_.output_mode = 1;
  repeat_time_out();
}

void LogMonitor::open_file() {
  const int fd = open(s_.logfilename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  fstat(fd, &st);
  s_.fdlog = fd;
  s_.pos = 0;
  s_.dev = st.st_dev;
  s_.ino = st.st_ino;
  s_.head.clear();
  s_.tail.clear();
  ui_.set_label(Dlg::lft, 8, s_.logfilename);
}

// True when the bytes read first and last are no longer in the file where
// they were read: the file was truncated and written anew between two ticks
// (perhaps beyond its old length, which the size alone does not show).
bool LogMonitor::rewritten() const {
  const auto differs = [&](const std::string& seen, off_t at) {
    if (seen.empty()) return false;
    std::string now(seen.size(), '\0');
    ssize_t n;
    do {
      n = pread(s_.fdlog, now.data(), now.size(), at);
    } while (n < 0 && errno == EINTR);
    return n != static_cast<ssize_t>(seen.size()) || now != seen;
  };
  return differs(s_.head, 0) || differs(s_.tail, s_.pos - static_cast<off_t>(s_.tail.size()));
}

void LogMonitor::remember(const std::string& raw) {
  if (s_.head.size() < LFT_CHECK)
    s_.head.append(raw, 0, std::min(raw.size(), LFT_CHECK - s_.head.size()));
  if (raw.size() >= LFT_CHECK) {
    s_.tail.assign(raw, raw.size() - LFT_CHECK, LFT_CHECK);
  } else {
    s_.tail += raw;
    if (s_.tail.size() > LFT_CHECK) s_.tail.erase(0, s_.tail.size() - LFT_CHECK);
  }
}

void LogMonitor::repeat_time_out(bool rearm) {
  const bool named = !s_.logfilename.empty();
  if (s_.fdlog == -1 && named) open_file();
  if (s_.fdlog >= 0 && named) {
    // A file that shrank, was replaced or was rewritten in place is shown
    // again from its start.
    struct stat now {};
    const bool gone = stat(s_.logfilename.c_str(), &now) != 0;
    if (!gone && (now.st_ino != s_.ino || now.st_dev != s_.dev || now.st_size < s_.pos ||
                  rewritten())) {
      close(s_.fdlog);
      s_.fdlog = -1;
      ui_.put_text(Dlg::lft, 4, "");
      open_file();
    }
  }
  if (s_.fdlog >= 0 && check_fd(s_.fdlog)) {
    std::vector<char> buf(LFT_CHUNK + 1);
    ssize_t n;
    do {
      n = read(s_.fdlog, buf.data(), LFT_CHUNK);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      s_.pos += n;
      if (named) remember(std::string(buf.data(), static_cast<size_t>(n)));
      if (s_.output_mode == 1) {
        std::string text;
        text.reserve(static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i)
          if (buf[static_cast<size_t>(i)] != '\0') text.push_back(buf[static_cast<size_t>(i)]);
        ui_.append_text(Dlg::lft, 4, text, false);
      }
    } else if (n < 0 && errno != EAGAIN) {
      if (named) close(s_.fdlog);
      s_.fdlog = named ? -1 : -2;  // standard input is not reopened
    }
  }
  if (rearm) ui_.add_timeout(500, [this] { repeat_time_out(); });
}

void LogMonitor::lft_activate_proc(int id) {
  if (id == 5) {
    ui_.quit(0);
  } else if (id == 7) {
    s_.output_mode ^= 1;
    ui_.set_label(Dlg::lft, 7,
                  s_.output_mode ? "Discontinue Logfile Updates of Screen"
                                 : "Resume Logfile Updates of Screen");
  }
}

}  // namespace kyg
