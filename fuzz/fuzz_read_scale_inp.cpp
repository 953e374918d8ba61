// kyp_merge's control-file reader. The control text names its start file;
// a text naming a device or standard stream is skipped (reading it would
// block), a hazard of the target rather than of the reader.
#include <cstdio>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"
#include "scaling/merge/job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (kyp_fuzz::names_special_file(kyp_fuzz::as_text(data, size))) return 0;
  const std::string& path = kyp_fuzz::write_input(data, size);
  kyp::scaling::ScaleJob job;
  static std::FILE* log = std::fopen("/dev/null", "w");
  job.log = log;
  try {
    kyp::scaling::read_scale_inp(path, job);
  } catch (const kyp::scaling::JobStop&) {
  } catch (const kyp::scaling::ExchangeError&) {
  }
  return 0;
}
