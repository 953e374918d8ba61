// Output files written under a temporary name beside their final name and
// renamed over it once complete, so that a file under its real name is
// always a whole one (an earlier file stays as it was until then), and the
// removal of those temporaries when a termination signal ends the program:
// the suite's shared output routines (lib/common/output_file.hpp), used by
// every floor of the program under these names.
//
// How to use:
//   core::OutputName out = core::output_name("example.mtz");
//   ... write the file out.writing ...       // removed if SIGTERM comes now
//   std::string why;
//   if (!core::commit_output(out, why)) ...  // renamed to out.target
//   core::discard_output(out);               // or: removed, the old file kept
// and once at the program's start: core::install_signal_cleanup().
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a pipe) is written directly: a rename would replace it; a
// symbolic link is written through.
#pragma once

#include "lib/common/output_file.hpp"

namespace rav::core {

using kyp::commit_output;
using kyp::discard_output;
using kyp::install_signal_cleanup;
using kyp::keep_on_signal;
using kyp::MAXTEMPORARIES;
using kyp::output_name;
using kyp::OutputName;
using kyp::remove_on_signal;
using kyp::TEMPORARYNAMELEN;

}  // namespace rav::core
