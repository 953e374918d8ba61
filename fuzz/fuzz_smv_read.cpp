// The readers of keyword-header images: read_smv_image (every element type,
// "swap_rlmsb" included), read_mad_image into a fixed array, and rdsmv.
#include <cstdlib>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/smv_read.hpp"

// Three readers take the same scratch file in turn, and an ImageFileError from one of the first
// two does not keep the next from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  try {
    kyp::SmvImage img = kyp::read_smv_image(path);
    (void)img.count;
  } catch (const kyp::ImageFileError&) {
  }
  constexpr int pitch = 64, lines = 64;
  // Holds exactly 64 * 64 = 4096 values, so a write beyond pitch * lines leaves the allocation.
  std::vector<std::uint16_t> array(pitch * lines);
  int s1 = 0, s2 = 0;
  try {
    kyp::read_mad_image(path, array.data(), pitch, lines, &s1, &s2);
  } catch (const kyp::ImageFileError&) {
  }
  char* header = nullptr;
  void* pixels = nullptr;
  int header_size = 0, ndim = 0, type = 0;
  int extents[kyp::SMV_MAX_DIM] = {};
  kyp::rdsmv(path.c_str(), &header, &header_size, &pixels, &ndim, extents, &type);
  // Both pointers start null, so these frees do nothing if rdsmv sets neither.
  std::free(header);
  std::free(pixels);
  return 0;
}
