/*
 * Writes a frame number into the "#" characters of a file name, filling them from the right; a
 * template with no "#", or with one as its first character, comes back unchanged. The plain C
 * routine does the work in the caller's buffer, which must hold the template and its terminator.
 * The string form turns a -1 into an exception, and the by-reference form checks the result size
 * first.
 */
#include "namfil.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "keyword_header.hpp"

namespace kyp {

int namfil(const char* name_template, int number, char* result) {
  const std::size_t len = std::strlen(name_template);
  std::memcpy(result, name_template, len + 1);
  const char* hash = std::strchr(name_template, '#');
  if (!hash || hash == name_template) return 0;
  const std::size_t first = static_cast<std::size_t>(hash - name_template);
  // Widened before the absolute value is taken, because the lowest int has no positive int
  // counterpart.
  const long long magnitude = std::llabs(static_cast<long long>(number));
  char digits[32];
  std::snprintf(digits, sizeof digits, "%15lld", magnitude);
  const int ndig = static_cast<int>(std::strlen(digits));  // 15, or more for huge values
  int places = 0;
  for (std::size_t i = first; i < len; ++i) places += name_template[i] == '#';
  int needed = 0;
  for (long long v = magnitude; v > 0; v /= 10) ++needed;
  // A negative number needs a place for its mark in front of the digits.
  if (places < needed || (number < 0 && places < needed + 1)) return -1;
  int used = 0;
  for (std::size_t i = len; i-- > first;) {
    if (result[i] != '#') continue;
    if (used < ndig) {
      char c = digits[ndig - 1 - used];
      result[i] = c == ' ' ? '0' : c;
      ++used;
    } else {
      result[i] = '_';
    }
  }
  // With -7 and "img_###" the places hold 007, and the first becomes the mark: "img__07".
  if (number < 0 && result[first] == '0') result[first] = '_';
  return 0;
}

std::string expand_name_template(const std::string& name_template, int number) {
  std::string out(name_template.size() + 1, '\0');
  if (namfil(name_template.c_str(), number, out.data()) != 0) {
    throw std::invalid_argument("frame number " + std::to_string(number) +
                                " does not fit the \"#\" places of " + name_template);
  }
  out.resize(name_template.size());
  return out;
}

}  // namespace kyp

extern "C" int namfil_(const char* name_template, const int* number, char* result,
                       int* result_length, int template_length, int result_size) {
  std::string t = kyp::fortran_text(name_template, template_length);
  if (result_size <= 0) return -1;
  std::memset(result, 0, static_cast<std::size_t>(result_size));
  // The extra byte is for the terminator; on failure the caller finds only zero bytes in result.
  if (t.size() + 1 > static_cast<std::size_t>(result_size)) return -1;
  if (kyp::namfil(t.c_str(), *number, result) != 0) {
    std::memset(result, 0, static_cast<std::size_t>(result_size));
    return -1;
  }
  const int n = static_cast<int>(t.size());
  if (result_length) *result_length = n;
  return n;
}
