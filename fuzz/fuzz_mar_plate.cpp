// The MAR plate decoder in memory (decode_mar_plate into an array of the
// largest plate, with its overflow records) and the conversion of the
// plate's leading header bytes into keyword entries.
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/mar_plate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint16_t> pixels(2000 * 2000);
  std::vector<kyp::MarOverflow> overflows;
  if (kyp::looks_like_mar_plate(data, size)) {
    try {
      const kyp::MarPlateInfo info =
          kyp::decode_mar_plate(data, size, "fuzz input", pixels.data(), pixels.size(), &overflows);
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
