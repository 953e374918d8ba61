// Reflection generation: REEKE predicts every reflection that crosses the
// Ewald sphere while the crystal turns from PHIBEG to PHIEND, and for each
// its rotation angle, width, partiality, detector position and status.
//
// The reciprocal lattice is enumerated by three nested loops P, Q, R (the
// cell axes in an order chosen per call) whose limits are roots of
// quadratics, so that only a thin shell of candidates near the sphere is
// tested.
//
// Frame: X along the beam, Z along the spindle; the crystal at rotation phi
// is R_Z(phi + PHIZ) RMC AMAT; the reflection is on the sphere when
// |R A h + (1, 0, 0)| = 1 (wavelength units).
//
// How to use:
//   auto& L = p.block<RefList>(); L.NREF = 0;
//   int err = 1;                           // 1: return -1 on a full list
//   REEKE(p, nullptr, err);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "blocks.hpp"
#include "mmtoscan.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// Generates into p.block<RefList>() (or, in strategy mode, GenPar::STRATEGY,
// appends to `store` through STOREGEN). `err` in: 1 asks for a return
// instead of a stop when the list fills up; out: -1 the list filled up
// (after the message), -2 it filled up in strategy-test mode (no message).
void REEKE(rav::core::Program& p, std::vector<std::int16_t>* store, int& err);

class StrategySymmetry;
// Appends one accepted reflection as strategy record GenPar::NGEN + 1: h,
// k, l mapped into the asymmetric unit, 9999, phi truncated to whole
// degrees, 1 or 2 for the two Friedel halves. The store grows as needed;
// more than STRATSTORE words is fatal.
void STOREGEN(rav::core::Program& p, const StrategySymmetry& sym, int h, int k, int l, double phi,
              std::vector<std::int16_t>& store);

// RMC = R_Y(PHIY) R_X(PHIX) from the missetting angles (the generators
// rebuild it before REEKE; PHIZ acts inside REEKE as a spindle offset).
void build_rmc(Orient& o);

// Counters of the last REEKE call (for the benchmark and the tests).
struct ReekeStats {
  long lines = 0;           // (P, Q) lines whose R ranges were solved
  long candidates = 0;      // lattice points tested by DSTAR
  long sphere_rejects = 0;  // of them not crossing in the range (KT = -1)
  long stored = 0;          // reflections stored
};
const ReekeStats& last_reeke_stats();

// The geometry values DETCOORD and SCANLIM read.
struct DetectorFrame {
  const DetPar& det;
  const ScanPar& scan;
  ScanCentre centre;
  float XTOFD = 0.0f, TWOTHETA = 0.0f, WAVELENGTH = 0.0f;
  float DSTMAX2 = 0.0f, DSTMIN2 = 0.0f;
  DetectorFrame(const DetPar& d, const ScanPar& s, const FilmCon& f, const Orient& o,
                const RotPar& r);
};

// Detector position (10 micrometres from the direct beam) of the diffracted
// ray of a point with y at both ends ys, ye, z, d*^2 and x^2 + y^2 at the start.
void DETCOORD(const DetectorFrame& f, double ys, double ye, double z, double dst2, double rho2,
              float& x, float& y);
// Status code (0, 1, 4, or KH when it is above 2) for a predicted position.
int SCANLIM(const DetectorFrame& f, float x, float y, float dst2, int kh);

// Small routines of the loop limits.
// Roots of a t^2 + 2 b t + c = 0: count 0, 1 or 2 (t1 <= t2 when two).
int QUADRT(double a, double b, double c, double& t1, double& t2);
// Intersects [lo1, hi1] with [lo2, hi2] into the first; true when empty.
bool LIMINT(int& lo1, int& hi1, int lo2, int hi2);
// True when the centring descriptor makes (h, k, l) absent (N = 0: never).
bool CENABS(const std::array<int, 4>& centdesc, int h, int k, int l);
// Loop axes from the exact matrices at both ends (column by column).
void AXORDER(const Mat3& a1, const Mat3& a2, std::array<int, 3>& ipqr);

}  // namespace rav::geometry
