// Centroids of refinement spots on the image in memory:
//   read_box  copies a measurement box of the pixel store (optionally summed
//             with the other image slot) into unpacked values; refuses a
//             box that would leave the image;
//   MASKCEN   centroid with the measurement-box mask and a background plane;
//   BOXCEN    centroid without a mask (background from the lowest pixels).
// Offsets are pixels from the box centre, x along the records (X), y along
// a record (Y). Result codes: 0 good; 1 background gradient too steep; 2 too
// many background pixels rejected; 3 a pixel at or below NULLPIX; 4 more
// overloaded pixels than allowed.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ravelt/images/pel.hpp"

namespace rav::geometry {

// Values of the detector and the REFINEMENT keyword that the centroid
// routines need, gathered once by the caller.
struct CentroidEnv {
  float GAIN = 1.0f;
  int NULLPIX = 0;
  int CUTOFF = 100000;      // overload level of a pixel
  int allowance = 0;        // overloaded pixels a box may hold
  float BGSIG = 3.0f;       // background rejection level (sigma)
  float BGREJECT = 0.5f;    // largest fraction of background pixels rejected
  float GRADIENT = 0.03f;   // largest background gradient / level
  std::string SCANNER = "MAR ", MODEL = "        ";
  float PIXEL = 0.1f;       // mm
};

// The measurement box NXS, NYS, NC, NRX, NRY (pixels).
using BoxShape = std::array<int, 5>;

// Largest box (pixels) the centroid routines take: the size of the average
// spot profile.
inline constexpr int MAXBOX = 1500;

// Copies the (2 (NXS/2) + 1) x (2 (NYS/2) + 1) box centred on record `irec`,
// pixel `ipix` (1-based) of the current slot into `out` (record by record);
// with `summed` the other slot's pixels are added. False (out untouched)
// when the box does not lie wholly inside the image.
bool read_box(const images::PEL& pel, int irec, int ipix, int nxs, int nys, bool summed,
              std::vector<int>& out);

struct Centroid {
  float XC = 0, YC = 0;  // offsets from the box centre (pixels)
  float I = 0;           // background-corrected intensity
  float SX = 0, SY = 0;  // positional errors (pixels); MASKCEN only
  float B = 0;           // background level per pixel
  float variance = 0;    // BOXCEN: variance of the corrected values
  int minimum = 0;       // BOXCEN: smallest pixel
  int npk = 0, nbg = 0;  // peak and background pixels (MASKCEN)
  int noverload = 0;     // pixels above CUTOFF
  int code = 0;
};

// `percent`: the reflection's percentage recorded (0 for a full).
Centroid MASKCEN(const CentroidEnv& e, const std::vector<int>& box, const BoxShape& r, int percent);
Centroid BOXCEN(const CentroidEnv& e, const std::vector<int>& box, int nxs, int nys, int nbg);

}  // namespace rav::geometry
