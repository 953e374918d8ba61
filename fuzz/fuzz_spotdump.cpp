// The SPOTDUMP list reader of the strip integration on arbitrary text: never
// more than 50 index triples, every one of them read from the text.
#include <string>

#include "input_helpers.hpp"
#include "ravelt/integrate/sprocess.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto list = rav::integrate::parse_spotdump(text);
  if (list.size() > 50) __builtin_trap();
  return 0;
}
