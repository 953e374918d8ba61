// The refinement spot list of one image (in IMAGEPAR): the spots the
// detector refinement fits, written by the spot selection and the central
// region search, thinned by THINSPOT. Entries 1..NRS (index 0 unused).
#pragma once

#include <array>

namespace rav::geometry {

inline constexpr int MAXRFSPOTS = 62;  // spots of the refinement list

struct RefinementSpots {
  int NRS = 0;
  std::array<float, MAXRFSPOTS + 1> XG{}, YG{};    // observed centroid (10 micrometres)
  std::array<int, MAXRFSPOTS + 1> IREF{};          // signed reflection-list entry
  std::array<float, MAXRFSPOTS + 1> SDX{}, SDY{};  // their standard deviations
  std::array<int, MAXRFSPOTS + 1> IH{}, IK{}, IL{};
  float RMS = 0, WRMS = 0, RMS0 = 0, WRMS0 = 0;  // residuals of the last refinement
  int NREJ = 0;                                  // spots rejected as outliers
};

}  // namespace rav::geometry
