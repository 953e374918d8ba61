// read_frame on any bytes: format recognition and the frame readers of the
// stand-alone programs (keyword-header images of every element type, MAR
// plates); the kinds recognised by their file size are fuzzed by
// fuzz_frame_sizes.
#include "input_helpers.hpp"
#include "read_frame_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  kyp_fuzz::read_frame_checked(path);
  return 0;
}
