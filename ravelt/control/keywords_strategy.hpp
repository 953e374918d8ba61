// Strategy requests (STRATEGY, ABORT, TESTGEN), the post-refinement keyword
// POSTREF, and the input of the further segments or strategy runs after the
// first RUN (read_further_input). Their values are in
// rav::geometry::StrategyRequest, TestgenRequest, PostrefSettings and RunState.
#pragma once

#include "keywords.hpp"

namespace rav::control {

KeyResult KEY_STRATEGY(KeywordCall& c);
KeyResult KEY_ABORT(KeywordCall& c);
bool strategy_pending(const KeywordCall& c);  // ABORT's condition
KeyResult KEY_TESTGEN(KeywordCall& c);
KeyResult KEY_POSTREF(KeywordCall& c);

// After the first RUN of a multi-segment post-refinement or of several
// strategy runs: reads the remaining PROCESS / STRATEGY / RUN lines (storing
// every line for the replay), then starts the set-up.
KeyResult read_further_input(KeywordCall& c);

// Installs read_further_input in the frame's RunHooks when a new input starts.
void strategy_defaults(core::Program& p, bool rptfirst);

}  // namespace rav::control
