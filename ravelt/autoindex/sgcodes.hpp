// Space-group codes of the REFIX autoindexing and its printed report of the
// 44 lattice characters: SGCENT (lattice centring 0..6: P C B A I R F),
// SGSYST (crystal system 1..8, 0 when the space group is not one of the
// protein groups accepted or does not fit the cell), and the report texts.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace rav::autoindex {

int SGCENT(int nsg, const std::array<float, 6>& cell);
int SGSYST(int nsg, const std::array<float, 6>& cell);

// One position of the lattice-character table.
struct LatticeRow {
  int ichar = 0;                     // International Tables character number
  std::string letters;               // Bravais type (two letters)
  float qual = 0;                    // quality of fit
  std::array<float, 6> cell{};       // conventional cell
  std::array<std::int16_t, 12> card{};  // reindexing card, 3 rows of 4
};

// The table heading (repeat = the form printed after the final refinement).
void write_lattice_heading(std::ostream& os, bool repeat);
// One row of the table.
std::string lattice_row(const LatticeRow& r);
// Advice text and the list of space groups by Bravais type (unknown cell).
void write_lattice_advice(std::ostream& os);

}  // namespace rav::autoindex
