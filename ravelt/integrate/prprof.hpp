// Character prints of a box or a standard profile: each pixel as a mask
// character ("-" background, "*" excluded, blank peak) and a level character
// (0..9, A..Z for 0..35 of the scale; "]" for a negative value).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "eval.hpp"

namespace rav::core {
struct Program;
}

namespace rav::integrate {

// A box scaled to 255 by `scale` (PRPROF).
// The printed lines (84 characters for a box of 42 pixels a line) are
// given back.
std::vector<std::string> PRPROF(rav::core::Units& u, const int* v, int nx, int ny, const int* mask,
                                const PixList* excl, int direction, float scale);
// As above, and with the interactive display active the lines are also
// shown in its third text window ("Central profile:" and the image file's
// name above them), which is opened max(2 nx + 1, 50) columns by ny + 3 rows
// wide unless it is open already.
void PRPROF(rav::core::Program& p, const int* v, int nx, int ny, const int* mask, const PixList* excl,
            int direction, float scale);
// The file name without its directory (the text after the last "/" or
// "]"), at most 100 characters.
std::string image_base_name(const std::string& path);
// Centre-of-gravity shifts of the spots over a 4 by 4 grid of the detector
// (bins 1-4 the top row, largest Y), 10-micrometre units.
struct CgShiftSums {
  std::array<double, 17> dx{}, dy{};
  std::array<int, 17> n{};
};
// Mode 1 adds a spot's shift (dx, dy) at (x, y) from the direct beam, the
// grid's half-bin `rmax` / 2; mode 2 turns the sums into means and prints
// them; other modes do nothing.
void CGSHIFT(rav::core::Units& u, float dx, float dy, float x, float y, CgShiftSums& s, int mode,
             float rmax);

// The mask of a box as characters, one a pixel, top row (largest Y)
// first: "-" free background, "O" peak, "*" background and "#" peak pixel
// that a neighbour's peak covers (the two rejected lists), "." excluded
// (PROFPRT). To the log, indented as the profile prints.
void PROFPRT(rav::core::Units& u, const int* mask, int nx, int ny, const PixList& rejbg,
             const PixList& rejpk);

// A standard profile scaled to 10000 (PRPROF2).
void PRPROF2(rav::core::Units& u, const int* v, int nx, int ny, const int* mask,
             const PixList* excl, int direction);

}  // namespace rav::integrate
