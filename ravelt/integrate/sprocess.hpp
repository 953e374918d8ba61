// SPROCESS: the strip integration. Each box that MEAS hands over in strip
// mode is integrated by summation (INTEG) with the masks of its strip of
// profile areas; bad spots are listed (batch) or offered for review
// (online) at the end of the image.
//
// How to use (with MEAS in strip mode):
//   MeasArgs a; a.LPROFILE = false;
//   a.strip = [&](const auto& rec, const std::int16_t* pix, int n) { SPROCESS(prog, pel, n, rec, pix, false); };
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "prprof.hpp"

namespace rav::core {
struct Program;
}
namespace rav::images {
struct PEL;
}

namespace rav::integrate {

struct SprocessState {
  int strip = 0;                           // current strip (column of areas), 0 none
  std::vector<int> masks;                  // per row of the strip (5 x MAXBOX)
  std::array<std::array<float, 6>, 6> sums{};
  int NC = 0, NRX = 0, NRY = 0;            // the raster (raised in the post-refinement pass)
  float Kp = 1.0f;                         // plane factor of the detector-error term
  int nbad = 0, nfull = 0, noverload = 0, noutside = 0, nzerobg = 0, nshortbg = 0;
  int maxint = 0, minint = 200;
  std::array<int, 33> rejhist{};           // rejected background points, bins 1..32
  // The image's bad spots kept for the online review: the listing line's
  // values and the box's pixel words (one run of `nx * ny` words each in
  // `badwords`, in the order of `bad`).
  struct BadSpot {
    int entry = 0, flag = 0;               // reflection-list entry, its flag before the decision
    int ix = 0, iy = 0, ispot = 0, isd = 0, nx = 0, ny = 0;
    float bgratio = 0, A = 0, B = 0, C = 0;
  };
  std::vector<BadSpot> bad;
  std::vector<std::int16_t> badwords;
  std::vector<std::array<int, 3>> spotdump;  // SPOTDUMP: indices whose spots are always listed (at most 50)
  CgShiftSums cg;                          // centroid shifts of the full spots
  // The matching mode of AUTOMATCH: the boxes are numbered by their entries
  // of the sorted list, and each result goes to that entry of the big list
  // (p.block<BigList>(), refmatch.hpp) instead of the reflection list; no
  // overload test, no scanner error term in the sigma, no bad-spot listing.
  bool automatch = false;
};

// mode 0: set up for an image; 1: end of the image; >= 2: integrate the box
// (`rec` = R, IX, IY, NX, NY, area; `pix` its NX*NY pixel words).
// The SPOTDUMP list from the file's text: up to 50 lines of h k l (free
// format); it ends at the first triple that does not read.
std::vector<std::array<int, 3>> parse_spotdump(const std::string& text);

void SPROCESS(rav::core::Program& p, images::PEL& pel, int mode,
              const std::array<std::int32_t, 6>& rec, const std::int16_t* pix, bool postref);

}  // namespace rav::integrate
