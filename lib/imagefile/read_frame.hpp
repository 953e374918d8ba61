// Reading one detector frame of any kind the stand-alone programs handle,
// as unsigned 16-bit pixels, with a description of the frame.
//
//   kyp::FrameInfo info;
//   std::uint16_t* pixels = nullptr;              // or an earlier array
//   int st = kyp::read_frame(path, &info, &pixels);   // 0 ok, 1 cannot open,
//                                                      // 2 not recognised, 3 no memory
//   ... info.width x info.height pixels ...; std::free(pixels);
//
// Recognition, first match wins: Fuji 10-bit plate (file size 10485760),
// APS3000 ("{\nHEADER_B", 18874880 bytes), R-AXIS II ("R-AXIS2   ",
// 7786496 bytes), R-AXIS IV ("R-AXIS4   ", 18006000 bytes), a keyword-header
// image, a MAR image plate. Every kind reports its real width and height and
// its value range (minimum, and maximum below the saturation value). 32-bit
// elements (MAR overflows, long and float keyword-header images) are clipped
// to 0 ... 65535; complex images are refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyp {

struct FrameInfo {
  std::int32_t width = 0;        // pixels per line
  std::int32_t height = 0;       // lines
  std::uint16_t minimum = 0;     // smallest pixel value
  std::uint16_t maximum = 0;     // largest pixel value below `saturation`
  std::int32_t kind = 0;         // row of the frame table; 1 = logarithmic Fuji data
  std::int32_t data_offset = 0;  // bytes before the pixels in the file
  std::uint16_t saturation = 0;  // values at or above it are left out of the maximum
};

enum FrameKind : int {
  FRAME_FUJI = 1,
  FRAME_APS3000 = 5,
  FRAME_RAXIS2 = 6,
  FRAME_RAXIS4 = 7,
  FRAME_SMV_1152 = 8,
  FRAME_SMV = 9,
  FRAME_MAR_1200 = 10,
  FRAME_MAR_2000 = 11,
};

// The frame table: nominal size, the start value of the minimum search (in
// `maximum`), data offset and saturation of each kind.
const FrameInfo* frame_table_row(int kind);

// Allocates with malloc/realloc; the caller frees the array with free.
int read_frame(const char* filename, FrameInfo* info, std::uint16_t** pixels);

// The value range as read_frame computes it.
void frame_value_range(const std::uint16_t* pixels, std::size_t count, std::uint16_t min_start,
                       std::uint16_t saturation, std::uint16_t* minimum, std::uint16_t* maximum);

}  // namespace kyp
