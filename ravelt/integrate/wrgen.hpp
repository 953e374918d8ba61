// WRGEN: writes the image's measured intensities and raster back into the
// generate file. Inert placeholder with the routine's interface until the
// generate-file module provides it (then this file goes).
#pragma once

namespace rav::control {
struct Program;
}

namespace rav::integrate {

// mode 0 normally, 2 with the multi-pass switch; `profile_mode` the
// profile-fitting switch; `addpart` partials summed over images.
void WRGEN(rav::control::Program& p, int mode, bool profile_mode, bool addpart);

}  // namespace rav::integrate
