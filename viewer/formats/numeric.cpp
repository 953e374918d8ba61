/*
 * Supplies rounding, byte-order swaps, quarter turns and the Fuji conversion. The swaps hand whole
 * units to the dskio routines, the turns build their result in a temporary array before copying it
 * back, and the logarithmic conversion looks values up in one table built at first use.
 */
#include "formats/numeric.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "dskio.hpp"

namespace viewer {

// Negative values are mirrored through floor, so -2.5 gives -3 where floor(x + 0.5) would give -2.
// The result must fit an int.
int irint(double x) {
  return static_cast<int>(x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5));
}

double rint(double x) { return x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5); }

void swapbytes(void* buffer, std::size_t byte_count) { kyp::swap_bytes_2(buffer, byte_count / 2); }

void swabw(void* buffer, std::size_t byte_count) { kyp::swap_bytes_4(buffer, byte_count / 4); }

void swaw(std::uint32_t* word) { *word = (*word << 16) | (*word >> 16); }

namespace {

// Index of input pixel (r, c) after the turn (result has W rows of H).
template <typename T>
bool rotate_any(T* data, int width, int height, int angle) {
  if (width <= 0 || height <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<T> tmp;
  try {
    tmp.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::size_t W = width, H = height;
  for (std::size_t r = 0; r < H; ++r) {
    const T* row = data + r * W;
    if (angle == -90) {
      for (std::size_t c = 0; c < W; ++c) tmp[(W - 1 - c) * H + r] = row[c];
    } else {
      // Three columns and two rows holding 0 1 2 / 3 4 5 become 3 0 / 4 1 / 5 2; the caller must
      // then exchange its width and height.
      for (std::size_t c = 0; c < W; ++c) tmp[c * H + (H - 1 - r)] = row[c];
    }
  }
  std::memcpy(data, tmp.data(), n * sizeof(T));
  return true;
}

}  // namespace

bool rotate2(std::uint16_t* data, int width, int height, int angle) {
  return rotate_any(data, width, height, angle);
}

namespace {
const std::array<int, 1024>& fuji_lut() {
  static const std::array<int, 1024> t = [] {
    std::array<int, 1024> a{};
    // Entry 128 is 10^0.5 = 3.16, stored as 3; entry 256 is 10.
    for (int v = 0; v < 1024; ++v) a[v] = static_cast<int>(std::pow(10.0, v / 256.0) + 0.5);
    return a;
  }();
  return t;
}
}  // namespace

void logfuji(const std::uint16_t* in, std::int32_t* out, std::size_t count) {
  const auto& t = fuji_lut();
  // Backwards: `out` may overlay `in` with wider elements.
  for (std::size_t i = count; i-- > 0;) {
    const unsigned v = in[i];
    out[i] = t[v < 1023 ? v : 1023];
  }
}

}  // namespace viewer
