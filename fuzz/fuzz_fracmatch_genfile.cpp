// fracmatch's generate-file input: the title block, findpack over the pack
// headers (counts checked against the file) and rfill of the packs found.
#include <sstream>

#include "input_helpers.hpp"
#include "postcheck/fracmatch/fracmatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size, ".gen");
  std::ostringstream term;
  kyp::fracmatch::Out out;
  out.term = &term;
  kyp::fracmatch::Keys k;
  k.file1 = path;
  kyp::fracmatch::Gen g;
  try {
    auto in = kyp::fracmatch::rdgen(k, g, out);
    for (int pack = 1; pack <= 3; ++pack) {
      const kyp::fracmatch::PackPos p = in->findpack(pack, 0);
      if (p.nref != -100)
        (void)in->rfill(p, pack, pack == 1 ? 1 : 2, 1, 9000.0f * 9000.0f, pack == 3);
    }
  } catch (const kyp::fracmatch::FracStop&) {
  }
  return 0;
}
