#include <cstdio>

#include "nrutil.hpp"

namespace kyp {

void util_copy_strip(char* dst, const char* src) {
  while (*src == ' ' || *src == '\t') ++src;
  while (*src && *src != ' ' && *src != '\t') *dst++ = *src++;
  *dst = '\0';
}

void util_3digit(char* dst, int n) {
  // Outside 0..999 the digit arithmetic would give characters that are not
  // digits: the value is clamped so that the name stays three digits.
  if (n < 0) n = 0;
  if (n > 999) n = 999;
  dst[0] = static_cast<char>('0' + n / 100);
  dst[1] = static_cast<char>('0' + (n % 100) / 10);
  dst[2] = static_cast<char>('0' + n % 10);
  dst[3] = '\0';
}

}  // namespace kyp

extern "C" void xfubar_(const char* msg1, int* ival, const char* msg2, int len1, int len2) {
  std::printf(" xfubar called with ival: %5d\n", *ival);
  std::printf(" msg1: %.*s\n", len1, msg1);
  std::printf(" msg2: %.*s\n", len2, msg2);
  std::fflush(stdout);
}
