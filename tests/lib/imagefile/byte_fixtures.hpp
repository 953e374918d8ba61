// Building blocks of binary image-file fixtures: 32-bit integers and reals
// put at a byte offset of a file image, in host byte order or reversed. The
// reversal is the compiler's builtin, independent of the swappers under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace image_fixture {

using Bytes = std::vector<unsigned char>;

// Puts v at byte `at` (the buffer grows with zeros when too short).
inline void put_int(Bytes& b, std::size_t at, std::int32_t v, bool reverse = false) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  std::uint32_t u = static_cast<std::uint32_t>(v);
  if (reverse) u = __builtin_bswap32(u);
  std::memcpy(b.data() + at, &u, 4);
}

inline void put_real(Bytes& b, std::size_t at, float f, bool reverse = false) {
  std::int32_t i;
  std::memcpy(&i, &f, 4);
  put_int(b, at, i, reverse);
}

}  // namespace image_fixture
