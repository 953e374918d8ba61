// The first load after start-up and the auto-load poll of the acquisition
// status file named by QWELSTATUSFILE (counter and image path).
#pragma once

#include "display/viewer_state.hpp"

namespace viewer {

// One tick; returns whether the poll must be re-armed (2000 ms).
bool timer_func(ViewerContext& ctx);

// Parses the status file's first line: the counter, then the path as the
// rest of the line without the white space at its ends (a path may hold
// blanks); counter 0 and empty path when it holds no number.
void parse_status_line(const std::string& line, int* counter, std::string* path);

}  // namespace viewer
