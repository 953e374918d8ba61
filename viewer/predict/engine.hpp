// The reflection prediction engine: every reflection that crosses the Ewald
// sphere while the crystal turns through the header's range, lies inside
// the resolution limit and lands on the (flat, untilted) detector, sorted
// by rotation angle. Pure: no X, no globals; one Engine keeps its work
// arrays between calls.
//
// Frames: X is the rotation axis, Z the beam; reciprocal vectors are scaled
// by the wavelength, so the Ewald sphere has radius 1 and its centre at +Z.
// Turning the crystal by phi maps (y, z) to (y cos phi + z sin phi,
// z cos phi - y sin phi).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "predict/geometry.hpp"

namespace viewer::predict {

inline constexpr double UNIT_MM = 0.0707;             // detector units of the record
inline constexpr long MAX_INDEX_PAIRS = 16000000;     // slow x intermediate index values
inline constexpr std::size_t MAX_PREDICTIONS = 1000000;  // reflections of one call

struct PredRefl {
  int h = 0, k = 0, l = 0;
  int ch = 0, det = 0;
  int corr = 0, spread = 0;
  int phi_key = 0;             // rotation angle in 0.01 degree, halves away from zero
  int x_units = 0, y_units = 0;  // position in UNIT_MM, truncated toward zero
  float x_mm = 0, y_mm = 0;    // position relative to the direct beam
  float sin2theta = 0;
  double phi = 0;              // rotation angle of the crossing (degrees)
};

// Centring type of a space group: 0 none, 1 C, 2 F, 3 I, 4 R (hexagonal axes).
int exclucode(int space_group);
// Whether the centring keeps (h, k, l); (0, 0, 0) never.
bool keephkl(int type, int h, int k, int l);

class Engine {
 public:
  // Predicts the run of `hd` (completed by fixhd, rotated, channels filled)
  // for a square detector of `size` mm; `resolution` > 0 overrides the
  // detector-corner limit. The records, sorted by phi key, go to `out`
  // (cleared first). Returns the count, or -1 with the message in `error`.
  int predict(PredHeader& hd, double size, double resolution, std::vector<PredRefl>& out,
              std::string& error);
};

}  // namespace viewer::predict
