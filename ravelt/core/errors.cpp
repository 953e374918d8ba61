/*
 * Formats printf-style text by measuring it first and then writing it, and words the limit error
 * that way.
 */
#include "errors.hpp"

#include <cstdarg>
#include <cstdio>

namespace rav::core {

std::string vstrf(const char* fmt, va_list ap) {
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs this copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out;
  // A formatting error (n negative) also gives an empty string.
  if (n > 0) {
    // the string's own terminator takes the '\0' that vsnprintf writes
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vstrf(fmt, ap);
  va_end(ap);
  return out;
}

// value is the limit itself, not the count that passed it.
void limit_exceeded(const char* name, long value, const std::string& what) {
  throw InputError(std::string("limit ") + name,
                   strf("limit %s exceeded: at most %ld %s", name, value, what.c_str()));
}

}  // namespace rav::core
