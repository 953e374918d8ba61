// Keyword-header (SMV) images: the reader of the whole file in memory into
// the image record, the header-line splitters shared with the packed MAR
// header, and the writer of the loaded image as an unsigned 16-bit
// keyword-header file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// Removes leading white space and trailing blanks (spaces only).
void remove_lt_white(std::string& text);
// "KEY = value;" lines: key before the first "=" without any white space,
// value up to ";" or the line end, trimmed. False for an empty line.
bool parse_line(std::string_view line, std::string& key, std::string& value);
// "KEY value" lines: key the first word, value the rest of the line, trimmed.
bool parse_line_pck(std::string_view line, std::string& key, std::string& value);
// True when the host stores the most significant byte first.
bool big_endian();

// Reads the keyword-header image in `file` (the whole file) into `out`;
// 1 on success, -1 after a message on standard error naming `path`.
int read_smv(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out);

// Writes the loaded image (`ctx.mar`) to `path` with the stored header
// (unsigned 16-bit, host byte order; values clipped to 0..65535, the count
// of clipped values on the message line). The file appears only when
// complete. False after a message naming the file.
bool write_smv_data(ViewerContext& ctx, const std::string& path);

}  // namespace viewer
