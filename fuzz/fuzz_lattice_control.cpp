// The control input of the lattice-search program (read_control_do_read).
#include "input_helpers.hpp"
#include "lib/indexing/lattice_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = kyp_fuzz::input_stream(data, size);
  if (f == nullptr) return 0;
  kyp::lattice_control::LatticeControl control;
  kyp::lattice_control::read_control_do_read(f, control);
  std::fclose(f);
  return 0;
}
