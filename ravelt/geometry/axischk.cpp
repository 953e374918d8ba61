/*
 * Works out how the crystal sits relative to the rotation axis Z and derives from that the
 * starting spindle angle and reference plane for the data-collection strategy. AXISCHK gets the
 * directions of the real cell axes from AXISVEC, through turned_axes, for the present setting and
 * for trial turns about Z. Laue codes below 7 and those from 7 up take different routes to the
 * start angle, and cusp_free then decides whether a warning is due. AMAT, the missets and DSTMAX
 * must be in their blocks beforehand; the outcome is both returned and written to StrategyRequest.
 */
#include "axischk.hpp"

#include <cmath>

#include "blocks.hpp"
#include "limits.hpp"
#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "reflist.hpp"
#include "rotmat.hpp"
#include "strategy_output.hpp"
#include "strategy_request.hpp"

namespace rav::geometry {

using rav::core::strf;

namespace {

constexpr double kDtor = 0.017453292519943295;
constexpr char kAxis[] = {'a', 'b', 'c'};
// Slack of the cusp limits (degrees): angles printed to a thousandth of a
// degree on a limit count as on it.
constexpr float kCuspSlack = 1e-4f;

// The argument must lie within -1 to 1 or the result is NaN; AXISVEC clamps its components for
// this reason.
float acos_deg(float c) { return static_cast<float>(std::acos(static_cast<double>(c)) / kDtor); }

void normalise(Vec3& v) {
  const double n = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                             static_cast<double>(v[2]) * v[2]);
  // A zero vector is left as it is, which avoids a division by zero.
  if (n > 0.0)
    for (float& x : v) x = static_cast<float>(x / n);
}

void print_matrix(rav::core::Units& u, const char* title, const Mat3& m) {
  u.msg(title);
  for (int i = 1; i <= 3; ++i)
    u.msg(strf(" %10.7f%10.7f%10.7f", el(m, i, 1), el(m, i, 2), el(m, i, 3)));
  u.msg("");
}

// The axes with the crystal turned about the spindle by `extra` degrees.
std::array<Vec3, 3> turned_axes(rav::core::Program& p, float extra) {
  const Orient& o = p.block<Orient>();
  std::array<Vec3, 3> v{};
  AXISVEC(p, {o.PHIX, o.PHIY, o.PHIZ + extra}, p.block<Crystal>().AMAT, v);
  return v;
}

// Angle (degrees) about Z that brings the axis into the XZ plane.
float to_xz_plane(const Vec3& v) {
  // Turning by t gives y' = x sin t + y cos t, which vanishes when tan t = -y/x: x = y = 0.5 gives
  // -45 degrees. The added 0.0f turns a negative zero into plain zero, so it does not print with a
  // minus sign.
  if (v[0] == 0.0f) return 90.0f;
  return static_cast<float>(std::atan(-static_cast<double>(v[1]) / v[0]) / kDtor) + 0.0f;
}

// Angle (degrees) about Z that brings the axis into the YZ plane.
float to_yz_plane(const Vec3& v) {
  // Here x' = x cos t - y sin t must vanish, so tan t = x/y and x = y = 0.5 gives 45 degrees.
  // Testing x first means an axis along Z, already in the plane, needs no turn.
  if (v[0] == 0.0f) return 0.0f;
  if (v[1] == 0.0f) return 90.0f;
  return static_cast<float>(std::atan(static_cast<double>(v[0]) / v[1]) / kDtor);
}

}  // namespace

// Turns AMAT by the missets, takes its columns as the directions of a*, b* and c*, and forms each
// real axis as the cross product of the other two reciprocal ones, a along b* x c*. The cyclic
// order fixes the sense of the axes, so swapping two operands would reverse one. Lengths are
// discarded; the results are unit vectors.
void AXISVEC(rav::core::Program& p, const Vec3& miss, const Mat3& a, std::array<Vec3, 3>& axes) {
  auto& u = p.units;
  Mat3 r{}, m{};
  ROTMAT3(miss[0], miss[1], miss[2], r);
  MATMUL3(m, r, a);
  std::array<Vec3, 3> rec{};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i)
      rec[static_cast<size_t>(j)][static_cast<size_t>(i)] = el(m, i + 1, j + 1);
    normalise(rec[static_cast<size_t>(j)]);
  }
  CROSS(axes[0], rec[1], rec[2]);
  CROSS(axes[1], rec[2], rec[0]);
  CROSS(axes[2], rec[0], rec[1]);
  for (Vec3& v : axes) {
    normalise(v);
    // Rounding can leave a component just beyond 1, for which the arc cosine would be NaN.
    for (float& x : v) x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
  }
  if (!u.debug(DEBUG_ALIGN)) return;
  u.msg(strf(" Missets %10.3f%10.3f%10.3f", miss[0], miss[1], miss[2]));
  print_matrix(u, " Corresponding matrix:", r);
  print_matrix(u, " Modified AMAT", m);
  const char* labels[] = {
      " Unit vectors along a*:", "              along b*:", "              along c*:",
      "              along a :", "              along b :", "              along c :"};
  for (int k = 0; k < 6; ++k) {
    const Vec3& v = k < 3 ? rec[static_cast<size_t>(k)] : axes[static_cast<size_t>(k - 3)];
    u.msg(strf("%s%10.5f%10.5f%10.5f", labels[k], v[0], v[1], v[2]));
  }
}

