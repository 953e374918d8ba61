#include "loadamat.hpp"

#include "ravelt/control/units.hpp"

namespace rav::autoindex {

bool LOADAMAT(rav::control::Units& u, geometry::Mat3& /*amat*/, const geometry::Mat3& /*target*/,
              const std::array<float, 6>& /*target_cell*/) {
  u.msg(" **** ERROR ****");
  u.msg(" The transformation to a TARGET matrix is not yet available in this version;");
  u.msg(" the TARGET keyword has been ignored.");
  return false;
}

}  // namespace rav::autoindex
