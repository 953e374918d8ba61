// Lattice adoption: one solution of the lattice log turned into the
// integration program's orientation-matrix file and parameter-file values.
//
// Matrices here are nine floats row by row; an orientation matrix is such
// a matrix whose columns are a*, b*, c*. Cells are six floats: lengths,
// then angles in radians unless stated otherwise.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace kyp::lattice_adopt {

using Mat = std::array<float, 9>;

// A failed step: its text is the message written to "POST_ERROR".
class AdoptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Result of a frame conversion.
struct Converted {
  Mat a{};                      // wavelength x the matrix in the integration program's frame
  Mat u{};                      // its rotation
  std::array<float, 6> cell{};  // direct cell, angles in degrees (90 and 120 snapped)
};

// Frame conversion of an orientation matrix of the suite's laboratory frame
// into the integration program's frame at the rotation start angle
// (degrees), the cell first constrained by the crystal-system letter
// ('c', 'h', 't', 'o', 'm', 'r'; others unchanged). Prints every step.
Converted mat_conv(const Mat& m, char letter, float osc_start, float wavelength);
// The same for the multiwire convention: 'h' sets the angles only, the rows
// stay in place, and the decomposition of U into three axis rotations is printed.
Converted mat_conv_mw(const Mat& m, char letter, float osc_start, float wavelength);
// out = G2 (G1 m) G3
Mat mat_conv_sub(const Mat& m);
// Rz(angle) m, angle in degrees.
Mat rot_to_start(const Mat& m, float angle);

// The matrix of the primitive rhombohedral cell of an R-centred hexagonal
// orientation matrix (prints its working). Throws AdoptError for a singular matrix.
Mat rhombohedral_matrix(const Mat& m);

// Runs the matrix-constraint program on `m` with `code` through the
// exchange files "mxcn.in" and "mxcn.out" in a scratch folder of its own
// below the working directory, its output going to "analyse.out" there;
// the three files are moved to the working directory afterwards. `program`
// is the program's path, or a bare name searched on PATH. Throws AdoptError
// when it cannot run, fails, or leaves no readable result.
Mat run_lattice_clamp(const Mat& m, int code, const std::string& program);

// Path of the matrix-constraint program: next to the running program when
// there, else the bare name for a PATH search.
std::string lattice_clamp_path();

// The nine-line matrix file, written through a temporary file and a rename.
void write_matrix_file(const std::string& path, const Converted& c);
std::string matrix_file_text(const Converted& c);

}  // namespace kyp::lattice_adopt
