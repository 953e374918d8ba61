// pfile_peek parameter-file tag [tag ...]
//
// Prints the value texts of the named tags, one blank between them, no line
// end. A missing tag ends the output there (what was printed stays) with a
// message on standard error and status 1; an unreadable file prints nothing.
// A value holding white space (the name of a file or folder) is printed
// whole when it is asked for alone; among several values it could not be
// told apart from its neighbours, and ends the output in the same way.
#include <cstdio>
#include <cstring>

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
    if (argc > 3 && std::strpbrk(value, " \t"))
      throw kyp::utils::UtilError(std::string("the value of ") + argv[i] +
                                  " holds a blank: ask for it alone");
    std::printf(i == 2 ? "%s" : " %s", value);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("pfile_peek", argc, argv, pfile_peek_main);
}
