// kyp_pixrange: reads one detector frame and prints its value range and its
// first 200 pixel values, 16 to a line, each line led by the hexadecimal
// index of its first value.
//
//   kyp_pixrange frame.file
//
// Exit status 0 on success, 1 for a usage error or a frame that cannot be
// read (the frame reader's message stands).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "read_frame.hpp"
#include "lib/common/output_file.hpp"

namespace {

int kyp_pixrange_main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage:  kyp_pixrange frame.file\n\n");
    return 1;
  }
  kyp::FrameInfo info;
  std::uint16_t* pixels = nullptr;
  if (kyp::read_frame(argv[1], &info, &pixels) != 0) {
    std::free(pixels);
    return 1;
  }
  std::printf("maxod: %d minod %d\n", info.maximum, info.minimum);
  std::printf("0x%2x ", 0);
  const long long count = static_cast<long long>(info.width) * info.height;
  const int shown = count < 200 ? static_cast<int>(count) : 200;
  for (int i = 0; i < shown; ++i) {
    std::printf("%5d ", pixels[i]);
    if ((i + 1) % 16 == 0) std::printf("\n0x%2x ", i + 1);
  }
  std::printf("\n");
  std::free(pixels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_pixrange");
  try {
    return kyp_pixrange_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyp_pixrange: %s\n", e.what());
    return 1;
  }
}
