// Spot size, separation and thinning around the spot search:
//   SPOTSIZE  measures the median spot size near the beam and sets the
//             measurement box and the spot separation when not given;
//   MINSEP    the closest possible spot distance on the detector (mm);
//   THINSPOT  thins the refinement spot list to 20 spots.
// How to use:
//   int ierr = 0;
//   SPOTSIZE(p, box_given, sep_given, raster, image, mindtx, mindty, sepx, sepy, 0, ierr);
#pragma once

#include <array>

#include "refinement_spots.hpp"

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// raster = NXS, NYS, NC, NRX, NRY (pixels); separations in 10 micrometres.
// close_not_allowed = 1 leaves the CLOSE option untouched. IERR is SPOTSRCH's.
void SPOTSIZE(rav::core::Program& p, int& box_given, int& sep_given, std::array<int, 5>& raster,
              int image, int& MINDTX, int& MINDTY, int& SEPX, int& SEPY, int close_not_allowed,
              int& IERR);

// SPOTSIZE, and, when the image holds too few spots for it near the beam
// (IERR -1: a weak or finely sliced image) and the search radius was not
// given (SPOTS RMAX), SPOTSIZE again with the radius half as large again each
// time, out to the farthest edge of the image from the beam; the log says so.
void spot_size_reaching_out(rav::core::Program& p, int& box_given, int& sep_given, std::array<int, 5>& raster,
                            int image, int& MINDTX, int& MINDTY, int& SEPX, int& SEPY, int close_not_allowed,
                            int& IERR);
// The box of a median spot size mx by my pixels (step 4 of SPOTSIZE).
std::array<int, 5> box_from_spot_size(int mx, int my);
float MINSEP(rav::core::Program& p);
// The CLOSE option where the first image's reflections, as just generated,
// are crowded: where at least CROWDED_SHARE of them are spatially
// overlapped (the pattern "very dense"), as SPOTSIZE takes it where spots
// lie closer than their size. True when it was set.
inline constexpr double CROWDED_SHARE = 0.15;
bool close_for_crowded_image(rav::core::Program& p);
void THINSPOT(RefinementSpots& s);

}  // namespace rav::geometry
