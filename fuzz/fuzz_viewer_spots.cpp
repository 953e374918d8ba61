// The viewer's spot-list readers on one input: as ".lrp" pairs, as a peaks
// file, as a generate file (binary) and as a DENZO ".x" file, and the
// outline of whatever raster the ".x" reader kept.
#include <string_view>
#include <vector>

#include "input_helpers.hpp"
#include "viewer/spots/spot_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kyp_fuzz::as_text(data, size);
  viewer::SpotList list;
  viewer::read_lrp(text, list);
  list.reset();
  viewer::read_peaks(text, list);
  viewer::turn_peaks(list, 1200);
  list.reset();
  viewer::GenerateCounts counts;
  std::string error;
  const std::vector<unsigned char> bytes(data, data + size);
  for (int origin = 1; origin <= 4; origin += 3) {
    viewer::GenerateFrame frame;
    frame.scan_origin = origin;
    frame.turned_mar = origin == 4;
    viewer::read_generate(bytes, frame, list, counts, error);
  }
  viewer::DenzoTrailer trailer;
  if (viewer::read_denzo_x(text, 1024, size % 2 == 1, list, trailer, error)) {
    for (int value : {0, 2})
      viewer::outline_raster2(list.raster, list.raster_nx, list.raster_ny, value);
  }
  return 0;
}
