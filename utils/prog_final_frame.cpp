// final_frame first count
//
// Prints the three-digit number of the last image of a run of `count`
// images starting at `first`, without a line end.
#include <cstdio>
#include <string>

#include "nrutil.hpp"
#include "run_files.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int final_frame_main(int argc, char** argv) {
  if (argc != 3) throw UtilError("usage: final_frame first count");
  const auto first = parse_int(argv[1]);
  const auto count = parse_int(argv[2]);
  if (!first) throw UtilError(std::string("first \"") + argv[1] + "\" is not an integer");
  if (!count) throw UtilError(std::string("count \"") + argv[2] + "\" is not an integer");
  if (*count < 1) throw UtilError(std::string("count \"") + argv[2] + "\" is below 1");
  const long long last = static_cast<long long>(*first) + *count - 1;
  if (last > MAX_IMAGE_NUMBER)
    throw UtilError("last image " + std::to_string(last) + " is above " +
                    std::to_string(MAX_IMAGE_NUMBER));
  check_image_range(*first, static_cast<int>(last), "images");
  char digits[4];
  kyp::util_3digit(digits, static_cast<int>(last));
  std::printf("%s", digits);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_utility("final_frame", argc, argv, final_frame_main); }
