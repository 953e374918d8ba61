// The help library reader read_help_tree on the bytes, and the browser over
// the tree read, driven by the same bytes as the user's replies. A fault of
// the file's structure ends in ProgramStop (status 3, 4 or 5).
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/control/help.hpp"
#include "ravelt/core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  std::istringstream file(text);
  std::ostringstream out;
  try {
    auto root = rav::control::read_help_tree(file, out);
    if (root) {
      std::istringstream replies(text);
      rav::control::browse_help(*root, replies, out, 80, 24, nullptr);
    }
  } catch (const rav::core::ProgramStop&) {
  }
  return 0;
}
