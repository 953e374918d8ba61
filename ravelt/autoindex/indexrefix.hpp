// INDEXREFIX: the REFIX autoindexing for the AUTOINDEX keyword (batch) and
// the display's older autoindexing path. Fills RefixPar from the program's
// state, runs REFIXRUN and takes the result over: the new orientation
// matrix (AMAT, missets 0, ORISET), the report of the given-cell run, or the
// list of lattice characters ranked by penalty (space group unknown).
//
// How to use (batch, after WRSPOTS has written the spot file):
//   int jsol = 0, win = 0;
//   INDEXREFIX(p, jsol, win, fixcell, fixdist);
//   if (p.block<RefixPar>().IRFXST == 1) STOPRUN(p);
#pragma once

#include <array>

#include "refixpar.hpp"

namespace rav::core {
struct Program;
}

namespace rav::autoindex {

inline constexpr int DEBUG_REFIX = 64;  // DEBUG REFI switch position

// Cells and lattice types of the last listing, by listing position 1..44.
struct RefixListing {
  std::array<std::array<float, 6>, NLATCHAR + 1> CELL{};
  std::array<int, NLATCHAR + 1> TYPE{};  // 1..15: aP mP mC mI oP oC oF oI tP tI hP hR cP cF cI
};

// Space groups listed for lattice type t (1..15); hP's second line is
// the P6 list.
const char* refix_space_groups(int type);
// Lattice type number (1..15) of a two-letter code, 0 when unknown.
int refix_lattice_type(const std::string& code);

void INDEXREFIX(rav::core::Program& p, int& JSOL, int& WINOPEN, int FIXCELL, int FIXDIST);

}  // namespace rav::autoindex
