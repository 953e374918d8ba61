// Readers of the keyword-header (SMV) and MAR image-plate and packed formats,
// to be filled in by the viewer's data side. Until then they recognise
// nothing and return -1, so that such files fail their load cleanly.
#pragma once

#include <string>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// Keyword-header image from the whole file; 1 or -1.
int read_smv(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out);
// MAR image plate or packed image from the whole file; `turn` asks for the
// quarter turn of the plate; 1 or -1.
int read_mar(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out, int turn);
// Whether the first block is a MAR header (width word 1..10000 in either
// byte order).
bool looks_like_mar(const std::vector<unsigned char>& file);

}  // namespace viewer
