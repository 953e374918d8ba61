// The integration program's readers of packed MAR plates (mar_plate_read)
// and of TIFF record images (TIFF), straight into a store of fixed size.
// The first input byte gives the TIFF reader's rows and pixels per row.
#include <sstream>
#include <vector>

#include "input_helpers.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"
#include "ravelt/images/marplate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static std::vector<std::int16_t> store(2048 * 2048);
  const std::string& path = kyp_fuzz::write_input(data + 1, size - 1);
  rav::core::Units u;
  std::ostringstream sink;
  u.log = &sink;
  u.stdout_ = &sink;
  try {
    const int side = rav::images::mar_plate_read(path, store, u);
    if (side < 0 || static_cast<std::size_t>(side) * side > store.size()) __builtin_trap();
  } catch (const rav::core::ProgramStop&) {
  } catch (const rav::core::InputError&) {
  }
  const int rows = 1 + (data[0] & 15), cols = 1 + (data[0] >> 4) * 9;
  rav::images::TIFF(path, store, rows, cols, u);
  return 0;
}
