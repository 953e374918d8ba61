// The viewer's MAR plate reader (older and packed layouts) on a whole file
// in memory, turned and not, in both programs' header conversions.
#include <cstdio>
#include <vector>

#include "input_helpers.hpp"
#include "viewer/display/viewer_state.hpp"
#include "viewer/formats/mar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  for (int variant = 0; variant < 2; ++variant) {
    viewer::ViewerContext ctx;
    ctx.gl_build = variant == 1;
    viewer::MarImage out;
    viewer::read_mar(ctx, "fuzz.mar", file, out, 1 - variant);
  }
  return 0;
}
