// Starting the control script and its helpers without a shell: fork and
// exec with an argument vector, so that no character of a directory, file
// or action name is interpreted.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kyg {

struct Spawned {
  pid_t pid = 0;  // 0 when the start failed
  int fd = -1;    // read end of the child's standard output (close-on-exec, non-blocking)
  int err = 0;    // errno of the failed step (fork, pipe or exec)
};

// Runs argv[0] with argv in a child that leads its own process group, with
// the default signal dispositions and an empty signal mask, standard input
// and error inherited and standard output a pipe. A file without an
// interpreter line (ENOEXEC) runs under /bin/sh with the same vector.
Spawned spawn_script(const std::vector<std::string>& argv);

// Runs a helper detached from the GUI's input (standard input /dev/null)
// in its own process group; `argv[0]` is a path, or a bare name searched
// on PATH when `search_path`. Returns its pid, or 0.
pid_t spawn_detached(const std::vector<std::string>& argv, bool search_path);

// Sends SIGKILL to the process group `pgid`; never for ids of 1 or less.
bool kill_group(pid_t pgid);

// True while a process of the group `pgid` is still running (a zombie,
// which can no longer write anything, does not count). Linux's /proc.
bool group_running(pid_t pgid);

// Runs a short helper to its end with its standard output collected (at
// most `seconds`; a helper still running then is killed). Its output, or
// nullopt when it could not be started.
std::optional<std::string> run_collect(const std::vector<std::string>& argv, int seconds);

// Process name ("comm") and owner of a live process; false when unknown.
bool process_info(pid_t pid, std::string* comm, uid_t* owner);

}  // namespace kyg
