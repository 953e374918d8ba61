#include "warnsum.hpp"

#include "ravelt/control/units.hpp"

namespace rav::integrate {

void WARNSUM(rav::control::Units& u, const WarnFlags& w) {
  // The per-switch blocks belong to the integration output; until it exists
  // only the heading is written, and only when a switch is set.
  if (w.any()) u.msg(" *** Warning messages ***");
}


}  // namespace rav::integrate
