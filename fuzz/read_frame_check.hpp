// read_frame on a file, with a check that the frame is as large as it says;
// shared by fuzz_read_frame and fuzz_frame_sizes.
#pragma once

#include <cstdlib>
#include <string>

#include "lib/imagefile/read_frame.hpp"

namespace kyp_fuzz {

inline void read_frame_checked(const std::string& path) {
  kyp::FrameInfo info;
  std::uint16_t* pixels = nullptr;
  if (kyp::read_frame(path.c_str(), &info, &pixels) == 0 && pixels != nullptr) {
    // Touch the last pixel: ASan reports a frame smaller than its size.
    volatile std::uint16_t last =
        pixels[static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) - 1];
    (void)last;
  }
  std::free(pixels);
}

}  // namespace kyp_fuzz
