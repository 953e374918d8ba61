// scan_turn parameter-file
//
// Prints the film rotation angle (degrees, 0 to 359) for the scan origin,
// the fast scan direction and the spindle of the parameter file.
#include <cstdio>
#include <string>

#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int scan_turn_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Insufficient arguments to scan_turn.");
    return 1;
  }
  const ParamFile params(argv[1]);
  params.text("Detector_Type", "TORV_Lumeral");  // read, but the same for every type
  const std::string origin = params.text("Scan_Origin", "upper_right");
  const bool horizontal = params.text("Scan_Fast_Direction", "horizontal") == "horizontal";
  const int spindle_dir = params.integer("Spindle_dir", 0);
  const int spindle_vert = params.integer("Spindle_vert", 0);
  // step 1
  int angle;
  if (origin == "lower_right")
    angle = horizontal ? 0 : 90;
  else if (origin == "upper_left")
    angle = horizontal ? 180 : 270;
  else if (origin == "lower_left")
    angle = horizontal ? 0 : 270;
  else
    angle = horizontal ? 180 : 90;
  // step 2
  if (spindle_dir == 0) angle += 180;
  if (spindle_vert == 1) angle += 90;
  // step 3
  if (angle > 359) angle -= 360;
  std::printf("%d\n", angle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_utility("scan_turn", argc, argv, scan_turn_main); }
