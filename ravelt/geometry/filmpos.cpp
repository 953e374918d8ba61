/*
 * Maps ideal spot positions to scanner positions through a six-constant film model and refines
 * those constants against measured spots. FIDREF takes the shared blocks, has fidref_fit refine
 * them in place, then reports the result and derives the camera constants from the new centre. The
 * fit alternates between measuring residuals with FILMPOS and shifting the model with
 * fidref_cycle, so each cycle starts from the values the last one left. fidref_cycle writes out
 * the same mapping again next to its derivatives, so a change to the model has to be made in both
 * places.
 */
#include "filmpos.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "limits.hpp"
#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"

namespace rav::geometry {

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;
// This order is shared by the derivative rows and the shifts. The overall scale F is not among
// them: it multiplies D1 and D2 alike, so refining all three would make the normal matrix
// singular.
constexpr int NFPAR = 6;  // XCEN, YCEN, A2, D1, D2, A1

// Cosine and sine of A1 (c1, s1) and of A2 (c2, s2), both angles being stored in degrees.
struct Trig {
  double c1, s1, c2, s2;
};

Trig trig(const FilmCon& f) {
  return {std::cos(f.A1 * kRad), std::sin(f.A1 * kRad), std::cos(f.A2 * kRad),
          std::sin(f.A2 * kRad)};
}

// One unweighted least-squares cycle of the six constants with the overall
// scale F fixed; the spots flagged in `out` are left out. A singular normal
// matrix leaves the model as it is.
void fidref_cycle(FilmCon& f, DetPar& d, const RefinementSpots& s,
                  const std::array<float, MAXRFSPOTS + 1>& xi,
                  const std::array<float, MAXRFSPOTS + 1>& yi,
                  const std::array<bool, MAXRFSPOTS + 1>& out, double F, rav::core::Units* debug) {
  // Each spot adds two equations, one in x and one in y, so fewer than three spots cannot fix six
  // constants.
  std::array<double, NFPAR * NFPAR> n{};
  std::array<double, NFPAR> b{}, dx{}, dy{};
  const Trig t = trig(f);
  for (int i = 1; i <= s.NRS; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (out[ui]) continue;
    const double x = xi[ui], y = yi[ui];
    const double u = x * f.D1 + y * f.D2 * t.c1;  // X D1 + Y D2 c1
    const double v = y * f.D2 * t.s1;             // Y D2 s1
    const double xc = F * t.c2 * u - F * t.s2 * v + d.XCEN;
    const double yc = F * t.c2 * v + F * t.s2 * u + d.YCEN;
    // Derivatives of xc in the order of NFPAR; those for A2 and A1 are per radian.
    dx = {1,
          0,
          -F * t.s2 * u - F * t.c2 * v,
          F * t.c2 * x,
          F * t.c2 * y * t.c1 - F * t.s2 * y * t.s1,
          -F * t.c2 * y * f.D2 * t.s1 - F * t.s2 * y * f.D2 * t.c1};
    dy = {0,
          1,
          F * t.c2 * u - F * t.s2 * v,
          F * t.s2 * x,
          F * t.c2 * y * t.s1 + F * t.s2 * y * t.c1,
          F * t.c2 * y * f.D2 * t.c1 - F * t.s2 * y * f.D2 * t.s1};
    // Observed minus calculated, which is why the shifts are added to the model below.
    const double rx = s.XG[ui] - xc, ry = s.YG[ui] - yc;
    for (int k = 0; k < NFPAR; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      b[uk] += dx[uk] * rx + dy[uk] * ry;
      for (int l = 0; l < NFPAR; ++l) {
        const auto ul = static_cast<std::size_t>(l);
        n[uk * NFPAR + ul] += dx[uk] * dx[ul] + dy[uk] * dy[ul];
      }
    }
  }
  if (debug != nullptr) {
    debug->msg(" Normal matrix RF");
    for (int k = 0; k < NFPAR * NFPAR; k += 3)
      debug->msgf(" %14.6e%14.6e%14.6e", n[static_cast<std::size_t>(k)],
                  n[static_cast<std::size_t>(k) + 1], n[static_cast<std::size_t>(k) + 2]);
  }
  std::array<double, NFPAR> shift{};
  if (!solve_normal(n, b, NFPAR, NFPAR, shift)) return;
  d.XCEN += static_cast<float>(shift[0]);
  d.YCEN += static_cast<float>(shift[1]);
  // The shift is in radians and the constant in degrees, so the sum is made in radians and
  // converted back.
  f.A2 = static_cast<float>((f.A2 * kRad + shift[2]) / kRad);
  f.D1 += static_cast<float>(shift[3]);
  f.D2 += static_cast<float>(shift[4]);
  f.A1 = static_cast<float>((f.A1 * kRad + shift[5]) / kRad);
}

}  // namespace

