// SITE and SCANNER (also DETECTOR, MACHINE): the detector configuration.
// Values go to the homes listed in rav::images::ScannerSettings.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_SITE(KeywordCall& c);
KeyResult KEY_SCANNER(KeywordCall& c);

// The scanner values reset when a new keyword input starts.
void scanner_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
