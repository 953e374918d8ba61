// pfile_poke parameter-file tag value
//
// Sets one tag to a value (an existing tag keeps its comment, a new one is
// added before the end record) and rewrites the file through a renamed
// temporary, holding a lock on it from the reading to the rewrite so that
// simultaneous updates of one file all take effect. Prints "OK" only after
// the file was written. A tag or value that would not read back as it
// stands (white space outside the name of a file or folder, control
// characters, empty, a tag opening a comment, longer than a record holds)
// is refused, and so is a file that is not a parameter file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "util_common.hpp"

namespace {

using kyp::utils::ParamFile;
using kyp::utils::UtilError;

// Why `tag` cannot be stored as one tag word, or nullptr.
const char* tag_fault(const char* tag) {
  if (tag[0] == '\0') return "is empty";
  if (std::strlen(tag) > static_cast<std::size_t>(kyp::PARAMETER_WORD_LIMIT))
    return "is longer than 120 characters";
  for (const char* p = tag; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7f) return "holds white space or a control character";
  }
  if (tag[0] == '#') return "begins with \"#\" (a comment line)";
  return nullptr;
}

int pfile_poke_main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Error - not enough arguments");
    return 1;
  }
  kyp::set_parameter_message(1);
  const char* path = argv[1];
  const char* tag = argv[2];
  const char* value = argv[3];
  if (const char* why = tag_fault(tag)) throw UtilError(std::string("tag ") + why);
  if (const char* why = kyp::parameter_value_fault(tag, value))
    throw UtilError(std::string("value of ") + tag + " " + why);
  std::optional<ParamFile> params;
  try {
    params.emplace(path, ParamFile::Access::update);
  } catch (const UtilError&) {
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode))
      std::printf("Error - not a parameter file %s", path);
    else
      std::printf("Error - no such parameter file %s", path);
    return 1;
  }
  try {
    params->set(tag, value);
    params->save();
  } catch (const UtilError& e) {
    std::printf("Error - could not write parameter file %s", path);
    std::fflush(stdout);
    std::fprintf(stderr, "pfile_poke: %s\n", e.what());
    return 1;
  }
  std::printf("OK");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kyp::utils::run_utility("pfile_poke", argc, argv, pfile_poke_main);
}
