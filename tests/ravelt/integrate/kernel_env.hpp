// The environment of the integration kernels for tests: settings with their
// defaults, the log in a string, no ADC offset unless a test sets one.
#pragma once

#include <sstream>

#include "ravelt/control/units.hpp"
#include "ravelt/integrate/eval.hpp"

namespace rav::integrate::testing {

struct Env {
  std::ostringstream log;
  rav::control::Units u;
  IntegrationSettings set;
  WarnFlags warn;
  KernelEnv k{u, set};
  Env() {
    u.log = &log;
    k.ADCOFFSET = 0;
    k.warn = &warn;
  }
};

}  // namespace rav::integrate::testing
