// The peaks-file reader of the indexing program (read_rs) and the joining
// of the peaks it reads.
#include <vector>

#include "input_helpers.hpp"
#include "lib/indexing/index_control.hpp"
#include "lib/indexing/spot_join.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyp::index_control::peaks_file_entry entry;
  entry.name = kyp_fuzz::write_input(data, size);
  entry.phi_start = 0.0f;
  entry.phi_end = 0.0174533f;
  std::vector<kyp::index_spot> spots;
  std::vector<float> counts;
  try {
    const int n = kyp::index_control::read_rs(entry, spots, &counts);
    if (n != static_cast<int>(spots.size()) || counts.size() != spots.size()) __builtin_trap();
    // the joining of the refinement takes any peaks read
    (void)kyp::join_spots(spots, counts);
  } catch (const kyp::IndexInputError&) {
  }
  return 0;
}
