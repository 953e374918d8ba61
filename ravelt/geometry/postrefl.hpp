// POSTREFL: collects the measured parts of partial reflections for the
// post-refinement. Inert placeholder with the routine's interface until the
// post-refinement provides it (then this file goes).
#pragma once

namespace rav::control {
struct Program;
}

namespace rav::geometry {

// One measured reflection: its number in the reflection list (signed),
// intensity, standard deviation, background plane constant and indices.
void POSTREFL(rav::control::Program& p, int irec, int intensity, int sd, float background, int h, int k,
              int l);

}  // namespace rav::geometry
