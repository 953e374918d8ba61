// The values of an MTZ file as kyp_merge_setup takes them: the whole
// set-up (kyp_merge_setup_main) on the input as the one run of a parameter
// file and run list in the scratch folder, so that the batch headers'
// geometry and every row's indices, intensity and sigma go through the
// checks and the partiality calculation, and the sorted file is written.
// The seeds are sound MTZ files; the fuzzer's changes to their data and
// batch headers are what this target is for (fuzz_setup_mtz takes the
// header records). The set-up's messages on standard error are kept back
// unless KYP_FUZZ_VERBOSE is set.
#include <fcntl.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "input_helpers.hpp"
#include "scaling/setup/setup.hpp"

namespace {

// The folder with the parameter file and the run list, made once.
const std::string& folder() {
  static const std::string dir = [] {
    const std::string d = kyp_fuzz::scratch_dir() + "/setup";
    std::filesystem::create_directories(d);
    std::ofstream(d + "/fz.param") << "Image_Prefix fz\nStart_Image_Number 1\nLast_Image_Number 3\n"
                                      "Use_Existing_File 0\nPoint_Group_Name 1\n"
                                      "Crystal_System_Name Triclinic\nSpace_Group_Name P1\n"
                                      "Scale_Start default\n";
    std::ofstream(d + "/fz.runs") << "1\ninput.mtz X X -999 -999\n";
    return d;
  }();
  return dir;
}

// Standard error sent to /dev/null for the lifetime of the object.
struct QuietErr {
  int saved = -1;
  QuietErr() {
    const char* v = std::getenv("KYP_FUZZ_VERBOSE");
    if (v && *v == '1') return;
    std::fflush(stderr);
    saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  ~QuietErr() {
    if (saved < 0) return;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = folder();
  {
    std::ofstream f(dir + "/input.mtz", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::filesystem::current_path(dir, ec);
  if (ec) return 0;
  {
    QuietErr quiet;
    std::string param = "fz.param", control = "fz.ctl";
    char* argv[] = {const_cast<char*>("kyp_merge_setup"), param.data(), control.data(), nullptr};
    // The CCP4 library leaks inside MtzGet when it refuses a damaged
    // header (see fuzz_setup_mtz); the seeds' changes reach the data.
    __lsan_disable();
    (void)kyp::scaling::setup::kyp_merge_setup_main(3, argv);
    __lsan_enable();
  }
  std::filesystem::current_path(here, ec);
  return 0;
}
