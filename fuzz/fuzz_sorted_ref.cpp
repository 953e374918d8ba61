// The "SORTED_REF" reader (and chunk files in its layout), reflection by
// reflection with and without anomalous separation, and the merge of the
// input with itself.
#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = kyp_fuzz::write_input(data, size);
  for (bool anom : {false, true}) {
    kyp::scaling::SortedRefReader r;
    if (!r.open(path)) return 0;
    std::vector<kyp::scaling::reflection> obs;
    try {
      while (r.next_reflection(obs, anom)) {
      }
    } catch (const kyp::scaling::ExchangeError&) {
    }
  }
  try {
    kyp::scaling::merge_sorted_files({path, path}, kyp_fuzz::scratch_dir() + "/merged", false);
  } catch (const kyp::scaling::ExchangeError&) {
  }
  return 0;
}
