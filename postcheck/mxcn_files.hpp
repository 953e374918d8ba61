// Exchange files of the matrix-constraint program: "mxcn.in" (lattice code
// and nine matrix elements row by row, free format) and "mxcn.out" (three
// lines of three F12.8 fields).
#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace kyp::postcheck {

class MxcnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MxcnInput {
  int code = 0;                   // crystal system * 10 + setting - 1
  std::array<float, 9> matrix{};  // row by row
};

// Parses the text of "mxcn.in": the code is the first integer of the first
// record (the rest of that record is ignored); the nine reals follow in any
// number of records, separated by blanks, commas or line ends. Throws
// MxcnError naming `name` when the code or any of the nine numbers is missing.
MxcnInput parse_mxcn_in(const std::string& text, const std::string& name);

// One line of three F12.8 fields (12 asterisks for a value that does not fit).
std::string format_mxcn_row(const float* row);

}  // namespace kyp::postcheck
