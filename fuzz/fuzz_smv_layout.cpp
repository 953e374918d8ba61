// The one check of a keyword header against its file's size (smv_layout and
// check_smv_file_size) on the input as a whole file, for every TYPE, and
// the readers that share it: the image library's reader, the viewer's and
// the processing GUI's header check. Where they read the same kind of
// image (unsigned 16-bit pixels, DIM 2, within the viewer's limits) they
// must agree: an image the library reads, the viewer reads with the same
// size and the GUI takes the same size from; a disagreement aborts.
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/header_check.hpp"
#include "input_helpers.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/keyword_header.hpp"
#include "lib/imagefile/smv_layout.hpp"
#include "lib/imagefile/smv_read.hpp"
#include "viewer/display/viewer_state.hpp"
#include "viewer/formats/data_state.hpp"
#include "viewer/formats/smv.hpp"

namespace {

// Whether every entry of the header is KEY=VALUE with a key of capitals,
// digits and "_" at the start of its line: the viewer matches keys without
// regard to case or blanks, the library as written, so only such headers
// are read alike by both.
bool plain_keys(std::string_view h) {
  std::size_t pos = h.find('\n');
  while (pos != std::string_view::npos && pos + 1 < h.size()) {
    const std::size_t start = pos + 1;
    if (h[start] == '}') return true;
    const std::size_t nl = h.find('\n', start);
    const std::string_view line = h.substr(start, nl == std::string_view::npos ? h.npos : nl - start);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    if (line.find_first_of(std::string_view("}\0\r", 3)) != std::string_view::npos) return false;
    for (std::size_t i = 0; i < eq; ++i) {
      const char c = line[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    pos = nl;
  }
  return false;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "fuzz_smv_layout: the readers disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kyp_fuzz::as_text(data, size);
  const long long file_size = static_cast<long long>(size);
  kyp::SmvLayout layout;
  bool layout_ok = false;
  try {
    layout = kyp::smv_layout(bytes, "fuzz.img", -4);
    layout_ok = true;
    for (const char* type : {"unsigned_byte", "bit", "unsigned_short", "long", "float", "complex"}) {
      try {
        const int bits = kyp::smv_element_bits(type);
        kyp::check_smv_file_size(layout, kyp::smv_data_bytes(layout.elements, bits), file_size,
                                 "fuzz.img", -2);
      } catch (const kyp::ImageFileError&) {
      }
    }
  } catch (const kyp::ImageFileError&) {
  }

  const std::string& path = kyp_fuzz::write_input(data, size, ".img");
  int lib_w = -1, lib_h = -1;
  bool plain_short = false;  // the kind every reader takes
  try {
    kyp::SmvImage img = kyp::read_smv_image(path);
    if (!layout_ok) disagree("the library read an image whose layout is refused");
    lib_w = img.extents[0];
    lib_h = img.extents.size() > 1 ? img.extents[1] : 1;
    // the TYPE of the file (the decoded header says "unsigned_short" after
    // a "swap_rlmsb" image too)
    const std::string_view text = bytes.substr(0, static_cast<std::size_t>(layout.header_bytes));
    plain_short = img.extents.size() == 2 &&
                  kyp::header_find(text, "TYPE").value_or("") == "unsigned_short" &&
                  plain_keys(text) &&
                  layout.header_bytes <= static_cast<int>(viewer::SMV_MAX_HEADER) &&
                  lib_w <= viewer::SMV_MAX_SIDE && lib_h <= viewer::SMV_MAX_SIDE;
  } catch (const kyp::ImageFileError&) {
  }

  viewer::ViewerContext ctx;
  viewer::MarImage out;
  const std::vector<unsigned char> file(data, data + size);
  const int viewed = viewer::read_smv(ctx, path, file, out);
  if (plain_short && (viewed != 1 || out.total_pixels_x != lib_w || out.total_pixels_y != lib_h))
    disagree("the viewer does not read the image the library reads");

  kyg::HeaderGeometry g;
  float value = 0;
  std::string type;
  const int gui = kyg::header_from_bytes(1, bytes, 0, g, &value, &type, file_size);
  if (plain_short && (gui != 1 || g.npixfast != lib_w || g.npixslow != lib_h) &&
      kyp::header_find(bytes.substr(0, static_cast<std::size_t>(layout.header_bytes)), "DETNAME")
              .value_or("") != "B4_")
    disagree("the GUI's header check does not take the size the library reads");
  return 0;
}
