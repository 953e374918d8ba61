// Output of the strategy routines: every line goes to the log and, when
// online, the terminal; while the interactive display is active, short
// lines are copied to its text window and multi-line warnings go through
// the stored messages, shown at once.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// The line on the log (and terminal); with the display active also in its
// text window (the leading blank dropped, line feed code `code`).
void show_line(rav::core::Program& p, std::string_view line, int code = 1);

// A framed block: each line on the log (and terminal); with the display
// active the lines are stored and shown in its text window at once.
void show_block(rav::core::Program& p, std::initializer_list<std::string> lines);

// The display's text window only (nothing when the display is not active).
void display_line(rav::core::Program& p, std::string_view text, int code = 1);

}  // namespace rav::geometry
