// The found-spot list on the display: spots added at the cursor (DSPADD),
// the spots of the current image slot drawn as crosses (DSPSPOT) and
// rejected or re-accepted by clicking (DSPTOG), the spot-edit instructions
// and save question (DSPEDH, DSPEDS), saving to a spot file (DSPSAV), the
// choice of slots for autoindexing (DSPSEL), the spot-search instructions
// and the outline of its background strip (DSPFSH, DSPSTRIP), and the
// overlay crosses (DSPSYM plus-shaped, DSPXSY x-shaped) with the
// inside-the-image test DSPINS.
//
// The list itself is the spot search's (p.block<geometry::SpotCom>()): spots
// in mm, slot s holding spots FIRST[s]..LAST[s] (COUNT[s] of them), the
// current slot ISLOT; a negative intensity marks a spot the user rejected.
// Pixel X = nint(X mm / pixel), Y = nint(Y mm * Y scale / pixel).
#pragma once

#include <string>
#include <vector>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"

namespace rav::display {

// The largest box DSPADD reads (pixels per side): spot sizes up to
// MAXADDSPOT (the box is twice the spot size, plus its centre).
inline constexpr int MAXADDBOX = 41;
inline constexpr int MAXADDSPOT = 20;

// DSPADD's statuses besides "unchanged".
inline constexpr int ADD_LIST_FULL = -1;
inline constexpr int ADD_SIZE_TOO_LARGE = -2;

// Adds a spot at the cursor pixel (X, Y) of the current image: the box of
// box_x by box_y pixels around it (re-centred on its maximum when the
// centre-of-gravity window of win_x by win_y would not fit), the centre of
// gravity of the window round the maximum, I/sigma 1000. `status` is
// ADD_LIST_FULL when the list is full, ADD_SIZE_TOO_LARGE when the box is
// larger than MAXADDBOX (nothing stored), else unchanged.
void DSPADD(core::Program& p, int X, int Y, int win_x, int win_y, int box_x, int box_y,
            int& status);

// Mode 0 draws the spots of the current slot (rebuilding the drawn list),
// mode 1 only its last spot.
void DSPSPOT(core::Program& p, int mode);

// Negates the intensity of the first drawn spot within 4 pixels of (X, Y).
void DSPTOG(core::Program& p, int X, int Y);

void DSPEDH(core::Program& p, bool show);
void DSPEDS(core::Program& p);
// Saves the list to the spot file (asking for its name unless keep_name).
void DSPSAV(core::Program& p, bool keep_name);
// Lists the slots and reads the slots chosen; returns the number of slots
// with spots.
int DSPSEL(core::Program& p, std::string& answer);
// The spot-search instructions (stored message lines) and the reply to
// "Do you wish to continue ?".
void DSPFSH(core::Program& p, bool show, std::string& answer, bool& window_open);
// The instruction lines of DSPFSH.
std::vector<std::string> dspfsh_lines(core::Program& p);
void DSPSTRIP(core::Program& p);

void DSPSYM(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int size);
void DSPXSY(core::Program& p, const std::vector<int>& X, const std::vector<int>& Y, int colour,
            int size);
// outside = 0 when 1 <= X <= NX and 1 <= Y <= NY, else 1.
void DSPINS(core::Program& p, int X, int Y, int& outside);

// Pixel of a spot-list position in mm (X mirrored back when the scanner's
// X axis is reversed); list_x turns a record position in mm into the
// list's X and back.
float list_x(const geometry::ScanPar& s, float xmm);
void spot_pixel(core::Program& p, float xmm, float ymm, int& X, int& Y);

}  // namespace rav::display
