/*
 * Fits the detector parameters to the measured spot centroids by repeated linear least squares.
 * Each cycle predicts a scanner position for every kept spot with MMTOSCAN, turns the differences
 * from the measured centroids and the analytic derivatives into normal equations, and adds the
 * solved shifts to DetPar, so the next prediction starts from the improved values. rdist_fit wraps
 * these cycles in passes that measure the residuals, drop the worst spot and refit. RDIST runs
 * this on the program's shared blocks, prints the result and derives the camera constants from the
 * refined beam position and rotation.
 */
#include "rdist.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "matrix.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::geometry {

namespace {

// Array size and row stride of the normal matrix. Slots 1 to 11 have a derivative and a shift; the
// switches ignore higher numbers.
constexpr int NRPAR = 14;  // refinement slots

// Intermediate values of one spot that the derivatives share: the rotated position x1, y1, the
// distance factor f, the polar angle a about the scan centre, the sines st and sr of the
// tangential and radial waves, and the predicted scanner position.
struct Model {
  float x1, y1, f, a, st, sr;
  float xc, yc;
};

Model model(const DetPar& d, const ScanCentre& c, float x, float y) {
  Model m{};
  m.x1 = x * d.COSOM - y * d.SINOM;
  m.y1 = x * d.SINOM + y * d.COSOM;
  m.f = d.XTOFRA + d.TILT * x + d.TWIST * y;
  const float u = d.XCEN + m.x1 - c.cx, v = d.YCEN + m.y1 - c.cy;
  const float rs = std::sqrt(u * u + v * v);
  // The angle is set to 0 at the scan centre itself, where no direction is defined.
  m.a = (u == 0.0f && v == 0.0f) ? 0.0f : std::atan2(v, u);
  const float pi = 4.0f * std::atan(1.0f);
  const float w = static_cast<float>(d.NODES) * pi * rs / c.r0;
  m.st = std::sin(w + d.TOFFPHI);
  m.sr = std::sin(w + d.ROFFPHI);
  MMTOSCAN(d, c, m.xc, m.yc, x, y);
  return m;
}

// Derivatives of (XC, YC) with respect to slot k (1..11).
void derivative(int k, const DetPar& d, const Model& m, float x, float y, double& dx, double& dy) {
  const double ca = std::cos(m.a), sa = std::sin(m.a);
  switch (k) {
    case 1: dx = 1; dy = 0; break;
    case 2: dx = 0; dy = 1; break;
    // Turning by omega changes x1 at the rate -y1 and y1 at the rate x1; both are then scaled by
    // the distance factor, and Y by YSCALE as well.
    case 3: dx = -m.y1 * m.f; dy = m.x1 * m.f * d.YSCALE; break;
    case 4: dx = 0; dy = m.y1 * m.f; break;
    case 5: dx = m.x1; dy = m.y1 * d.YSCALE; break;
    case 6: dx = x * m.x1; dy = x * m.y1 * d.YSCALE; break;
    case 7: dx = y * m.x1; dy = y * m.y1 * d.YSCALE; break;
    // Slots 8 to 11 are shifts along the radius (ca, sa) or at right angles to it (-sa, ca); 10
    // and 11 are amplitudes, so their derivatives carry the sine of the wave.
    case 8: dx = ca; dy = sa; break;
    case 9: dx = -sa; dy = ca; break;
    case 10: dx = -m.st * sa; dy = m.st * ca; break;
    case 11: dx = m.sr * ca; dy = m.sr * sa; break;
    default: dx = dy = 0; break;
  }
}

// Adds a solved shift to the parameter of slot k. DetPar holds the rotation as sine and cosine, so
// the angle travels in omega and both are recomputed from it, which keeps them a matching pair.
void apply_shift(int k, DetPar& d, float shift, float& omega) {
  switch (k) {
    case 1: d.XCEN += shift; break;
    case 2: d.YCEN += shift; break;
    case 3:
      omega += shift;
      d.SINOM = std::sin(omega);
      d.COSOM = std::cos(omega);
      break;
    case 4: d.YSCALE += shift; break;
    case 5: d.XTOFRA += shift; break;
    case 6: d.TILT += shift; break;
    case 7: d.TWIST += shift; break;
    case 8: d.ROFF += shift; break;
    case 9: d.TOFF += shift; break;
    case 10: d.RDTOFF += shift; break;
    case 11: d.RDROFF += shift; break;
    default: break;
  }
}

// One least-squares cycle over the spots not flagged; false when the normal
// matrix is singular (nothing changed).
bool ls_cycle(DetPar& d, const ScanCentre& c, const RefinementSpots& s,
              const std::array<float, MAXRFSPOTS + 1>& xi, const std::array<float, MAXRFSPOTS + 1>& yi,
              const std::array<bool, MAXRFSPOTS + 1>& out, const std::array<int, NRPAR>& slots,
              int npar) {
  std::array<double, NRPAR * NRPAR> n{};
  std::array<double, NRPAR> b{};
  std::array<double, NRPAR> dxk{}, dyk{};
  for (int i = 1; i <= s.NRS; ++i) {
    if (out[static_cast<std::size_t>(i)]) continue;
    const float x = xi[static_cast<std::size_t>(i)], y = yi[static_cast<std::size_t>(i)];
    const Model m = model(d, c, x, y);
    for (int k = 0; k < npar; ++k)
      derivative(slots[static_cast<std::size_t>(k)], d, m, x, y, dxk[static_cast<std::size_t>(k)],
                 dyk[static_cast<std::size_t>(k)]);
    const double sdx = s.SDX[static_cast<std::size_t>(i)], sdy = s.SDY[static_cast<std::size_t>(i)];
    // A standard deviation that is not positive gives weight 1 instead of a division by zero.
    const double wx = sdx > 0 ? 1.0 / (sdx * sdx) : 1.0, wy = sdy > 0 ? 1.0 / (sdy * sdy) : 1.0;
    const double rx = s.XG[static_cast<std::size_t>(i)] - m.xc, ry = s.YG[static_cast<std::size_t>(i)] - m.yc;
    for (int k = 0; k < npar; ++k) {
      const auto uk = static_cast<std::size_t>(k);
      b[uk] += dxk[uk] * rx * wx + dyk[uk] * ry * wy;
      for (int l = 0; l < npar; ++l) {
        const auto ul = static_cast<std::size_t>(l);
        // Rows are NRPAR apart even when fewer parameters are refined, and solve_normal is given
        // the same stride.
        n[uk * NRPAR + ul] += dxk[uk] * dxk[ul] * wx + dyk[uk] * dyk[ul] * wy;
      }
    }
  }
  std::array<double, NRPAR> shift{};
  if (!solve_normal(n, b, npar, NRPAR, shift)) return false;
  float omega = std::atan2(d.SINOM, d.COSOM);
  for (int k = 0; k < npar; ++k)
    apply_shift(slots[static_cast<std::size_t>(k)], d, static_cast<float>(shift[static_cast<std::size_t>(k)]),
                omega);
  return true;
}

}  // namespace

