// int_plus i j
//
// Prints i + j; each argument is read as the C library's atoi reads it (a
// text that is not a number counts as 0). Fewer than two numbers print "1.0"
// (and status 1).
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "util_common.hpp"

namespace {

// atoi's reading (leading blanks, sign, digits; nothing usable is 0),
// held inside the int range instead of overflowing.
long long atoi_value(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return v;
}

int int_plus_main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("1.0\n");
    return 1;
  }
  std::printf("%lld\n", atoi_value(argv[1]) + atoi_value(argv[2]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("int_plus", argc, argv, int_plus_main);
}
