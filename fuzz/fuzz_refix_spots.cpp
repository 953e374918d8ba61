// The autoindexing spot readers on the bytes: REFIX's spot input (blocks,
// markers, trailer) and the direct-space indexing's reader, each with and
// without a detector rotation.
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/autoindex/indexnew.hpp"
#include "ravelt/autoindex/refix_spots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  {
    static rav::autoindex::RefixPar rp;
    static std::int16_t x[64], y[64], phi[64], h[64], k[64], l[64];
    rav::autoindex::SpotRecords sp{x, y, phi, h, k, l, 64};
    rav::autoindex::SpotFileFrame fr;
    rp.SIGTHR = 1.0f;
    rp.DIST = 150.0f;
    int outside = 0;
    std::istringstream in(text);
    (void)rav::autoindex::read_refix_spots(in, rp, sp, fr, outside, nullptr);
  }
  for (const float rot : {0.0f, 90.0f}) {
    rav::autoindex::IdxPar ix;
    ix.DISTMM = 150.0f;
    ix.ISIGMIN = 3;
    std::istringstream in(text);
    (void)rav::autoindex::read_index_spots(in, ix, 1, rot, 0.1f, 0.1f, 0.0f, 0.1f, nullptr);
  }
  return 0;
}
