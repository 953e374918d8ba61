// The tag/value parameter file reader, and a write of what it read (the
// writer's alignment works on the read records' lengths).
#include <vector>

#include "incl/param_file.hpp"
#include "input_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<kyp::parameter_record> records(kyp::MAX_PARAMETERS + 1);
  static const int quiet = kyp::set_parameter_message(1);
  (void)quiet;
  const std::string& path = kyp_fuzz::write_input(data, size);
  records[0] = {};
  std::snprintf(records[0].tag, sizeof records[0].tag, "%s", kyp::PARAMETER_END_TAG);
  if (kyp::read_parameter_file(path.c_str(), records.data()) == 0) {
    (void)kyp::find_tag(records.data(), "Cell_A");
    const std::string out = kyp_fuzz::scratch_dir() + "/out.param";
    kyp::write_parameter_file(out.c_str(), records.data());
  }
  return 0;
}
