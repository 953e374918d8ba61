// run_files_probe directory prefix suffix first last brief
//
// Checks that the images directory/prefixNNNsuffix (or their ".Z" form) of
// a run exist and can be read. Prints nothing when all are fine; otherwise
// lists the unreadable and the missing numbers, sixteen a line (brief 1: a
// single "Error" line at the first problem) and ends with status 1.
#include <cstdio>
#include <string>

#include "run_files.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int integer_argument(const char* text, const char* name) {
  const auto v = parse_int(text);
  if (!v) throw UtilError(std::string(name) + " \"" + text + "\" is not an integer");
  return *v;
}

int run_files_probe_main(int argc, char** argv) {
  if (argc != 7) throw UtilError("usage: run_files_probe directory prefix suffix first last brief");
  const int first = integer_argument(argv[4], "first image number");
  const int last = integer_argument(argv[5], "last image number");
  const int brief = integer_argument(argv[6], "brief switch");
  check_image_range(first, last, "images");
  const ProbeResult r =
      probe_run_files(argv[1], argv[2], argv[3], first, last, brief == 1, open_for_reading);
  std::fputs(r.text.c_str(), stdout);
  return r.problem ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("run_files_probe", argc, argv, run_files_probe_main);
}
