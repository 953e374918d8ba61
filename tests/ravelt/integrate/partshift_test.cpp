// Where a partial's part lies: the predicted shift of a part recorded away
// from the crossing against a crystal of tilted blocks turned through the
// sphere (each block's own crossing and spot), and the whole-pixel moves of
// the measurement box that follow from it.
#include "ravelt/integrate/partshift.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>

#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/reflist.hpp"

using namespace rav::integrate;

namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kD = 150.0;      // crystal to detector, mm
constexpr double kPixel = 0.1;    // mm

V3 cross(const V3& a, const V3& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// right-handed turn about the spindle (+Y), the beam along +Z
V3 turn(const V3& r, double phi) {
  const double c = std::cos(phi), s = std::sin(phi);
  return {c * r[0] + s * r[2], r[1], -s * r[0] + c * r[2]};
}
// the turn (radians, near 0) that puts r on the sphere |r + z| = 1
double crossing(const V3& r) {
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  double p = 0;
  for (int i = 0; i < 8; ++i) {
    const V3 t = turn(r, p);
    const double f = r2 / 2 + t[2], df = -t[0];  // d/dp of the rotated z is -x
    p -= f / df;
  }
  return p;
}
// the spot (mm on the flat detector) of the ray s = r + z
std::array<double, 2> spot(const V3& r) { return {kD * r[0] / (r[2] + 1), kD * r[1] / (r[2] + 1)}; }

struct Geometry {
  std::unique_ptr<rav::geometry::RefList> R = std::make_unique<rav::geometry::RefList>();
  rav::geometry::RotPar rot;
  rav::geometry::DetPar det;  // the ideal detector: scanner units are the list's
  rav::geometry::ScanPar scan;
  float xtofd = static_cast<float>(kD * 100.0);
  Geometry(double x_mm, double y_mm, double phi_deg, double width_deg) {
    scan.PIXEL = static_cast<float>(kPixel);
    scan.FACT = 0.01f / scan.PIXEL;
    R->X[1] = static_cast<float>(x_mm * 100.0);
    R->Y[1] = static_cast<float>(y_mm * 100.0);
    R->PHI[1] = static_cast<float>(phi_deg);
    R->WIDTH[1] = static_cast<float>(width_deg);
  }
};

// The mean spot offset (pixels) of the blocks that cross the sphere while the
// crystal turns from lo to hi degrees past the reflection's crossing, the
// blocks' tilts isotropic and scaled so that their crossings spread with the
// standard deviation sd_deg; the reflection crosses at the spot (x, y) mm.
std::array<double, 2> blocks_offset(double x_mm, double y_mm, double sd_deg, double lo, double hi) {
  const double n = std::sqrt(x_mm * x_mm + y_mm * y_mm + kD * kD);
  const V3 r0{x_mm / n, y_mm / n, kD / n - 1.0};  // on the sphere at turn 0
  std::mt19937 gen(7);
  std::normal_distribution<double> g(0.0, 1.0);
  // the crossings' spread per unit of tilt, from a first sample
  const double t0 = 1e-4;
  double s2 = 0;
  const int nfirst = 2000;
  for (int i = 0; i < nfirst; ++i) {
    const V3 w{t0 * g(gen), t0 * g(gen), t0 * g(gen)}, c = cross(w, r0);
    const double p = crossing({r0[0] + c[0], r0[1] + c[1], r0[2] + c[2]});
    s2 += p * p;
  }
  const double tilt = t0 * sd_deg * kPi / 180.0 / std::sqrt(s2 / nfirst);
  const auto base = spot(r0);
  double sx = 0, sy = 0;
  int m = 0;
  for (int i = 0; i < 200000; ++i) {
    const V3 w{tilt * g(gen), tilt * g(gen), tilt * g(gen)}, c = cross(w, r0);
    const V3 rb{r0[0] + c[0], r0[1] + c[1], r0[2] + c[2]};
    const double p = crossing(rb);
    if (p * 180.0 / kPi < lo || p * 180.0 / kPi >= hi) continue;
    const auto s = spot(turn(rb, p));
    sx += s[0] - base[0];
    sy += s[1] - base[1];
    ++m;
  }
  EXPECT_GT(m, 2000);
  return {sx / m / kPixel, sy / m / kPixel};
}

}  // namespace

