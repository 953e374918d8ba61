// Beam, resolution and detector-area keywords: DISTANCE, WAVELENGTH, DSTA,
// RESOLUTION, SYNC, INTE, SEPARATION, RASTER, PIXEL, DISPERSION, LIMITS,
// DIVERGENCE and MOSAIC (CRYSTAL is with the crystal keywords).
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_DISTANCE(KeywordCall& c);
KeyResult KEY_WAVELENGTH(KeywordCall& c);
KeyResult KEY_DSTA(KeywordCall& c);
KeyResult KEY_RESOLUTION(KeywordCall& c);
KeyResult KEY_SYNC(KeywordCall& c);
KeyResult KEY_INTE(KeywordCall& c);
KeyResult KEY_SEPARATION(KeywordCall& c);
KeyResult KEY_RASTER(KeywordCall& c);
KeyResult KEY_PIXEL(KeywordCall& c);
KeyResult KEY_DISPERSION(KeywordCall& c);
KeyResult KEY_LIMITS(KeywordCall& c);
KeyResult KEY_DIVERGENCE(KeywordCall& c);
KeyResult KEY_MOSAIC(KeywordCall& c);

void beam_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
