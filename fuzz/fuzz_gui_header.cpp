// The processing GUI's first-image header check: every detector type's
// header reader and every item on the bytes. The first byte chooses the
// detector code (1-7, 0 and 8 out of range).
#include <string>

#include "gui/header_check.hpp"
#include "input_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int code = data[0] % 9;
  const std::string_view bytes = kyp_fuzz::as_text(data + 1, size - 1);
  static const int items[] = {0, 1, 2, 3, 4, 5, 6, 7, 10};
  for (int item : items) {
    kyg::HeaderGeometry g;
    float value = 0;
    std::string type;
    (void)kyg::header_from_bytes(code, bytes, item, g, &value, &type);
  }
  return 0;
}
