// The spot search of one image: SPOTSRCH drives it, RADBG / RADBGY set the
// radial pixel threshold from a background strip, PICKSPOTS runs SPOTSCAN,
// sizes and thins the candidates and stores them in the spot list
// (p.block<SpotCom>()), or, in a threshold pass, computes a new threshold.
//
// How to use:
//   auto& st = p.block<rav::geometry::SpotSearchState>();   // per-run state
//   int print = 1, window = 0, ierr = 0;
//   SPOTSRCH(p, st.THRESHDET ? 0 : 10, image, print, window, ierr);
//   // ierr: 0 success, -1 too few spots, -2 none found, -3 list full,
//   //       > 0 the background strip at that radius (pixels) left the image
// Reads: SpotSearchSettings, DetPar (XCEN, YCEN), ScanPar, FilmCon (OMEGAF),
// rav::images::ImageState (pixels, NULLPIX, ADCOFFSET), ScannerSettings.
#pragma once

#include <vector>

#include "spotcom.hpp"
#include "spotscan.hpp"

namespace rav::core {
struct Program;
struct Units;
}

namespace rav::geometry {

inline constexpr int MAXREJPASS = 50;  // rejection passes of the background strip

// State of the spot search kept for the whole run.
struct SpotSearchState {
  // Per radius r in pixels (1..NTHRESH; index 0 unused).
  std::vector<float> THRESH = std::vector<float>(NTHRESH + 1, 0.0f);
  std::vector<int> BACKG = std::vector<int>(NTHRESH + 1, 0);
  std::vector<float> SIGMA = std::vector<float>(NTHRESH + 1, 0.0f);
  std::vector<int> NREJ = std::vector<int>(NTHRESH + 1, 0);
  std::vector<unsigned char> MEASURED = std::vector<unsigned char>(NTHRESH + 1, 0);
  float SIGAVG = 0.0f;       // mean background sd of the last determination
  bool THRESHDET = false;    // the threshold has been determined (or given)
  float THRMIN = 0.0f;       // least threshold factor (SPOTSIZE)
  int NPERBIN = 50;          // most spots stored from one bin
  int MEDX = 0, MEDY = 0;    // median spot size of the last search (pixels)
  bool window_open = false;  // the display's spot-search window
  bool noise_noted = false;  // the read-out noise has been reported once
  bool noise_measured = false;  // READVAR is from a background determination
  float READVAR = 0.0f;      // read-out noise variance of a pixel (counts squared), 0 when not significant
  // Work areas, allocated once.
  SpotCandidates cand;
  SpotScanWork scan;
  std::vector<float> keyf = std::vector<float>(MAXCAND, 0.0f);
  std::vector<std::int32_t> index = std::vector<std::int32_t>(MAXCAND, 0);
  std::vector<float> ox = std::vector<float>(MAXCAND, 0.0f), oy = std::vector<float>(MAXCAND, 0.0f);
  std::vector<int> strip = std::vector<int>(64, 0);
  std::vector<double> noise_excess, noise_counting;  // per radius (read-out noise)
};

inline constexpr int NBINR = 5, NBINT = 8;  // radial and angular bins of the stored spots

void SPOTSRCH(rav::core::Program& p, int MODE, int image, int& print, int& window, int& IERR);
// Fill THRESH, BACKG, SIGMA, NREJ; return 0, or the radius (pixels) at which
// the strip left the image.
int RADBGY(rav::core::Program& p, int MODE, int print, float& SIGAVG);
int RADBG(rav::core::Program& p, int MODE, int print, float& SIGAVG);
// READVAR from the image in memory: the radial background of the
// threshold pass (its radii set when not given), along the search's
// direction, without listing.
void measure_read_noise(rav::core::Program& p);
void PICKSPOTS(rav::core::Program& p, int MODE, int print, float SIGAVG, int& window, int& status);
// Marks close pairs among candidates 1..NSPOT (I made negative); x, y are
// work arrays of at least NSPOT entries.
// With `dbg` (DEBUG GENE) the pairs found are listed on it.
void OVERLAPSP(SpotCandidates& c, int NSPOT, int MINDTX, int MINDTY, std::vector<float>& x,
               std::vector<float>& y, std::vector<std::int32_t>& index, int& NCLOSE,
               rav::core::Units* dbg = nullptr);

}  // namespace rav::geometry
