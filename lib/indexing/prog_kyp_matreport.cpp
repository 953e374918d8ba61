// kyp_matreport: prints the cell and setting angles of an orientation-matrix
// file written by the suite's autoindexing, and tells the processing GUI
// through "POST_ERROR" when the matrix is missing or unreadable.
#include <cstdio>
#include <exception>

#include "cryst_matrix.hpp"
#include "exit_cleanly.hpp"

namespace {

// Leaves the two-line failure message for the GUI; the second line has no
// line feed, as the GUI's reader expects.
void post_missing_matrix(const char* path) {
  std::FILE* f = std::fopen(kyp::POST_ERROR_FILE, "w");
  if (!f) {
    std::fprintf(stderr, "kyp_matreport: cannot create %s\n", kyp::POST_ERROR_FILE);
    return;
  }
  std::fprintf(f, "Error: no good matrix from kyp_index.\nFile %s bad or missing.", path);
  std::fclose(f);
}

int kyp_matreport_main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage:  kyp_matreport orientationmatrix.file\n\n");
    return 1;
  }
  float om9[9] = {};
  if (!kyp::read_om(argv[1], om9)) {
    post_missing_matrix(argv[1]);
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_matreport: no good matrix in %s\n", argv[1]);
    return 1;
  }
  kyp::print_cell_from_om(kyp::matrix3_from_floats(om9));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return kyp_matreport_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyp_matreport: %s\n", e.what());
    return 1;
  }
}
