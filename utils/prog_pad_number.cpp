// pad_number text
//
// Prints the image number at the start of the text (its leading digits) as
// at least three digits, without a line end: 12abc gives 012, 7.9 gives 007,
// img_012 gives 000.
#include <cstdio>

#include "run_files.hpp"
#include "util_common.hpp"

namespace {

int pad_number_main(int argc, char** argv) {
  if (argc < 2) throw kyp::utils::UtilError("usage: pad_number text");
  std::printf("%s", kyp::utils::pad_number_text(argv[1]).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("pad_number", argc, argv, pad_number_main);
}
