// Dialogs and pop-ups of the interactive display used by the spot search and
// the autoindexing: the file-name dialog VQZDLG, the pop-up query
// qmvf_popup_query with its string slots, and the spot and strip plots.
//
// These are inert first forms: without a display, VQZDLG gives no name and
// a pop-up answers 0 (no choice), which callers take as giving up. Tests (and
// later the display) answer through the source held in p.block<Dialogs>():
//   auto& d = p.block<rav::display::Dialogs>();
//   d.names = {"spots.spt"};      // answers of VQZDLG, in order
//   d.buttons = {1};              // buttons chosen in pop-ups (1-based)
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rav::display {

struct Dialogs {
  std::deque<std::string> names;        // scripted file names
  std::deque<int> buttons;              // scripted button numbers
  std::deque<std::string> lines;        // scripted answers typed into the text window
  std::vector<std::string> asked;       // prompts and pop-up texts shown, in order
  int spot_plots = 0, strip_plots = 0;  // DSPSPOT and DSPSTRIP calls
};

// File-name dialog: `prompt` at x, y; returns true with a new name, false
// when no new name was given.
bool VQZDLG(Dialogs& d, std::string_view prompt, int x, int y, std::string& name);
// A string slot of a pop-up query (the lines and button labels).
std::string qmvf_string_slot(std::string_view text);
// Pop-up query with text lines and buttons at x, y; returns the button (1-based), 0 for no choice.
int qmvf_popup_query(Dialogs& d, const std::vector<std::string>& lines,
                     const std::vector<std::string>& buttons, int x, int y);
// Shows `prompt` in the text window and reads the typed answer (a scripted
// line first, else VQZRDS); false when no line could be read.
bool read_answer(Dialogs& d, std::string_view prompt, std::string& line);
// Plots the spots of the spot list on the image; redraws the background strip.
void DSPSPOT(Dialogs& d);
void DSPSTRIP(Dialogs& d);

}  // namespace rav::display
