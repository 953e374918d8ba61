// Profile fitting, refinement and rejection keywords: PROFILE, NOPR,
// REFINEMENT and REJECT. Values: rav::geometry::IntegrationSettings
// (profile, reject), rav::geometry::RefinementSettings and DetPar::FIXPAR.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_PROFILE(KeywordCall& c);
KeyResult KEY_NOPR(KeywordCall& c);
KeyResult KEY_REFINEMENT(KeywordCall& c);
KeyResult KEY_REJECT(KeywordCall& c);

// Resets the integration and refinement settings when a new input starts
// (the overload and profile cutoffs persist: the detector set them).
void settings_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
