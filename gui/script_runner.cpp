// fork/exec of the control script and its helpers.
#include "script_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace kyg {

namespace {

// Starts child programs with fork and exec and follows them by process group. Both spawners make
// the child the leader of its own group, so the pid they return also serves as the group id for
// kill_group and group_running. run_collect builds on spawn_script: it reads the pipe until end of
// file or a deadline, then reaps the child. The arrays made here point into the caller's strings,
// which must stay alive and unchanged until the exec.
std::vector<char*> c_vector(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child: default dispositions, empty mask, own process group.
void child_reset() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // Ignored signals stay ignored across exec, so they are reset by hand. SIGKILL and SIGSTOP
  // refuse a new action, and that failure does not matter here.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setpgid(0, 0);
}

}  // namespace

Spawned spawn_script(const std::vector<std::string>& argv_in) {
  Spawned r;
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> sh_argv = {"/bin/sh"};
  sh_argv.insert(sh_argv.end(), argv_in.begin(), argv_in.end());
  // Both vectors are built before the fork, so the child allocates nothing for them.
  std::vector<char*> av = c_vector(argv), shv = c_vector(sh_argv);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    r.err = errno;
    return r;
  }
  // Close-on-exec makes this second pipe report the exec: success closes the write end and the
  // parent reads end of file, failure sends an errno.
  if (pipe2(err, O_CLOEXEC) != 0) {
    r.err = errno;
    close(out[0]);
    close(out[1]);
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    r.err = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return r;
  }
  if (pid == 0) {
    child_reset();
    // The duplicate on descriptor 1 has no close-on-exec flag, so it outlives the exec while the
    // original pipe ends close.
    if (dup2(out[1], 1) < 0) _exit(127);
    execv(av[0], av.data());
    int e = errno;
    if (e == ENOEXEC) {
      execv("/bin/sh", shv.data());
      e = errno;
    }
    ssize_t n = write(err[1], &e, sizeof e);
    (void)n;
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  setpgid(pid, pid);
  close(out[1]);
  // With its own write end still open the parent would never see end of file below.
  close(err[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(err[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(err[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int st;
    // The failed child is reaped here, because the caller gets no pid to wait for.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close(out[0]);
    r.err = e;
    return r;
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  r.pid = pid;
  r.fd = out[0];
  return r;
}

// A failed exec is not reported: the caller still gets a pid, and that child exits with 127.
// Reaping is left to the caller.
pid_t spawn_detached(const std::vector<std::string>& argv_in, bool search_path) {
  std::vector<std::string> argv = argv_in;
  std::vector<char*> av = c_vector(argv);
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    child_reset();
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (search_path)
      execvp(av[0], av.data());
    else
      execv(av[0], av.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

bool kill_group(pid_t pgid) {
  // For kill, a target of 0 means the caller's own group and -1 nearly every process, so such ids
  // must not get through.
  if (pgid <= 1) return false;
  return kill(-pgid, SIGKILL) == 0;
}

bool group_running(pid_t pgid) {
  if (pgid <= 1) return false;
  DIR* proc = opendir("/proc");
  // Signal 0 also succeeds for a group of zombies, so it is only the fallback when /proc cannot be
  // opened.
  if (!proc) return kill(-pgid, 0) == 0;
  bool running = false;
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // "pid (comm) state ppid pgrp ...": the name may hold blanks and ')'
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "12 (a) b) S 1 12" the last ')' leaves " S 1 12": state S, parent 1, group 12.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      running = true;
      break;
    }
  }
  closedir(proc);
  return running;
}

std::optional<std::string> run_collect(const std::vector<std::string>& argv, int seconds) {
  const Spawned s = spawn_script(argv);
  if (s.pid == 0) return std::nullopt;
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_group(s.pid);
      break;
    }
    pollfd pfd{s.fd, POLLIN, 0};
    // Waits at most 200 ms at a time, then the time left is worked out again.
    const int r = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = read(s.fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  close(s.fd);
  int st;
  // Also reaps a child killed at the deadline; what it wrote until then is still returned.
  while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// Neither output is written unless both look-ups succeed, and either pointer may be null.
bool process_info(pid_t pid, std::string* comm, uid_t* owner) {
  if (pid <= 0) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  std::ifstream f(dir + "/comm");
  std::string c;
  if (!std::getline(f, c)) return false;
  if (comm) *comm = c;
  if (owner) *owner = st.st_uid;
  return true;
}

}  // namespace kyg