// Spots near the spindle's direction, the image in the rocking curve's tail
// (and a spot further out): the predicted shift is the tilted blocks' mean
// spot to a twentieth of it, the box moves by its nearest whole
// pixels, and the image before the crossing moves it the other way.
TEST(PartShift, PartsOfAWideCurveLieWhereTheirTiltedBlocksPutThem) {
  struct Case {
    double x, y;      // the spot at the crossing, mm
    double lo, hi;    // the image, degrees past the crossing
  };
  const Case cases[] = {{20, 60, 0.5, 1.0}, {20, 60, -1.5, -1.0}, {-10, -65, 1.0, 1.5}, {40, 30, 0.25, 0.5}};
  const double phi = 10.0, width = 3.0, sd = width / 6.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << " " << k.y << " " << k.lo);
    Geometry G(k.x, k.y, phi, width);
    G.rot.PHIBEG = static_cast<float>(phi + k.lo);
    G.rot.PHIEND = static_cast<float>(phi + k.hi);
    double t = 0;
    ASSERT_TRUE(part_mean_turn(*G.R, 1, G.rot, t));
    float dp = 0, dq = 0;
    ASSERT_TRUE(part_shift(*G.R, 1, t, G.xtofd, G.det, G.scan, dp, dq));
    const auto want = blocks_offset(k.x, k.y, sd, k.lo, k.hi);
    EXPECT_NEAR(dp, want[0], 0.05 * std::hypot(want[0], want[1]) + 0.05);
    EXPECT_NEAR(dq, want[1], 0.05 * std::hypot(want[0], want[1]) + 0.05);
    int ox = 0, oy = 0;
    const bool moved = part_box_offset(*G.R, 1, G.rot, G.xtofd, G.det, G.scan, ox, oy);
    EXPECT_EQ(moved, std::hypot(dp, dq) >= kBoxMoveMin && (std::lround(dp) != 0 || std::lround(dq) != 0));
    EXPECT_EQ(ox, moved ? std::lround(dp) : 0);
    EXPECT_EQ(oy, moved ? std::lround(dq) : 0);
  }
}

// The box stays where predicted for a part whose image is centred on the
// crossing, for a fully recorded reflection (no rocking width) and for an
// image that holds none of the curve; a far turn is held at kBoxMoveMax.
TEST(PartShift, BoxMovesOnlyForDisplacedPartsAndWithinTheLimit) {
  Geometry G(20, 60, 10.0, 3.0);
  int ox = 9, oy = 9;
  G.rot.PHIBEG = 9.75f;
  G.rot.PHIEND = 10.25f;
  EXPECT_FALSE(part_box_offset(*G.R, 1, G.rot, G.xtofd, G.det, G.scan, ox, oy));
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(oy, 0);
  G.rot.PHIBEG = 11.0f;
  G.rot.PHIEND = 11.5f;
  G.R->WIDTH[1] = 0.0f;
  EXPECT_FALSE(part_box_offset(*G.R, 1, G.rot, G.xtofd, G.det, G.scan, ox, oy));
  G.R->WIDTH[1] = 3.0f;
  G.rot.PHIBEG = 12.0f;
  G.rot.PHIEND = 12.5f;
  EXPECT_FALSE(part_box_offset(*G.R, 1, G.rot, G.xtofd, G.det, G.scan, ox, oy));
  // a curve ten times as wide, its last image: a shift of tens of pixels
  G.R->WIDTH[1] = 30.0f;
  G.rot.PHIBEG = 24.0f;
  G.rot.PHIEND = 25.0f;
  ASSERT_TRUE(part_box_offset(*G.R, 1, G.rot, G.xtofd, G.det, G.scan, ox, oy));
  EXPECT_EQ(std::abs(ox) == kBoxMoveMax || std::abs(oy) == kBoxMoveMax, true);
  EXPECT_LE(std::abs(ox), kBoxMoveMax);
  EXPECT_LE(std::abs(oy), kBoxMoveMax);
}
