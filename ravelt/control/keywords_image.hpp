// IMAGE (also POWD) and AUTOINDEX: one image to show and work on, and the
// batch autoindexing request; both only store their requests.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_IMAGE(KeywordCall& c);
KeyResult KEY_AUTOINDEX(KeywordCall& c);

void image_request_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
