// The viewer's whole load of an image from its file bytes (raw 16/32-bit
// with the byte-order test, R-AXIS, Fuji and the formats recognised by
// their headers or sizes), as raw 16-bit, as a plain file and as raw 32-bit,
// and the auto-load status line.
#include <string>
#include <vector>

#include "input_helpers.hpp"
#include "viewer/display/loading.hpp"
#include "viewer/display/viewer_state.hpp"
#include "viewer/startup/autoload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  for (int kind = 0; kind < 3; ++kind) {
    viewer::ViewerContext ctx;
    if (kind == 0) {  // -ushort -nx 64 -ny 32
      ctx.img.ushort_data = 1;
      ctx.img.image_width = 64;
      ctx.img.image_height = 32;
    } else if (kind == 2) {  // -int -nx 32 -ny 16
      ctx.img.int_data = 1;
      ctx.img.image_width = 32;
      ctx.img.image_height = 16;
    }
    viewer::MarImage out;
    (void)viewer::load_data_bytes(ctx, "fuzz.img", file, out);
  }
  int counter = 0;
  std::string path;
  viewer::parse_status_line(std::string(kyp_fuzz::as_text(data, size)), &counter, &path);
  return 0;
}
