// LOADAMAT: brings the orientation matrix into the Laue-equivalent setting
// closest to a target matrix (the TARGET keyword), through NEARSET, which
// prints its table of candidates.
#pragma once

#include <array>

#include "ravelt/geometry/crystal.hpp"

namespace rav::core {
struct Program;
}

namespace rav::autoindex {

// amat (in/out) to the setting of `target` with the target cell; the space
// group and wavelength are the run's. False (amat unchanged, message
// written) when no wavelength is known yet.
bool LOADAMAT(rav::core::Program& p, geometry::Mat3& amat, const geometry::Mat3& target,
              const std::array<float, 6>& target_cell);

}  // namespace rav::autoindex
