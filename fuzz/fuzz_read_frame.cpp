// read_frame on any bytes: format recognition and every frame reader of the
// stand-alone programs (keyword-header images, MAR plates, the fixed-size
// kinds). The kinds recognised by their file size (Fuji, APS3000, R-AXIS II
// and IV) are reached by a leading byte below 4: the rest of the input is
// then the start of a file of that kind's size (extended with zeros, as a
// sparse file).
#include <unistd.h>

#include <cstdlib>

#include "input_helpers.hpp"
#include "lib/imagefile/read_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr off_t kSizes[4] = {10485760, 18874880, 7786496, 18006000};
  const bool sized = size > 0 && data[0] < 4;
  const std::string& path =
      sized ? kyp_fuzz::write_input(data + 1, size - 1) : kyp_fuzz::write_input(data, size);
  if (sized && ::truncate(path.c_str(), kSizes[data[0]]) != 0) return 0;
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
