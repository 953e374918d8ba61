/*
 * Small helpers that work in place or through reference arguments and keep no state between calls.
 * The array helpers treat a count of zero or less as nothing to do, and check larger counts by
 * assertion only.
 */
#include "small.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "lib/imagefile/dskio.hpp"

namespace rav::core {

void BYTSWP4(std::span<std::uint8_t> buf, int n) {
  if (n <= 0) return;
  assert(static_cast<size_t>(n) * 4 <= buf.size());
  kyp::swap_bytes_4(buf.data(), static_cast<size_t>(n));
}

void SWAPW(std::int32_t& a, std::int32_t& b) { std::swap(a, b); }

void LJUST(std::string& text, int& len) {
  // step 1
  const auto last = text.find_last_not_of(' ');
  const size_t n = last == std::string::npos ? 0 : last + 1;
  // step 2
  size_t b = 0;
  while (b < n && text[b] == ' ') ++b;
  if (n == 0) {
    len = 0;
    return;
  }
  // step 3
  const size_t l = n - b;
  // The target starts before the source, so this forward copy may overlap it. With two blanks,
  // "ab" and one blank, n is 4 and b is 2: the copy gives "abab", and the fill then blanks
  // positions 2 and 3.
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(b),
            text.begin() + static_cast<std::ptrdiff_t>(n), text.begin());
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(l),
            text.begin() + static_cast<std::ptrdiff_t>(n), ' ');
  len = static_cast<int>(l);
}

void COPYINT(std::span<const float> src, std::span<float> dst, int n) {
  if (n <= 0) return;
  assert(static_cast<size_t>(n) <= src.size() && static_cast<size_t>(n) <= dst.size());
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) dst[i] = src[i];
}

void MMDISP(const ImageGeometry& g, float& px, float& py, float x, float y, int& status) {
  px = x / g.PIXEL;
  py = y * g.YSCALE / g.PIXEL;
  // px and py are set even when the status is -1.
  const bool inside = py >= 1.0f && py <= static_cast<float>(g.IYLEN - 1) && px >= 1.0f &&
                      px <= static_cast<float>(g.NREC - 1);
  status = inside ? 0 : -1;
}

}  // namespace rav::core
