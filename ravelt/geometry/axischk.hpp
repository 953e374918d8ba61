// Axis and cusp check before the strategy search: how the crystal's direct
// axes a, b, c lie with respect to the laboratory axes X (beam), Y and Z
// (the spindle), which axis is closest to the spindle, the rotation angle at
// which the automatic search starts, and whether the cusp (the blind region
// about the spindle) must cost data in this orientation.
#pragma once

#include <array>

#include "crystal.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// Unit vectors along a, b, c (components along X, Y, Z, each clipped to
// -1..1) of the crystal turned by the missetting angles `miss` (degrees):
// M = ROTMAT3(miss) A, a*, b*, c* the normalised columns of M, then
// a = b* x c*, b = c* x a*, c = a* x b*, normalised. Debug ALIG prints R, M
// and the six vectors.
void AXISVEC(rav::core::Program& p, const Vec3& miss, const Mat3& a, std::array<Vec3, 3>& axes);

// The results of AXISCHK (also written to the strategy block).
struct AxisCheck {
  float PHISTART = 0.0f;  // start of the automatic search (degrees)
  int IPLANE = 0;         // axis placed in a laboratory plane (1 a, 2 b, 3 c)
  int IUNIQUE = 0;        // the unique axis (b for Laue code 4, else c)
  int IROTAX = 0;         // axis closest to the spindle
  int IROTANG = 0;        // its folded angle with the spindle, down to even degrees
  bool cusp_warning = false;
};

// Folds an angle with the spindle (degrees) to 0..90.
inline float fold_angle(float a) { return a < 180.0f - a ? a : 180.0f - a; }

// True when the Laue code's cusp test passes for the folded angles with Z
// of a, b, c and the largest Bragg angle theta (degrees): triclinic (3)
// never passes; 4 tests b, 6 any axis, 7, 9 and 12 c, which must lie from
// theta to 90 - theta; every other code passes.
bool cusp_free(int nlaue, const std::array<float, 3>& folded, float theta);

// The axis check of the run's crystal (missets of Orient, A of Crystal, the
// Laue code NLAUE, DSTMAX, the ALT switch of the strategy block). Prints the
// angles, the axis choice and the cusp warnings; stores the results in the
// strategy block.
AxisCheck AXISCHK(rav::core::Program& p);

}  // namespace rav::geometry
