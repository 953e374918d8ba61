// The "swap_rlmsb" decoder alone: the first four bytes give the width and
// height (little-endian 16-bit, each at most 256), the rest are the line
// records.
#include <string>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/smv_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = 1 + ((data[0] | data[1] << 8) & 0xff);
  const int height = 1 + ((data[2] | data[3] << 8) & 0xff);
  const std::size_t pitch = width + (data[1] & 3);
  std::vector<std::uint16_t> out(pitch * height);
  std::string error;
  kyp::decode_rlmsb(data + 4, size - 4, width, height, out.data(), pitch, &error);
  return 0;
}
