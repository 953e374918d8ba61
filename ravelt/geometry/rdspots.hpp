// RDSPOTS: reads a spot file chosen in the display's file-name dialog into
// the spot list (p.block<SpotCom>()), in the form SPTNEW selects.
#pragma once

namespace rav::core {
struct Program;
}

namespace rav::geometry {

// ISTAT (out): 0 a file was read (possibly up to an early end), 1 the user
// gave up or a read failed.
void RDSPOTS(rav::core::Program& p, int& ISTAT);

}  // namespace rav::geometry
