/*
 * Turns the median spot size of a search into the measurement box and the spot separation, and
 * decides whether the integration should use the CLOSE option. SPOTSIZE repeats the search with a
 * rising threshold while asked to, fills in only what the caller has not given, then compares the
 * separation with the closest spacing the cell allows. A wrapper repeats that with a growing
 * search radius when too few spots turn up. Two separate helpers thin a refinement list to 20
 * spots and switch CLOSE on for a crowded image. Settings changed here stay changed after the
 * call.
 */
#include "spotsize.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "blocks.hpp"
#include "crystal.hpp"
#include "integration_settings.hpp"
#include "reflist.hpp"
#include "ravelt/core/program.hpp"
#include "spot_search_settings.hpp"
#include "spotsrch.hpp"

namespace rav::geometry {

// Box sides of 2 * size + 5 are always odd, and a side below 20 gains 2 pixels with 1 more on its
// rim entry. The corner entry gains 1 in total even if both sides are small. Sizes 6 by 10 start
// as 17, 25, 12, 5, 7 and become 19, 25, 13, 6, 7.
std::array<int, 5> box_from_spot_size(int mx, int my) {
  std::array<int, 5> b{2 * mx + 5, 2 * my + 5, (mx + my) / 2 + 4, mx / 2 + 2, my / 2 + 2};
  const bool small_x = b[0] < 20, small_y = b[1] < 20;
  if (small_x) {
    b[0] = 2 * mx + 7;
    b[3] = mx / 2 + 3;
  }
  if (small_y) {
    b[1] += 2;
    b[4] += 1;
  }
  if (small_x || small_y) b[2] += 1;
  return b;
}

namespace {
// The switches the integration reads (its settings' raster) for the CLOSE
// option, and the log's advice to give it for every image of the dataset.
void take_close(rav::core::Program& p) {
  auto& u = p.units;
  auto& box = p.block<IntegrationSettings>().raster;
  box.CLOSE = true;
  box.CLOSEPEAK = true;
  const std::string stars(52, '*');
  u.msg("\"CLOSE\" option for integration has been set.");
  u.msg(stars);
  u.msg(stars);
  u.msg("It is advisable to ensure that all images for this dataset are also");
  u.msg("processed using the \"CLOSE\" option by explicitly including keywords:");
  u.msg("SEPARATION CLOSE");
  u.msg(stars);
  u.msg(stars);
}
}  // namespace

void SPOTSIZE(rav::core::Program& p, int& box_given, int& sep_given, std::array<int, 5>& raster,
              int image, int& MINDTX, int& MINDTY, int& SEPX, int& SEPY, int close_not_allowed,
              int& IERR) {
  auto& u = p.units;
  auto& st = p.block<SpotSearchState>();
  auto& s = p.block<SpotSearchSettings>();
  const auto& d = p.block<DetPar>();
  const auto& sc = p.block<ScanPar>();
  // step 1, 2
  u.msg("Determining average spot size for spots in centre of image.");
  u.msg(std::string(58, '='));
  const int mode = st.THRESHDET ? 30 : 20;
  st.THRMIN = 0.0f;
  // step 3
  for (;;) {
    int print = 0, window = 0;
    SPOTSRCH(p, mode, image, print, window, IERR);
    // This return leaves box_given and sep_given as they came in, which spot_size_reaching_out
    // relies on to see that values are still needed.
    if (IERR == -1) {
      u.msg("*** ERROR ***");
      u.msg("Too few spots found to set separation or measurement box parameters, set");
      u.msg("them using keyword input, or change parameters of search using SPOTS keyword.");
      return;
    }
    if (IERR != -2) break;
    // A status of -2 asks for a higher threshold. The raised value stays in the settings and is
    // also recorded in THRMIN; the loop stops raising it once it reaches 1000.
    s.THRESH *= 1.5f;
    u.msgf("Threshold increased to:%8.1f", static_cast<double>(s.THRESH));
    st.THRMIN = s.THRESH;
    if (s.THRESH >= 1000.0f) break;
  }
  if (IERR > 0) return;  // the background strip left the image
  const int mx = st.MEDX, my = st.MEDY;
  // step 4: the box
  if (box_given == 0) {
    box_given = 1;
    raster = box_from_spot_size(mx, my);
    u.msgf("Based on a median spot size of%4d by%4d pixels in X and Y, the measurement box", mx,
           my);
    u.msgf("parameters have been set to%5d%5d%5d%5d%5d", raster[0], raster[1], raster[2], raster[3],
           raster[4]);
    auto& prof = p.block<IntegrationSettings>().profile;
    // NOFIXBOX only stops this code from setting FIXBOX; it does not clear a FIXBOX that is
    // already on.
    if (!prof.NOFIXBOX) prof.FIXBOX = true;
    if (prof.FIXBOX) {
      u.msg("The overall size of the box has been fixed.");
      u.msg("To prevent this use keywords PROFILE NOFIXBOX.");
    }
  }
  // step 5: the separation
  const float smin = MINSEP(p);
  if (sep_given == 0) {
    sep_given = 1;
    // Separations are whole units of 0.01 mm, cut downwards, with two pixels added to the spot
    // size: a median of 6 pixels of 0.1 mm gives 80, or 0.80 mm.
    SEPX = static_cast<int>(100.0f * sc.PIXEL * (mx + 2));
    SEPY = static_cast<int>(100.0f * sc.PIXEL * (my + 2));
    u.msgf("Based on a median spot size of%4d by%4d pixels in X and Y, the spot separation", mx,
           my);
    u.msgf("parameters (in X and Y) have been set to%6.2f%6.2fmm.", SEPX / 100.0, SEPY / 100.0);
    u.msgf("Closest possible spot separation is%6.2fmm.", static_cast<double>(smin));
    // Carries the separations over to the turned axes: with COSOM = 1 and SINOM = 0 they are kept,
    // with COSOM = 0 and SINOM = 1 they swap. Separations given by the caller leave MINDTX and
    // MINDTY untouched.
    MINDTX = static_cast<int>(std::lround(std::abs(SEPX * d.COSOM + SEPY * d.SINOM)));
    MINDTY = static_cast<int>(std::lround(std::abs(SEPX * d.SINOM + SEPY * d.COSOM)));
  }
  // step 6: the CLOSE option
  if (close_not_allowed != 1) {
    const int m = std::max(SEPX, SEPY);
    // With a separation of 0.80 mm, SAFE = 2 and 0.1 mm pixels, CLOSE is switched on when the
    // closest spacing is below 1.00 mm. A larger spacing does not switch it off.
    if (smin < s.SAFE * sc.PIXEL + m / 100.0f) {
      u.msg("Because the minimum possible spot separation is less than the estimated spot");
      u.msgf("size plus a safety margin of%3d pixels (set by keywords SPOTS SAFE) the", s.SAFE);
      take_close(p);
    }
  }
}

void spot_size_reaching_out(rav::core::Program& p, int& box_given, int& sep_given, std::array<int, 5>& raster,
                            int image, int& MINDTX, int& MINDTY, int& SEPX, int& SEPY, int close_not_allowed,
                            int& IERR) {
  auto& s = p.block<SpotSearchSettings>();
  // Must be read before the first SPOTSIZE call, after which a radius of 0 may have been replaced.
  // A radius that was already set is never widened.
  const bool radius_given = s.SPOT_RMAX != 0.0f;
  SPOTSIZE(p, box_given, sep_given, raster, image, MINDTX, MINDTY, SEPX, SEPY, close_not_allowed, IERR);
  if (radius_given || s.SPOT_RMAX == 0.0f) return;
  const auto& d = p.block<DetPar>();
  const auto& sc = p.block<ScanPar>();
  const float xc = d.XCEN / 100.0f, yc = d.YCEN / 100.0f;
  const float wx = static_cast<float>(sc.NREC) * sc.PIXEL, wy = static_cast<float>(sc.IYLEN) * sc.PIXEL;
  // The farthest image side from the beam bounds the search; corners beyond that distance are not
  // counted.
  const float reach = std::max({xc, wx - xc, yc, wy - yc});
  // Only a shortage of spots (-1) is retried, and only while the box or the separation is missing.
  // With a reach of 100 mm, a radius of 30 grows to 45, 67.5 and then 100, where the loop ends.
  while ((box_given == 0 || sep_given == 0) && IERR == -1 && std::fabs(s.SPOT_RMAX) < reach) {
    const float wider = std::min(reach, 1.5f * std::fabs(s.SPOT_RMAX));
    auto& u = p.units;
    u.msg("");
    u.msgf(" Too few spots within%6.1fmm of the beam for the spot size: the search now reaches%6.1fmm",
           static_cast<double>(std::fabs(s.SPOT_RMAX)), static_cast<double>(wider));
    u.msg(" (SPOTS RMAX sets this radius)");
    // The sign of the setting is kept; only its size grows.
    s.SPOT_RMAX = std::copysign(wider, s.SPOT_RMAX);
    SPOTSIZE(p, box_given, sep_given, raster, image, MINDTX, MINDTY, SEPX, SEPY, close_not_allowed, IERR);
  }
}

float MINSEP(rav::core::Program& p) {
  const auto& x = p.block<Crystal>();
  const double as = x.RCELL[0], bs = x.RCELL[1], cs = x.RCELL[2];
  const double gs = x.RCELL[5] * 3.14159265358979323846 / 180.0;
  double s = 0;
  const char c = x.LATT;
  auto primitive = [&] { return std::min({as, bs, cs}); };
  // This test must precede the later R branch, which handles the other R cells through the
  // hexagonal axes.
  if (c == 'P' || (c == 'R' && x.ISYS == 8)) {
    s = primitive();
  } else if (c == 'C') {
    s = std::min({std::sqrt(as * as + bs * bs + 2 * as * bs * std::cos(gs)),
                  std::sqrt(as * as + bs * bs - 2 * as * bs * std::cos(gs)), cs});
  } else if (c == 'I') {
    s = std::min({std::sqrt((as * as + bs * bs) / 2), std::sqrt((bs * bs + cs * cs) / 2),
                  std::sqrt((as * as + cs * cs) / 2)});
  } else if (c == 'F') {
    // F lattices keep only indices that are all even or all odd, so the nearest points are of type
    // 200 or 111. With three equal axes of 0.01, 111 wins at 0.0173 against 0.02.
    s = std::min({2 * as, 2 * bs, 2 * cs, std::sqrt(as * as + bs * bs + cs * cs)});
  } else if (c == 'R') {
    const double a = x.CELL[0], cc = x.CELL[2];
    // Converts the hexagonal cell to the rhombohedral edge (squared) and the cosine of its angle,
    // then takes the reciprocal edge. A cell of a = 3, c = 3 gives ar2 = 4 and ca = -0.125. A zero
    // cell skips the division and leaves s at 0.
    const double ar2 = (3 * a * a + cc * cc) / 9;
    if (ar2 > 0) {
      const double ca = (2 * cc * cc - 3 * a * a) / (18 * ar2);
      s = std::sqrt(1 - ca * ca) / (std::sqrt(ar2) * std::sqrt(1 - 3 * ca * ca + 2 * ca * ca * ca));
    }
  } else {
    p.units.msg("***** WARNING *****");
    if (c == 'U')
      p.units.msg("Lattice type not specified, so assumed primitive");
    else
      p.units.msg(std::string(" Lattice type ") + c + " not specified, so assumed primitive");
    s = primitive();
  }
  return static_cast<float>(s * p.block<FilmCon>().XTOFD / 100.0);
}

// Lists of 20 spots or fewer are left alone; longer ones are cut to exactly 20.
void THINSPOT(RefinementSpots& s) {
  if (s.NRS <= 20) return;
  auto remove = [&s](int j) {
    // The spot fields are parallel arrays, so a further per-spot field would have to be shifted
    // here too.
    for (int k = j; k < s.NRS; ++k) {
      const auto a = static_cast<size_t>(k), b = static_cast<size_t>(k + 1);
      s.XG[a] = s.XG[b];
      s.YG[a] = s.YG[b];
      s.IREF[a] = s.IREF[b];
      s.SDX[a] = s.SDX[b];
      s.SDY[a] = s.SDY[b];
      s.IH[a] = s.IH[b];
      s.IK[a] = s.IK[b];
      s.IL[a] = s.IL[b];
    }
    --s.NRS;
  };
  // D grows by 100 per pass from 300; each pass removes the later spot of a close pair.
  for (float D = 300.0f;; D += 100.0f) {
    for (int i = 1; i < s.NRS; ++i) {
      for (int j = i + 1; j <= s.NRS; ++j) {
        const float dx = std::abs(s.XG[static_cast<size_t>(i)] - s.XG[static_cast<size_t>(j)]);
        // Leaving the inner loop here relies on the list being ordered by XG, so that later spots
        // lie at least as far away.
        if (dx > D) break;
        const float dy = std::abs(s.YG[static_cast<size_t>(i)] - s.YG[static_cast<size_t>(j)]);
        // A pair 200 apart in X and 250 in Y has a squared distance of 102500: it survives D = 300
        // (90000) and loses its later spot at D = 400.
        if (dy <= D && dx * dx + dy * dy <= D * D) {
          remove(j);
          if (s.NRS == 20) return;
          // the spot now at place j is compared on the next j place
        }
      }
    }
  }
}

// The default's area masks take a pixel out of every spot's background, and
// leave it in every peak, once any spot of the area has a neighbour there:
// on a dense pattern strong neighbours then stand in their weak neighbours'
// peaks. Rendered runs whose first image had a fifth or more of its
// reflections overlapped came out several per cent high in whole shells
// (P 4 2 2 on 4-degree images, 45 % overlapped: CC 0.934, with CLOSE
// 0.9974; twelve 3-degree images, 22 %: 0.99852, with CLOSE 0.99993),
// while on runs with less than 10 % CLOSE gains little and can lose.
bool close_for_crowded_image(rav::core::Program& p) {
  auto& box = p.block<IntegrationSettings>().raster;
  // A true result therefore means that this call switched CLOSE on.
  if (box.CLOSE) return false;
  const RefList& L = p.block<RefList>();
  int kept = 0, overlapped = 0;
  for (int k = 1; k <= L.NREF; ++k) {
    const int ir = L.IR[static_cast<std::size_t>(k)];
    if (ir == 1 || ir == 4 || ir == 10) continue;
    ++kept;
    if (ir == 2) ++overlapped;
  }
  // The share is taken of the reflections kept, not of NREF: 1000 reflections with 100 skipped and
  // 225 overlapped count as 25 %. An empty list returns before the division in the message.
  if (kept == 0 || overlapped < CROWDED_SHARE * kept) return false;
  auto& u = p.units;
  u.msgf("Because%6d of the first image's%6d reflections (%4.1f %%, at least%3.0f %%) are spatially", overlapped,
         kept, 100.0 * overlapped / kept, 100.0 * CROWDED_SHARE);
  u.msg("overlapped (a very dense pattern), the");
  take_close(p);
  return true;
}

}  // namespace rav::geometry
