// The orientation-matrix file reader (read_om).
#include "incl/cryst_matrix.hpp"
#include "input_helpers.hpp"

// Writes the input to a file, since read_om takes a path, and gives it nine zeroed floats to fill.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  float om[9] = {};
  kyp::read_om(path.c_str(), om);
  return 0;
}
