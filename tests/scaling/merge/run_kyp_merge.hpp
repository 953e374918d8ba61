// Runs the kyp_merge program on a control text in the job's folder, as a
// user runs it there (a failure leaves "POST_ERROR" in that folder): the
// folder's own name in the text becomes ".", since the control file's
// directories hold at most 63 characters (MAX_DIR) and a checkout's path
// may be longer or hold blanks. The control file is
// "job.ctl" and the log "job.log" of the folder.
#pragma once

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace scaling_fixture {

inline int run_kyp_merge(const std::filesystem::path& dir, std::string control) {
  const std::string own = dir.string();
  for (std::size_t p; (p = control.find(own)) != std::string::npos;)
    control.replace(p, own.size(), ".");
  suite_test::write_file(dir / "job.ctl", control);
  return suite_test::run_program({suite_test::bin_path("kyp_merge"), "job.ctl", "job.log"}, "", dir)
      .status;
}

}  // namespace scaling_fixture
