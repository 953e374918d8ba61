// pixel_aspect parameter-file
//
// Prints the integration program's Y scale: the ratio of the fast to the
// slow pixel size, with the sign that the scan origin and direction give.
#include <cstdio>
#include <string>

#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int pixel_aspect_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Insufficient arguments to pixel_aspect.");
    return 1;
  }
  const ParamFile params(argv[1]);
  params.text("Detector_Type", "TORV_Lumeral");  // read, but the same for every type
  const float ps = params.positive_real("Pixel_Size_Slow", 0.0816f);
  const float pf = params.positive_real("Pixel_Size_Fast", 0.0816f);
  const std::string origin = params.text("Scan_Origin", "upper_right");
  const bool horizontal = params.text("Scan_Fast_Direction", "horizontal") == "horizontal";
  const float q = pf / ps;
  const bool same_sense = origin == "lower_right" || origin == "upper_left";
  const float scale = (same_sense == horizontal) ? q : -q;
  std::printf("%f\n", static_cast<double>(scale));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("pixel_aspect", argc, argv, pixel_aspect_main);
}
