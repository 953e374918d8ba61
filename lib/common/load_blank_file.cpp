// The prototype parameter file "blank.param", found through the
// environment with no fall-through between the candidates.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

std::string suite_command_dir() {
  if (const char* dir = std::getenv("KYPCOMDIR")) return dir;
  if (const char* home = std::getenv("KYPHOME")) return std::string(home) + "/motif_gui_com";
  if (const char* home = std::getenv("ZIRARAR")) return std::string(home) + "/motif_gui_com";
  // The suite's own command files: the build copies them to "commands"
  // beside the folder of the programs (build/bin -> build/commands).
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path own = exe.parent_path().parent_path() / "commands";
  if (!std::filesystem::is_directory(own, ec)) return {};
  return own.string();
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
