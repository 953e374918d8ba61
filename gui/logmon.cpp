// The log monitor's tick: open the file when it appears, reopen it when it
// shrinks or is replaced, append what is new.
#include "logmon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
  ui_.set_label(Dlg::lft, 8, s_.logfilename);
}

void LogMonitor::repeat_time_out(bool rearm) {
  const bool named = !s_.logfilename.empty();
  if (s_.fdlog == -1 && named) open_file();
  if (s_.fdlog >= 0 && named) {
    // A file that shrank or was replaced is shown again from its start.
    struct stat now {};
    const bool gone = stat(s_.logfilename.c_str(), &now) != 0;
    if (!gone && (now.st_ino != s_.ino || now.st_dev != s_.dev || now.st_size < s_.pos)) {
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
