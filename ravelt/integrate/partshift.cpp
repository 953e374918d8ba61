#include "partshift.hpp"

#include <algorithm>
#include <cmath>

#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/mmtoscan.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rocking.hpp"

namespace rav::integrate {

bool part_mean_turn(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, double& dphi) {
  dphi = 0;
  const double w = R.WIDTH[e];
  if (!(w > 0.0)) return false;
  const double sig = w / (2.0 * geometry::kRockSpan), phi = R.PHI[e];
  const double lo = std::max(std::min(rot.PHIBEG, rot.PHIEND) - phi, -0.5 * w) / sig;
  const double hi = std::min(std::max(rot.PHIBEG, rot.PHIEND) - phi, 0.5 * w) / sig;
  if (!(hi > lo)) return false;
  auto pdf = [](double z) { return std::exp(-0.5 * z * z); };  // both without 1/sqrt(2 pi)
  auto cdf = [](double z) { return std::sqrt(std::acos(-1.0) / 2.0) * std::erfc(-z / std::sqrt(2.0)); };
  const double mass = cdf(hi) - cdf(lo);
  if (!(mass > 0.0)) return false;
  dphi = (pdf(lo) - pdf(hi)) / mass * sig * std::acos(-1.0) / 180.0;
  return true;
}

// Where a partial's part lies against the reflection's predicted position,
// in box pixels (dp along the box's first axis, dq along the second). The
// part is recorded while the crystal is turned by dphi (the mean of the
// part's stretch of the Gaussian rocking curve) from the crossing, by the
// blocks tilted so that their lattice point crosses the sphere then: of an
// isotropic spread of tilts, those with the mean tilt about the axis g =
// x x s (which alone moves the point x off the sphere) that the turn needs.
// Together the turn and that tilt rotate x by dphi about the spindle's part
// normal to g, a_eff = e - (e.g) g, which keeps x on the sphere: the ray s
// moves by dphi a_eff x x, along the arc about the beam (tangential), the
// further the closer the spot lies to the spindle's direction. On the flat
// detector normal to the beam at distance D (the lab frame: z along the
// beam, y along the spindle, the reflection list's X and Y) the spot moves
// by D (ds_xy / s_z - s_xy ds_z / s_z^2), taken to the scanner's pixels as
// the box's centre was (MMTOSCAN). False for a full reflection.
bool part_shift(const geometry::RefList& R, std::size_t e, double dphi, float xtofd, const geometry::DetPar& d,
                const geometry::ScanPar& sp, float& dp, float& dq) {
  dp = dq = 0.0f;
  if (xtofd <= 0.0f || sp.PIXEL <= 0.0f || dphi == 0.0) return false;
  const double D = xtofd, X = R.X[e], Y = R.Y[e];
  const double n = std::sqrt(X * X + Y * Y + D * D);
  const double s[3] = {X / n, Y / n, D / n};
  const double x[3] = {s[0], s[1], s[2] - 1.0};
  double g[3] = {x[1] * s[2] - x[2] * s[1], x[2] * s[0] - x[0] * s[2], x[0] * s[1] - x[1] * s[0]};
  const double gn = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  if (!(gn > 0.0)) return false;
  for (double& v : g) v /= gn;
  const double a[3] = {-g[1] * g[0], 1.0 - g[1] * g[1], -g[1] * g[2]};  // e_y - (e_y.g) g
  const double ds[3] = {dphi * (a[1] * x[2] - a[2] * x[1]), dphi * (a[2] * x[0] - a[0] * x[2]),
                        dphi * (a[0] * x[1] - a[1] * x[0])};
  const double dX = D * (ds[0] / s[2] - s[0] * ds[2] / (s[2] * s[2]));
  const double dY = D * (ds[1] / s[2] - s[1] * ds[2] / (s[2] * s[2]));
  float xs0 = 0, ys0 = 0, xs1 = 0, ys1 = 0;
  geometry::MMTOSCAN(d, sp, xs0, ys0, R.X[e], R.Y[e]);
  geometry::MMTOSCAN(d, sp, xs1, ys1, static_cast<float>(X + dX), static_cast<float>(Y + dY));
  const float pixscale = 0.01f / sp.PIXEL;
  dp = (xs1 - xs0) * pixscale;
  dq = (ys1 - ys0) * pixscale;
  return true;
}

bool part_box_offset(const geometry::RefList& R, std::size_t e, const geometry::RotPar& rot, float xtofd,
                     const geometry::DetPar& d, const geometry::ScanPar& sp, int& ox, int& oy) {
  ox = oy = 0;
  double turn = 0;
  float dp = 0, dq = 0;
  if (!part_mean_turn(R, e, rot, turn) || !part_shift(R, e, turn, xtofd, d, sp, dp, dq)) return false;
  if (!std::isfinite(dp) || !std::isfinite(dq) || dp * dp + dq * dq < kBoxMoveMin * kBoxMoveMin) return false;
  ox = std::clamp(static_cast<int>(std::lround(dp)), -kBoxMoveMax, kBoxMoveMax);
  oy = std::clamp(static_cast<int>(std::lround(dq)), -kBoxMoveMax, kBoxMoveMax);
  return ox != 0 || oy != 0;
}

}  // namespace rav::integrate
