#include "wrgen.hpp"

namespace rav::integrate {

void WRGEN(rav::control::Program& /*p*/, int /*mode*/, bool /*profile_mode*/, bool /*addpart*/) {}

}  // namespace rav::integrate
