// The strategy requests of the main cycle: after each call of the keyword
// frame, a pending STRATEGY request runs the strategy search (ROTATE, with
// its command loop) and a pending TESTGEN request the oscillation-angle
// test, instead of integration. The display's Strategy item comes back here
// too: it hands STRATEGY lines to the keyword frame (call mode 10), and the
// last run of the request then goes on to the display entry.
#pragma once

#include "control.hpp"
#include "ravelt/core/program.hpp"

namespace rav::control {

enum class StrategyStep {
  none,     // no strategy request: the run is processed
  again,    // a request was answered: back to the keyword frame
  display,  // the last strategy run with the display active: on to the display entry
};

// Runs the pending strategy or TESTGEN request (main cycle steps 2 and 3).
StrategyStep run_strategy_requests(core::Program& p, ControlArgs& a);

// Connects the strategy's prediction MTZ file and help browser (StrategyHooks).
void connect_strategy(core::Program& p);

}  // namespace rav::control
