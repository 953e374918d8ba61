// The terminal's size from the terminal library (kept apart: its header
// defines macros with common names).
#include <curses.h>

namespace rav::control {

// Columns and lines of the terminal; the terminal library is started and
// left again, so the terminal stays in its normal mode. The library ends
// the program with its own message when the terminal cannot be set up.
void terminal_size(int& columns, int& lines) {
  if (initscr() == nullptr) return;
  columns = COLS;
  lines = LINES;
  endwin();
}

}  // namespace rav::control
