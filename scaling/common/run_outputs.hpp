// What a run of a scaling program leaves behind: its output files, written
// under temporary names and renamed over the real ones only when the whole
// run has succeeded, and the failure report for the processing GUI.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kyp::scaling {

// The outputs of one run. stage() hands out the temporary name of a file
// (beside it, so that the rename stays within one file system); commit()
// renames every temporary over its real name, so a failed run leaves the
// files of the run before it as they were. Temporaries not committed are
// removed when the set goes.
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
  // "<path>.part<pid>"; the same path staged twice gives the same name.
  std::string stage(const std::string& path);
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
  std::vector<std::pair<std::string, std::string>> files_;  // real name, temporary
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
