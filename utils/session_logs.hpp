// Readers of the integration program's own files for the processing state:
// the saved keyword set that session_import copies into the parameter file
// (with the cell of the orientation-matrix file it names), and the
// refinement log from which refit_harvest takes the last refined values.
// Both work on text in memory.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyp::utils {

// The longest line the saved-set reader takes; a longer line, an empty line
// and the end of the text all end the reading.
inline constexpr std::size_t MAX_SAVED_LINE = 131;

// The lines of `text` up to the first end mark (an empty line, a line of
// more than MAX_SAVED_LINE characters, or the end of the text).
std::vector<std::string> saved_set_lines(std::string_view text);

// The six cell words of an orientation-matrix file (its eighth line);
// nullopt when the file has no eighth line of six numbers.
std::optional<std::array<std::string, 6>> matrix_file_cell(std::string_view text);

// One parameter-file value to set.
struct TagValue {
  std::string tag, value;
};
// What a saved set gives: the values to set in order, and warnings for
// standard error (a matrix file that cannot be read or holds no cell).
struct SessionImport {
  std::vector<TagValue> values;
  std::vector<std::string> warnings;
};
// Reads the saved set `text` (named `source` in messages) up to its PROF
// line or its first end mark. `read_file` gives a named matrix file's text
// (nullopt when it cannot be read). A keyword line without the words it
// needs is a UtilError naming source and line.
SessionImport import_saved_set(
    std::string_view text, const std::string& source,
    const std::function<std::optional<std::string>(const std::string&)>& read_file);

// The two lines of the refinement results file from a refinement log:
// "%9.3f %9.3f %9.3f\n" with the first, second and fourth numbers of the
// line after the last line holding "XTOFD" (XCEN, YCEN, XTOFD), and
// "%8.4f\n" with the number after the first word of the line after the last
// line holding "Mosaic" (0 when there is none). A UtilError carries the
// message for a log without those numbers.
std::string refit_harvest_text(std::string_view log);

}  // namespace kyp::utils
