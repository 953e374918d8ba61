// kyp_bravais < control_input
//
// Bravais-lattice search of an orientation matrix: reads the control input
// (OMFILE names the matrix file) on standard input, reads the matrix file
// (three lines, line i holding component i of a*, b* and c*) and prints the
// lattice log (kept by the scripts as "bravais.log") on standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "bravais.hpp"
#include "lattice_control.hpp"
#include "lattice_error.hpp"

namespace {

// Reads an orientation-matrix file into a*, b*, c* one after the other.
void read_matrix_file(const std::string& path, float* om) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw kyp::LatticeInputError(path, "cannot open the orientation-matrix file");
  char line[100];
  for (int i = 0; i < 3; ++i) {
    if (!std::fgets(line, sizeof line, f) ||
        std::sscanf(line, "%f %f %f", &om[i], &om[i + 3], &om[i + 6]) != 3) {
      std::fclose(f);
      throw kyp::LatticeInputError(path, "line " + std::to_string(i + 1) +
                                             " does not hold three numbers");
    }
  }
  std::fclose(f);
}

int kyp_bravais_main() {
  kyp::lattice_control::LatticeControl control;
  if (!kyp::lattice_control::read_control_do_read(stdin, control)) {
    std::fprintf(stderr, "kyp_bravais: errors in the control input\n");
    return 1;
  }
  if (control.omfile.empty()) throw kyp::LatticeInputError("OMFILE", "keyword missing");
  float om[9];
  read_matrix_file(control.omfile, om);
  kyp::bravais(om, nullptr, nullptr, nullptr, 0);
  std::fflush(stdout);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

int main() {
  try {
    return kyp_bravais_main();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_bravais: %s\n", e.what());
    return 1;
  }
}
