// Spot input of the REFIX autoindexing: the spot file (free-format blocks of
// header, direct beam and spot records) to compact spot records, and the
// spot records to reciprocal-space vectors at spindle angle 0.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "refixpar.hpp"

namespace rav::autoindex {

// Compact spot records of one run (0-based, capacity MAXSPOT or less).
struct SpotRecords {
  std::int16_t* X10;     // position in tenths of a pixel
  std::int16_t* Y10;
  std::int16_t* PHI100;  // spindle angle, hundredths of a degree (-18000 .. 18000)
  std::int16_t* IH;
  std::int16_t* IK;
  std::int16_t* IL;
  int capacity;
  int NSPOT = 0;
};

// The last block's detector description, for the final direct-beam output.
struct SpotFileFrame {
  int NX = 0, NY = 0;
  float pixel = 0.0f;
  int IREV = 0;
  float ROT = 0.0f;  // degrees
};

enum class SpotReadResult {
  ok,          // read to the end (or to the capacity)
  read_error,  // a record that is not the (finite) numbers it should be
  bad_pixel,   // a block header with a pixel size that is not positive
};

// Reads the spot file from `in` into `sp` (PIXEL, ORGX, ORGY of rp set from
// each block, the last block winning), keeping spots with I/SIGI >= SIGTHR.
// A spot whose SIGI is not positive takes the ratio of the record before (0
// before any positive SIGI). Spots whose position does not fit the 16-bit
// records (3276.7 pixels and beyond) are skipped and counted in `outside`.
// The X-reversal word of a block is kept in `frame` but not applied: spots
// and beam are in the frame of the stored records, as the spot-file writer
// leaves them. `debug` (may be null) receives the debug lines.
SpotReadResult read_refix_spots(std::istream& in, RefixPar& rp, SpotRecords& sp, SpotFileFrame& frame,
                                int& outside, std::ostream* debug);

// xyz[3 i + c] := the reciprocal-space vector of spot i at spindle angle 0
// (rp: PIXEL, DIST, DETX/DETY/DETN, BEAM of length 1/WAVE, unit ROTAX, ORGX, ORGY).
void refix_spot_vectors(const RefixPar& rp, const SpotRecords& sp, float* xyz);

}  // namespace rav::autoindex
