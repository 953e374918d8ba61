// The keyword header: the validated parse (KeywordHeader::from_bytes and its
// accessors), the search in raw header text (header_find), and the buffer
// routines gethd, gethdn and gethdl on a raw, NUL-ended header.
#include <algorithm>
#include <string>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/keyword_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kyp_fuzz::as_text(data, size);
  try {
    const kyp::KeywordHeader h = kyp::KeywordHeader::from_bytes(text, "fuzz input");
    for (const auto& [key, value] : h.entries()) {
      if (h.get(key).empty() && !value.empty() && key.find('\n') == std::string::npos) {
        // get() finds the last entry of a key: an empty result needs a later,
        // empty entry of the same key.
        (void)h.find(key);
      }
    }
    (void)h.length();
  } catch (const kyp::ImageFileError&) {
  }
  (void)kyp::header_find(text, "SIZE1");
  (void)kyp::header_find(text, "HEADER_BYTES");

  // The buffer routines work on a caller's header buffer and read up to its
  // first "}" or NUL: give them one of at least a block, NUL-filled behind
  // the input, as a header read from a file is.
  std::vector<char> raw(text.begin(), text.end());
  raw.resize(std::max<std::size_t>(raw.size() + 1, kyp::HEADER_BLOCK), '\0');
  std::vector<char> value(kyp::HEADER_MAX_BYTES + 1, '\0');
  kyp::gethd("SIZE1", value.data(), raw.data());
  kyp::gethd("TYPE", value.data(), raw.data());
  int length = 0;
  kyp::gethdl(&length, raw.data());
  std::vector<char> key(kyp::HEADER_MAX_BYTES + 1, '\0');
  for (int n = 1; n <= 8; ++n)
    if (kyp::gethdn(n, key.data(), value.data(), raw.data()) != 0) break;
  return 0;
}
