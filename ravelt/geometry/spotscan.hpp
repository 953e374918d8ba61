// SPOTSCAN: the pixel-level spot search. Scans the image stripe by stripe
// (records, X) inside a circle around the beam, forms runs of pixels above
// the radius-dependent threshold along Y, joins runs of neighbouring stripes
// into spots and returns the finished spots as candidates.
//
// How to use:
//   SpotScanWork work;                 // allocated once, reused per call
//   SpotCandidates c;                  // the candidate list (1-based)
//   SpotScanInput in{&pel, thresh.data(), pixel, nrec, gain, invertx, &excl, &units, debug};
//   int nspot = 0, ierr = 0;
//   SPOTSCAN(in, xc, yc, rmin, rmax, splitx, splity, minpix, nspot, print, ierr, work, c);
// Positions in mm, pixel (record) 1 at one pixel size from the origin.
#pragma once

#include <array>
#include <vector>

#include "ravelt/images/pel.hpp"

namespace rav::core {
struct Units;
}

namespace rav::geometry {

inline constexpr int NTHRESH = 8000;   // entries of the threshold table (radius in pixels)
inline constexpr int MAXACTIVE = 500;  // spots open at once
inline constexpr int MAXCAND = 5000;   // candidates of one search

// The candidate list (entries 1..NSPOT; index 0 unused).
struct SpotCandidates {
  std::vector<float> X, Y, R;             // centroid (mm), distance from the beam (whole mm)
  std::vector<int> I, SIG, NPIX, WX, WY;  // intensity, sigma, pixels, X and Y extent
  SpotCandidates()
      : X(MAXCAND + 1),
        Y(MAXCAND + 1),
        R(MAXCAND + 1),
        I(MAXCAND + 1),
        SIG(MAXCAND + 1),
        NPIX(MAXCAND + 1),
        WX(MAXCAND + 1),
        WY(MAXCAND + 1) {}
};

// The working slots of one scan (rebuilt on every call, allocated once).
struct SpotScanWork {
  struct Slot {
    int npix = 0;  // 0: free
    double swx = 0, swy = 0, sw = 0;
    int xcen = 0, ycen = 0;
    int liney1 = 0, liney2 = 0;  // Y range of the most recent line
    int firstx = 0, lastx = 0;
    int ylo = 0, yhi = 0;
    int t0 = 0;
    int edge = 0;
  };
  std::array<Slot, MAXACTIVE + 1> slot{};   // 1-based
  std::array<int, MAXACTIVE + 1> active{};  // slot numbers of the open spots, 0-based list
  std::vector<int> ithr;                    // the threshold table as integers (0..NTHRESH)
  std::vector<int> rowthr;                  // thresholds of one stripe by |IY - IYC|
};

// What the scan reads besides its arguments.
struct SpotScanInput {
  const rav::images::PEL* pel = nullptr;  // the image (slot 1)
  const float* thresh = nullptr;          // THRESH(0..NTHRESH), entry M for radius M pixels
  float pixel = 0.0f;                     // pixel size (mm)
  int nrec = 0, iylen = 0;                // stripes and pixels per stripe
  float gain = 1.0f;
  bool invertx = false;  // the image X axis is reversed
  // Exclusion rectangles X low, Y low, X high, Y high (0.01 mm); may be null.
  const std::vector<std::array<float, 4>>* excl = nullptr;
  rav::core::Units* units = nullptr;     // messages (may be null)
  bool debug = false;                    // DEBUG FINDSP
};

void SPOTSCAN(const SpotScanInput& in, float XC, float YC, float RMIN, float RMAX, float SPLITX,
              float SPLITY, int MINPIX, int& NSPOT, int PRINT, int& IERR, SpotScanWork& work,
              SpotCandidates& out);

}  // namespace rav::geometry
