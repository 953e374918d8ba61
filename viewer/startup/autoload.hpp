// The first load after start-up and the auto-load poll of the acquisition
// status file named by QWELSTATUSFILE (counter and image path).
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// One tick; returns whether the poll must be re-armed (2000 ms).
bool timer_func(ViewerContext& ctx);

// Parses the status file's first line ("%d%s"): counter and path (white
// space removed); counter 0 and empty path when it holds no number.
void parse_status_line(const std::string& line, int* counter, std::string* path);

}  // namespace viewer
