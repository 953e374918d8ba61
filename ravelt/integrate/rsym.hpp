// RSYMSET / RSYMM2: agreement of the symmetry-related fully recorded
// reflections of one image after its MTZ batch is written. Observations are
// grouped by their asymmetric-unit indices; each group of two or more gives
// its weighted mean, and the image's Rsym, observation count and SD ratio go
// to the summary line.
//
//   RSYMSET(p, profile);                     // after WRMTZ
//   const auto& r = p.block<RsymResult>();   // r.RSYM, r.NSYM, r.SDRAT
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core

namespace rav::integrate {

inline constexpr int MAXRSYM = 65535;  // observations per image

struct RsymObs {
  std::int16_t h = 0, k = 0, l = 0;  // asymmetric-unit indices
  std::int16_t isym = 0;
  int n = 0;                 // position in the reflection list
  int I = 0, sd = 1;         // intensity and sigma (sigma >= 1)
  int resbin = 1;            // 1..8
  bool summed = false;       // a summed partial
  // for the listing of monitored groups: the indices as generated, the
  // position on the image in pixels (at least 1), the rotation and width
  std::int16_t hu = 0, ku = 0, lu = 0;
  int ix = 1, iy = 1;
  float phi = 0, width = 0;
};

struct RsymBins {
  std::array<int, 11> nobs{}, nhkl{};
  std::array<double, 11> sumI{}, sumd{}, sumq{};
};

struct RsymResult {
  float devlimit = 5.0f;  // deviation (sds) over which a group is listed
  float RSYM = 0.0f;
  int NSYM = 0;
  float SDRAT = 0.0f;
  RsymBins by_int, by_res;  // bins from 1; index 0 the overall sums
  int monitored = 0;        // groups listed
};

// The analysis over observations sorted by (h, k, l, isym, n); prints the
// tables to the log and fills `r`.
void RSYMM2(core::Units& u, std::span<const RsymObs> obs, bool profile, float phibeg, float phiend,
            RsymResult& r);

// Collects the selected fully recorded reflections of the current image from
// the reflection list (after WRMTZ) and analyses them; more than MAXRSYM is a
// fatal stop.
void RSYMSET(core::Program& p, bool profile);

}  // namespace rav::integrate
