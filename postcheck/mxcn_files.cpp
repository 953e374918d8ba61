// Reading and writing the exchange files of the matrix-constraint program.
#include "mxcn_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fortran_format.hpp"

namespace kyp::postcheck {

MxcnInput parse_mxcn_in(const std::string& text, const std::string& name) {
  MxcnInput in;
  // With no line end in the text, eol is npos and substr takes the whole text as the first record;
  // the matrix text is then empty and the first element fails.
  const size_t eol = text.find('\n');
  const std::string first = text.substr(0, eol);
  const char* p = first.c_str();
  while (*p == ' ' || *p == '\t' || *p == ',') ++p;
  char* end = nullptr;
  errno = 0;
  const long code = std::strtol(p, &end, 10);
  // end equals p when no digits were read, so a blank first record stops here instead of passing
  // as code 0. The range test keeps the narrowing to int exact.
  if (end == p || errno != 0 || code < -1000000 || code > 1000000)
    throw MxcnError(name + ": no lattice code in the first record");
  in.code = static_cast<int>(code);
  std::string rest = eol == std::string::npos ? std::string() : text.substr(eol + 1);
  for (char& ch : rest)
    if (ch == ',') ch = ' ';
  std::istringstream values(rest);
  for (int i = 0; i < 9; ++i) {
    std::string token;
    if (!(values >> token))
      throw MxcnError(name + ": " + std::to_string(i) + " of the nine matrix elements found");
    char* tend = nullptr;
    // The whole token has to be consumed: "0.5" passes, while "1.0D0" is refused because strtof
    // stops at the D.
    const float v = std::strtof(token.c_str(), &tend);
    if (tend == token.c_str() || *tend != '\0')
      throw MxcnError(name + ": matrix element " + std::to_string(i + 1) + " \"" + token +
                      "\" is not a number");
    in.matrix[static_cast<size_t>(i)] = v;
  }
  return in;
}

std::string format_mxcn_row(const float* row) {
  return kyp::fortran_fmt("(3F12.8)", row[0], row[1], row[2]);
}

}  // namespace kyp::postcheck
