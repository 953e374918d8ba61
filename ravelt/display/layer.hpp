// The display layer: the only code of the integration program that creates
// or deletes the display's view objects (handles in dispcom.hpp). It lays
// the main window out from the image size, makes the image object, the main
// menu, the three text windows, the two status boxes and the text-entry
// dialog, clears overlays, sets panel items and stops the program on a
// failure of the window library.
//
// Text-window codes (VQZCIO, VQZTXT): 0 to 9 text window 1 (0 opens, 1
// closes, 2 to 9 open with code - 1 pages of scroll-back), 10 to 19 text
// window 2 (10 opens, 11 to 19 close), 20 and above text window 3 (20 opens,
// 21 and above close); negative: nothing. Writing, the remainder (code,
// code - 10, code - 20) is the line feed: 1 a new line before the text, 2
// after it, 3 both, other values none.
//
// How to use:
//   VQZINI(p, nrec, iylen);                       // layout and main window
//   VQZCIO(p, 0, 60, 10, 200, 200);               // text window 1
//   VQZTXT(p, "Give the slot numbers", 2);
//   std::string answer; VQZRDS(p, answer);        // the typed line (80 characters)
//   VQZCIO(p, 1, 0, 0, 0, 0);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispcom.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

// Binning of an image of nx x ny pixels: max(nx div 800, ny div 800) + 1.
int display_binning(int nx, int ny);

// Layout from the image size (records nx, pixels per record ny); opens the
// display connection on the first call and creates the main window and,
// when the image column is taller than the panels, the blank filler.
void VQZINI(core::Program& p, int nx, int ny);

// Replaces the image object by one of `pixels` (nx x ny stored words) with
// the value maximum `vmax` and the display range low .. high; the image
// name becomes its message line. `done` is set to 1.
void VQZIMG(core::Program& p, int& done, const std::int16_t* pixels, int vmax, int low, int high,
            std::string_view name);

// Creates the main menu once and sets its 19 items (19 characters each),
// the title "Main menu" and the extra item (the session passes "EXIT").
void VQZMNU(core::Program& p, const std::array<std::string, MENU_ITEMS>& items,
            std::string_view extra);

// Opens or closes a text window (codes above); x, y is its screen position
// (the library's default position unless both are at least 0).
void VQZCIO(core::Program& p, int code, int columns, int rows, int x, int y);

// The titles of the text windows: window 1 "RAVELT " and the subject of
// its questions ("RAVELT Dialog" without one), window 2 "RAVELT Pixel
// values", window 3 "RAVELT Profiles".
std::string text_window_title(const DispCom& dc, int handle);
// Sets the subject of text window 1's questions (retitling it when open).
void text_window_subject(core::Program& p, std::string_view subject);

// Writes `text` without its trailing blanks to the window of `code`. A
// closed window shows nothing.
void VQZTXT(core::Program& p, std::string_view text, int code);

// Waits for a completed input line of text window 1 and returns it
// blank-padded to 80 characters. Opens the window first when it is closed.
void VQZRDS(core::Program& p, std::string& answer);

// Status boxes: code < 0 removes the box; otherwise it shows the text(s),
// at the bottom for code 0 and in the middle for code > 0.
void VQZBOX(core::Program& p, int code, std::string_view text);
void VQZBX2(core::Program& p, int code, std::string_view first, std::string_view second);

// Modal text-entry dialog at screen (x, y): 1 a non-blank answer ended with
// Return, 0 a blank answer, -1 Escape (answer emptied), -4 the field cannot
// hold the prompt. The answer is returned without trailing blanks.
int VQZDLG(core::Program& p, std::string_view prompt, int x, int y, std::string& answer);

// Sets one item of parameter-table panel `panel`: label and value with the
// new-item flag, else the value only; choice 0 a text value, -1 a
// label-only row, 1/2 and 3/4 the two states of the two toggle kinds (the
// value is then not shown). Returns the library's status.
int VQZPTI(core::Program& p, int panel, int newitem, int choice, std::string_view label, int item,
           std::string_view value);

// Overlay clean-up on the image: all symbols, all vectors, one bundle.
void VQZCSY(core::Program& p);
void VQZCVC(core::Program& p);
void VQZDVC(core::Program& p, int bundle);

// The display error stop: " *** Error in routine: <routine>: number:<I6>
// status: <I6>" on standard output, then the program ends with a failure
// status (no end-of-run summary).
[[noreturn]] void VQZERR(core::Program& p, std::string_view routine, int number, int status);

// Deletes every display object that is open and the main window.
void close_all_objects(core::Program& p);

// Library helpers of the display routines.
// Text without its trailing blanks.
std::string_view trimmed(std::string_view s);
// A one-line acknowledgement popup with the button "OK" at (400, 400).
void popup_ok(core::Program& p, std::string_view message);
// A two-button popup query at (400, 400); returns 1 or 2.
int popup_two(core::Program& p, std::string_view line1, std::string_view line2,
              std::string_view button1, std::string_view button2);
// Handles the window events already queued.
void flush_events();
// The image object exists (overlays are drawn only then).
bool image_shown(core::Program& p);

}  // namespace rav::display
