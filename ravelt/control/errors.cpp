/*
 * Formats printf-style text into a std::string, which the limit check's thrown InputError uses for
 * its message.
 */
#include "errors.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace rav::control {

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A formatting error (negative n) gives an empty string.
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

void limit_exceeded(const char* name, long value, const std::string& what) {
  throw InputError(std::string("limit ") + name,
                   strf("limit %s exceeded: at most %ld %s", name, value, what.c_str()));
}

}  // namespace rav::control