bool rdist_fit(DetPar& d, const ScanCentre& c, RefinementSpots& s, const RefList& list,
               const RdistArgs& a) {
  // the free slots, in slot order
  std::array<int, NRPAR> slots{};
  int nfree = 0;
  for (int k = 1; k <= 11; ++k) {
    // A nonzero FIXPAR entry holds its parameter at the present value.
    if (d.FIXPAR[static_cast<std::size_t>(k)] != 0) continue;
    if (a.CENTRE && (k == 10 || k == 11)) continue;
    slots[static_cast<std::size_t>(nfree++)] = k;
  }
  int npar = nfree;
  // With fewer than 8 spots just the first three free slots are refined: beam X, beam Y and
  // rotation when nothing is fixed, but beam X, beam Y and Y scale when slot 3 is fixed.
  if (s.NRS < 8) npar = std::min(3, nfree);
  const float pi = 4.0f * std::atan(1.0f);
  // IPHASE 0 to 3 sets both wave phases in steps of 45 degrees, so 2 gives pi/2; other values keep
  // the phases already in DetPar.
  if (d.IPHASE >= 0 && d.IPHASE <= 3) d.ROFFPHI = d.TOFFPHI = 0.25f * pi * static_cast<float>(d.IPHASE);
  std::array<float, MAXRFSPOTS + 1> xi{}, yi{};
  std::array<bool, MAXRFSPOTS + 1> out{};
  const int nrs = std::clamp(s.NRS, 0, MAXRFSPOTS);
  s.NRS = nrs;
  for (int i = 1; i <= nrs; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    // The sign of IREF is ignored, and an index beyond the list gives position 0 instead of a read
    // past its end.
    const auto e = static_cast<std::size_t>(std::abs(s.IREF[ui]));
    xi[ui] = e < list.X.size() ? std::trunc(list.X[e]) : 0.0f;
    yi[ui] = e < list.Y.size() ? std::trunc(list.Y[e]) : 0.0f;
    // Unweighted refinement overwrites the standard deviations in the caller's spot list.
    if (!a.WEIGHT) s.SDX[ui] = s.SDY[ui] = 1.0f;
  }
  s.NREJ = 0;
  if (nrs == 0) {
    s.RMS = s.WRMS = s.RMS0 = s.WRMS0 = 0.0f;
    return false;
  }
  // Pass 0 records the starting residuals and refines without rejecting. Each later pass measures
  // the refined fit first and then either stops or drops a spot and refits, so the final RMS
  // belongs to the final parameters.
  for (int pass = 0;; ++pass) {
    double S = 0, SW = 0, worst = -1;
    int iworst = 0;
    for (int i = 1; i <= nrs; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      float xc = 0, yc = 0;
      MMTOSCAN(d, c, xc, yc, xi[ui], yi[ui]);
      if (out[ui]) continue;
      const double dx = xc - s.XG[ui], dy = yc - s.YG[ui];
      const double d2 = dx * dx + dy * dy;
      const double sdx = s.SDX[ui] > 0 ? s.SDX[ui] : 1.0, sdy = s.SDY[ui] > 0 ? s.SDY[ui] : 1.0;
      const double w2 = dx * dx / (sdx * sdx) + dy * dy / (sdy * sdy);
      S += d2;
      SW += w2;
      const double key = a.WEIGHT ? w2 : d2;
      // Starting from -1 lets even a perfect spot be chosen; of equal misfits the later spot wins.
      if (key >= worst) {
        worst = key;
        iworst = i;
      }
    }
    const double dmax = std::sqrt(std::max(0.0, worst));
    // From pass 1 on this is the number of kept spots: in pass 2 one spot is out and the divisor
    // is nrs - 1.
    const double div = std::max(1, nrs - pass + 1);
    s.RMS = static_cast<float>(std::sqrt(S / div));
    s.WRMS = static_cast<float>(std::sqrt(SW / div));
    if (pass == 0) {
      s.RMS0 = s.RMS;
      if (a.WEIGHT) s.WRMS0 = s.WRMS;
    } else {
      // Integer division: 25 spots allow two rejections, fewer than 10 allow none.
      if (pass > nrs / 10) break;
      // The weighted misfit is already in standard deviations and is compared with REJECT itself;
      // the unweighted one is compared with a multiple of the RMS, so REJECT 3 and RMS 2 give a
      // limit of 6.
      if (a.WEIGHT ? dmax < a.REJECT : dmax < a.REJECT * s.RMS) break;
      out[static_cast<std::size_t>(iworst)] = true;
    }
    // The model is not linear in the rotation, so a second cycle starts from the shifted values.
    for (int cyc = 0; cyc < 2; ++cyc) ls_cycle(d, c, s, xi, yi, out, slots, npar);
  }
  for (int i = 1; i <= nrs; ++i)
    if (out[static_cast<std::size_t>(i)]) ++s.NREJ;
  return a.WEIGHT ? (s.RMS0 > a.RESLIMW || s.RMS > a.RESLIMW)
                  : (s.RMS0 > a.RESLIM0 || s.RMS > a.RESLIM1);
}

