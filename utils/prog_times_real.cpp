// times_real a b [digits]
//
// Prints a x b: "%f" in double precision, or with a digit count n the
// single-precision product with n decimals. Fewer than two numbers print
// "1.0" (and status 1).
#include <cstdio>
#include <cstdlib>

#include "util_common.hpp"

namespace {

using kyp::utils::UtilError;

int times_real_main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("1.0\n");
    return 1;
  }
  if (argc == 3) {
    std::printf("%f\n", std::atof(argv[1]) * std::atof(argv[2]));
    return 0;
  }
  const auto digits = kyp::utils::parse_int(argv[3]);
  if (!digits || *digits < 0 || *digits > 30)
    throw UtilError(std::string("digits \"") + argv[3] + "\" is not a number from 0 to 30");
  const float a = static_cast<float>(std::atof(argv[1]));
  const float b = static_cast<float>(std::atof(argv[2]));
  const float product = a * b;
  std::printf("%.*f\n", *digits, static_cast<double>(product));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("times_real", argc, argv, times_real_main);
}
