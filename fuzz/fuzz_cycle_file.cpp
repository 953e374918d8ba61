// The cycle file of kyp_merge turned into a start file (both blocks).
#include <cstdio>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string prefix = kyp_fuzz::scratch_dir() + "/job";
  if (std::FILE* f = std::fopen((prefix + ".cycle").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (int choice : {0, 1}) (void)kyp::scaling::copy_info_file(prefix, choice);
  return 0;
}
