// beam_to_lorp_metric parameter-file
//
// Prints the viewer's millimetre read-out "%7.3f %7.3f" of the beam given by
// the parameter file's Beam_X and Beam_Y.
#include <cstdio>

#include "beam_convert.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int beam_to_lorp_metric_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("0.0 0.0  And you also do not have enough arguments");
    return 1;
  }
  const ParamFile params(argv[1]);
  const DisplayBeam d = read_display_beam(params, "beam_to_lorp_metric");
  const MmPair mm = ravelt_mm_to_viewer_mm(d.rule, d.x, d.y, d.ps, d.pf, d.nf, d.ns);
  std::printf("%7.3f %7.3f", static_cast<double>(mm.a), static_cast<double>(mm.b));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("beam_to_lorp_metric", argc, argv, beam_to_lorp_metric_main);
}
