/*
 * Runs a viewer as a child process and watches it from outside through files in the scratch
 * directory: the widget dump, its layout companion and the captured output. The constructor forks
 * and returns without waiting, so callers first wait for text in the dump. Each query reads its
 * file afresh, so two calls can see different states. After reaping the child, wait_exit and
 * kill_now set pid_ to -1, which makes the destructor skip its signal and wait.
 */
#include "viewer_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace viewer_fixture {

namespace {
// A file that does not exist yet reads as an empty string, so polling can start before the child
// has written anything.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

ViewerProcess::ViewerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& display, const std::filesystem::path& scratch)
    : dump_(scratch / "dump.txt"), err_(scratch / "stderr.txt") {
  // A dump left by an earlier viewer in the same directory could satisfy wait_dump before the new
  // child writes its own.
  std::filesystem::remove(dump_);
  const std::string env_display = "DISPLAY=" + display;
  const std::string env_dump = "LORP_WIDGET_DUMP=" + dump_.string();
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      dup2(fd, 1);
    }
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      const std::string s(*e);
      if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("LORP_WIDGET_DUMP=", 0) == 0) continue;
      env_store.push_back(s);
    }
    env_store.push_back(env_display);
    env_store.push_back(env_dump);
    std::vector<char*> envp, argv;
    // Pointers are taken only once env_store is complete, as a later push_back could move the
    // strings.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    argv.push_back(prog.data());
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    execve(prog.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
}

ViewerProcess::~ViewerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
}

void ViewerProcess::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

int ViewerProcess::wait_exit(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On time-out the child keeps running and pid_ stays set, so a later call can wait again.
  return -1;
}

bool ViewerProcess::wait_dump(const std::string& text, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (dump().find(text) != std::string::npos) return true;
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ViewerProcess::dump() const { return slurp(dump_); }
std::string ViewerProcess::err() const { return slurp(err_); }

ViewerProcess::Geometry ViewerProcess::window(const std::string& name) const {
  std::istringstream in(dump());
  std::string line;
  Geometry g;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string tag, n;
    l >> tag >> n;
    // The last matching line wins; without one, id stays 0.
    if (tag == "window" && n == name) l >> g.id >> g.x >> g.y >> g.w >> g.h;
  }
  return g;
}

std::vector<ViewerProcess::Placed> ViewerProcess::layout() const {
  std::filesystem::path file = dump_;
  file += ".layout";
  std::istringstream in(slurp(file));
  std::vector<Placed> out;
  Placed p;
  while (in >> p.path >> p.cls >> p.id >> p.x >> p.y >> p.w >> p.h >> p.pref_w >> p.pref_h >> p.inset)
    out.push_back(p);
  return out;
}

std::string ViewerProcess::value(const std::string& key) const {
  std::istringstream in(dump());
  std::string line;
  const std::string k = key + ": ";
  // Matches only at the line start: key "cmin" turns "cmin: 20" into "20".
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return line.substr(k.size());
  return "";
}

std::array<int, 4> ViewerProcess::image_pos() const {
  std::istringstream in(value("image_pos"));
  std::array<int, 4> a{};
  in >> a[0] >> a[1] >> a[2] >> a[3];
  return a;
}

}  // namespace viewer_fixture
