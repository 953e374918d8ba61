// The integration program's keyword line reader (KEYLINE, continuation
// records included) and tokenizer (LINETOK) on keyword input.
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/units.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  rav::core::Units u;
  std::istringstream in(text);
  std::ostringstream sink;
  u.in = &in;
  u.log = &sink;
  u.term = &sink;
  u.stdout_ = &sink;
  rav::core::Tokens t;
  try {
    // Each line gives at least one read: the loop ends.
    for (std::size_t lines = 0; lines <= size; ++lines) {
      rav::core::KEYLINE(u, t);
      if (t.NTOK < 0) break;
      for (int i = 1; i <= t.NTOK; ++i) {
        (void)t.text(i);
        (void)t.key(i, 4);
      }
    }
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  // The tokenizer alone, over a column count shorter and longer than the text.
  rav::core::Tokens whole;
  rav::core::LINETOK(text, whole, static_cast<int>(size / 2));
  rav::core::LINETOK(text, whole, static_cast<int>(size + 80));
  return 0;
}
