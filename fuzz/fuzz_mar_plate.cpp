// The MAR plate decoder in memory (decode_mar_plate into an array of the
// largest plate, with its overflow records) and the conversion of the
// plate's leading header bytes into keyword entries. An input whose byte
// 511 is odd stands for a whole plate: its first 512 bytes are the start of
// the header record, zeros fill the rest of the header and the pixels, and
// the input's remaining bytes follow as the overflow records.
#include <cstring>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/mar_plate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint16_t> pixels(2000 * 2000);
  std::vector<std::uint8_t> whole;
  const std::uint8_t* bytes = data;
  std::size_t n = size;
  if (size >= 512 && (data[511] & 1) && kyp::looks_like_mar_plate(data, size)) {
    const std::size_t w = static_cast<std::size_t>(data[2]) << 8 | data[3];
    whole.assign(data, data + 512);
    whole.resize(2 * w + 2 * w * w, 0);
    whole.insert(whole.end(), data + 512, data + size);
    bytes = whole.data();
    n = whole.size();
  }
  std::vector<kyp::MarOverflow> overflows;
  if (kyp::looks_like_mar_plate(bytes, n)) {
    try {
      const kyp::MarPlateInfo info =
          kyp::decode_mar_plate(bytes, n, "fuzz input", pixels.data(), pixels.size(), &overflows);
      for (const auto& o : overflows) {
        if (o.line < 0 || o.column < 0 || o.line >= info.width || o.column >= info.width)
          __builtin_trap();  // records must address a pixel of the image
      }
    } catch (const kyp::ImageFileError&) {
    }
  }
  if (size >= 512) (void)kyp::mar_keyword_header(data);
  return 0;
}
