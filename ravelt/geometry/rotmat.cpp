/*
 * Builds a rotation matrix from three angles in degrees and recovers angles from such a matrix,
 * computing in double and narrowing the results to float.
 */
#include "rotmat.hpp"

#include <algorithm>
#include <cmath>

#include "matrix.hpp"

namespace rav::geometry {

namespace {
constexpr double kDtor = 0.017453292519943295;
}

void ROTMAT3(float ang1, float ang2, float ang3, Mat3& r) {
  const double a1 = ang1 * kDtor, a2 = ang2 * kDtor, a3 = ang3 * kDtor;
  const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2),
               c3 = std::cos(a3), s3 = std::sin(a3);
  el(r, 1, 1) = static_cast<float>(c2 * c3);
  el(r, 1, 2) = static_cast<float>(s1 * s2 * c3 - c1 * s3);
  el(r, 1, 3) = static_cast<float>(c1 * s2 * c3 + s1 * s3);
  el(r, 2, 1) = static_cast<float>(c2 * s3);
  el(r, 2, 2) = static_cast<float>(s1 * s2 * s3 + c1 * c3);
  el(r, 2, 3) = static_cast<float>(c1 * s2 * s3 - s1 * c3);
  el(r, 3, 1) = static_cast<float>(-s2);
  el(r, 3, 2) = static_cast<float>(s1 * c2);
  el(r, 3, 3) = static_cast<float>(c1 * c2);
}

void MATANG(const Mat3& r, float& ang1, float& ang2, float& ang3) {
  const double r31 = el(r, 3, 1);
  // With angle 2 at plus or minus 90 degrees its cosine vanishes and angles 1 and 3 turn about the
  // same line, so only their combination is determined. Angle 1 is set to 0, which leaves r12 =
  // -sin(angle 3) and r22 = cos(angle 3) to give angle 3.
  if (1.0 - std::fabs(r31) < 1e-7) {
    ang1 = 0.0f;
    ang2 = r31 <= 0.0 ? 90.0f : -90.0f;
    ang3 = static_cast<float>(std::atan2(-el(r, 1, 2), el(r, 2, 2)) / kDtor);
    return;
  }
  ang2 = static_cast<float>(std::asin(std::clamp(-r31, -1.0, 1.0)) / kDtor);
  ang3 = static_cast<float>(std::atan2(el(r, 2, 1), el(r, 1, 1)) / kDtor);
  ang1 = static_cast<float>(std::atan2(el(r, 3, 2), el(r, 3, 3)) / kDtor);
}

}  // namespace rav::geometry