void RDIST(rav::core::Program& p, const RdistArgs& a) {
  using rav::core::strf;
  auto& d = p.block<DetPar>();
  const auto& sc = p.block<ScanPar>();
  auto& s = p.block<RefinementSpots>();
  auto& film = p.block<FilmCon>();
  rdist_fit(d, ScanCentre(sc), s, p.block<RefList>(), a);
  rav::core::Units& u = p.units;
  const bool offsets = p.block<images::ScannerSettings>().SPIRAL && (d.FIXPAR[8] == 0 || d.FIXPAR[9] == 0);
  if (a.WEIGHT)
    u.msg(strf(" Final rms residual:%8.3fmm; Weighted residual%7.1f", s.RMS * 0.01, double(s.WRMS)));
  else
    u.msg(strf(" Final rms residual:%8.3fmm", s.RMS * 0.01));
  u.msg(offsets ? "   XCEN    YCEN  XTOFRA   XTOFD  YSCALE  TILT TWIST   ROFF   TOFF RDROFF RDTOFF"
                : "   XCEN    YCEN  XTOFRA   XTOFD  YSCALE  TILT TWIST");
  double xcen = d.XCEN * 0.01;
  // An inverted X axis is reported from the opposite edge, as the scan width in mm less the
  // position.
  if (sc.INVERTX) xcen = sc.NREC * double(sc.PIXEL) - xcen;
  const double ycen = d.YCEN * 0.01 / (d.YSCALE != 0.0f ? d.YSCALE : 1.0f);
  const double xtofd = std::lround(film.XTOFD * d.XTOFRA) * 0.01;
  const float unit = d.DISTUNIT != 0.0f ? d.DISTUNIT : 1.0f;
  std::string line = strf(" %6.2f%8.2f%8.4f%8.2f%8.4f%6d%6d", xcen, ycen, double(d.XTOFRA), xtofd,
                          double(d.YSCALE), static_cast<int>(d.TILT / unit),
                          static_cast<int>(d.TWIST / unit));
  if (offsets)
    line += strf("%7.3f%7.3f%7.3f%7.3f", d.ROFF * 0.01, d.TOFF * 0.01, d.RDROFF * 0.01, d.RDTOFF * 0.01);
  u.msg(line);
  // camera constants from the reference position and angle
  film.CCX[0] = static_cast<int>(d.XCEN - film.REFPOS[0]);
  film.CCY[0] = static_cast<int>(d.YCEN - film.REFPOS[1]);
  float ccom = (std::atan2(d.SINOM, d.COSOM) - film.REFANG) * 57.296f;
  // REFANG is in radians and the difference in degrees. A rotation of -175 with a reference of 170
  // gives -345, which is brought back to 15.
  if (ccom < -180.0f) ccom += 360.0f;
  film.CCOMEGA[0] = ccom;
  u.msg(" Refined Fiducial constants (mm and degrees)");
  u.msg(strf("  CCX: %8.2f   CCY: %8.2f  CCOM:%10.4f", film.CCX[0] * 0.01 * (sc.INVERTX ? -1 : 1),
             film.CCY[0] * 0.01 / (d.YSCALE != 0.0f ? d.YSCALE : 1.0f), double(ccom)));
}

}  // namespace rav::geometry
