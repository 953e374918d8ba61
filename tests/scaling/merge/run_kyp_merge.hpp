// Runs kyp_merge in-process on a control text in the job's folder, as a
// user runs it there: the folder's own name in the text becomes ".", since
// the control file's directories hold at most 63 characters (MAX_DIR) and
// a checkout's path may be longer or hold blanks. The control file is
// "job.ctl" and the log "job.log" of the folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kyp_merge.hpp"
#include "test_support.hpp"

namespace scaling_fixture {

inline int run_kyp_merge(const std::filesystem::path& dir, std::string control) {
  const std::string own = dir.string();
  for (std::size_t p; (p = control.find(own)) != std::string::npos;)
    control.replace(p, own.size(), ".");
  suite_test::write_file(dir / "job.ctl", control);
  const suite_test::ScopedCwd cwd(dir);
  std::vector<char*> argv = {const_cast<char*>("kyp_merge"), const_cast<char*>("job.ctl"),
                             const_cast<char*>("job.log")};
  return kyp::scaling::kyp_merge_main(3, argv.data());
}

}  // namespace scaling_fixture
