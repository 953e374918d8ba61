// LOADAMAT: transforms the orientation matrix to the setting of a target
// matrix (the TARGET keyword). Not yet available in this build: it reports
// that and returns false, and TARGET takes the input-error ending.
#pragma once

#include <array>

#include "ravelt/geometry/crystal.hpp"

namespace rav::control {
struct Units;
}

namespace rav::autoindex {

// amat (in/out) to the setting of `target` with the target cell; true when done.
bool LOADAMAT(rav::control::Units& u, geometry::Mat3& amat, const geometry::Mat3& target,
              const std::array<float, 6>& target_cell);

}  // namespace rav::autoindex
