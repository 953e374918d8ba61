// Keyword handlers of image naming and reading: IDENT, TEMPLATE, DIRECTORY,
// EXTENSION, WAIT, BIAS, BSWA and UNPACK, with the unpacking run that RUN
// performs after UNPACK. Their values live in rav::images::ImageState,
// reached through prog.block<rav::images::ImageState>().
#pragma once

#include "keywords.hpp"

namespace rav::control {

inline constexpr int MAXDIR = 10;  // directories of the DIRECTORY list

KeyResult KEY_IDENT(KeywordCall& c);
KeyResult KEY_TEMPLATE(KeywordCall& c);
KeyResult KEY_DIRECTORY(KeywordCall& c);
KeyResult KEY_EXTENSION(KeywordCall& c);
KeyResult KEY_WAIT(KeywordCall& c);
KeyResult KEY_BIAS(KeywordCall& c);
KeyResult KEY_BSWA(KeywordCall& c);
KeyResult KEY_UNPACK(KeywordCall& c);

// Resets the image-naming values when a new keyword input starts and ties the
// image state to the program's messages and fatal stop.
void images_defaults(core::Program& p, bool rptfirst);

// The unpacking run: every image of the UNPACK range is read and written as
// an unpacked ".image" file; the program then stops.
void unpack_images_run(core::Program& p);

}  // namespace rav::control
