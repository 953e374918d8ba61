// lorp_to_rav_beam beam-centre-file parameter-file
//
// Converts the viewer's beam pixel (the first two integers of its
// beam-centre file) into the integration program's millimetres, stores them
// as Beam_X and Beam_Y ("%f", comments kept), rewrites the parameter file
// and prints "Center in ravelt coordinates: X Y".
#include <cstdio>

#include "beam_convert.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int lorp_to_rav_beam_main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Insufficient arguments to lorp_to_rav_beam.");
    return 1;
  }
  const auto [vx, vy] = read_beam_centre_file(argv[1]);
  ParamFile params(argv[2], ParamFile::Access::update);
  const float ps = params.positive_real("Pixel_Size_Slow", 0.0816f);
  const float pf = params.positive_real("Pixel_Size_Fast", 0.0816f);
  const float width = params.find("Pixels_Fast")
                          ? static_cast<float>(params.integer("Pixels_Fast", 2304)) * pf
                          : 188.0f;
  const BeamRule rule = beam_rule(params, "lorp_to_rav_beam", true);
  const BeamMm mm = viewer_to_ravelt_mm(rule, vx, vy, ps, pf, width);
  char x[64], y[64];
  std::snprintf(x, sizeof x, "%f", static_cast<double>(mm.x));
  std::snprintf(y, sizeof y, "%f", static_cast<double>(mm.y));
  params.set("Beam_X", x);
  params.set("Beam_Y", y);
  params.save();
  std::printf("Center in ravelt coordinates: %s %s\n", x, y);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("lorp_to_rav_beam", argc, argv, lorp_to_rav_beam_main);
}
