// kyp_bravais < control_input
// kyp_bravais control_input
//
// Bravais-lattice search of an orientation matrix: reads the control input
// (OMFILE names the matrix file) on standard input, reads the matrix file
// (three lines, line i holding component i of a*, b* and c*) and prints the
// lattice log (kept by the scripts as "bravais.log") on standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "bravais.hpp"
#include "cryst_matrix.hpp"
#include "lattice_control.hpp"
#include "lattice_error.hpp"
#include "lib/common/output_file.hpp"

namespace {

int kyp_bravais_main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "Usage: kyp_bravais < control_input\n       kyp_bravais control_input\n");
    return 1;
  }
  kyp::lattice_control::LatticeControl control;
  const bool read = argc == 2 ? kyp::lattice_control::read_control(argv[1], control) != 0
                              : kyp::lattice_control::read_control_do_read(stdin, control) != 0;
  if (!read) {
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_bravais: errors in the control input\n");
    return 1;
  }
  if (control.omfile.empty()) throw kyp::LatticeInputError("OMFILE", "keyword missing");
  float om[9];
  if (!kyp::read_om(control.omfile.c_str(), om))
    throw kyp::LatticeInputError(control.omfile,
                                 "cannot read three lines of three numbers (orientation matrix)");
  kyp::bravais(om, nullptr, nullptr, nullptr, 0);
  std::fflush(stdout);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_bravais");
  try {
    return kyp_bravais_main(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_bravais: %s\n", e.what());
    return 1;
  }
}
