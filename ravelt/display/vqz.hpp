// Entry points of the interactive display that the main program, the keyword
// frame and the image opening call, and the window library's event pump.
//
// These are the inert first forms: with no display in this build they do
// nothing (VQZRDS reports that no line could be read). The display subsystem
// replaces the bodies with the same signatures; callers need not change.
#pragma once

#include <string>
#include <string_view>

namespace rav::display {

// Handles the window events already queued; returns without waiting.
void qmvf_flush_events(int& status);

// The display's main loop. `code` in: why it is entered (4 before
// measurement, 5 after integration, 0 from the main cycle); out: the
// display's answer (99 abandon the run, 20 back to keyword input, ...).
void VQZSPL(int& code, bool& first_image, int& display_request, int& ifirstpack,
            bool& first_pack_of_pass);

// Code 0 shows `text` in the one-line status box; a negative code removes it.
void VQZBOX(int code, std::string_view text);

// Window code 1 closes the keyword-input text window, 0 opens it.
void VQZCIO(int window, int a, int b, int c, int d);

// Shows `text` (trailing blanks dropped) on line/window `code` of the
// message windows (below 10 the first window, 10-19 the second, 20+ the third).
void VQZTXT(std::string_view text, int code);

// Reads the line the user types into the display's input window (`maxlen`
// characters at most). Returns false when no display can supply a line.
bool VQZRDS(std::string& line, int maxlen);

// Sets one item of the display's parameter panel.
void VQZPTI(int panel, int item, std::string_view label, std::string_view value);

}  // namespace rav::display
