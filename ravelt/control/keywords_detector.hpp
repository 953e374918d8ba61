// Direct beam, scanner response, image size, film, fiducial, distortion and
// camera-constant keywords: BEAM, GAIN, ADCOFFSET (OFFSET), ORIENT, FILM,
// SIZE, FIDUCIAL, DISTORTION, CAMCONSTANTS, OVERLOAD, ADDPART, THICKNESS and
// BACKGROUND.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_BEAM(KeywordCall& c);
KeyResult KEY_GAIN(KeywordCall& c);
KeyResult KEY_ADCOFFSET(KeywordCall& c);
KeyResult KEY_ORIENT(KeywordCall& c);
KeyResult KEY_FILM(KeywordCall& c);
KeyResult KEY_SIZE(KeywordCall& c);
KeyResult KEY_FIDUCIAL(KeywordCall& c);
KeyResult KEY_DISTORTION(KeywordCall& c);
KeyResult KEY_CAMCONSTANTS(KeywordCall& c);
KeyResult KEY_OVERLOAD(KeywordCall& c);
KeyResult KEY_ADDPART(KeywordCall& c);
KeyResult KEY_THICKNESS(KeywordCall& c);
KeyResult KEY_BACKGROUND(KeywordCall& c);

void detector_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
