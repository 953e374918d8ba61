// A prediction set-up for the generation tests: a program whose geometry
// blocks describe a flat 2048 x 2048 detector of 0.1 mm pixels at 100 mm,
// with every limit of the active area open, and a crystal given by its cell,
// U angles and missetting angles.
#pragma once

#include <cmath>
#include <sstream>
#include <string>

#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/matrix.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/reeke.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/geometry/rotmat.hpp"

namespace predict_test {

struct PredSetup {  // NOLINT
  rav::geometry::Cell cell{78, 78, 37, 90, 90, 90};
  std::array<float, 3> uang{0, 0, 0};  // U = ROTMAT3 of these (degrees)
  std::array<float, 3> miss{0, 0, 0};  // PHIX, PHIY, PHIZ
  char centring = 'P';
  int isys = 4;
  float wavelength = 1.0f;
  float dmin = 1.3f;       // prediction limit (Angstrom)
  float dmax_meas = 0.0f;  // measurement limit (0: the prediction limit)
  float phibeg = 0.0f, phiend = 1.0f;
  float eta_deg = 0.3f;   // full mosaic spread
  float div_deg = 0.05f;  // full divergence (both directions)
  float disp = 0.0f;
  float rlpsig = 0.0f;    // the lattice point's own extent (rms, 1/wavelength units)
  float twotheta = 0.0f;
  float distance_mm = 100.0f;
  int npix = 2048;
  float pixel = 0.1f;
};

inline std::array<int, 4> centdesc(char c) {
  switch (c) {
    case 'A':
      return {2, 0, 1, 1};
    case 'B':
      return {2, 1, 0, 1};
    case 'C':
      return {2, 1, 1, 0};
    case 'I':
      return {2, 1, 1, 1};
    case 'R':
      return {3, -1, 1, 1};
    case 'F':
      return {4, 1, 1, 1};
    default:
      return {0, 1, 1, 1};
  }
}

// The program with its log in `log`; A = U B from ORISET (0, 1, 1, 1).
inline void configure(rav::core::Program& p, std::ostringstream& log, const PredSetup& s) {
  using namespace rav::geometry;
  p.units.log = &log;
  p.units.ONLINE = false;
  Crystal& x = p.block<rav::geometry::Crystal>();
  x.CELL = s.cell;
  x.ISYS = s.isys;
  ROTMAT3(s.uang[0], s.uang[1], s.uang[2], x.UMAT);
  x.CENTDESC = centdesc(s.centring);
  x.LATT = s.centring;
  auto& r = p.block<RotPar>();
  r.WAVELENGTH = s.wavelength;
  r.PHIBEG = s.phibeg;
  r.PHIEND = s.phiend;
  ORISET(p, 0, 1, 1, 1);
  auto& o = p.block<Orient>();
  o.PHIX = s.miss[0];
  o.PHIY = s.miss[1];
  o.PHIZ = s.miss[2];
  build_rmc(o);
  const float d2r = static_cast<float>(M_PI / 180.0);
  o.ETA = s.eta_deg * d2r / 2;
  o.DIVH = o.DIVV = s.div_deg * d2r / 2;
  o.DISPERSION = s.disp;
  o.RLPSIG = s.rlpsig;
  o.DSTPL = s.wavelength / s.dmin;
  o.DSTPL2 = o.DSTPL * o.DSTPL;
  o.DSTMAX = s.dmax_meas > 0 ? s.wavelength / s.dmax_meas : o.DSTPL;
  o.DSTMIN = 0.0f;
  auto& f = p.block<FilmCon>();
  f.XTOFD = s.distance_mm * 100.0f;
  f.TWOTHETA = s.twotheta;
  auto& sc = p.block<ScanPar>();
  sc.NREC = sc.IYLEN = s.npix;
  sc.PIXEL = s.pixel;
  sc.FACT = 0.01f / s.pixel;
  sc.CIRCULAR = true;
  sc.XMAX = sc.YMAX = 1e9f;
  sc.RMAX = 1e9f;
  sc.RMAX2 = 1e18f;
  auto& d = p.block<DetPar>();
  d.XCEN = d.YCEN = 0.5f * static_cast<float>(s.npix) * s.pixel * 100.0f;
}

}  // namespace predict_test
