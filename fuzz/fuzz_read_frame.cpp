// read_frame on any bytes: format recognition and the frame readers of the
// stand-alone programs (keyword-header images of every element type, MAR
// plates); the kinds recognised by their file size are fuzzed by
// fuzz_frame_sizes.
#include <cstdlib>

#include "input_helpers.hpp"
#include "lib/imagefile/read_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  kyp::FrameInfo info;
  std::uint16_t* pixels = nullptr;
  if (kyp::read_frame(path.c_str(), &info, &pixels) == 0 && pixels != nullptr) {
    // Touch the last pixel: the frame must be as large as it says.
    volatile std::uint16_t last =
        pixels[static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) - 1];
    (void)last;
  }
  std::free(pixels);
  return 0;
}
