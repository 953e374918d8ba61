#include "postrefl.hpp"

namespace rav::geometry {

void POSTREFL(rav::control::Program& /*p*/, int /*irec*/, int /*intensity*/, int /*sd*/, float /*background*/,
              int /*h*/, int /*k*/, int /*l*/) {}

}  // namespace rav::geometry
