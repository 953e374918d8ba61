// The batch autoindexing request of the AUTOINDEX keyword, carried out by
// the run set-up when RUN ends the input.
#pragma once

#include <array>
#include <string>

namespace rav::autoindex {

inline constexpr int MAXAUTO = 20;  // images of one autoindexing request

struct AutoindexRequest {
  bool AUTOINDEX = false;   // AUTOINDEX given in this input
  bool FIXCELL = false;     // the cell is not refined
  bool DISTFIXED = true;    // UNFIXDIST frees the distance
  bool SEVERAL = false;     // more than one image number followed IMAGES
  int NAUTO = 0;            // images listed (at most MAXAUTO)
  std::array<int, MAXAUTO> AUTOIMG{};
  std::array<std::string, MAXAUTO> AUTOIDENT{};  // file template of image i (40 characters)
  std::array<bool, MAXAUTO> AUTOPHISET{};
  std::array<float, MAXAUTO> AUTOPHI{};    // phi at the middle of image i (degrees)
  std::array<float, MAXAUTO> AUTOWIDTH{};  // its oscillation width (degrees)
  int THRESHOLD = 0;        // spot-selection threshold of the indexing
  bool THRESHOLDSET = false;
  bool REFINE = false;      // refinement after the indexing (NOREFINE toggles; program run)
};

}  // namespace rav::autoindex
