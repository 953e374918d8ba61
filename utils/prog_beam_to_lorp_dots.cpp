// beam_to_lorp_dots parameter-file
//
// Prints the viewer's beam pixel "a b" for the parameter file's Beam_X and
// Beam_Y: the exact inverse of lorp_to_rav_beam.
#include <cstdio>

#include "beam_convert.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int beam_to_lorp_dots_main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("0.0 0.0  And you also do not have enough arguments");
    return 1;
  }
  const ParamFile params(argv[1]);
  const DisplayBeam d = read_display_beam(params, "beam_to_lorp_dots");
  const Pixel p = ravelt_mm_to_viewer(d.rule, d.x, d.y, d.ps, d.pf, d.nf);
  std::printf("%d %d", p.a, p.b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("beam_to_lorp_dots", argc, argv, beam_to_lorp_dots_main);
}
