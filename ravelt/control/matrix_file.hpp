// Reading the integration program's orientation-matrix file: nine lines of
// 12-column fields (rows of A, the missetting angles, rows of U, the cell,
// three further angles). The parser works on the text in memory so that a
// fuzz target can drive it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ravelt/geometry/crystal.hpp"

namespace rav::control {

struct MatrixFile {
  geometry::Mat3 A{};                   // lines 1-3, given row by row
  std::array<float, 3> missets{};       // line 4
  geometry::Mat3 U{};                   // lines 5-7
  std::array<float, 6> cell{};          // line 8 (six fields)
  std::array<float, 3> line8_first3{};  // line 8 read as three fields
  std::array<float, 3> line9{};         // line 9
};

// Reads the fields the way a formatted read of 12-column real fields does: a
// blank field is 0, a field without a decimal point has six implied
// decimals. nullopt when a line is missing or a field is not a number.
std::optional<MatrixFile> parse_matrix_file(std::string_view text);

// The file a name given on a keyword line refers to: the value of the
// environment variable of that name when one is set (a logical name), else
// the name itself.
std::string resolve_file_name(const std::string& name);

// The nine lines of the file as the integration program writes it: A and U
// row by row (3F12.8), the missetting angles (3F12.3 on line 4, 3F12.4 on
// line 9), the cell (6F12.4).
std::string format_matrix_file(const geometry::Mat3& A, const std::array<float, 3>& missets,
                               const geometry::Mat3& U, const std::array<float, 6>& cell);

}  // namespace rav::control
