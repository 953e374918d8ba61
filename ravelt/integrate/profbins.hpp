// Layout of the standard-profile areas over the detector (PROFBINS) and the
// measurement-box size of every area (RMAXR).
#pragma once

#include "eval.hpp"
#include "profstore.hpp"

namespace rav::integrate {

// What PROFBINS and RMAXR read of the run set-up (the caller copies it from
// the geometry and image blocks). Lengths in 0.01 mm.
struct DetectorView {
  float XCEN = 0, YCEN = 0;  // direct beam
  int NXPIX = 0, NYPIX = 0;  // image size, pixels (X slow, Y fast)
  float PIXEL = 0.1f;        // pixel size, mm
  float DSTMAX = 0;          // resolution limit as lambda / dmin
  float WAVE = 1.0f;         // wavelength, Angstrom
  float XTOFD = 0;           // crystal to detector distance
  float DSCALE = 1.0f;       // distance scale factor
  float RMAX = 0;            // radial limit (0: none)
  bool CIRCULAR = true;      // circular active area
  bool XREV = false;         // X axis reversed
  float XOFF = 0, YOFF = 0;  // detector offsets
};

// Fills the layout from the PROFILE settings and the detector. Fatal (after
// its message) for an offset circular detector without given lines.
void PROFBINS(KernelEnv& env, ProfileLayout& lay, const DetectorView& det);

// Box sizes of the genuine areas; may reduce the overall raster (status 1)
// or fail (status 2, message printed).
void RMAXR(KernelEnv& env, ProfileLayout& lay, const DetectorView& det, int rref, float thickness,
           int& status);

}  // namespace rav::integrate
