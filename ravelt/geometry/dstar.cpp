#include "dstar.hpp"

#include <algorithm>
#include <cmath>

#include "blocks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "rocking.hpp"

namespace rav::geometry {

namespace {
constexpr double kDtor = 0.017453292519943295;
}

DstarFrame::DstarFrame(const Orient& o, const RotPar& r, const GenPar& g)
    : PHIBEG(r.PHIBEG),
      PHIEND(r.PHIEND),
      DSTPL2(o.DSTPL2),
      MOSAIC(o.ETA),
      DIVH(o.DIVH),
      DIVV(o.DIVV),
      DISP(o.DISPERSION),
      DELCOR(o.DELCOR),
      RLP2(double(o.RLPSIG) * o.RLPSIG),
      SYNCHROTRON(o.SYNCHROTRON),
      MAXWIDTH(g.MAXWIDTH),
      NWMAX(g.NWMAX) {}

namespace {

// The listing of one reflection (DEBUG DSTA).
struct DstarListing {
  double lor = 0, phis = 0, phie = 0;
  int istart = 0, iend = 0, iwidth = 0;
};

void list_reflection(DstarTrace& t, const DstarFrame& f, double x0, double y0, double z, const DstarResult& out,
                     const DstarListing& l) {
  using rav::core::strf;
  rav::core::Units& u = *t.u;
  if (t.count == 0) {
    u.msg(strf(" IN DSTAR PHIBEG,PHIEND,WAVE%10.3f%10.3f%10.5f", f.PHIBEG, f.PHIEND, t.wave));
    u.msg(" E3 (rotation axis)      0.000     0.000     1.000");
    u.msg(" SO (beam)              -1.000     0.000     0.000");
    u.msg(" E1, E2 lie in the plane normal to E3, E2 normal to the reflection's vector");
    u.msg(" IP is index of the first generation loop, IQ of the second, IR of the third");
  }
  ++t.count;
  const double dst2 = x0 * x0 + y0 * y0 + z * z;
  // the point rotated onto the sphere (x = -d*^2 / 2 there)
  const double a = (out.phi - f.PHIBEG) * kDtor;
  double xd = std::cos(a) * x0 - std::sin(a) * y0, yd = std::sin(a) * x0 + std::cos(a) * y0;
  const double xo = std::cos(a) * x0 + std::sin(a) * y0, yo = -std::sin(a) * x0 + std::cos(a) * y0;
  if (std::fabs(xo + dst2 / 2) < std::fabs(xd + dst2 / 2)) {
    xd = xo;
    yd = yo;
  }
  u.msg(strf(" IP,IQ,IR%5d%5d%5d", t.ip, t.iq, t.ir));
  u.msg(strf(" RLP coordinates at PHIBEG (dimensionless rlu)%10.5f%10.5f%10.5f", x0, y0, z));
  u.msg(strf(" at the diffraction position%10.5f%10.5f%10.5f", xd, yd, z));
  u.msg(strf(" dstar,KT,KH%10.5f%5d%6d", std::sqrt(dst2), out.KT, out.KH));
  u.msg(strf(" PHI (on sphere) PHIS, PHIE, PHIWIDTH,%10.3f%10.3f%10.3f%10.3f", out.phi, l.phis, l.phie, out.width));
  u.msg(strf(" Lor fact%10.4f", l.lor));
  u.msg(strf(" ISTART,IEND,IWIDTH%5d%5d%5d", l.istart, l.iend, l.iwidth));
}

}  // namespace

void DSTAR(const DstarFrame& f, double x0, double y0, double x1, double y1, double z,
           DstarResult& out, DstarTrace* trace) {
  out = DstarResult{};
  DstarListing l;
  const bool listing = trace != nullptr && trace->u != nullptr && trace->count < trace->limit;
  auto done = [&] {
    if (listing) list_reflection(*trace, f, x0, y0, z, out, l);
  };
  // step 1
  const double rho2 = x0 * x0 + y0 * y0;
  const double dst2 = rho2 + z * z;
  // step 3
  if (dst2 == 0.0) {
    out.KT = -1;
    return done();
  }
  if (dst2 > f.DSTPL2) {
    out.KT = -2;
    return done();
  }
  // step 4 (taken first: most candidates of the generator are rejected here)
  const double eb = std::sqrt((1.0 + x0) * (1.0 + x0) + y0 * y0 + z * z) - 1.0;
  const double ee = std::sqrt((1.0 + x1) * (1.0 + x1) + y1 * y1 + z * z) - 1.0;
  // step 5: effective divergence and half-width
  const double ym = 0.5 * (y0 + y1);
  const double den = ym * ym + z * z;
  double delta;
  if (den == 0.0) {
    delta = std::max(f.DIVH, f.DIVV);
  } else if (!f.SYNCHROTRON) {
    delta = std::sqrt((f.DIVV * f.DIVV * ym * ym + f.DIVH * f.DIVH * z * z) / den);
  } else {
    const double t = z * f.DIVH + f.DELCOR * dst2;
    delta = std::sqrt((t * t + (f.DIVV * ym) * (f.DIVV * ym)) / den);
  }
  // the rocking curve's reach (the half-widths of mosaic and divergence doubled to full widths)
  const double R =
      kRockSpan * rocking_sigma(dst2, 2.0 * f.MOSAIC, 2.0 * delta, f.DISP, f.RLP2);
  const bool atb = std::fabs(eb) <= R, ate = std::fabs(ee) <= R;
  // step 8: blind region
  const bool blind = rho2 < R * dst2 + 0.25 * dst2 * dst2;
  // step 9 (its rejection): in diffracting position at neither end and not crossing
  if (!blind && !atb && !ate && (eb > 0.0) == (ee > 0.0)) {
    out.KT = -1;
    return done();
  }
  // step 2: the two crossings, a cos(phi) + b sin(phi) = c with (a, b) = (-x0, y0)
  if (rho2 > 0.0) {
    const double rho = std::sqrt(rho2);
    const double cosv = std::clamp(0.5 * dst2 / rho, -1.0, 1.0);
    const double A = std::acos(cosv), B = std::atan2(y0, -x0);
    const double p1 = f.PHIBEG + (B + A) / kDtor, p2 = f.PHIBEG + (B - A) / kDtor;
    const double mid = 0.5 * (f.PHIBEG + f.PHIEND);
    out.phi = std::fabs(p1 - mid) < std::fabs(p2 - mid) ? p1 : p2;
  }
  // Lorentz factor 1 / |y| at the crossing: |y| = sqrt(rho^2 - d*^4 / 4)
  const double ycross2 = rho2 - 0.25 * dst2 * dst2;
  const double lor = ycross2 > 0.0 ? 1.0 / std::sqrt(ycross2) : 0.0;
  // step 6
  out.width = 2.0 * R * lor / kDtor;
  const double phis = out.phi - 0.5 * out.width, phie = phis + out.width;
  if (R > 0.0) out.ratio = std::min(std::fabs(eb), std::fabs(ee)) / R;
  // step 7: images touched before and after
  const double osc = std::fabs(f.PHIEND - f.PHIBEG);
  int istart = f.MAXWIDTH + 2, iend = f.MAXWIDTH + 2;
  for (int j = 1; j <= f.MAXWIDTH + 1; ++j)
    if (f.PHIBEG - (j - 1) * osc <= phis) {
      istart = j;
      break;
    }
  for (int j = 1; j <= f.MAXWIDTH + 1; ++j)
    if (phie <= f.PHIEND + (j - 1) * osc) {
      iend = j;
      break;
    }
  // A point in diffracting position at an end of the image has a part on
  // the image beyond that end. The width about the crossing angle may put
  // its whole curve on this image where the curve ends close to an edge of
  // the image (the two tests differ slightly there): such a point would be
  // a partial over one image, which is never measured, while the image
  // beyond measures its tail.
  if (iend == 1 && istart == 1 && (atb || ate)) {
    if (atb) istart = 2;
    if (ate) iend = 2;
  }
  const int iwidth = iend - 1 + istart;
  if (listing) l = {lor, phis, phie, istart, iend, iwidth};
  if (blind) {
    out.KT = rho2 < 0.25 * dst2 * dst2 ? -4 : -3;
    return done();
  }
  // step 9
  if (atb || ate) {
    if (atb) {
      const double sb = y0 < 0.0 ? -1.0 : 1.0;
      out.fs = -((sb * eb / R + 1.0) / 2.0);
    }
    if (ate) {
      const double se = y1 < 0.0 ? -1.0 : 1.0;
      out.fe = (1.0 - se * ee / R) / 2.0;
    }
    out.KH = iwidth > f.MAXWIDTH ? 3 : f.NWMAX * iwidth + istart;
    return done();
  }
  out.KH = 0;
  done();
}

}  // namespace rav::geometry
