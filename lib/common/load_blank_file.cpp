// The prototype parameter file "blank.param" and the GUI's command folder,
// found through the environment with no fall-through between the
// candidates, else in the suite's own copy of the command files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "param_file.hpp"

namespace kyp {

std::string suite_program_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string suite_command_dir() {
  if (const char* dir = std::getenv("KYPCOMDIR")) return dir;
  if (const char* home = std::getenv("KYPHOME")) return std::string(home) + "/motif_gui_com";
  if (const char* home = std::getenv("ZIRARAR")) return std::string(home) + "/motif_gui_com";
  // The suite's own command files: the build copies them to "commands"
  // beside the folder of the programs (build/bin -> build/commands), an
  // installation to its data folder (PREFIX/bin -> PREFIX/share/kyp/commands).
  const std::string programs = suite_program_dir();
  if (programs.empty()) return {};
  const std::filesystem::path top = std::filesystem::path(programs).parent_path();
  for (const std::filesystem::path& own : {top / "commands", top / SUITE_INSTALL_DATADIR / "commands"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(own, ec)) return own.string();
  }
  return {};
}

std::string blank_file_path() {
  const std::string dir = suite_command_dir();
  return dir.empty() ? std::string() : dir + "/blank.param";
}

int load_blank_file(parameter_record* records) {
  const std::string path = blank_file_path();
  if (path.empty() || read_parameter_file(path.c_str(), records) == -1) {
    std::fprintf(stderr, "\n\n   --->  ERROR: cannot read in prototype\n");
    std::fprintf(stderr, "\t\tblank parameter file: %s\n",
                 path.empty() ? "(none of KYPCOMDIR, KYPHOME, ZIRARAR is set and the suite's own copy is missing)" : path.c_str());
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace kyp
