// The beam-centre file ".lorp_beam_center" of the image directory: beam x,
// beam y (whole pixels), width and height of the image it was set on.
#pragma once

#include <string>

#include "display/viewer_state.hpp"

namespace viewer {

// The file's path for the current image ("" when no image is named).
std::string get_beamfile(const ViewerContext& ctx);

// Writes the file when the position or the file differ from the last one
// written. Created with mode 0644 (under the umask), never through a
// symbolic link.
void store_beam_position(ViewerContext& ctx, double x, double y);

// The command-line beam centre when one is in force, else the file's when
// it names the current image size, else (-1, -1).
void get_beam_position(const ViewerContext& ctx, double* x, double* y);

}  // namespace viewer
