// What the keyword input says about the crystal beyond Crystal (p.block<Crystal>(),
// which holds the cell, the matrices, the space-group number, the centring
// and the AMATSET / UMATSET / CELLSET switches) and Orient (the missetting
// angles): the symmetry operators, whether the cell is kept against the
// autoindexing, and the switches of the missetting-angle keywords.
#pragma once

#include "symmetry.hpp"

namespace rav::geometry {

struct CrystalInput {
  bool CELLKEEP = false;     // the input cell overrides the one found by autoindexing
  bool SIXVALUES = false;    // the last CELL line gave six values (kept between inputs)
  bool SYMMSET = false;      // SYMMETRY given (CRYSTAL must come before it)
  Symmetry sym;              // space group and operators
  bool MISSETSET = false;    // MISSET given
  bool MATFROMFILE = false;  // a matrix or U matrix was read from a file
  bool MISSETRESET = false;  // MISSET ended with the word RESET
};

}  // namespace rav::geometry
