// The viewer's keyword-header reader on a whole file in memory, with the
// stored header then written back through the image library's writer.
#include <cstdio>
#include <vector>

#include "input_helpers.hpp"
#include "viewer/display/viewer_state.hpp"
#include "viewer/formats/smv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  viewer::ViewerContext ctx;
  viewer::MarImage out;
  if (viewer::read_smv(ctx, "fuzz.img", file, out) == 1) {
    ctx.mar = std::move(out);
    viewer::write_smv_data(ctx, kyp_fuzz::scratch_dir() + "/written.img");
  }
  return 0;
}
