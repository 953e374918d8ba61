// The smaller option keywords: AVPR, PLOT, CASSETTE, NOME, ALLO, MOD, BAD,
// GRAPHICS; DUMP, SDFA, PRINT, FOIL, SHIFT, READ, PRECESSION, NOFIDUCIALS,
// AUTOMATCH; BRIEF, ERRORS, NOREFINE, POLARISATION, MAXWIDTH, SDMO,
// TWOTHETA, FINDSPOTS, NULLPIX, SPOTS, NONLINEARITY, BACKSTOP, TIME, NOLP.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_AVPR(KeywordCall& c);
KeyResult KEY_PLOT(KeywordCall& c);
KeyResult KEY_NOT_FOR_IMAGE_PLATES(KeywordCall& c);  // CASSETTE (and FOIL, which also rejects)
KeyResult KEY_NOME(KeywordCall& c);
KeyResult KEY_ALLO(KeywordCall& c);
KeyResult KEY_MOD(KeywordCall& c);
KeyResult KEY_BAD(KeywordCall& c);
KeyResult KEY_GRAPHICS(KeywordCall& c);
KeyResult KEY_DUMP(KeywordCall& c);
KeyResult KEY_SDFA(KeywordCall& c);
KeyResult KEY_PRINT(KeywordCall& c);
KeyResult KEY_FOIL(KeywordCall& c);
KeyResult KEY_SHIFT(KeywordCall& c);
KeyResult KEY_READ(KeywordCall& c);
KeyResult KEY_PRECESSION(KeywordCall& c);
KeyResult KEY_NOFIDUCIALS(KeywordCall& c);
KeyResult KEY_AUTOMATCH(KeywordCall& c);
KeyResult KEY_BRIEF(KeywordCall& c);
KeyResult KEY_ERRORS(KeywordCall& c);
KeyResult KEY_NOREFINE(KeywordCall& c);
KeyResult KEY_POLARISATION(KeywordCall& c);
KeyResult KEY_MAXWIDTH(KeywordCall& c);
KeyResult KEY_SDMO(KeywordCall& c);
KeyResult KEY_TWOTHETA(KeywordCall& c);
KeyResult KEY_FIND(KeywordCall& c);
KeyResult KEY_NULLPIX(KeywordCall& c);
KeyResult KEY_SPOT(KeywordCall& c);
KeyResult KEY_NONLINEARITY(KeywordCall& c);
KeyResult KEY_BACKSTOP(KeywordCall& c);
KeyResult KEY_TIME(KeywordCall& c);
KeyResult KEY_NOLP(KeywordCall& c);

void options_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
