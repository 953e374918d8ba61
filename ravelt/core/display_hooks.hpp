// The interactive display as every floor below it calls it: the entries the
// main loop, the keyword frame, the bad-spot review, the autoindexing and
// the spot search use, its dialogs and pop-ups, and the window library's
// event pump. The display lives above the floors that call it, so they reach
// it through this interface, held in the program state:
//     p.display().VQZTXT("Error in input, please repeat.", 2);
//     int st = 0; p.display().qmvf_flush_events(st);   // in long loops
//
// The forms here are the inert ones used while no display is set (and by
// tests): they show nothing, VQZRDS reports that no line could be read,
// VQZSPL sends the session back to keyword input, a file-name dialog gives
// no name and a pop-up answers 0 (no choice), which callers take as giving
// up. The dialogs first take the scripted answers held in p.block<Dialogs>():
//     auto& d = p.block<rav::core::Dialogs>();
//     d.names = {"spots.spt"};      // answers of VQZDLG, in order
//     d.buttons = {1};              // buttons chosen in pop-ups (1-based)
// The display (ravelt/display) derives from DisplayHooks and overrides the
// entries it implements; the program's start-up hands it to the program
// state (Program::set_display).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rav::core {

// Scripted answers of the dialogs, and what they were asked.
struct Dialogs {
  std::deque<std::string> names;        // scripted file names
  std::deque<int> buttons;              // scripted button numbers
  std::deque<std::string> lines;        // scripted answers typed into the text window
  std::vector<std::string> asked;       // prompts and pop-up texts shown, in order
  std::vector<std::string> written;     // lines the display wrote to its text windows
  int spot_plots = 0, strip_plots = 0;  // DSPSPOT and DSPSTRIP calls
};

struct Program;

class DisplayHooks {
 public:
  virtual ~DisplayHooks() = default;

  // Called when the display is handed to the program state, so that it
  // can reach the run's blocks.
  virtual void attach(Program& p);

  // Handles the window events already queued; returns without waiting.
  virtual void qmvf_flush_events(int& status);

  // The display's main loop. `code` in: why it is entered (4 before
  // measurement, 5 after integration, 0 from the main cycle); out: the
  // display's answer (99 abandon the run, 20 back to keyword input, ...).
  virtual void VQZSPL(int& code, bool& first_image, int& display_request, int& ifirstpack,
                      bool& first_pack_of_pass);

  // Forgets the lines typed into the display's text windows (their recall
  // with Up and Down): each entry into the display starts without them.
  virtual void forget_typed_lines();

  // Code 0 shows `text` in the one-line status box; a negative code removes it.
  virtual void VQZBOX(int code, std::string_view text);

  // Window code 1 closes the keyword-input text window, 0 opens it.
  virtual void VQZCIO(int window, int a, int b, int c, int d);

  // Shows `text` (trailing blanks dropped) on line/window `code` of the
  // message windows (below 10 the first window, 10-19 the second, 20+ the third).
  virtual void VQZTXT(std::string_view text, int code);

  // Reads the line the user types into the display's input window (`maxlen`
  // characters at most). Returns false when no display can supply a line.
  virtual bool VQZRDS(std::string& line, int maxlen);

  // Sets one item of the display's parameter panel.
  virtual void VQZPTI(int panel, int item, std::string_view label, std::string_view value);

  // File-name dialog: `prompt` at x, y; returns true with a new name, false
  // when no new name was given.
  virtual bool VQZDLG(Dialogs& d, std::string_view prompt, int x, int y, std::string& name);

  // Pop-up query with text lines and buttons at x, y; returns the button
  // (1-based), 0 for no choice.
  virtual int qmvf_popup_query(Dialogs& d, const std::vector<std::string>& lines,
                               const std::vector<std::string>& buttons, int x, int y);

  // Plots the spots of the spot list on the image; redraws the background strip.
  virtual void DSPSPOT(Dialogs& d);
  virtual void DSPSTRIP(Dialogs& d);

  // Shows `prompt` in the text window and reads the typed answer (a scripted
  // line first, else VQZRDS); false when no line could be read.
  bool read_answer(Dialogs& d, std::string_view prompt, std::string& line);
};

// A string slot of a pop-up query (the lines and button labels).
std::string qmvf_string_slot(std::string_view text);

}  // namespace rav::core
