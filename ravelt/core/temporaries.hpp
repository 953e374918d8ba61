// Output files written under a temporary name beside their final name and
// renamed over it once complete, so that a file under its real name is
// always a whole one (an earlier file stays as it was until then), and the
// removal of those temporaries when a termination signal ends the program.
//
// How to use:
//   core::OutputName out = core::output_name("example.mtz");
//   ... write the file out.writing ...       // removed if SIGTERM or SIGXFSZ comes now
//   std::string why;
//   if (!core::commit_output(out, why)) ...  // renamed to out.target
//   core::discard_output(out);               // or: removed, the old file kept
// and once at the program's start: core::install_signal_cleanup().
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a pipe) is written directly: a rename would replace it.
#pragma once

#include <string>

namespace rav::core {

struct OutputName {
  std::string path;     // the name as given (messages name it)
  std::string target;   // where the complete file goes: the path, a symbolic link followed
  std::string writing;  // the file written until then: target + ".part" + process id
  bool direct() const { return writing == target; }
  bool active() const { return !writing.empty(); }
};

// The names for an output file `path`; the temporary is registered for the
// signal clean-up (not created: the writer does that).
OutputName output_name(const std::string& path);

// Renames the temporary over the target; false (with the reason) when that
// fails, the temporary then being kept. The names are cleared either way.
bool commit_output(OutputName& out, std::string& error);

// Removes the temporary (an earlier file at the target stays as it was) and
// clears the names.
void discard_output(OutputName& out);

// SIGTERM, SIGINT, SIGHUP and SIGXFSZ (a file grown past the size limit)
// remove every registered temporary, then end the program with the signal's
// own status (the default action of the signal). SIGHUP and SIGXFSZ
// ignored when the program starts stay ignored (nohup; writes past the
// file-size limit then fail and are reported).
void install_signal_cleanup();

// The registry the signal handler reads: at most MAXTEMPORARIES names, each
// shorter than TEMPORARYNAMELEN (a longer name is not registered).
inline constexpr int MAXTEMPORARIES = 16;
inline constexpr int TEMPORARYNAMELEN = 4096;
void remove_on_signal(const std::string& path);
void keep_on_signal(const std::string& path);

}  // namespace rav::core
