// The image-list keywords PROCESS and SERIAL. Their values are in
// ProcessList (process_list.hpp), RunState and rav::images::KeywordValues.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_PROCESS(KeywordCall& c);
KeyResult KEY_SERIAL(KeywordCall& c);

// "**** ILLEGAL INPUT ***" / "Use the "Integrate" menu option", and the
// display notice; for keywords that the display's keyword window refuses.
void illegal_from_menu(KeywordCall& c);

// Resets the image list and the PROCESS record when a new input starts.
void process_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