// A1 is the angle between the film's two axes, A2 a rotation of the whole. With A1 = 90, A2 = 0
// and D1, D2, SCALE1 and SCALE2 all 1, F is 0.1 and the point (2000, 1000) lands at (XCEN + 200,
// YCEN + 100).
void FILMPOS(const FilmCon& f, const DetPar& d, float& xc, float& yc, float x, float y) {
  const Trig t = trig(f);
  const double F = f.SCALE1 * 0.1 * f.SCALE2;
  const double u = x * f.D1 + y * f.D2 * t.c1, v = y * f.D2 * t.s1;
  xc = static_cast<float>(F * t.c2 * u - F * t.s2 * v + d.XCEN);
  yc = static_cast<float>(F * t.c2 * v + F * t.s2 * u + d.YCEN);
}

void fidref_fit(FilmCon& f, DetPar& d, RefinementSpots& s, const RefList& list,
                rav::core::Units* debug) {
  // The count is held within the arrays, whose entry 0 is unused, and written back because
  // fidref_cycle loops up to s.NRS.
  const int nrs = s.NRS < 0 ? 0 : (s.NRS > MAXRFSPOTS ? MAXRFSPOTS : s.NRS);
  s.NRS = nrs;
  std::array<float, MAXRFSPOTS + 1> xi{}, yi{};
  std::array<bool, MAXRFSPOTS + 1> out{};
  // step 1: the ideal positions, truncated toward zero
  if (debug != nullptr) {
    debug->msg(" List of reflections used in refinement");
    debug->msg("  NO  IRECG 10*N  10*M");
  }
  for (int i = 1; i <= nrs; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    // The sign of IREF plays no part in the lookup, and an index beyond the list gives position
    // zero instead of a read past its end.
    const auto e = static_cast<std::size_t>(std::abs(s.IREF[ui]));
    xi[ui] = e < list.X.size() ? std::trunc(list.X[e]) : 0.0f;
    yi[ui] = e < list.Y.size() ? std::trunc(list.Y[e]) : 0.0f;
    if (debug != nullptr) debug->msgf(" %3d%6d%8.0f%8.0f", i, s.IREF[ui], xi[ui], yi[ui]);
  }
  s.NREJ = 0;
  s.WRMS = s.WRMS0 = 0.0f;  // the film model is refined without weights
  if (nrs == 0) {
    s.RMS = s.RMS0 = 0.0f;
    return;
  }
  // the overall scale stays as it is for the whole call
  const double F = f.SCALE1 * 0.1 * f.SCALE2;
  // step 2: passes, one outlier rejected per pass after the first
  for (int pass = 0;; ++pass) {
    // Starting below zero lets even a perfect fit name a worst spot.
    double sum = 0, worst = -1;
    int iworst = 0;
    for (int i = 1; i <= nrs; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      if (out[ui]) continue;
      float xc = 0, yc = 0;
      FILMPOS(f, d, xc, yc, xi[ui], yi[ui]);
      const double d2 = (xc - s.XG[ui]) * (xc - s.XG[ui]) + (yc - s.YG[ui]) * (yc - s.YG[ui]);
      sum += d2;
      if (d2 >= worst) {
        worst = d2;
        iworst = i;
      }
    }
    // From pass 1 on, pass - 1 spots are already out, so the divisor is the number still in use:
    // 20 spots at pass 3 give 18.
    s.RMS = static_cast<float>(std::sqrt(sum / (nrs - pass + 1)));
    if (pass == 0) {
      s.RMS0 = s.RMS;
    } else {
      // The integer division caps the rejections at a tenth of the spots: 25 allow two, and fewer
      // than 10 allow none. Leaving here, before any further cycle, means that RMS belongs to the
      // final model.
      if (pass > nrs / 10 || std::sqrt(worst) < 3.0 * s.RMS) break;
      out[static_cast<std::size_t>(iworst)] = true;
    }
    // step 3: two cycles
    for (int cyc = 0; cyc < 2; ++cyc) fidref_cycle(f, d, s, xi, yi, out, F, debug);
  }
  for (int i = 1; i <= nrs; ++i)
    if (out[static_cast<std::size_t>(i)]) ++s.NREJ;
}

void FIDREF(rav::core::Program& p) {
  using rav::core::strf;
  auto& u = p.units;
  auto& f = p.block<FilmCon>();
  auto& d = p.block<DetPar>();
  auto& s = p.block<RefinementSpots>();
  const bool debug = u.debug(DEBUG_FIDREF);
  fidref_fit(f, d, s, p.block<RefList>(), debug ? &u : nullptr);
  u.msg(strf("  Starting residual= %5.1f", double(s.RMS0)));
  u.msg(strf(" Final RMS Residual: %8.1f", double(s.RMS)));
  u.msg(" XCEN    YCEN    D1      D2        PHI       PSI");
  u.msg(strf(" %8ld%8ld  %7.6f  %7.6f%8.2f%8.2f", std::lround(d.XCEN), std::lround(d.YCEN),
             double(f.D1), double(f.D2), double(f.A1), double(f.A2)));
  // step 4: the camera constants of film A from the reference position
  f.CCX[0] = static_cast<int>(d.XCEN - f.REFPOS[0]);
  f.CCY[0] = static_cast<int>(d.YCEN - f.REFPOS[1]);
  u.msg(" Refined FIDUCIAL Constants.");
  u.msg(strf(" CCX: %5d   CCY: %5d", f.CCX[0], f.CCY[0]));
}

}  // namespace rav::geometry
