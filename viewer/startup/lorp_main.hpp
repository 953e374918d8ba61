// The viewer's entry point, shared by lorp and lorp_gl.
#pragma once

#include <X11/Xlib.h>

#include "display/gl_mesh.hpp"

namespace viewer {

// The OpenGL build's probe: whether the display offers a colour-index GLX
// visual for the 8-bit visual `visual_id` (null in lorp).
using GlProbe = bool (*)(Display* display, int screen, unsigned long visual_id);

// `gl_mesh`: the OpenGL build's off-screen mesh renderer (null in lorp).
int lorp_main(int argc, char** argv, bool gl_build, GlProbe gl_probe = nullptr,
              GlMeshRenderer gl_mesh = nullptr);

}  // namespace viewer
