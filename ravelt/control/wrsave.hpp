// WRSAVE: the session keyword file. It holds the keyword lines typed in the
// session (without those that only drive it) and the current detector,
// beam, crystal and measurement values as keyword lines, so that a batch run
// given the file repeats the session.
#pragma once

#include <string>
#include <vector>

#include "keywords.hpp"

namespace rav::control {

// The file's lines (without the padding to 80 columns).
std::vector<std::string> session_file_lines(core::Program& p);

// Writes the file named by KeywordInput::SAVEFILE; on failure writes the
// message and returns false (nothing is written).
bool WRSAVE(core::Program& p);

// SAVE [name]: names the file and writes it.
KeyResult KEY_SAVE(KeywordCall& c);

}  // namespace rav::control
