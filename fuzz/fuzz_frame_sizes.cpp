// read_frame on the kinds recognised by their file size (Fuji, APS3000,
// R-AXIS II and IV): the first byte picks the kind, the rest of the input is
// the start of a file of that kind's size (extended with zeros, as a sparse
// file). Apart from fuzz_read_frame because each input is a frame of 7 to
// 18 MB, read whole: a few dozen inputs a second.
#include <unistd.h>

#include "input_helpers.hpp"
#include "read_frame_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr off_t kSizes[4] = {10485760, 18874880, 7786496, 18006000};
  if (size < 1) return 0;
  const std::string& path = kyp_fuzz::write_input(data + 1, size - 1);
  if (::truncate(path.c_str(), kSizes[data[0] % 4]) != 0) return 0;
  kyp_fuzz::read_frame_checked(path);
  return 0;
}
