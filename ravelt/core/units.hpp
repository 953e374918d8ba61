// The unit-and-switch block of the integration program: where every message
// goes, the online flag and the program-wide switches.
//
// How to use:
//   void MYROUTINE(rav::core::Units& u, ...) {
//     u.msg(" Opening file: " + name);            // log, and terminal when online
//     u.msgf(" %5d spots found", n);               // the same, printf-formatted
//     u.log_line(" only in the log");
//     if (u.ONLINE) u.term_line(" only at the terminal");
//     if (u.debug(DEBUG_MAIN)) u.msg(" debug text");
//   }
// Each line is written exactly as given followed by a newline: put the
// leading blank column of the log's layout into the text yourself.
// Lines of the summary file go through u.sum_line(); the brief output through
// u.brief_line() (written only when BRIEFOUT is on).
//
// Streams are plain pointers that the program's start-up (or a test) points
// at files or string streams; Units never owns a stream it was handed, and
// owns the files it opened itself (open_log_file, open_summary_file).
#pragma once

#include <array>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "limits.hpp"

namespace rav::core {

struct Units {
  Units() { reset_debug(); }

  // ---- the block's fields (unit numbers as the log's layout names them) ----
  int LPUNIT = 6;         // log: 8 when ONLINE ("ravelt.lp"), 6 in batch ("PRINTER")
  int GENHANDLE = -1;     // stream handle of the generate file (-1: none)
  bool ONLINE = false;    // standard output is a terminal: the program is interactive
  int ITIN = 5;           // keyword input: 5; 4 while a command file is read
  int TERMUNIT = 8;       // terminal: 6 when ONLINE, 8 in batch (then never written)
  int IMGHANDLE = -1;     // stream handle of the open image file (-1: none)
  int SCRUNIT = 3;        // measurement-box scratch file "SPOTOD"
  int DUMPUNIT = 9;       // spot dump file "SPOTDUMP"
  int NREJECT = 0;        // images abandoned in the current run
  bool SEPFILES = true;   // each image is a file of its own
  bool BRIEFOUT = false;  // brief output on (BRIEF keyword)
  int BRIEFUNIT = 20;     // brief output "MINIOUT"
  int SUMUNIT = 7;        // summary file "SUMMARY"
  int COORDUNIT = 10;     // spot-coordinate file "COORDS"
  bool INPERR = false;    // a token of the last keyword line had the wrong kind

  // ---- debug tables (positions 1..NDEBUG_POSITIONS; index 0 unused) ----
  std::array<int, NDEBUG_POSITIONS + 1> DEBUGSW{};     // 0 off, 1 on
  std::array<int, NDEBUG_POSITIONS + 1> DEBUGLEVEL{};  // print level, 100 by default
  void reset_debug();                                  // all switches off, levels 100
  bool debug(int pos) const { return pos >= 1 && pos <= NDEBUG_POSITIONS && DEBUGSW[pos] != 0; }
  // Calls of a routine that has printed its listing under a switch, over the
  // whole run: a switch's listing is printed for its first DEBUGLEVEL calls.
  std::array<int, NDEBUG_POSITIONS + 1> DEBUGCALLS{};
  // The switch is on and the call is one of those to list (then counted).
  bool debug_call(int pos) {
    if (!debug(pos) || DEBUGCALLS[static_cast<std::size_t>(pos)] >= DEBUGLEVEL[static_cast<std::size_t>(pos)]) return false;
    ++DEBUGCALLS[static_cast<std::size_t>(pos)];
    return true;
  }

  // ---- streams ----
  std::istream* in = nullptr;       // ITIN: keyword input
  std::ostream* log = nullptr;      // LPUNIT
  std::ostream* term = nullptr;     // TERMUNIT (written only when ONLINE)
  std::ostream* summary = nullptr;  // SUMUNIT
  std::ostream* brief = nullptr;    // BRIEFUNIT
  std::ostream* stdout_ = nullptr;  // unit 6 as such (standard output)

  // ---- writers ----
  void msg(std::string_view line);  // log, then terminal when ONLINE
  void msgf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void log_line(std::string_view line);
  void term_line(std::string_view line);  // terminal (caller tests ONLINE when it must)
  void term_text(std::string_view text);  // terminal, no newline (prompts)
  void sum_line(std::string_view line);
  void brief_line(std::string_view line);  // only when BRIEFOUT
  void stdout_line(std::string_view line);
  void flush();

  // Opens `path` (created or overwritten) as the log / summary file, owned here.
  // Returns false when it cannot be opened (the stream is then left unset).
  bool open_log_file(const std::string& path);
  bool open_summary_file(const std::string& path);
  bool open_brief_file(const std::string& path);

  // The names of the output streams in messages about them (the opens above
  // set them; the program's start-up names the summary file it opened
  // through a temporary by its real name).
  std::string log_name, summary_name = "SUMMARY", brief_name = "MINIOUT";
  // What `in` reads, for messages about it ("command file x.com" while one is read).
  std::string in_name = "keyword input";
  // Flushes every output stream and names the first that has failed (a
  // write refused, as on a full device): "the summary file SUMMARY",
  // "standard output" ...; "" when all are sound.
  std::string failed_output();
  // Flushes and closes a summary file opened here; false when a write or the
  // close failed. The summary stream is unset afterwards.
  bool close_summary_file();

 private:
  std::unique_ptr<std::ofstream> own_log_;
  std::unique_ptr<std::ofstream> own_summary_;
  std::unique_ptr<std::ofstream> own_brief_;
};

}  // namespace rav::core
