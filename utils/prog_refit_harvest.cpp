// refit_harvest ravelt_refine.log results_file
//
// Takes the last refined beam position and distance (the line after the
// last "XCEN YCEN XTOFRA XTOFD" heading) and the last mosaic spread from the
// integration program's refinement log into the two-line results file that
// the processing GUI reads as "refine_results". The results file is created
// first, so a failed harvest leaves it empty rather than stale.
#include <cstdio>
#include <string>

#include "output_file.hpp"
#include "session_logs.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int refit_harvest_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "refit_harvest ravelt_refine.log results_file\n");
    return 1;
  }
  // step 1
  const auto log = read_text_file(argv[1]);
  if (!log) {
    std::fprintf(stderr, "refit_harvest: Cannot open %s as input ravelt_refine.log file\n",
                 argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "refit_harvest: Cannot open %s as output results_file file\n", argv[2]);
    return 1;
  }
  // steps 2 to 4
  std::string text;
  try {
    text = refit_harvest_text(*log);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  // step 5
  std::fputs(text.c_str(), out);
  if (std::string why; !kyp::close_stream_checked(out, why))
    throw UtilError(std::string("cannot write results file ") + argv[2] + ": " + why);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("refit_harvest", argc, argv, refit_harvest_main);
}
