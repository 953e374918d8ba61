// The check shared by the tools' known-answer cases: every "key value
// tolerance" line a case script wrote must be found among the tool's --keys
// figures, within its tolerance.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace suite_test {

// Returns the number of figures checked.
inline int expect_known_keys(const std::filesystem::path& got_file, const std::filesystem::path& want_file) {
  const std::map<std::string, double> got = read_keys(read_file(got_file));
  std::istringstream want(read_file(want_file));
  int checked = 0;
  for (std::string key; want >> key;) {
    double value = 0, tol = 0;
    want >> value >> tol;
    const auto it = got.find(key);
    if (it == got.end()) {
      ADD_FAILURE() << "no figure " << key;
      continue;
    }
    EXPECT_NEAR(it->second, value, tol) << key;
    ++checked;
  }
  return checked;
}

}  // namespace suite_test
