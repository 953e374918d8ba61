// The peaks-file reader of the indexing program (read_rs).
#include <vector>

#include "input_helpers.hpp"
#include "lib/indexing/index_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyp::index_control::peaks_file_entry entry;
  entry.name = kyp_fuzz::write_input(data, size);
  entry.phi_start = 0.0f;
  entry.phi_end = 0.0174533f;
  std::vector<kyp::index_spot> spots;
  try {
    const int n = kyp::index_control::read_rs(entry, spots);
    if (n != static_cast<int>(spots.size())) __builtin_trap();
  } catch (const kyp::IndexInputError&) {
  }
  return 0;
}
