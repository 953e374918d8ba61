// PROCESS: the profile-fitting integration of one image of a block. It reads
// the image's measurement boxes back from SPOTOD (written by MEAS), forms the
// standard profiles of the detector's areas (from this image, or from every
// image of the block on the second pass), integrates every reflection by
// summation and by profile fitting into the reflection list, estimates the
// detector error factor and flags bad spots.
//
// How to use (per image of a block, after MEAS):
//   ProcessArgs a; a.NIMG = 3; a.first_image = (i == 1); a.skip = {0, 0, 0};
//   PROCESS(prog, pel, a);
//   auto& st = prog.block<IntegrationState>();   // st.ERRFAC, st.HWX, ...
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "eval.hpp"
#include "scratch.hpp"

namespace rav::core {
struct Program;
}
namespace rav::images {
struct PEL;
}

namespace rav::integrate {

struct CoordList;

struct ProcessArgs {
  int NIMG = 1;                 // images of the block
  int XSHIFT = 0, YSHIFT = 0;   // box shifts MEAS added
  bool ADDPART = false;
  std::vector<int> skip;        // per image of the block (index 0: image 1), non-zero: skipped
  bool first_image = true;      // the first image of the block
  bool multipass = true;        // the block is processed in up to three passes
  bool secondpass = false, thirdpass = false;
  bool mark_measured = false;   // MEASFLG 1 for every measured reflection
  bool profile_read_request = false;  // PROFILE READ: cleared here
  int badspot_request = 0;      // out: the user asked to inspect the bad spots
  // Byte position in SPOTOD of the block's first image: the profiles are
  // formed from the records that follow it, and the integration goes back
  // there (the first pass integrates each image where its records begin).
  long origin = 0;
  // With SEPARATION CLOSE: the image's coordinate list (COORDS) for MASKONE.
  const CoordList* coords = nullptr;
  // With SEPARATION CLOSE: every block image's coordinate list (index 0:
  // image 1; null where it has none), for the masks of the weighted
  // accumulation when the profiles are formed from the whole block. Empty:
  // only the image of `coords` has one.
  std::vector<const CoordList*> block_coords;
  // The image is integrated on its own profiles only for the post-refinement
  // (the block's integration pass integrates it again): the partial parts
  // it will not pair are left out, flagged here by reflection entry
  // (NREF + 1 flags; fully recorded and summed boxes are always integrated).
  const std::vector<char>* left_out = nullptr;
};

// Per-image integration state and the results left for the main program.
// The very poor profile fits of an image whose pixels the log shows: each is
// a box dump of a few dozen lines, and on a crowded run (neighbours covering
// most peak pixels) every spot of an image can be one, which would take the
// log to gigabytes. The rest are counted.
inline constexpr int VERYPOOR_DUMPS = 20;

struct IntegrationState {
  float FSCALE = 1.0f;          // stored intensities are FSCALE times the measured ones
  int overload_marker = 999999; // 9999 for film scanners
  std::array<int, 9> bands{-30, 0, 50, 100, 200, 400, 800, 1600, 3200};  // intensity band limits
  float G = 1.0f;               // raster term of the detector error
  int image_index = 0;          // image within the block
  int naccumulated = 0;         // images of the block counted on its second pass
  int warnings = 0;             // serious messages of the run
  float ERRFAC = 10000.0f;      // calculated detector error factor of the last image
  float E2 = 0.0f;              // squared factor used in the variances
  float HWX = 0.0f, HWY = 0.0f; // largest peak half-widths of the block, mm
  bool linear = true;           // linear scanner (not an 8-bit film scanner)
  bool peaks_overlap_warned = false;
  // PROFILE READ: the profile file is to be read (the main loop sets it at
  // the start of a run, PROCESS clears it when it has read the file)
  bool profile_read_pending = false;
  // Counters of the last image.
  int nmeasured = 0, noverlapped = 0, noverloaded = 0, nnull = 0, ntoolarge = 0, nbad = 0,
      nshortbg = 0, nfull = 0, nunmeasured = 0, nzerobg = 0;
  int nleft = 0;  // parts left to the integration pass (ProcessArgs::left_out)
  int nverypoor = 0;  // very poor profile fits of the image (the first VERYPOOR_DUMPS dumped)
  int nselskipped = 0;  // not measured on a later film: weaker than MINT on the film before
  int maxint = 0, minint = 200;
  // Second-pass store, one entry per box of the image.
  struct Entry {
    int krec = 0, npbox = 0, npk = 0, nbg = 0;
    // the peak pixels the detector error counts: the compact region's (a
    // summation widened beyond it keeps them, as the error factor's
    // estimate does)
    int npk_det = 0;
    float rmsbg = 0, bg = 0, a = 0, b = 0, c = 0, sod = 0, peakvar = 0;
    // the variance of a blended fit and summation without the detector
    // error (the SDPRF of a full or a fitted part comes from it); < 0 when
    // the SD is the fit's (a full) or summation's (a part)
    double varblend = -1;
    // a part summed over its track: its counting variance (else < 0: that
    // of the compact peak region, from npk and nbg)
    double trackvar = -1;
    // the factor the sum was taken to the whole spot by (its counting
    // variance, from npk and nbg, by its square)
    double sumwhole = 1;
    bool short_bg = false, skipped = true, partial_like = false;
    int code = 0;
    int ix = 0, iy = 0, nx = 0, ny = 0;  // box centre and size
  };
  std::vector<Entry> pass2;
  // The image's bad spots (as the BADSPOT records hold them), with the flag
  // each reflection had before the decision.
  struct BadSpot {
    int area = 0;  // profile area of the box
    int entry = 0, krec = 0, h = 0, k = 0, l = 0, m = 0, xs = 0, ys = 0, nx = 0, ny = 0;
    float xg = 0, yg = 0;
    int intprf = 0, sdprf = 0, bgstored = 0, code = 0, prevflag = 0;
    float rmsbg = 0, bgratio = 0, pkratio = 0, a = 0, b = 0, c = 0;
  };
  std::vector<BadSpot> badspots;
  // Sigmas of reflections flagged as bad spots (entry, summation sigma,
  // profile sigma) as they were before the flag replaced them: a bad spot
  // accepted again in the display gets them back.
  std::vector<std::array<int, 3>> kept_sigmas;
  // Online runs: the bad spots' records (BADSPOT), rewritten for every image:
  // 14 words of the fit, then with a given factor the box's pixel values.
  ScratchFile badfile;
  bool badspot_header = false;  // the listing's header was written for this image
  int npoorfit = 0;             // spots with peak pixels rejected for poor fit
  // Mean I/sigma(I) per resolution bin (1..8) of the image, for the
  // resolution estimate: fully recorded (profile-fitted) and partials (summation).
  struct ResolutionBins {
    std::array<int, 9> nfull{}, npart{};
    std::array<double, 9> sfull{}, spart{};
    void clear() { *this = ResolutionBins{}; }
    void add(int bin, bool full, double isig) {
      if (bin < 1 || bin > 8) return;
      const auto b = static_cast<std::size_t>(bin);
      (full ? nfull : npart)[b] += 1;
      (full ? sfull : spart)[b] += isig;
    }
  } resbins;
  // Display residual store: IX, IY, DELX, DELY, INTSUM/100 per clean full.
  std::vector<std::array<std::int16_t, 5>> residuals;
};

void PROCESS(rav::core::Program& p, images::PEL& pel, ProcessArgs& a);

// The current image is a later film of a precession pack that is measured
// selectively: film B with PROFILE BFILM, film C with PROFILE CFILM. Its
// reflections whose stored summation intensity (that of the film before,
// as the pack reader left it) is below MINT are skipped: MEASFLG 0.
bool selective_reading(const rav::core::Program& p);

// Keeps the sigmas of reflection `entry` (kept_sigmas) before a bad-spot
// flag overwrites them with -9999.
void keep_bad_sigmas(rav::core::Program& p, int entry);

// The resolution (1/d^2) at which the image's mean I/sigma(I) falls below
// `cutoff`, interpolated within the first bin below it (bins of `step` in
// 1/d^2 from 1e-6); 0 when no bin falls below it or a bin is empty.
float resolution_estimate(const IntegrationState::ResolutionBins& b, float cutoff, double step);

// Points a kernel environment at the program's settings, scanner values
// (gain, null pixel, ADC offset), warning switches and fatal stop.
void program_env(KernelEnv& env, rav::core::Program& p);

// Quick summation estimate of a box's I/sigma from its lowest pixel above
// NULLPIX and nine peak pixels (1-based pixel numbers).
float QUICKINT(const KernelEnv& env, const int* v, int n, const std::array<int, 9>& nine);

}  // namespace rav::integrate
