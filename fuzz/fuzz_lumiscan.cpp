// The Lumiscan reader (rdlum) and the MAR plate file reader (rdmar) on a file.
#include <cstdlib>

#include "input_helpers.hpp"
#include "lib/imagefile/mar_plate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  for (auto reader : {kyp::rdlum, kyp::rdmar}) {
    char* header = nullptr;
    void* pixels = nullptr;
    int header_size = 0, ndim = 0, type = 0;
    int extents[10] = {};
    reader(path.c_str(), &header, &header_size, &pixels, &ndim, extents, &type);
    std::free(header);
    std::free(pixels);
  }
  return 0;
}
