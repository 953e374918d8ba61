// session_import's reader of a saved keyword set. The matrix file that a
// MATRIX line names is the second half of the input (split at the first
// NUL byte), so that the cell reader of that file is driven too.
#include <optional>
#include <string>

#include "input_helpers.hpp"
#include "utils/session_logs.hpp"
#include "utils/util_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all = kyp_fuzz::as_text(data, size);
  const std::size_t cut = all.find('\0');
  const std::string_view set = all.substr(0, cut);
  const std::string matrix(cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1));
  (void)kyp::utils::saved_set_lines(set);
  (void)kyp::utils::matrix_file_cell(matrix);
  try {
    (void)kyp::utils::import_saved_set(set, "fuzz.sav", [&](const std::string&) -> std::optional<std::string> {
      if (matrix.empty()) return std::nullopt;
      return matrix;
    });
  } catch (const kyp::utils::UtilError&) {
  }
  return 0;
}
