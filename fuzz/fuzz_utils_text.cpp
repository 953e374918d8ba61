// The small text readers of the command-line parameter utilities on one
// input: the beam-centre file, the ".beam" list, the MAR marker test, the
// image-number padding and the refinement-log harvest. A bad input must end
// in a UtilError (or an empty result), never a crash.
#include "input_helpers.hpp"
#include "utils/beam_convert.hpp"
#include "utils/run_files.hpp"
#include "utils/session_logs.hpp"
#include "utils/util_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kyp_fuzz::as_text(data, size);
  (void)kyp::utils::parse_beam_centre(text);
  (void)kyp::utils::has_mar_marker(data, size);
  (void)kyp::utils::pad_number_text(text);
  try {
    (void)kyp::utils::parse_beam_list(text, "fuzz.beam");
  } catch (const kyp::utils::UtilError&) {
  }
  try {
    (void)kyp::utils::refit_harvest_text(text);
  } catch (const kyp::utils::UtilError&) {
  }
  return 0;
}
