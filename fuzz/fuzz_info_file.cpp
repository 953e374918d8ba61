// The scaling programs' per-frame files on the bytes: an "INFO.lst" block
// (read_info_file, frames 0 and 1), a start file (read_start_file, one and
// three blocks) and a cycle file turned into a start file (copy_info_file,
// both blocks) whose result is read back as a start file.
#include <cstdio>
#include <fstream>
#include <string>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyp::scaling;
  float phi_1 = 0, phi_2 = 0, lambda = 0;
  for (int frame : {0, 1}) {
    std::FILE* in = kyp_fuzz::input_stream(data, size);
    if (!in) return 0;
    try {
      read_info_file(in, "INFO.lst", frame, phi_1, phi_2, lambda);
    } catch (const ExchangeError&) {
    }
    std::fclose(in);
  }
  const std::string& path = kyp_fuzz::write_input(data, size);
  for (int n : {1, 3}) {
    try {
      (void)read_start_file(path, n);
    } catch (const ExchangeError&) {
    }
  }
  const std::string prefix = kyp_fuzz::scratch_dir() + "/job";
  {
    std::ofstream cycle(prefix + ".cycle", std::ios::binary);
    cycle.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (int choice : {0, 1}) {
    if (copy_info_file(prefix, choice) != 0) continue;
    try {
      (void)read_start_file(prefix + ".kyp_merge_inp", 1);
    } catch (const ExchangeError&) {
    }
  }
  return 0;
}
