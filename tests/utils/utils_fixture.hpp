// Shared by the utilities' tests: running a utility in a scratch directory
// and writing the small parameter files they read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace utils_test {

using suite_test::read_file;
using suite_test::TempDir;
using suite_test::write_bytes;
using suite_test::write_file;

using Tags = std::vector<std::pair<std::string, std::string>>;

// A parameter file of "tag value" lines (one comment line first).
inline std::string param_text(const Tags& tags) {
  std::string text = "# test parameters\n";
  for (const auto& [tag, value] : tags) text += tag + " " + value + "\n";
  return text;
}

// Runs a utility with its arguments in `dir`.
inline suite_test::RunResult run_util(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const suite_test::TempDir& dir) {
  std::vector<std::string> argv{suite_test::bin_path(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return suite_test::run_program(argv, "", dir.path());
}

}  // namespace utils_test
