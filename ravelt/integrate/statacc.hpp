// Per-image integration statistics: STATACC adds each integrated reflection
// to the sums of the statistics block, IMGSTATS prints them (it forms the
// means in its own locals, so the sums stay as they are), BOXSCALE scales a
// box for the profile debug print and PACKSTAT writes the one-line status
// of an image that could not be processed.
//
//   auto& s = p.block<rav::integrate::ImageStatistics>();
//   clear_statistics(p);            // before an image (block) is integrated
//   STATACC(p, ...);                // per reflection
//   IMGSTATS(p, nboxes, ovl);       // after it
//   s.mean_bgratio, s.rfull, ...    // results for the summary and warnings
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <span>

namespace rav::core {
struct Program;
}

namespace rav::integrate {

inline constexpr int NIBIN = 10;   // intensity bins
inline constexpr int NRBIN = 8;    // resolution bins (+ overall)
inline constexpr int NPBIN = 13;   // partiality bins
inline constexpr int NBOXES = 25;  // profile boxes of the difference statistics
// Upper limits of intensity bins 1..9 (bin 10 takes the rest).
inline constexpr std::array<int, 9> kIntensityRanges{-750, 0, 1250, 2500, 5000, 10000, 20000, 40000, 80000};

// The intensity bin (1..10) of an intensity.
int intensity_bin(double i, const std::array<int, 9>& ranges = kIntensityRanges);
// The partiality bin (1..13) of a partiality code (0 full -> 13).
int partiality_bin(int code);

struct ImageStatistics {
  std::array<int, 9> RANGES = kIntensityRanges;
  // by intensity bin (index 1..10)
  struct IBin {
    int n = 0, nfull = 0;
    double bgratio = 0, pkratio = 0, sdi = 0, sdp = 0;
  };
  std::array<IBin, NIBIN + 1> ibin{};
  // by resolution bin (1..8, 9 overall), [0] full, [1] partial
  struct RBin {
    int nprf = 0, nsum = 0;
    std::int64_t isum = 0, sdsum = 0, iprf = 0, sdprf = 0;
    double isigprf = 0, isigsum = 0;
  };
  std::array<std::array<RBin, NRBIN + 2>, 2> rbin{};
  // by partiality bin (1..13)
  struct PBin {
    int n = 0;
    std::int64_t isum = 0;
    double sd2 = 0;
  };
  std::array<PBin, NPBIN + 1> pbin{};
  // differences of summation and profile-fitted intensities, [class 0 full, 1 partial][cell]
  struct DCell {
    int n = 0;
    double isum = 0, iprf = 0, d2 = 0, absd = 0, sdsum = 0, sdprf = 0, absdsd = 0;
    std::int64_t d = 0;
  };
  std::array<std::array<DCell, NIBIN + 1>, 2> dint{};
  std::array<std::array<DCell, NBOXES + 1>, 2> dbox{};
  // reflections by the number n of background pixels rejected: class 1 for
  // n = 0, (n - 1)/5 + 2 from n = 1 on, at most 32
  std::array<int, 33> rejhist{};
  void add_rejected(int n) { ++rejhist[static_cast<std::size_t>(n <= 0 ? 1 : std::min(32, (n - 1) / 5 + 2))]; }
  // counts of the image beside the integration's own: boxes partly outside
  // the scanned area that were profile fitted, summed partials and those
  // whose other half was missing, spatially overlapped summed partials left
  // out, and the NULLPIX value the outside count refers to
  int npartout = 0, nsummed = 0, nsummed_unpaired = 0, noverlap_summed = 0, nullpix = 0;
  // results of IMGSTATS
  float strong_pkratio = 0.0f, strong_bgratio = 0.0f;  // means of the strongest reflections
  float mean_bgratio = 0.0f;                           // over all bins
  float rfull = 0.0f, rpart = 0.0f;                    // R factors profile vs summation (%)
};

void clear_statistics(rav::core::Program& p);

// Adds one integrated reflection: summation and profile-fitted intensity and
// sigma, BGRATIO, PKRATIO, profile area (0 none), partiality (-999 unknown,
// 0 full), full and overload flags, resolution bin 1..8.
void STATACC(rav::core::Program& p, int isum, int sdsum, int iprf, int sdprf, float bgratio,
             float pkratio, int box, int partiality, bool full, bool overload, int resbin);
// Prints the statistics of the block (areas in use, overloads estimated).
void IMGSTATS(rav::core::Program& p, int nboxes, bool overloads_estimated);

// Subtracts the plane a x + b y + c from the NX x NY box (x outer, y inner,
// offsets from the centre), then scales it to 0..10000 between the box's
// minimum and its peak maximum. A box whose peak maximum does not exceed the
// minimum is not scaled (scale 0, values 0).
void BOXSCALE(std::span<int> box, int nx, int ny, std::span<const int> mask, float a, float b, float c,
              std::span<int> scaled, float& scale, float& offset);

// One status line for a pack that could not be processed.
void PACKSTAT(std::ostream& out, int pack, int code, int films, int default_films, int film, int ivalue,
              float rvalue);

}  // namespace rav::integrate
