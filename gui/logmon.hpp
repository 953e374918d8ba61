// The log monitor: follows a growing file (or its standard input) and
// appends what is added to a text window, at most 10239 bytes a tick.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>

#include "ui.hpp"

namespace kyg {

inline constexpr int LFT_CHUNK = 10239;

struct LftState {
  std::array<int, 20> needupdate{};
  std::string logfilename;  // empty when following standard input
  int fdlog = -1;           // -1 while not open
  int output_mode = 1;      // 1 showing new text, 0 discontinued
  off_t pos = 0;            // bytes read from the open file
  dev_t dev = 0;
  ino_t ino = 0;
  // The first and the last bytes read (at most LFT_CHECK each): a file
  // rewritten in place no longer holds them where they were read.
  std::string head;
  std::string tail;
};

inline constexpr size_t LFT_CHECK = 4096;

class LogMonitor {
 public:
  // `stdin_fd` is the descriptor followed when no file is named.
  explicit LogMonitor(Ui& ui, int stdin_fd = 0) : ui_(ui), stdin_fd_(stdin_fd) {}
  ~LogMonitor();  // closes the followed file (standard input stays open)
  LogMonitor(const LogMonitor&) = delete;
  LogMonitor& operator=(const LogMonitor&) = delete;
  void lft_initialize(int argc, char** argv);
  // One tick; `rearm` schedules the next in 500 ms.
  void repeat_time_out(bool rearm = true);
  void lft_activate_proc(int id);
  const LftState& state() const { return s_; }

 private:
  void open_file();
  bool rewritten() const;
  void remember(const std::string& raw);
  Ui& ui_;
  int stdin_fd_;
  LftState s_;
};

int check_fd(int fd);

}  // namespace kyg
