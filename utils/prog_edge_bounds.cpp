// edge_bounds parameter-file
//
// Prints the integration program's LIMITS keyword line for the detector and
// beam of the parameter file: the half sizes of the scanned area and the
// longest distances from the beam to its edges.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int edge_bounds_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Insufficient arguments to edge_bounds.");
    return 1;
  }
  const ParamFile params(argv[1]);
  params.text("Detector_Type", "TORV_Lumeral");  // read, but the same for every type
  const float ns = static_cast<float>(params.integer("Pixels_Slow", 2304));
  const float nf = static_cast<float>(params.integer("Pixels_Fast", 2304));
  const float ps = params.real("Pixel_Size_Slow", 0.0816f);
  const float pf = params.real("Pixel_Size_Fast", 0.0816f);
  const float x = params.real("Beam_X", 94.0f);
  const float y = params.real("Beam_Y", 94.0f);
  // step 1, 2
  const float xscan = ns * ps * 0.5f;
  const float xmax = std::max(x, ns * ps - x);
  const float yscan = nf * pf * 0.5f;
  const float ymax = std::max(y, nf * pf - y);
  // step 3
  const float rmax = static_cast<float>(
      std::sqrt(static_cast<double>(xmax) * xmax + static_cast<double>(ymax) * ymax));
  // step 4
  std::printf("LIMITS RMIN 5 RMAX %7.1f XMAX %7.1f YMAX %7.1f XSCAN %7.1f YSCAN %7.1f\n",
              static_cast<double>(rmax), static_cast<double>(xmax), static_cast<double>(ymax),
              static_cast<double>(xscan), static_cast<double>(yscan));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_utility("edge_bounds", argc, argv, edge_bounds_main); }
