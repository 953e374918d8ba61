// Detector coordinates: MMTOSCAN turns a position on the ideal flat detector
// (10-micrometre units from the direct beam, X across the spindle, Y along
// it) into the position the scanner records (10-micrometre units from the
// scanner origin): detector rotation, distance and tilt scale, Y scale, beam
// position, and the constant and sinusoidal radial and tangential offsets of
// a spiral scanner. Dividing by the pixel size (times FACT) gives pixels.
#pragma once

#include "blocks.hpp"

namespace rav::geometry {

// The scanner values MMTOSCAN needs besides DETPAR, gathered once per caller
// (the scanner centre from the image size, and the maximum radius).
struct ScanCentre {
  float cx = 0.0f, cy = 0.0f;  // scanner centre (10 micrometres)
  float r0 = 1.0f;             // sqrt(RMAX2), or 1 when RMAX2 is 0
  explicit ScanCentre(const ScanPar& s);
  ScanCentre() = default;
};

void MMTOSCAN(const DetPar& d, const ScanCentre& c, float& xs, float& ys, float x, float y);
// The same, gathering the scanner values from `s` (for occasional callers).
void MMTOSCAN(const DetPar& d, const ScanPar& s, float& xs, float& ys, float x, float y);

}  // namespace rav::geometry
