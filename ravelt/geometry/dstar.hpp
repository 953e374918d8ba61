// DSTAR: where and over which rotation range a reciprocal-lattice point
// diffracts during the current image, its width, partiality and class code.
//
// Frame: X along the beam, Z along the spindle; the point is on the Ewald
// sphere when |p + (1, 0, 0)| = 1 (reciprocal units of the wavelength).
// The rocking curve is a Gaussian (rocking.hpp) of the mosaic spread, the
// effective beam divergence delta (with a correlated-dispersion term for a
// synchrotron source), the wavelength dispersion and the lattice point's own
// extent; the reflection is taken to reach R = kRockSpan standard
// deviations either side of the sphere, and its fractions fs and fe are
// positions across [-R, R] (rocking_fraction turns them into the part of
// the intensity recorded).
#pragma once

namespace rav::core {
struct Units;
}

namespace rav::geometry {

struct Orient;
struct RotPar;
struct GenPar;

// The per-image values DSTAR reads, gathered once per generation.
struct DstarFrame {
  double PHIBEG = 0.0, PHIEND = 0.0;  // degrees
  double DSTPL2 = 0.0;                // prediction limit squared
  double MOSAIC = 0.0, DIVH = 0.0, DIVV = 0.0, DISP = 0.0, DELCOR = 0.0;  // half-widths
  double RLP2 = 0.0;  // variance of the lattice point's own extent (1/wavelength units)
  bool SYNCHROTRON = false;
  int MAXWIDTH = 10, NWMAX = 100;
  DstarFrame() = default;
  DstarFrame(const Orient& o, const RotPar& r, const GenPar& g);
};

struct DstarResult {
  int KT = 0;          // 0 usable; -1 no crossing; -2 beyond DSTPL; -3, -4 too near the spindle
  int KH = 0;          // 0 full; 3 too wide; NWMAX x images + start image for partials
  double fs = 0.0;     // fraction at the start of the image (<= 0; 0 when not cut there)
  double fe = 0.0;     // fraction at the end (>= 0; 0 when not cut there)
  double phi = 0.0;    // degrees, the crossing nearer the middle of the image
  double width = 0.0;  // degrees
  double ratio = 0.0;  // distance from the sphere at the nearer end over the half-width
};

// DEBUG DSTA: the frame at the first call, then each reflection (indices
// IP, IQ, IR of the generation loops) until `limit` have been listed.
struct DstarTrace {
  rav::core::Units* u = nullptr;
  int limit = 100, count = 0;
  int ip = 0, iq = 0, ir = 0;
  double wave = 0.0;
};

// p0 = (x0, y0, z) at PHIBEG, p1 = (x1, y1, z) at PHIEND.
void DSTAR(const DstarFrame& f, double x0, double y0, double x1, double y1, double z,
           DstarResult& out, DstarTrace* trace = nullptr);

}  // namespace rav::geometry
