// The packed-image codec: the header search and the decoder of both
// versions, for 16-bit words and 32-bit integers, in memory.
#include <span>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/pack_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto h = kyp::find_packed_header(bytes);
  if (!h) return 0;
  // Keep the image within 4 M pixels: a larger one is a valid request that
  // only costs time.
  const std::size_t n = static_cast<std::size_t>(h->x) * static_cast<std::size_t>(h->y);
  if (h->x < 1 || h->y < 1 || n > (1u << 22)) return 0;
  const auto stream = bytes.subspan(h->offset);
  if (data[size - 1] & 1) {
    std::vector<std::int32_t> out(n);
    kyp::unpack_longs(stream, h->version, h->x, h->y, out.data());
  } else {
    std::vector<std::int16_t> out(n);
    kyp::unpack_words(stream, h->version, h->x, h->y, out.data());
  }
  return 0;
}
