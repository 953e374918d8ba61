// The file chooser's listing and path helpers: "../", the sub-directories,
// then the names matching the pattern words with their kind markers, read
// with opendir and fnmatch (no listing program, no shell).
#pragma once

#include <string>
#include <vector>

namespace viewer {

inline constexpr int MAX_LIST_ENTRIES = 1000;

// Widens each pattern word w without a final ".Z" into "w w.Z ".
std::string zpend(const std::string& pattern);
// "~", "~/rest", "~user[/rest]"; an unknown user prints "Unknown user: %s"
// on standard error and leaves the path unchanged. False then.
bool expand_tilde(std::string& path);
// Removes the white space at both ends of a typed name or path (blanks
// inside it belong to the name: folders may have them).
void trim_spaces(std::string& text);
// "." for no "/", "/" when the only "/" leads, else the part before the last "/".
std::string mydirname(const std::string& path);
bool isdir(const std::string& path);
// The path that Load opens: the directory field's text and "/" (or "./"
// when it is empty) before the file field's, each without the white space at
// its ends; a file name that starts with "/" stands alone. A "~" at the start
// of the whole path is expanded. Empty when no file is named.
std::string chooser_path(std::string dir, std::string file);
// A list entry without its kind marker (one trailing "/", "*", "@" or "=").
std::string without_marker(const std::string& entry);
bool isfile(const std::string& path);

// The listing of `dir` for `pattern` (ls_mode 1 by name, 0 newest first);
// empty when the directory cannot be listed. At most MAX_LIST_ENTRIES.
std::vector<std::string> list_directory(std::string dir, const std::string& pattern, int ls_mode);

}  // namespace viewer
