#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace kyp {

namespace {

// The one process-wide state of the outputs: a signal handler can reach
// nothing else. A slot is filled before it is marked used and marked unused
// before it is emptied, so the handler only ever sees whole names.
struct Slot {
  volatile std::sig_atomic_t used = 0;
  char path[TEMPORARYNAMELEN] = {};
};
Slot g_temporaries[MAXTEMPORARIES];

extern "C" void remove_temporaries_and_end(int sig) {
  for (Slot& s : g_temporaries)
    if (s.used != 0) ::unlink(s.path);
  // the default action once the handler returns: the program ends with the
  // signal's status
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string reason(int err) { return err != 0 ? std::strerror(err) : "a write to it failed"; }

// A fresh temporary for writing: a stale file of that name (left by an
// earlier process of the same number) is removed first, and the name is
// created anew, never followed as a link.
int create_temporary(const std::string& name) {
  ::unlink(name.c_str());
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int open_for_writing(const OutputName& out) {
  if (out.direct()) return ::open(out.writing.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int fd = create_temporary(out.writing);
  if (fd >= 0) (void)::fchmod(fd, out.mode);
  return fd;
}

bool write_all(int fd, std::string_view text, int& err) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

char g_program[256] = "program";
bool g_output_failed = false;  // an output failure was noted

extern "C" void check_standard_output(int status, void*) {
  if (status != 0) return;  // a failure status stands as it is
  std::string why;
  const bool written = standard_output_ok(why);
  if (written && !g_output_failed) return;
  if (!written)
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_program, why.c_str());
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

void remove_on_signal(const std::string& path) {
  if (path.empty() || path.size() >= TEMPORARYNAMELEN) return;
  for (Slot& s : g_temporaries) {
    if (s.used != 0) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.used = 1;
    return;
  }
}

void keep_on_signal(const std::string& path) {
  for (Slot& s : g_temporaries)
    if (s.used != 0 && path == s.path) {
      s.used = 0;
      s.path[0] = '\0';
    }
}

void install_signal_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = remove_temporaries_and_end;
  sigemptyset(&sa.sa_mask);
  // the others are held back while one clean-up runs
  for (int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kCleanupSignals) {
    // a hangup ignored by nohup, and a file-size limit meant to make writes
    // fail rather than end the program, stay ignored
    struct sigaction old {};
    if ((sig == SIGHUP || sig == SIGXFSZ) && sigaction(sig, nullptr, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &sa, nullptr);
  }
}

OutputName output_name(const std::string& path) {
  namespace fs = std::filesystem;
  OutputName out;
  out.path = path;
  out.target = path;
  // a link (or a chain of them, a dangling one included) is followed to the
  // name its target has or will have
  std::error_code ec;
  fs::path target(path);
  for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  out.target = target.string();
  struct stat st {};
  if (::stat(out.target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // a device, a FIFO (or a folder, which then fails to open): written
      // in place, as a rename would replace it
      out.writing = out.target;
      return out;
    }
    out.mode = st.st_mode & 07777;
  } else {
    out.mode = creation_mode();
  }
  out.writing = out.target + ".part" + std::to_string(::getpid());
  remove_on_signal(out.writing);
  return out;
}

bool commit_output(OutputName& out, std::string& error) {
  bool ok = true;
  if (out.active() && !out.direct()) {
    (void)::chmod(out.writing.c_str(), out.mode);
    if (std::rename(out.writing.c_str(), out.target.c_str()) != 0) {
      error = "cannot rename " + out.writing + " to " + out.target + ": " + std::strerror(errno);
      ok = false;
    }
    keep_on_signal(out.writing);
  }
  out = OutputName{};
  return ok;
}

void discard_output(OutputName& out) {
  if (out.active() && !out.direct()) {
    std::remove(out.writing.c_str());
    keep_on_signal(out.writing);
  }
  out = OutputName{};
}

bool write_output_content(const OutputName& out, std::string_view text, std::string& error) {
  const int fd = open_for_writing(out);
  if (fd < 0) {
    error = "cannot write " + out.path + ": " + std::strerror(errno);
    return false;
  }
  int err = 0;
  bool ok = write_all(fd, text, err);
  if (ok && !out.direct() && ::fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (!ok) error = "cannot write " + out.path + ": " + reason(err);
  return ok;
}

bool write_output_file(const std::string& path, std::string_view text, std::string& error) {
  OutputName out = output_name(path);
  if (!write_output_content(out, text, error)) {
    discard_output(out);
    return false;
  }
  const std::string writing = out.writing;
  if (commit_output(out, error)) return true;
  std::remove(writing.c_str());  // the caller still holds the text
  return false;
}

bool move_output_file(const std::string& from, const std::string& to, std::string& error) {
  OutputName out = output_name(to);
  if (!out.direct()) {
    const std::string target = out.target;
    discard_output(out);  // nothing was written under the temporary name
    if (std::rename(from.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) {
      error = "cannot rename " + from + " to " + target + ": " + std::strerror(errno);
      return false;
    }
  } else {
    discard_output(out);
  }
  std::string text;
  if (!read_input_file(from, static_cast<std::size_t>(-1), text, error) ||
      !write_output_file(to, text, error))
    return false;
  std::remove(from.c_str());
  return true;
}

bool write_file_replacing(const std::string& path, const std::string& text) {
  std::string error;
  return write_output_file(path, text, error);
}

bool close_stream_checked(std::FILE* f, std::string& error) {
  if (f == nullptr) return true;
  errno = 0;
  int err = 0;
  bool ok = true;
  if (std::fflush(f) != 0) {
    err = errno;
    ok = false;
  }
  if (std::ferror(f) != 0) ok = false;
  errno = 0;
  if (std::fclose(f) != 0) {
    if (err == 0) err = errno;
    ok = false;
  }
  if (!ok) error = reason(err);
  return ok;
}

OutputStream::~OutputStream() { discard(); }

bool OutputStream::open(const std::string& path, std::string& error) {
  discard();
  name_ = output_name(path);
  const int fd = open_for_writing(name_);
  if (fd >= 0) file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    discard_output(name_);
    return false;
  }
  return true;
}

bool OutputStream::close(std::string& error) {
  if (!name_.active()) return true;
  std::string why;
  const bool written = close_stream_checked(file_, why);
  file_ = nullptr;
  if (!written) {
    error = "cannot write " + name_.path + ": " + why;
    discard_output(name_);
    return false;
  }
  return commit_output(name_, error);
}

void OutputStream::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  discard_output(name_);
}

bool standard_output_ok(std::string& error) {
  bool ok = true;
  int err = 0;
  // (the C++ stream's flush flushes the C stream it shares its buffer with)
  errno = 0;
  std::cout.flush();
  if (std::cout.fail()) {
    err = errno;
    ok = false;
  }
  errno = 0;
  if (std::fflush(stdout) != 0) {
    if (err == 0) err = errno;
    ok = false;
  }
  if (std::ferror(stdout) != 0) ok = false;
  if (ok) {
    // a close of a copy of the descriptor reports what the file system
    // defers to the close (network file systems)
    const int fd = ::dup(STDOUT_FILENO);
    if (fd >= 0 && ::close(fd) != 0) {
      err = errno;
      ok = false;
    }
  }
  if (!ok) error = reason(err);
  return ok;
}

void note_output_failure(const std::string& error) {
  g_output_failed = true;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", g_program, error.c_str());
}

void check_output_at_exit(const char* program) {
  std::snprintf(g_program, sizeof g_program, "%s", program);
  ::on_exit(check_standard_output, nullptr);
}

bool read_input_fd(int fd, const std::string& name, std::size_t limit, std::string& text,
                   std::string& error, const char* what, const char* limit_name) {
  text.clear();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = std::string(what) + " " + name + " is a folder";
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read ") + what + " " + name + ": " + std::strerror(errno);
      text.clear();
      return false;
    }
    if (n == 0) return true;
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      error = std::string(what) + " " + name + " is longer than " + std::to_string(limit) +
              " bytes" + (limit_name != nullptr ? std::string(" (") + limit_name + ")" : "") +
              "; it was not read";
      text.clear();
      return false;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool read_input_file(const std::string& path, std::size_t limit, std::string& text,
                     std::string& error, const char* what, const char* limit_name) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open ") + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = read_input_fd(fd, path, limit, text, error, what, limit_name);
  ::close(fd);
  return ok;
}

InputText::~InputText() {
  if (file_ != nullptr) std::fclose(file_);
}

bool InputText::open(const std::string& path, std::size_t limit, std::string& error,
                     const char* what, const char* limit_name) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!read_input_file(path, limit, text_, error, what, limit_name)) return false;
  file_ = ::fmemopen(text_.data(), text_.size(), "r");
  if (file_ == nullptr) {
    error = std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kyp
