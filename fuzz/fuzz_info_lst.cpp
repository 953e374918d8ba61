// "INFO.lst" blocks and the start file, both read for up to twelve frames.
#include <cstdio>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = kyp_fuzz::input_stream(data, size);
  if (in) {
    float p1, p2, lambda;
    try {
      for (int f = 0; f < 12; ++f) kyp::scaling::read_info_file(in, "INFO.lst", f, p1, p2, lambda);
    } catch (const kyp::scaling::ExchangeError&) {
    }
    std::fclose(in);
  }
  const std::string& path = kyp_fuzz::write_input(data, size);
  try {
    (void)kyp::scaling::read_start_file(path, 12);
  } catch (const kyp::scaling::ExchangeError&) {
  }
  return 0;
}
