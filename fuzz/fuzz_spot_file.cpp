// ravelt's spot file on the bytes: the list reader in both forms, with a
// detector rotation of 0 and of 270 degrees (which turns the free form).
#include <sstream>
#include <string>

#include "input_helpers.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/geometry/spotfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  std::ostringstream sink;
  rav::core::Units u;
  u.log = &sink;
  u.term = &sink;
  for (const bool formatted : {true, false}) {
    for (const float omega : {0.0f, 270.0f}) {
      std::istringstream in(text);
      rav::geometry::SpotCom sl;
      (void)rav::geometry::read_spot_file(in, sl, formatted, omega, 1.0f, u);
    }
  }
  return 0;
}
