// Rotation matrices from missetting angles and back. The angles (degrees)
// are rotations about the laboratory X, Y and Z axes, composed as
// R = Rz(angle 3) Ry(angle 2) Rx(angle 1), each right-handed; R is stored
// column by column (see matrix.hpp).
#pragma once

#include "crystal.hpp"

namespace rav::geometry {

void ROTMAT3(float ang1, float ang2, float ang3, Mat3& r);
// The inverse of ROTMAT3 for a rotation matrix R.
void MATANG(const Mat3& r, float& ang1, float& ang2, float& ang3);

}  // namespace rav::geometry
