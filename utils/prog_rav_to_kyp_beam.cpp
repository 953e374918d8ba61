// rav_to_kyp_beam text p q u w i j
//
// Prints the suite's indexing beam pixel "r R s S" for the integration
// program's millimetres p, q with the fast and slow pixel sizes u and w
// (the text and the two integers are taken but not used).
#include <cstdio>

#include "beam_convert.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

float real_argument(const char* text, const char* name, bool positive) {
  const auto v = parse_float(text);
  if (!v || (positive && !(*v > 0.0f)))
    throw UtilError(std::string("argument ") + name + " \"" + text + "\" is not a " +
                    (positive ? "positive pixel size" : "number"));
  return *v;
}

int rav_to_kyp_beam_main(int argc, char** argv) {
  if (argc != 8) {
    std::printf("r 0 s 0  And you also do not have enough arguments");
    return 1;
  }
  const float p = real_argument(argv[2], "p", false);
  const float q = real_argument(argv[3], "q", false);
  const float u = real_argument(argv[4], "u", true);
  const float w = real_argument(argv[5], "w", true);
  const Pixel rs = ravelt_mm_to_kyp(p, q, u, w);
  std::printf("r %d s %d", rs.a, rs.b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("rav_to_kyp_beam", argc, argv, rav_to_kyp_beam_main);
}
