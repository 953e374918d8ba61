// over_real a b
//
// Prints a / b ("%f", double precision; the C library's text for infinity
// when b is 0). Fewer than two numbers print "1.0" (and status 1).
#include <cstdio>
#include <cstdlib>

#include "util_common.hpp"

namespace {

int over_real_main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("1.0\n");
    return 1;
  }
  std::printf("%f\n", std::atof(argv[1]) / std::atof(argv[2]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("over_real", argc, argv, over_real_main);
}
