// fracmatch's indexing file "postidx.dat" read back by the refinement pass:
// rpost (header, matrix, flags, reflection groups), then both refinement
// passes on what it read.
#include <sstream>

#include "input_helpers.hpp"
#include "postcheck/fracmatch/fracmatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;  // a few hundred reflections are enough
  std::ostringstream term;
  kyp::fracmatch::Out out;
  out.term = &term;
  kyp::fracmatch::Refinement r;
  try {
    kyp::fracmatch::idxref(std::string(kyp_fuzz::as_text(data, size)), r, "", out, false);
  } catch (const kyp::fracmatch::FracStop&) {
  }
  return 0;
}
