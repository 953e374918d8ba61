// The MTZ input of kyp_merge_setup and fracmatch: the pre-check, which
// validates every header record the CCP4 library parses, then (for files
// it passes) the library's own reading of the header (MtzGet), batches and
// rows, and the index work.
// The library leaks inside MtzGet when it refuses a damaged header (the
// set-up then stops with "cannot be read"); leak detection is off while the
// file is opened, on for the reading. MtzRunFile frees what it holds on
// every path (its constructor releases before it throws).
#include <sanitizer/lsan_interface.h>

#include <cmath>
#include <memory>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"
#include "scaling/setup/mtz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size, ".mtz");
  try {
    std::unique_ptr<kyp::scaling::setup::MtzRunFile> file;
    __lsan_disable();
    try {
      file = std::make_unique<kyp::scaling::setup::MtzRunFile>(path);
    } catch (...) {
      __lsan_enable();
      throw;
    }
    __lsan_enable();
    kyp::scaling::setup::MtzRunFile& f = *file;
    kyp::scaling::setup::MtzRow row;
    const int nops = f.symmetry_operators();
    for (int n = 0; n < 100000 && f.next(row); ++n) {
      const float lim = kyp::scaling::MAX_ABS_INDEX;
      if (!(std::fabs(row.h) <= lim && std::fabs(row.k) <= lim && std::fabs(row.l) <= lim &&
            row.isym >= 0 && row.isym < 65536))
        continue;  // the set-up skips such rows the same way
      const int isym = static_cast<int>(row.isym) & 0xff;
      if (isym < 1 || isym > 2 * nops) continue;
      int h, k, l;
      f.observed(isym, static_cast<int>(row.h), static_cast<int>(row.k), static_cast<int>(row.l), h, k, l);
      (void)f.systematically_absent(h, k, l);
    }
  } catch (const kyp::scaling::setup::SetupStop&) {
  }
  return 0;
}
