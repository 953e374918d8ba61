/*
 * Gives tests scratch directories, whole-file reading and writing, number parsing, and two ways to
 * run a program: over three pipes, or on a pseudo-terminal. The guard types change state in their
 * constructor and undo it in their destructor; the working directory and environment belong to the
 * whole process, so nested guards must end in reverse order. Both runners fork, set up directory
 * and environment in the child, exec, collect output until it ends, then reap the child and turn
 * its wait status into one number.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace suite_test {
namespace fs = std::filesystem;

namespace {
// Shared by all TempDir objects of the process; the process id in the name separates test programs
// running at the same time.
std::atomic<int> counter{0};
}

// The tag goes into the name unchanged, so single_word concerns only the base directory: a tag
// with a space still gives a path with a space.
TempDir::TempDir(const std::string& tag, bool single_word) {
  fs::path base = SUITE_TEST_TMP;
  if (single_word && base.string().find_first_of(" \t\n") != std::string::npos)
    base = fs::temp_directory_path() / "suite-test-tmp";
  fs::create_directories(base);
  for (;;) {
    fs::path p = base / (tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // False means the directory already exists, perhaps left by an earlier process with the same
    // id; the loop then tries the next number.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  // Being set is enough, even to an empty value.
  if (std::getenv("SUITE_KEEP_TMP")) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

// had_old_ separates a variable that was unset from one set to an empty string, so the destructor
// restores either state exactly.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value, bool unset) : name_(name) {
  if (const char* v = std::getenv(name.c_str())) {
    had_old_ = true;
    old_ = v;
  }
  if (unset) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}
ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Takes words in pairs: "a 1 b x a 3" gives a = 3 and b = 0, since a later duplicate wins and
// strtod yields 0 for text. A last key without a value is dropped.
std::map<std::string, double> read_keys(const std::string& text) {
  std::map<std::string, double> v;
  std::istringstream in(text);
  std::string key, value;
  while (in >> key >> value) v[key] = std::strtod(value.c_str(), nullptr);
  return v;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each line gives one row, empty for a blank or text line, so row indices match line indices. A
// row ends at its first non-number: "1 2 x 3" gives {1, 2}.
std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

std::vector<unsigned char> read_bytes(const fs::path& p) {
  std::string s = read_file(p);
  return {s.begin(), s.end()};
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << text;
}

void write_bytes(const fs::path& p, const std::vector<unsigned char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// argv[0] must be a path, as execv does not search PATH.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      const fs::path& cwd, const std::vector<std::string>& extra_env) {
  // A child that exits before reading all its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Were the child to keep the write end of its own input pipe, it would never see end of input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With the write ends still open here, the reads below would never report end of file and the
  // loop would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the input and drain both outputs together so that neither side blocks.
  RunResult r;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // A blocking write larger than the pipe's free space could stall here while the child waits for
  // its output to be read.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (in_fd >= 0) { io = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (out_open) { oo = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { eo = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (io >= 0 && fds[io].revents) {
      ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // The reader is gone, so the rest of the input counts as written and the descriptor is
      // closed below.
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) { close(in_fd); in_fd = -1; }
    }
    if (oo >= 0 && fds[oo].revents) {
      ssize_t k = read(out_pipe[0], buf, sizeof buf);
      if (k > 0) r.out.append(buf, static_cast<size_t>(k)); else out_open = false;
    }
    if (eo >= 0 && fds[eo].revents) {
      ssize_t k = read(err_pipe[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else err_open = false;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by a signal maps as in a shell: SIGABRT (6) gives 134.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string bin_path(const std::string& program) { return std::string(SUITE_BIN_DIR) + "/" + program; }

// An inner quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int run_on_terminal(const std::vector<std::string>& argv, const fs::path& cwd,
                    const std::vector<std::string>& extra_env, const std::string& input,
                    std::string& screen) {
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(90);
    for (const std::string& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    execv(args[0], args.data());
    _exit(91);
  }
  if (pid < 0) return -1;
  if (write(master, input.data(), input.size()) < 0) return -1;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 20 seconds limit each silence, not the whole run; any output starts the wait anew.
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the child's side is closed, so an error
    // here is the normal end.
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace suite_test
