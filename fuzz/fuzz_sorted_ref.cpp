// The "SORTED_REF" readers of the scaling programs: the line parser and the
// reader that groups a file's observations into reflections. A malformed
// line is an ExchangeError naming it.
#include <string>
#include <vector>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyp::scaling;
  const std::string text(kyp_fuzz::as_text(data, size));
  reflection r{};
  (void)parse_sorted_ref_line(text.c_str(), r);
  const std::string& path = kyp_fuzz::write_input(data, size);
  for (bool anom : {false, true}) {
    SortedRefReader in;
    if (!in.open(path)) return 0;
    std::vector<reflection> obs;
    try {
      (void)in.empty();
      for (std::size_t n = 0; n <= size && in.next_reflection(obs, anom); ++n) {
      }
    } catch (const ExchangeError&) {
    }
  }
  return 0;
}
