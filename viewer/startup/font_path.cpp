/*
 * Puts the viewer's font directory first on the X server's font path over a short connection of
 * its own. font_path_step finds the directory with font_path_dir and hands it to fontpath_setup,
 * which does nothing for an empty name. The server keeps the path, not the connection, so closing
 * the display does not undo it.
 */
#include "startup/font_path.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace viewer {

namespace {
bool debug_errors = false;

int BadFontPath(Display*, XErrorEvent*) {
  if (debug_errors) std::fprintf(stderr, "Called BadFontPath...\n");
  return 1;
}
}  // namespace

std::string font_path_dir(const char* zirarar) {
  if (!zirarar || zirarar[0] != '/') return "";
  std::string dir = zirarar;
  if (dir.back() != '/') dir += '/';
  dir += "fonts";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  if (stat((dir + "/fonts.dir").c_str(), &st) != 0) return "";
  return dir;
}

void fontpath_setup(Display* d, const std::string& dir, bool debug) {
  if (dir.empty()) return;
  int n = 0;
  char** old = XGetFontPath(d, &n);
  // The entries are borrowed from dir and old, so old may be freed only after XSetFontPath has
  // used them.
  std::vector<char*> path;
  path.push_back(const_cast<char*>(dir.c_str()));
  for (int i = 0; i < n; ++i) {
    if (dir == old[i]) {
      XFreeFontPath(old);
      return;
    }
    path.push_back(old[i]);
  }
  debug_errors = debug;
  XSetErrorHandler(BadFontPath);
  XSetFontPath(d, path.data(), static_cast<int>(path.size()));
  // XSetFontPath only queues its request. The sync brings a refusal back while BadFontPath is
  // still installed; the default handler would end the program.
  XSync(d, False);
  XSetErrorHandler(nullptr);
  XFlush(d);
  if (old) XFreeFontPath(old);
}

bool font_path_step(int argc, char** argv) {
  bool debug = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-nofp") || !std::strcmp(argv[i], "-display")) return true;
    if (!std::strcmp(argv[i], "-debug")) debug = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  fontpath_setup(d, font_path_dir(std::getenv("ZIRARAR")), debug);
  XCloseDisplay(d);
  return true;
}

}  // namespace viewer
