// The lattice-log reader of lattice_digest and what the program does with
// what it read: the choice of each Bravais type, the summary, the
// constrained cells and the choice table.
#include "input_helpers.hpp"
#include "lib/indexing/lattice_error.hpp"
#include "lib/indexing/lattice_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = kyp_fuzz::input_stream(data, size);
  if (f == nullptr) return 0;
  kyp::LatticeLog lattice;
  try {
    kyp::read_bravais_file(f, lattice, "fuzz input");
  } catch (const kyp::LatticeInputError&) {
    std::fclose(f);
    return 0;
  }
  std::fclose(f);
  if (lattice.count == 0) return 0;
  kyp::find_lowest_bravais_goof(lattice);
  if (std::FILE* sink = std::fopen("/dev/null", "w")) {
    kyp::write_bravais_summary(sink, lattice);
    std::fclose(sink);
  }
  kyp::constrain_bravais_cell(lattice);
  (void)kyp::write_shorter_sum(lattice);
  (void)kyp::get_brav_latt_no(lattice, "tP");
  return 0;
}
