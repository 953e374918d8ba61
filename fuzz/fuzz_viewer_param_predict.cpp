// The viewer's parameter-file prediction input: the file read into the
// prediction record (the GUI's keys included), checked, and predicted over
// a fixed 1024-pixel image (the engine's index-range guard keeps every
// input bounded).
#include <vector>

#include "input_helpers.hpp"
#include "viewer/spots/param_predict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size, ".param");
  viewer::DenzoParams params;
  if (!viewer::denzo_load_param(path, params)) return 0;
  viewer::ImageFacts image;
  image.distance = 100;
  image.wavelength = 1.0;
  image.osc_start = 0;
  image.osc_width = 1;
  image.pixelsize = 0.1;
  image.image_width = 1024;
  viewer::SpotList list;
  std::vector<viewer::predict::PredRefl> work;
  viewer::dz_pred(params, image, false, false, list, work, nullptr);
  return 0;
}
