// pfile_peek parameter-file tag [tag ...]
//
// Prints the value texts of the named tags, one blank between them, no line
// end. A missing tag ends the output there (what was printed stays) with a
// message on standard error and status 1; an unreadable file prints nothing.
#include <cstdio>

#include "util_common.hpp"

namespace {

int pfile_peek_main(int argc, char** argv) {
  if (argc < 3) throw kyp::utils::UtilError("usage: pfile_peek parameter-file tag [tag ...]");
  kyp::set_parameter_message(1);
  const kyp::utils::ParamFile params(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const char* value = params.find(argv[i]);
    if (!value)
      throw kyp::utils::UtilError(std::string("tag ") + argv[i] + " missing from parameter file " +
                                  params.path());
    std::printf(i == 2 ? "%s" : " %s", value);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("pfile_peek", argc, argv, pfile_peek_main);
}
