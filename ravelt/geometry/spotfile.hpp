// The spot file (".spt") of the autoindexing: its two forms written from and
// read into the spot list SPOTCOM. The readers work over streams so that a
// fuzz target is a few lines:
//   std::istringstream in(bytes);  SpotCom sl;  Units u;
//   read_spot_file(in, sl, /*formatted=*/true, 0.0f, 1.0f, u);
//
// Formatted form (FINDSPOTS NEW, AUTOINDEX): per image three header lines
// (dimensions, pixel size, Y scale, rotation; X reversed and form word 1;
// beam X, Y), then spot records " X Y width phi I sigma" in fixed columns;
// images are separated by a record of -99.0, the list ends with a record of
// -999.0 and a trailer line. Free-format form: four header lines of two
// values, spot lines of five values, the same separators, no trailer; its
// coordinates are turned by the detector rotation angle (0, 90, 180, 270).
#pragma once

#include <iosfwd>

#include "spotcom.hpp"

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::geometry {

// Header values of the spot list from the current geometry (image size,
// pixel size, YSCALE, detector rotation, X reversal, beam), both forms.
void spot_file_header(rav::core::Program& p, SpotCom& sl);

// Writes the images of the list (all, or only those with the write flag),
// the end record and, formatted, the trailer. Returns false on a write error
// (after "Error writing spots list").
bool write_spot_file(std::ostream& os, SpotCom& sl, bool formatted, bool only_flagged,
                     rav::core::Units& u);

// Reads the first image of a spot file into the list. `omega_deg` is the
// detector rotation angle and `yscale` YSCALE (0 taken as 1). Returns the
// status: 0 read (up to the end record or the limit), 1 a read error or an
// early end ("End of file reading spots list").
int read_spot_file(std::istream& is, SpotCom& sl, bool formatted, float omega_deg, float yscale,
                   rav::core::Units& u);

}  // namespace rav::geometry
