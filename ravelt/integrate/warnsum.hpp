// End-of-run warning switches and the warning summary WARNSUM, and the state
// of the MTZ output that the fatal stop and the end of input close.
//
// WARNSUM here is the inert first form: the integration subsystem replaces its
// body (same signature) with the full report; callers need not change.
#pragma once

#include <array>
#include <cstddef>

namespace rav::control {
struct Units;
}

namespace rav::integrate {

inline constexpr int NWARN = 28;  // end-of-run warning switches 1..NWARN

// WARNFLAG: switch i (1..NWARN) set when warning i is to be reported, with
// the value it reports (index 0 unused).
struct WarnFlags {
  std::array<bool, NWARN + 1> on{};
  std::array<float, NWARN + 1> value{};
  bool any() const {
    for (int i = 1; i <= NWARN; ++i)
      if (on[static_cast<std::size_t>(i)]) return true;
    return false;
  }
};

// MTZOPEN: whether an MTZ output is open, and its library file index.
struct MtzOutput {
  bool open = false;
  int index = 0;
};

// Writes the end-of-run warning report for the set switches.
void WARNSUM(rav::control::Units& u, const WarnFlags& w);

// Closes an open MTZ output (printing level 1) and marks it closed; nothing
// when none is open.
void close_mtz_output(rav::control::Units& u, MtzOutput& mtz);

}  // namespace rav::integrate
