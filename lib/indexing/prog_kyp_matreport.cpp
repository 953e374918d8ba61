// kyp_matreport: prints the cell and setting angles of an orientation-matrix
// file written by the suite's autoindexing, and tells the processing GUI
// through "POST_ERROR" when the matrix is missing or unreadable.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "cryst_matrix.hpp"
#include "exit_cleanly.hpp"
#include "lib/common/output_file.hpp"

namespace {

// Leaves the two-line failure message for the GUI; the second line has no
// line feed, as the GUI's reader expects.
void post_missing_matrix(const char* path) {
  const std::string text =
      std::string("Error: no good matrix from kyp_index.\nFile ") + path + " bad or missing.";
  if (std::string why; !kyp::write_output_file(kyp::POST_ERROR_FILE, text, why))
    std::fprintf(stderr, "kyp_matreport: %s\n", why.c_str());
}

// A matrix has a cell when its elements are finite and its columns (a*,
// b*, c*) span a volume: the determinant is more than a millionth of the
// product of their lengths.
bool regular(const float* om9) {
  double m[9];
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(om9[i])) return false;
    m[i] = om9[i];
  }
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
                     m[6] * (m[1] * m[5] - m[2] * m[4]);
  double lengths = 1.0;
  for (int c = 0; c < 3; ++c)
    lengths *=
        std::sqrt(m[3 * c] * m[3 * c] + m[3 * c + 1] * m[3 * c + 1] + m[3 * c + 2] * m[3 * c + 2]);
  return lengths > 0.0 && std::fabs(det) > 1e-6 * lengths;
}

// The cell edges a matrix may give: no crystal has an edge under an
// Angstrom, and none above ten thousand (the report prints them in seven
// columns).
constexpr double MIN_CELL_EDGE = 1.0;
constexpr double MAX_CELL_EDGE = 10000.0;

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
  // A singular matrix (or one holding nan or infinity) has no cell.
  if (!regular(om9)) {
    post_missing_matrix(argv[1]);
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_matreport: the matrix in %s is singular or not finite\n", argv[1]);
    return 1;
  }
  const kyp::matrix3 om = kyp::matrix3_from_floats(om9);
  kyp::cell6 cell;
  kyp::dircell_from_om(om, &cell);
  const double edges[3] = {cell.a, cell.b, cell.c};
  for (double e : edges) {
    if (!(e >= MIN_CELL_EDGE && e <= MAX_CELL_EDGE)) {
      post_missing_matrix(argv[1]);
      std::fflush(stdout);
      std::fprintf(stderr,
                   "kyp_matreport: the matrix in %s gives the cell edges %g %g %g A, outside "
                   "%g to %g A (MIN_CELL_EDGE, MAX_CELL_EDGE)\n",
                   argv[1], edges[0], edges[1], edges[2], MIN_CELL_EDGE, MAX_CELL_EDGE);
      return 1;
    }
  }
  kyp::print_cell_from_om(om);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_matreport");
  try {
    return kyp_matreport_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyp_matreport: %s\n", e.what());
    return 1;
  }
}
