// The calibration file reader (rdcal).
#include "input_helpers.hpp"
#include "lib/imagefile/calibration.hpp"

// The bytes go through a file because rdcal takes a path; the record is discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  kyp::CalibrationRecord record;
  kyp::rdcal(path.c_str(), &record);
  return 0;
}
