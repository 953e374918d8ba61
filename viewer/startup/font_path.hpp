// The viewer's own fonts: "$ZIRARAR/fonts" put at the head of the X font
// path before the toolkit starts.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace viewer {

// The fonts directory named by the value of ZIRARAR (null: unset), or ""
// when the value is empty, not absolute, or the directory or its
// "fonts.dir" cannot be examined.
std::string font_path_dir(const char* zirarar);

// Puts `dir` first on the server's font path unless it is on it already;
// a refusal by the server is ignored (reported with `debug`).
void fontpath_setup(Display* d, const std::string& dir, bool debug);

// Step one of the start-up: unless "-nofp" or "-display" is among the
// arguments, opens the display of the environment, sets the font path
// there and closes it; false when that display cannot be opened.
bool font_path_step(int argc, char** argv);

}  // namespace viewer
