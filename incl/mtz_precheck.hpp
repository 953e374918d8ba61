// The check every MTZ file of the suite passes before the CCP4 library reads
// it: the library loops on a truncated file and overflows its buffers or
// reads null pointers on some damaged header records, so the header is
// validated here first.
#pragma once

#include <string>

namespace kyp {

// Empty when the file looks sound, else the reason (a phrase to follow the
// file name, e.g. "lacks the MTZ stamp").
std::string mtz_precheck(const std::string& path);

}  // namespace kyp
