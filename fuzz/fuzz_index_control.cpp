// The control input of the indexing program (read_control_do_read).
// Inputs that name devices or standard input are skipped (the
// ##PARAMETER_FILE line makes the reader open the file it names), and so are
// inputs with more lines than MAX_PEAKS_FILES: that many PEAKS lines end the
// program through its fatal exit, which a fuzz target cannot survive.
#include <algorithm>

#include "input_helpers.hpp"
#include "lib/indexing/index_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kyp_fuzz::as_text(data, size);
  if (kyp_fuzz::names_special_file(text)) return 0;
  if (std::count(text.begin(), text.end(), '\n') >= kyp::index_control::MAX_PEAKS_FILES - 1)
    return 0;
  std::FILE* f = kyp_fuzz::input_stream(data, size);
  if (f == nullptr) return 0;
  kyp::index_control::index_control control;
  kyp::index_geometry geometry;
  kyp::index_control::reset_geometry(&geometry);
  int targets = 0;
  kyp::target_vector target[kyp::index_control::MAX_TARGETS];
  try {
    kyp::index_control::read_control_do_read(f, &control, &geometry, &targets, target);
  } catch (const kyp::IndexInputError&) {
  }
  std::fclose(f);
  return 0;
}
