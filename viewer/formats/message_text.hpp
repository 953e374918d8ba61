// Formatted message texts of the data side and the flushed warning on
// standard error.
#pragma once

#include <cstdio>
#include <string>

namespace viewer {

template <typename... Args>
std::string format_text(const char* f, Args... args) {
  const int n = std::snprintf(nullptr, 0, f, args...);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), f, args...);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

inline void warn(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace viewer
