// What a run of a scaling program leaves behind: its output files, written
// under temporary names and renamed over the real ones only when the whole
// run has succeeded, and the failure report for the processing GUI.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_file.hpp"

namespace kyp::scaling {

// The outputs of one run. stage() hands out the name under which a file is
// written (kyp::output_name: a temporary beside it, so that the rename stays
// within one file system; a device or FIFO itself; a symbolic link's target
// receives the file); commit() renames every temporary over its real name,
// so a failed run leaves the files of the run before it as they were.
// Temporaries not committed are removed when the set goes, and by a
// termination signal once kyp::install_signal_cleanup() is in force.
class StagedOutputs {
 public:
  StagedOutputs() = default;
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;
  // A moved set takes over the temporaries; the source is left empty.
  StagedOutputs(StagedOutputs&& o) noexcept : files_(std::move(o.files_)) { o.files_.clear(); }
  StagedOutputs& operator=(StagedOutputs&& o) noexcept {
    if (this != &o) {
      discard();
      files_ = std::move(o.files_);
      o.files_.clear();
    }
    return *this;
  }
  ~StagedOutputs();
  // "<target>.part<pid>", or the device itself; the same path staged twice
  // gives the same name.
  std::string stage(const std::string& path);
  // Writes `text` as this run's content of `path` (under its staged name);
  // false with the reason, naming `path`, when a write fails.
  bool write(const std::string& path, std::string_view text, std::string& error);
  // The name under which `path` holds this run's content: its temporary
  // when staged, else the path itself.
  std::string current(const std::string& path) const;
  bool staged(const std::string& path) const;
  // Renames the temporaries in the order staged. false when one cannot be
  // renamed: `error` names it, and the temporaries still waiting are removed.
  bool commit(std::string& error);
  // Removes every temporary not yet committed.
  void discard();

 private:
  std::vector<OutputName> files_;
};

// Writes "POST_ERROR" in the working directory for the processing GUI: the
// program's name and the first non-blank line of `message`, then `detail`
// on a second line when it is not empty.
void post_error(const std::string& program, const std::string& message,
                const std::string& detail = "");
// The failure of a step for people and for the GUI: "<program>: <text>" on
// standard error (text: the message without the blanks, line ends and
// asterisks around it) and post_error.
void report_failure(const std::string& program, const std::string& message,
                    const std::string& detail = "");

}  // namespace kyp::scaling
