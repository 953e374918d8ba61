// The window library's raw (8-bit, 16-bit, logarithmic) and plate (32/16-bit)
// readers over a memory source. The first eight bytes choose the reader and
// its parameters (orientation, rows, columns, header bytes, binning); the
// rest is the file. Every reader must stay inside the source and the
// destination's capacity.
#include <cstring>
#include <vector>

#include "input_helpers.hpp"
#include "qmv/raw_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int which = data[0] % 5;
  const int orientation = data[1] % 10;  // 0 and 9 out of range on purpose
  const int R = data[2] % 70 - 2;        // a few negative counts too
  const int C = data[3] % 70 - 2;
  const int bar = (data[4] | (data[5] << 8)) % 4200 - 8;
  const int bx = data[6] % 5 - 1;
  const int by = data[7] % 5 - 1;
  qmv::MemorySource src(data + 8, size - 8);
  constexpr long capacity = 64 * 64;
  int mn = 0, mx = 0, rows = 0, len = 0, rows2 = 0, len2 = 0;
  switch (which) {
    case 0: {
      std::vector<std::uint8_t> dest(capacity);
      (void)qmv::qmv_raw8_read_source(src, orientation, R, C, bar, bx, by, dest.data(), capacity);
      break;
    }
    case 1: {
      std::vector<std::uint16_t> dest(capacity);
      (void)qmv::qmv_raw16_read_source(src, orientation, R, C, bar, bx, by, dest.data(), capacity, mn, mx);
      break;
    }
    case 2: {
      std::vector<std::uint16_t> dest(capacity);
      (void)qmv::qmv_rawlog_read_source(src, orientation, R, C, bar, bx, by, dest.data(), capacity);
      break;
    }
    case 3: {
      std::vector<std::int32_t> dest(capacity);
      (void)qmv::qmv_plate_read32_source(src, bar, bx, by, dest.data(), capacity, rows, len, rows2, len2, mn, mx);
      break;
    }
    default: {
      std::vector<std::int16_t> dest(capacity);
      (void)qmv::qmv_plate_read16_source(src, bar, bx, by, dest.data(), capacity, rows, len, rows2, len2, mn, mx);
      break;
    }
  }
  return 0;
}
