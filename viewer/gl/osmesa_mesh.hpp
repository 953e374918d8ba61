// The OpenGL mesh drawn off screen by Mesa's software renderer (OSMesa).
#pragma once

#include "display/gl_mesh.hpp"

namespace viewer {

bool osmesa_render_mesh(const GlMeshInput& in, std::vector<std::uint8_t>& picture,
                        std::string& error);

}  // namespace viewer
