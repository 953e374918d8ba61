// lorp_to_kyp_beam beam-centre-file parameter-file
//
// Prints the suite's indexing beam pixel "r R s S\n" for the viewer's beam
// pixel in the beam-centre file.
#include <cstdio>

#include "beam_convert.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int lorp_to_kyp_beam_main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Insufficient arguments to lorp_to_kyp_beam.");
    return 1;
  }
  const auto [vx, vy] = read_beam_centre_file(argv[1]);
  const ParamFile params(argv[2]);
  const std::string type = params.text("Detector_Type", "TORV_Lumeral");
  const int nf = params.integer("Pixels_Fast", 2304);
  const Pixel p = viewer_to_kyp(type, vx, vy, nf);
  std::printf("r %d s %d\n", p.a, p.b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("lorp_to_kyp_beam", argc, argv, lorp_to_kyp_beam_main);
}
