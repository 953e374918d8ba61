// LATFIT: fit of a reduced cell to the 44 lattice characters (reduced-cell
// metric conditions). For each character position 1 .. 44 (stored at index
// 0 .. 43) it gives the character number, the Bravais type, the integer card
// from the input axes to the conventional cell, that cell, and a quality of
// fit (0 exact, at most 999; below about 20 a compatible lattice). Prints
// nothing.
#pragma once

#include <array>
#include <cstdint>

#include "refix_helpers.hpp"

namespace rav::autoindex {

inline constexpr int NLATCHAR = 44;

struct LatticeFit {
  std::array<std::int16_t, NLATCHAR> ICHAR{};       // character number of each position
  std::array<std::array<char, 3>, NLATCHAR> LETTERS{};  // Bravais type, two letters and a 0
  std::array<Card, NLATCHAR> TRANS{};               // conventional axes = C RED (t = 0)
  std::array<C6, NLATCHAR> CELL{};                  // conventional cell (zeros if degenerate)
  std::array<float, NLATCHAR> QUAL{};               // quality of fit, 0 .. 999
};

// red: the direct cell, one axis per row. ier 0, or -1 (outputs untouched)
// when det(red) is not positive.
void LATFIT(const M3& red, LatticeFit& fit, int& ier);

}  // namespace rav::autoindex
