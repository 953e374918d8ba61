#include "temporaries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace rav::core {

namespace {

// The one process-wide state of the program: a signal handler can reach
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
  constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};
  struct sigaction sa {};
  sa.sa_handler = remove_temporaries_and_end;
  sigemptyset(&sa.sa_mask);
  // the others are held back while one clean-up runs
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    // SIGHUP and SIGXFSZ stay ignored when the program was started so: a
    // run under nohup goes on after a hangup, and with SIGXFSZ ignored a
    // write past the file-size limit fails, which the writers report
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
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) out.target = resolved.string();
  }
  struct stat st {};
  if (::stat(out.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    out.writing = out.target;
    return out;
  }
  out.writing = out.target + ".part" + std::to_string(::getpid());
  remove_on_signal(out.writing);
  return out;
}

bool commit_output(OutputName& out, std::string& error) {
  bool ok = true;
  if (out.active() && !out.direct()) {
    if (std::rename(out.writing.c_str(), out.target.c_str()) != 0) {
      error = std::string("cannot rename ") + out.writing + " to " + out.target + ": " +
              std::strerror(errno);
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

}  // namespace rav::core
