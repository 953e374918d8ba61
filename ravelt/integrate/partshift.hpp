// Where a partial's part lies on the detector, away from the reflection's
// predicted position.
//
// A part recorded on one image is made by the blocks that diffract while the
// crystal is turned away from the reflection's crossing; their spot moves
// along the arc about the beam, the further the closer the spot lies to the
// spindle's direction (a reflection recorded over many images moves by
// several pixels from its first part to its last). MEAS cuts the box of
// such a part where it lies (part_box_offset), and PROCESS fits what is left
// of the shift with the profile moved by it.
//
// How to use:
//   double turn = 0;
//   if (part_mean_turn(R, e, rot, turn) && part_shift(R, e, turn, xtofd, d, sp, dp, dq)) ...
//   int ox = 0, oy = 0;
//   part_box_offset(R, e, rot, xtofd, d, sp, ox, oy);   // whole pixels
#pragma once

#include <cstddef>

namespace rav::geometry {
struct RefList;
struct RotPar;
struct DetPar;
struct ScanPar;
}  // namespace rav::geometry

namespace rav::integrate {

// The mean turn (radians) from a part's crossing over the image's stretch of
// its Gaussian rocking curve; false where the image holds none of it.
bool part_mean_turn(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, double& dphi);

// Where a part recorded a mean turn dphi from the crossing lies against the
// reflection's predicted position, in box pixels (dp along the box's first
// axis, dq along the second); false for dphi 0 or no geometry.
bool part_shift(const geometry::RefList& R, std::size_t e, double dphi, float xtofd, const geometry::DetPar& d,
                const geometry::ScanPar& sp, float& dp, float& dq);

// The whole pixels by which the box of entry e's part on the current image
// (rot) is moved from the predicted position to centre it on the part: the
// nearest whole numbers of its shift once that reaches kBoxMoveMin pixels,
// each limited to kBoxMoveMax; false (0, 0) for a full reflection or a part
// left where predicted.
inline constexpr float kBoxMoveMin = 1.0f;
inline constexpr int kBoxMoveMax = 8;
bool part_box_offset(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, float xtofd,
                     const geometry::DetPar& d, const geometry::ScanPar& sp, int& ox, int& oy);

}  // namespace rav::integrate
