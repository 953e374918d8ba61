// The keyword interpreter CONTROL: reads keyword lines (from the input, a
// command file, the stored lines or the display) and dispatches them until a
// run is set up. The program ends inside it at the end of the input, at END
// and its synonyms, and on fatal errors (ProgramStop, see errors.hpp).
#pragma once

#include "keywords.hpp"

namespace rav::control {

void CONTROL(core::Program& p, ControlArgs& a);

}  // namespace rav::control
