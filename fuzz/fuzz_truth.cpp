// The simulator's truth-file reader (read_truth) and parameter-text parser
// (parse_params).
#include "input_helpers.hpp"
#include "tools/simulate.hpp"

// Gives both parsers the same bytes, first as a scratch file, then as a string; separate try
// blocks let parse_params run even after read_truth throws SimulationError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  try {
    kyp::sim::Truth truth = kyp::sim::read_truth(path);
    (void)truth;
  } catch (const kyp::sim::SimulationError&) {
  }
  try {
    kyp::sim::parse_params(std::string(kyp_fuzz::as_text(data, size)), "fuzz input");
  } catch (const kyp::sim::SimulationError&) {
  }
  return 0;
}
