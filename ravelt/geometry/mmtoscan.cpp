#include "mmtoscan.hpp"

#include <cmath>

namespace rav::geometry {

ScanCentre::ScanCentre(const ScanPar& s) {
  if (s.FACT != 0.0f) {
    cx = 0.5f * static_cast<float>(s.NREC) / s.FACT;
    cy = 0.5f * static_cast<float>(s.IYLEN) / s.FACT;
  }
  r0 = s.RMAX2 != 0.0f ? std::sqrt(s.RMAX2) : 1.0f;
}

void MMTOSCAN(const DetPar& d, const ScanCentre& c, float& xs, float& ys, float x, float y) {
  // step 1: rotate by the detector angle
  const float xr = d.COSOM * x - d.SINOM * y;
  const float yr = d.COSOM * y + d.SINOM * x;
  // step 3: scale factor from the unrotated position
  const float f = d.XTOFRA + d.TILT * x + d.TWIST * y;
  xs = f * xr + d.XCEN;
  ys = f * yr * d.YSCALE + d.YCEN;
  if (d.ROFF == 0.0f && d.TOFF == 0.0f && d.RDROFF == 0.0f && d.RDTOFF == 0.0f) return;
  // step 2: angle and radius about the scanner centre before scaling
  const float u = d.XCEN + xr - c.cx, v = d.YCEN + yr - c.cy;
  const float a = (u == 0.0f && v == 0.0f) ? 0.0f : std::atan2(v, u);
  const float rho = std::sqrt(u * u + v * v);
  // step 4: offsets
  const float pi = 4.0f * std::atan(1.0f);
  const float w = static_cast<float>(d.NODES) * pi * rho / c.r0;
  const float ro = d.ROFF + d.RDROFF * std::sin(w + d.ROFFPHI);
  const float to = d.TOFF + d.RDTOFF * std::sin(w + d.TOFFPHI);
  // step 5
  const float ca = std::cos(a), sa = std::sin(a);
  xs += ro * ca - to * sa;
  ys += ro * sa + to * ca;
}

void MMTOSCAN(const DetPar& d, const ScanPar& s, float& xs, float& ys, float x, float y) {
  MMTOSCAN(d, ScanCentre(s), xs, ys, x, y);
}

}  // namespace rav::geometry
