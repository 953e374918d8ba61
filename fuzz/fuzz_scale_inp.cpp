// kyp_merge's control file reader read_scale_inp on the bytes. A bad file
// ends in JobStop (the program's status-1 stop), never in exit(). The
// start file it names is read too; names of devices or standard streams are
// skipped (reading /dev/zero would never end: a hazard of the target).
#include <cstdio>

#include "input_helpers.hpp"
#include "scaling/merge/job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (kyp_fuzz::names_special_file(kyp_fuzz::as_text(data, size))) return 0;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  const std::string& path = kyp_fuzz::write_input(data, size);
  kyp::scaling::ScaleJob job;
  job.log = sink;
  try {
    kyp::scaling::read_scale_inp(path, job);
  } catch (const kyp::scaling::JobStop&) {
  }
  return 0;
}
