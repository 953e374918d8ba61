// The integration program's nine-line orientation-matrix file:
//   lines 1-3  the A matrix (wavelength x U x B), one row per line
//   line 4     missetting angles about X, Y, Z (degrees)
//   lines 5-7  the U matrix, one row per line
//   line 8     the cell a, b, c, alpha, beta, gamma (degrees)
//   line 9     three further angles (degrees; the refined missetting
//              angles in a ".newmat" file, zeros otherwise)
// Written by lattice adoption and rewritten by the processing GUI.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace kyp {

struct MatrixFile {
  std::array<float, 9> a{};       // lines 1-3, row by row
  std::array<float, 3> misset{};  // line 4
  std::array<float, 9> u{};       // lines 5-7, row by row
  std::array<float, 6> cell{};    // line 8
  std::array<float, 3> extra{};   // line 9
};

// The file's text in its fixed formats ("%12.8f" for A, "%12.3f" for the
// missetting angles, "%12.7f" for U, "%12.4f" for the cell and line 9).
std::string matrix_file_text(const MatrixFile& m);

// Writes the file as every output is written (write_output_file: through a
// temporary name and a rename, a device in place, a link through); false
// (old file untouched) when that fails, with the reason in `error` when
// given.
bool write_matrix_file(const std::string& path, const MatrixFile& m,
                       std::string* error = nullptr);

// Parses the nine lines. Every line must hold its numbers (three, or six
// on line 8); otherwise nullopt with `error` naming the first bad line.
std::optional<MatrixFile> parse_matrix_file(const std::string& text, std::string* error);
// Reads and parses a file of at most MAX_MATRIX_FILE_BYTES; nullopt with
// `error` naming the path when it cannot be read, is longer or is malformed.
inline constexpr std::size_t MAX_MATRIX_FILE_BYTES = 1u << 20;
std::optional<MatrixFile> read_matrix_file(const std::string& path, std::string* error);

}  // namespace kyp
