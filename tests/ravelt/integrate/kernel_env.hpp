// The environment of the integration kernels for tests: settings with their
// defaults, the log in a string, no ADC offset unless a test sets one.
#pragma once

#include <sstream>

#include "ravelt/core/units.hpp"
#include "ravelt/integrate/eval.hpp"
#include "ravelt/integrate/profstore.hpp"

namespace rav::integrate::testing {

struct Env {
  std::ostringstream log;
  rav::core::Units u;
  geometry::IntegrationSettings set;
  core::WarnFlags warn;
  KernelEnv k{u, set};
  Env() {
    u.log = &log;
    k.ADCOFFSET = 0;
    k.warn = &warn;
  }
};

// A layout of one genuine area covering `extent` (0.01 mm) square, its box
// n by n pixels.
inline void one_area_layout(ProfileLayout& lay, float extent, int n) {
  lay.NXLINES = lay.NYLINES = 2;
  lay.XLINES = {0, 0, extent};
  lay.YLINES = {0, 0, extent};
  lay.NPBOX = 1;
  lay.genuine[1] = true;
  lay.NX[1] = lay.NY[1] = n;
  lay.boxnum[1][1] = 1;
}

}  // namespace rav::integrate::testing
