// Whole-file output that never leaves a truncated file: the text goes to a
// temporary file in the same directory, which is then renamed over the old.
#pragma once

#include <string>

namespace kyp {

// Writes `text` as the new content of `path`. Returns false (the old file,
// if any, untouched and no temporary left behind) when any step fails.
// An existing file keeps its permission bits; a symbolic link keeps
// pointing at its target, which receives the new content.
bool write_file_replacing(const std::string& path, const std::string& text);

}  // namespace kyp
