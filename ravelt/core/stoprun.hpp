// The fatal stop, questions, the terminal bell, the stored-message display,
// the display entry and the block-size choice.
//
// How to use the fatal stop: write your own message first, then
//     u.msg(" ***** FATAL ERROR *****"); u.msg(" ...");
//     STOPRUN(p);                       // never returns
// STOPRUN writes the warning summary (with the run's tables once a run has
// started them), closes an open MTZ output and ends the program with a
// failure status (ProgramStop, caught in main). The parts of it that higher
// floors own are reached through p.stop (program.hpp), set by those floors.
// A warning block: WARNING_BLOCK(u, {"line one", "line two"}).
#pragma once

#include <initializer_list>
#include <string_view>

#include "program.hpp"

namespace rav::core {

[[noreturn]] void STOPRUN(Program& p);

// Writes "***** FATAL ERROR *****" and the lines (each with the log's leading
// blank) to the log and, when online, the terminal, then STOPRUN.
[[noreturn]] void fatal_error(Program& p, std::initializer_list<std::string_view> lines);

// The fatal stop of an output stream that has failed (a write refused, as on
// a full device): nothing when every stream is sound; else the report naming
// it goes to standard error and to the streams still sound, the failed ones
// are let go, and STOPRUN ends the program.
void check_output_streams(Program& p);

// Writes "***** WARNING *****" and the lines to the log and, when online, the terminal.
void WARNING_BLOCK(Units& u, std::initializer_list<std::string_view> lines);

// Reads a Y/N reply from the keyword input; other replies ask again; end of
// input counts as No.
bool ASKYN(Units& u);
// True for "Y" or "y".
bool YESNO(char c);
void PAUSECR(Units& u);
void BELL(Units& u);
// Shows the stored messages in the display's text window and empties the
// store: every non-blank line up to the last one, blank lines between them
// left out; with `last` a line followed by a blank one also ends its
// paragraph with a new line.
void FLUSHMSG(Program& p, bool last);
// Enters the interactive display, without the recall of lines typed at an
// earlier entry (the stored keyword lines stay); `code` on return is the
// display's answer.
void DSPSTART(Program& p, int& code, bool& first_image, int& display_request, int& ifirstpack,
              bool& first_pack_of_pass);
// Images per block of profile accumulation for a run of n images.
int BLKSIZE(int n);

}  // namespace rav::core
