#include "statacc.hpp"

namespace rav::integrate {

void STATACC(rav::control::Program& /*p*/, int /*isum*/, int /*sdsum*/, int /*iprf*/,
             int /*sdprf*/, float /*bgratio*/, float /*pkratio*/, int /*box*/, int /*partiality*/,
             bool /*full*/, bool /*overload*/, int /*resbin*/) {}
void IMGSTATS(rav::control::Program& /*p*/, int /*nboxes*/, bool /*overloads_estimated*/) {}

}  // namespace rav::integrate
