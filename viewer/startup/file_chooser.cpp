/*
 * Supplies the path handling and the directory listing behind the file chooser, without drawing
 * anything. Typed text is trimmed, joined and has its tilde expanded before use. The listing adds
 * a type marker to some names, and without_marker takes it off again when an entry is turned back
 * into a name.
 */
#include "startup/file_chooser.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace viewer {

// Adds the compressed form of each pattern: "*.img *.osc.Z" becomes "*.img *.img.Z *.osc.Z ".
std::string zpend(const std::string& pattern) {
  std::istringstream in(pattern);
  std::string w, out;
  while (in >> w) {
    if (w.size() >= 2 && w.compare(w.size() - 2, 2, ".Z") == 0)
      out += w + " ";
    else
      out += w + " " + w + ".Z ";
  }
  return out;
}

// Leaves the path untouched whenever it returns false. In "~ann/x" the slash is at 4, so the user
// is the 3 characters "ann" and the rest is "/x".
bool expand_tilde(std::string& path) {
  if (path.empty() || path[0] != '~') return true;
  const auto slash = path.find('/');
  const std::string user =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (user.empty()) {
    const char* home = std::getenv("HOME");
    if (!home) return false;
    path = std::string(home) + rest;
    return true;
  }
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) {
    std::fprintf(stderr, "Unknown user: %s", user.c_str());
    return false;
  }
  // A bare "~ann" has no rest and gets a closing slash.
  path = std::string(pw->pw_dir) + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
  return true;
}

void trim_spaces(std::string& text) {
  auto white = [](unsigned char c) { return std::isspace(c) != 0; };
  // base() of the reverse search points just past the last character kept. Text of white space
  // alone is erased whole here.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), white).base(), text.end());
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), white));
}

std::string mydirname(const std::string& path) {
  const auto s = path.rfind('/');
  // A name without a slash lies in the current directory, and "/a" gives "/" instead of an empty
  // string.
  if (path.empty() || s == std::string::npos) return ".";
  if (s == 0) return "/";
  return path.substr(0, s);
}

bool isdir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string chooser_path(std::string dir, std::string file) {
  trim_spaces(dir);
  trim_spaces(file);
  if (file.empty()) return "";
  std::string path = file;
  // An absolute file name ignores the directory. Otherwise "~/data" and "a.img" join to
  // "~/data/a.img", and the tilde is expanded afterwards.
  if (file[0] != '/') path = (dir.empty() ? std::string("./") : dir.back() == '/' ? dir : dir + "/") + file;
  (void)expand_tilde(path);  // an unknown user leaves the path as typed
  return path;
}

std::string without_marker(const std::string& entry) {
  // Removes one marker at most, and never the only character, so "/" stays.
  if (entry.size() > 1 && std::string("/*@=").find(entry.back()) != std::string::npos)
    return entry.substr(0, entry.size() - 1);
  return entry;
}

bool isfile(const std::string& path) {
  if (path.empty()) return false;
  // Tests by opening for reading, so a file without read permission counts as missing.
  std::ifstream f(path);
  return f.good();
}

std::vector<std::string> list_directory(std::string dir, const std::string& pattern, int ls_mode) {
  std::vector<std::string> out;
  trim_spaces(dir);
  if (!expand_tilde(dir) || (!dir.empty() && dir[0] == '~')) return out;
  if (dir.empty()) dir = "./";
  // A directory picked from the list may still carry its marker, as in "data@".
  if (dir.size() > 1 && dir.back() == '*') dir.pop_back();
  if (dir.size() > 1 && dir.back() == '@') dir.pop_back();
  if (!isdir(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  struct Entry {
    std::string name;
    long long mtime;
  };
  std::vector<Entry> dirs, files;
  std::istringstream words(zpend(pattern));
  std::vector<std::string> pats;
  for (std::string w; words >> w;) pats.push_back(w);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Skips "." and ".." along with hidden names.
    if (name.empty() || name[0] == '.') continue;
    const std::string full = dir + "/" + name;
    struct stat lst {
    }, st{};
    if (::lstat(full.c_str(), &lst) != 0) continue;
    const bool is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Real directories bypass the patterns. A link to a directory is listed among the files with
    // "@" and must match them.
    if (is_dir && !S_ISLNK(lst.st_mode)) {
      dirs.push_back({name + "/", static_cast<long long>(lst.st_mtime)});
      continue;
    }
    bool match = pats.empty();
    for (const auto& p : pats) match = match || ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
    if (!match) continue;
    std::string marker;
    if (S_ISLNK(lst.st_mode))
      marker = "@";
    else if (S_ISSOCK(lst.st_mode))
      marker = "=";
    else if (S_ISREG(lst.st_mode) && (lst.st_mode & 0111))
      marker = "*";
    files.push_back({name + marker, static_cast<long long>(lst.st_mtime)});
  }
  ::closedir(d);
  auto order = [ls_mode](const Entry& a, const Entry& b) {
    // Mode 0 puts the newest first and settles equal times by name; other modes sort by name
    // alone.
    if (ls_mode == 0 && a.mtime != b.mtime) return a.mtime > b.mtime;
    return a.name < b.name;
  };
  std::sort(dirs.begin(), dirs.end(), order);
  std::sort(files.begin(), files.end(), order);
  out.push_back("../");
  for (const auto& e : dirs) out.push_back(e.name);
  for (const auto& e : files)
    if (out.back() != e.name) out.push_back(e.name);
  // Cuts from the end, so "../" and the directories outlast the files.
  if (out.size() > static_cast<std::size_t>(MAX_LIST_ENTRIES)) out.resize(MAX_LIST_ENTRIES);
  return out;
}

}  // namespace viewer
