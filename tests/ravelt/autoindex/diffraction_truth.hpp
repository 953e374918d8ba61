// A small, independent model of a rotation experiment for the autoindexing
// kernel tests: the truth (orientation matrix at spindle angle 0, beam,
// spindle, flat detector) and the spots it produces, computed in double
// precision from the diffraction condition |S0 + R(phi) r| = |S0| and the
// ray's intersection with the detector plane, then stored as the kernels
// read them (tenths of a pixel, hundredths of a degree).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace truth {

using V = std::array<double, 3>;
using M = std::array<double, 9>;  // column by column

inline V mv(const M& m, const V& v) {
  return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
          m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}
inline M mm(const M& a, const M& b) {
  M c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[size_t(i + 3 * j)] += a[size_t(i + 3 * k)] * b[size_t(k + 3 * j)];
  return c;
}
inline double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Right-handed rotation by angle (radians) about the unit axis u.
inline M rot(const V& u, double ang) {
  const double c = std::cos(ang), s = std::sin(ang);
  M r{};
  for (int j = 0; j < 3; ++j) {
    V ej{0, 0, 0};
    ej[size_t(j)] = 1;
    const V x = cross(u, ej);
    for (int i = 0; i < 3; ++i)
      r[size_t(i + 3 * j)] = c * ej[size_t(i)] + (1 - c) * u[size_t(i)] * u[size_t(j)] + s * x[size_t(i)];
  }
  return r;
}
// Reciprocal axes (columns) of a direct cell (Angstrom, degrees): a along x,
// b in the x-y plane.
inline M reciprocal_axes(const std::array<double, 6>& c) {
  const double d = M_PI / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d),
               sg = std::sin(c[5] * d);
  const V a{c[0], 0, 0}, b{c[1] * cg, c[1] * sg, 0};
  const double cx = c[2] * cb, cy = c[2] * (ca - cb * cg) / sg;
  const V cc{cx, cy, std::sqrt(c[2] * c[2] - cx * cx - cy * cy)};
  const double vol = dot(a, cross(b, cc));
  const V as = cross(b, cc), bs = cross(cc, a), cs = cross(a, b);
  return {as[0] / vol, as[1] / vol, as[2] / vol, bs[0] / vol, bs[1] / vol,
          bs[2] / vol, cs[0] / vol, cs[1] / vol, cs[2] / vol};
}

struct Experiment {
  double wave = 1.0;
  V s0dir{1, 0, 0};    // beam direction (unit)
  V axis{0, 0, 1};     // spindle (unit)
  V dx{0, 1, 0}, dy{0, 0, 1}, dn{1, 0, 0};  // detector X, Y axes and normal
  double dist = 150;   // mm, along the normal
  double qx = 0.1;     // pixel size, mm
  double orgx = 1000, orgy = 1000;  // pixels: the foot of the normal
  M A{};               // orientation matrix at phi 0 (1/Angstrom, columns)
  int npix = 2000;     // detector size in pixels
};

struct Spot {
  int h, k, l;
  double phi_deg;  // exact
  double x_px, y_px;  // exact
  std::int16_t X, Y, PHI;  // as stored
};

// All reflections with |h|,|k|,|l| <= hmax that cross the sphere for phi in
// [phi0, phi1) degrees and land on the detector (centring test optional).
template <class Keep>
std::vector<Spot> spots(const Experiment& ex, int hmax, double phi0, double phi1, Keep keep) {
  std::vector<Spot> out;
  const V S0{ex.s0dir[0] / ex.wave, ex.s0dir[1] / ex.wave, ex.s0dir[2] / ex.wave};
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -hmax; k <= hmax; ++k)
      for (int l = -hmax; l <= hmax; ++l) {
        if ((h == 0 && k == 0 && l == 0) || !keep(h, k, l)) continue;
        const V r = mv(ex.A, V{double(h), double(k), double(l)});
        // r(phi) = par + cos perp + sin (u x perp); condition 2 S0.r(phi) = -|r|^2
        const double ru = dot(r, ex.axis);
        const V par{ru * ex.axis[0], ru * ex.axis[1], ru * ex.axis[2]};
        const V perp{r[0] - par[0], r[1] - par[1], r[2] - par[2]};
        const V w = cross(ex.axis, perp);
        const double a = 2 * dot(S0, perp), b = 2 * dot(S0, w), c = -dot(r, r) - 2 * dot(S0, par);
        const double R = std::hypot(a, b);
        if (R == 0 || std::fabs(c) >= R) continue;
        const double base = std::atan2(b, a), delta = std::acos(c / R);
        for (double ang : {base + delta, base - delta}) {
          double deg = std::fmod(ang * 180 / M_PI, 360.0);
          if (deg < 0) deg += 360;
          if (deg < phi0 || deg >= phi1) continue;
          const M Rm = rot(ex.axis, deg * M_PI / 180);
          const V rp = mv(Rm, r);
          const V S{S0[0] + rp[0], S0[1] + rp[1], S0[2] + rp[2]};
          const double sn = dot(S, ex.dn);
          if (sn <= 0) continue;
          const double t = ex.dist / sn;
          const V P{S[0] * t, S[1] * t, S[2] * t};
          const double xp = dot(P, ex.dx) / ex.qx + ex.orgx, yp = dot(P, ex.dy) / ex.qx + ex.orgy;
          if (xp < 20 || yp < 20 || xp > ex.npix - 20 || yp > ex.npix - 20) continue;
          Spot s{h, k, l, deg, xp, yp, 0, 0, 0};
          s.X = static_cast<std::int16_t>(std::lround(xp * 10));
          s.Y = static_cast<std::int16_t>(std::lround(yp * 10));
          s.PHI = static_cast<std::int16_t>(std::lround(deg * 100));
          out.push_back(s);
        }
      }
  return out;
}

inline std::vector<Spot> spots(const Experiment& ex, int hmax, double phi0, double phi1) {
  return spots(ex, hmax, phi0, phi1, [](int, int, int) { return true; });
}

}  // namespace truth
