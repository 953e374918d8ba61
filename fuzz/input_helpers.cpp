#include "input_helpers.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kyp_fuzz {
namespace {

struct Scratch {
  std::string dir;
  std::string file;
  Scratch() {
    // Memory-backed /dev/shm first: a file write per input on a disk makes
    // the file readers' targets ten times slower.
    const char* tmp = std::getenv("TMPDIR");
    for (std::string base : {std::string("/dev/shm"), std::string(tmp && *tmp ? tmp : "/tmp")}) {
      std::string pattern = base + "/kyp_fuzz_XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        dir = pattern;
        return;
      }
    }
    std::perror("kyp_fuzz: cannot create a scratch folder");
    std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;  // one per process, removed at exit
  return s;
}

}  // namespace

const std::string& scratch_dir() { return scratch().dir; }

const std::string& write_input(const std::uint8_t* data, std::size_t size,
                               const std::string& suffix) {
  Scratch& s = scratch();
  s.file = s.dir + "/input" + suffix;
  std::FILE* f = std::fopen(s.file.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror("kyp_fuzz: cannot write the scratch file");
    std::abort();
  }
  return s.file;
}

std::FILE* input_stream(const std::uint8_t* data, std::size_t size) {
  // A real file rather than fmemopen: the readers may seek and use fileno.
  return std::fopen(write_input(data, size, ".stream").c_str(), "rb");
}

bool names_special_file(std::string_view text) {
  return text.find("/dev") != std::string_view::npos ||
         text.find("/proc") != std::string_view::npos ||
         text.find("/sys") != std::string_view::npos ||
         text.find("stdin") != std::string_view::npos ||
         text.find("STDIN") != std::string_view::npos;
}

}  // namespace kyp_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* verbose = std::getenv("KYP_FUZZ_VERBOSE");
  if (!(verbose && *verbose == '1')) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("kyp_fuzz: stdout");
  }
  kyp_fuzz::scratch_dir();
  return 0;
}
