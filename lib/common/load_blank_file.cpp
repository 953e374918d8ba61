// The prototype parameter file "blank.param", found through the
// environment with no fall-through between the candidates.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "param_file.hpp"

namespace kyp {

std::string blank_file_path() {
  if (const char* dir = std::getenv("KYPCOMDIR")) return std::string(dir) + "/blank.param";
  if (const char* home = std::getenv("KYPHOME"))
    return std::string(home) + "/motif_gui_com/blank.param";
  if (const char* home = std::getenv("ZIRARAR"))
    return std::string(home) + "/motif_gui_com/blank.param";
  return {};
}

int load_blank_file(parameter_record* records) {
  const std::string path = blank_file_path();
  if (path.empty() || read_parameter_file(path.c_str(), records) == -1) {
    std::fprintf(stderr, "\n\n   --->  ERROR: cannot read in prototype\n");
    std::fprintf(stderr, "\t\tblank parameter file: %s\n",
                 path.empty() ? "(none of KYPCOMDIR, KYPHOME, ZIRARAR is set)" : path.c_str());
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace kyp
