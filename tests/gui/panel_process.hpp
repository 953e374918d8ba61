// kyg_panel (or logmon) run as a program on a test server: started with
// extra environment entries, its widget states read through the F12 dump
// (KYG_STATE_DUMP), and ended through its CLOSE button.
// GoogleTest and the X headers before this one.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "xvfb_harness.hpp"

extern char** environ;

namespace kyg_test {

// Starts a program in `cwd` with extra environment entries; its pid.
inline pid_t launch(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> av, ev;
  std::vector<std::string> a = argv;
  for (auto& s : a) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : envs) ev.push_back(s.data());
  ev.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  return pid;
}

// Presses F12 (the state-dump key) until the dump file appears.
inline bool dump_state(Display* d, const std::filesystem::path& dump) {
  for (int i = 0; i < 20; ++i) {
    suite_test::press_key(d, XK_F12);
    if (suite_test::wait_until([&] { return std::filesystem::exists(dump); },
                               std::chrono::milliseconds(500)))
      return true;
  }
  return false;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;  // in the parent
  int root_x = -1, root_y = -1;    // on the screen (-1 before the widget has a window)
  bool managed = false, sensitive = false;
  int set = -1;  // a toggle's state
  std::string text;
};

// Reads the state dump: widget name -> geometry and text.
inline std::map<std::string, Geometry> read_dump(const std::filesystem::path& p) {
  std::map<std::string, Geometry> out;
  std::ifstream f(p);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string dlg, id, name, managed, sens, set, geo;
    in >> dlg >> id >> name >> managed >> sens >> set >> geo;
    Geometry g;
    g.managed = managed == "managed=1";
    g.sensitive = sens == "sensitive=1";
    std::sscanf(set.c_str(), "set=%d", &g.set);
    const size_t r = line.find(" root=");
    if (r != std::string::npos) std::sscanf(line.c_str() + r, " root=%d,%d", &g.root_x, &g.root_y);
    if (std::sscanf(geo.c_str(), "geometry=%dx%d+%d+%d", &g.w, &g.h, &g.x, &g.y) == 4) {
      const size_t t = line.find(" text=");
      if (t != std::string::npos) g.text = line.substr(t + 6);
      out[name] = g;
    }
  }
  return out;
}

// Clicks a CLOSE button and returns the program's exit status (-1 when it
// did not end; it is then killed).
inline int click_close(Display* d, Window w, const Geometry& c, pid_t pid) {
  suite_test::click_at(d, w, c.x + c.w / 2, c.y + c.h / 2);
  int st = -1;
  if (!suite_test::wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; },
                              std::chrono::milliseconds(10000))) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace kyg_test
