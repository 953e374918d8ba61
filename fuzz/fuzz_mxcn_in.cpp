// The matrix-constraint program's input "mxcn.in" (lattice code and nine
// matrix elements) and its check of the code.
#include <string>

#include "input_helpers.hpp"
#include "postcheck/analyse.hpp"
#include "postcheck/mxcn_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const kyp::postcheck::MxcnInput in = kyp::postcheck::parse_mxcn_in(text, "mxcn.in");
    (void)kyp::postcheck::known_lattice_code(in.code);
    for (int r = 0; r < 3; ++r) (void)kyp::postcheck::format_mxcn_row(in.matrix.data() + 3 * r);
  } catch (const kyp::postcheck::MxcnError&) {
  }
  return 0;
}
