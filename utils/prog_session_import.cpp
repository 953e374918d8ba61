// session_import saved-set-file parameter-file
//
// Copies the values of the integration program's saved keyword set (BEAM,
// DISTANCE, WAVELENGTH, RESOLUTION, TWOTHETA, MOSAIC, SYMMETRY, and the cell
// of the MATRIX file it names) into the parameter file, up to its PROFILE
// line or its first empty line, and rewrites the parameter file.
#include <cstdio>

#include "session_logs.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

int session_import_main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Insufficient arguments to session_import.");
    return 1;
  }
  // step 1
  const auto saved = read_text_file(argv[1]);
  if (!saved) throw UtilError(std::string("cannot read saved set ") + argv[1]);
  // step 2
  ParamFile params(argv[2], ParamFile::Access::update);
  // step 3: everything is read and checked before the file is rewritten
  const SessionImport got = import_saved_set(*saved, argv[1], read_text_file);
  for (const std::string& w : got.warnings)
    std::fprintf(stderr, "session_import: warning: %s\n", w.c_str());
  for (const TagValue& tv : got.values) params.set(tv.tag.c_str(), tv.value);
  // step 4
  params.save();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("session_import", argc, argv, session_import_main);
}
