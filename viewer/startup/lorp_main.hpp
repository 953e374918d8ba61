// The viewer's entry point, shared by lorp and lorp_gl.
#pragma once

#include <X11/Xlib.h>

namespace viewer {

// The OpenGL build's probe: whether the display offers a colour-index GLX
// visual for the 8-bit visual `visual_id` (null in lorp).
using GlProbe = bool (*)(Display* display, int screen, unsigned long visual_id);

int lorp_main(int argc, char** argv, bool gl_build, GlProbe gl_probe = nullptr);

}  // namespace viewer
