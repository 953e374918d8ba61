// The command line of lorp and lorp_gl.
#pragma once

#include <optional>

#include "display/viewer_state.hpp"

namespace viewer {

// Sets the start state and reads the options (what the toolkit left of the
// command line). Returns the exit status when the program must end now:
// 0 after the help text, 1 after an unknown option or a missing value
// (message, then the help text), 1 for raw data without a size.
std::optional<int> init_argc_argv(ViewerContext& ctx, int argc, char** argv);

// Writes the three help lines on standard error.
void usage(const ViewerContext& ctx);

}  // namespace viewer
