// fracmatch's keyword cards: keyinput read until the input ends or a card
// stops the program, again and again as the main loop calls it.
#include <sstream>

#include "input_helpers.hpp"
#include "postcheck/fracmatch/fracmatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in{std::string(kyp_fuzz::as_text(data, size))};
  std::ostringstream term;
  kyp::fracmatch::Fracmatch f;
  f.out.term = &term;
  try {
    for (int n = 0; n < 1000; ++n) kyp::fracmatch::keyinput(f, in);
  } catch (const kyp::fracmatch::FracStop&) {
  }
  return 0;
}