// The angles in `folded` are measured from the rotation axis, in the order a, b, c. An axis passes
// when it is at least theta from the rotation axis and at least theta short of perpendicular to
// it; with theta 14.5 that means 14.5 to 75.5 degrees. Above a theta of 45, slack aside, no angle
// can pass.
bool cusp_free(int nlaue, const std::array<float, 3>& folded, float theta) {
  auto inside = [theta](float f) {
    return f >= theta - kCuspSlack && f <= 90.0f - theta + kCuspSlack;
  };
  switch (nlaue) {
    case 3:
      return false;
    case 4:
      return inside(folded[1]);
    case 6:
      return inside(folded[0]) || inside(folded[1]) || inside(folded[2]);
    case 7:
    case 9:
    case 12:
      return inside(folded[2]);
    default:
      return true;
  }
}

AxisCheck AXISCHK(rav::core::Program& p) {
  auto& u = p.units;
  const Crystal& x = p.block<Crystal>();
  const Orient& o = p.block<Orient>();
  StrategyRequest& s = p.block<StrategyRequest>();
  const bool debug = u.debug(DEBUG_ALIGN);
  AxisCheck r;
  // step 1
  const std::array<Vec3, 3> v = turned_axes(p, 0.0f);
  std::array<float, 3> withz{}, folded{};
  for (int i = 0; i < 3; ++i) {
    const Vec3& a = v[static_cast<size_t>(i)];
    u.msg(strf(" Angles between %c axis and X,Y,Z axes%8.3f%8.3f%8.3f", kAxis[i], acos_deg(a[0]),
               acos_deg(a[1]), acos_deg(a[2])));
    withz[static_cast<size_t>(i)] = acos_deg(a[2]);
    folded[static_cast<size_t>(i)] = fold_angle(withz[static_cast<size_t>(i)]);
  }
  // step 2
  float best = 200.0f;
  // The strict comparison lets the earlier axis win a tie. The start value of 200 exceeds any
  // angle in degrees, so an axis gets chosen.
  for (int i = 0; i < 3; ++i)
    if (folded[static_cast<size_t>(i)] < best) {
      best = folded[static_cast<size_t>(i)];
      r.IROTAX = i + 1;
    }
  const auto irot = static_cast<size_t>(r.IROTAX - 1);
  show_line(p, strf(" The %c axis is closest to the rotation axis (angle%6.1f)", kAxis[irot],
                    folded[irot]));
  // Rounds to a whole degree, then down to an even one by integer division: 7.2 gives 7 and then
  // 6.
  r.IROTANG = nint(folded[irot]) / 2 * 2;
  // step 3: the two other axes into the XZ plane
  std::array<float, 3> xz{};
  int first_choice = 0;
  float smallest = 200.0f;
  for (int i = 0; i < 3; ++i) {
    // The spindle axis is skipped here and in step 5, so the plane axis chosen can never be the
    // same as IROTAX.
    if (i == r.IROTAX - 1) continue;
    xz[static_cast<size_t>(i)] = to_xz_plane(v[static_cast<size_t>(i)]);
    u.msg(strf(" Rotation angle to get the %c axis in XZ plane%8.2f", kAxis[i],
               xz[static_cast<size_t>(i)]));
    if (std::fabs(xz[static_cast<size_t>(i)]) < smallest) {
      smallest = std::fabs(xz[static_cast<size_t>(i)]);
      first_choice = i + 1;
    }
  }
  // step 4: the unique axis into the YZ plane
  r.IUNIQUE = x.NLAUE == 4 ? 2 : 3;
  float yz = to_yz_plane(v[static_cast<size_t>(r.IUNIQUE - 1)]);
  if (x.NLAUE < 7) {
    // step 5: of the two axes, the rotation that brings some axis closest to X
    int jaxis = first_choice;
    float closest = 200.0f;
    for (int i = 0; i < 3; ++i) {
      if (i == r.IROTAX - 1) continue;
      // Each candidate turn is tried on the whole crystal, and the angle to X of all three axes
      // counts, not just that of the axis being brought into the plane.
      const std::array<Vec3, 3> w = turned_axes(p, xz[static_cast<size_t>(i)]);
      std::array<float, 3> withx{};
      for (int k = 0; k < 3; ++k)
        withx[static_cast<size_t>(k)] = fold_angle(acos_deg(w[static_cast<size_t>(k)][0]));
      if (debug)
        u.msg(strf(" Testing axis %c angles of a,b,c to X axis are:%8.2f%8.2f%8.2f", kAxis[i],
                   withx[0], withx[1], withx[2]));
      for (float f : withx)
        if (f < closest) {
          closest = f;
          jaxis = i + 1;
        }
    }
    if (debug) u.msg(strf("  JAXIS chosen as%3d", jaxis));
    const float rot = xz[static_cast<size_t>(jaxis - 1)];
    // the spindle axis's own sense: the half turn that points it along +Y
    float thadd = 0.0f;
    for (int i = 0; i < 2; ++i) {
      // A half turn about Z reverses the Y component of the spindle axis, so the two trials cover
      // both senses.
      const std::array<Vec3, 3> w = turned_axes(p, rot + 180.0f * static_cast<float>(i));
      const float withy = acos_deg(w[irot][1]);
      if (withy <= 90.0f) {
        thadd = 180.0f * static_cast<float>(i);
        // When the spindle axis lies on the +Z side the opposite half turn is taken, so trial 0
        // yields -180 and trial 1 yields 0.
        if (withz[irot] <= 90.0f) thadd -= 180.0f;
      }
      if (debug)
        u.msg(
            strf(" I=%2d  IAXIS=%2d  JAXIS=%2d  Angle between %c axis and Y axis%8.2f  THADD%8.1f",
                 i, r.IROTAX, jaxis, kAxis[irot], withy, thadd));
    }
    float start = static_cast<float>(nint(rot + thadd));
    if (start > 360.0f) start -= 360.0f;
    // rot lies within 90 degrees of zero and thadd is -180, 0 or 180, so adding one full turn is
    // enough: 30.4 - 180 rounds to -150 and becomes 210.
    if (start < 0.0f) start += 360.0f;
    if (s.ALT) start += 180.0f;
    r.PHISTART = start;
    r.IPLANE = jaxis;
  } else {
    // step 6: the unique axis in the YZ plane, a on the side of -Y or +Z
    const std::array<Vec3, 3> w = turned_axes(p, yz);
    const float ay = acos_deg(w[0][1]), az = acos_deg(w[0][2]);
    // A half turn about Z keeps the unique axis in the YZ plane and reverses only the Y side of a.
    // With a at 60 degrees to Y and 70 to Z, yz goes from 25 to 205 and the angle to Y becomes
    // 120.
    if ((ay > 90.0f && az > 90.0f) || (ay <= 90.0f && az <= 90.0f)) yz += 180.0f;
    show_line(p, strf(" Unique axis is: %c", kAxis[r.IUNIQUE - 1]));
    show_line(p, strf(" Rotation angle to get the unique axis into the YZ plane:%7.1f", yz));
    r.PHISTART = static_cast<float>(nint(yz));
    r.IPLANE = r.IUNIQUE;
  }
  // step 7: the cusp
  const float theta =
      static_cast<float>(std::asin(std::min(1.0, 0.5 * static_cast<double>(o.DSTMAX))) / kDtor);
  // The angles from step 1 still hold here, because turning about Z does not change an axis's
  // angle to Z. The cap of 1.0 keeps the arc sine defined; a DSTMAX of 0.5 gives a theta of about
  // 14.5 degrees.
  if (!cusp_free(x.NLAUE, folded, theta)) {
    r.cusp_warning = true;
    if (x.NLAUE == 3) {
      show_block(p,
                 {"", " ***** WARNING *****", " ***** WARNING *****", " ***** WARNING *****",
                  " ***** WARNING *****",
                  " In triclinc space groups it is not possible to collect 100% complete",
                  " data rotating about a single axis, some data will always be lost in the cusp"});
    } else {
      // These names must match the axes tested in cusp_free for the same Laue codes, or the advice
      // would point to the wrong axis.
      const char* which = x.NLAUE == 4 ? " b-axis" : (x.NLAUE == 6 ? " a,b or c axes" : " c-axis");
      show_block(p,
                 {"", " ***** WARNING *****", " ***** WARNING *****", " ***** WARNING *****",
                  " ***** WARNING *****",
                  " With the crystal in the current orientation it is not possible to collect",
                  " 100% of the data, some will be lost in the cusp.",
                  strf(" To avoid a cusp, the%s must be at an angle between%6.1f and%6.1f degrees",
                       which, theta, 90.0f - theta),
                  " away from the rotation axis (Z)",
                  " You may want to adjust the orientation with the goniometer arcs."});
    }
  }
  // IUNIQUE and cusp_warning are not copied to the request, so a caller can get them only from the
  // returned value.
  s.PHISTART = r.PHISTART;
  s.IPLANE = r.IPLANE;
  s.IROTAX = r.IROTAX;
  s.IROTANG = r.IROTANG;
  return r;
}

}  // namespace rav::geometry
