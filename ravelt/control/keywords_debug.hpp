// DEBUG (diagnostic output per routine) and the command-file line "@name".
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_DEBUG(KeywordCall& c);
KeyResult KEY_COMMAND_FILE(KeywordCall& c);  // a line whose first item begins with "@"

// Position of a DEBUG name in the debug tables (0: not a name; -1: a FIND
// word that is neither FINDPA nor FINDSP, which sets nothing) and whether it
// takes a print level. `word6` is the name's first six letters, upper case.
struct DebugName {
  int position = 0;
  bool level = false;
};
DebugName debug_name(const std::string& word6);

}  // namespace rav::control
