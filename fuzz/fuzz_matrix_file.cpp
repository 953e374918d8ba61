// The three readers of the nine-line orientation-matrix file: ravelt's
// fixed-column reader, lib/common's reader (the GUI and lattice adoption,
// through the file too) and the cell reader of session_import.
#include <string>

#include "lib/common/matrix_file.hpp"
#include "input_helpers.hpp"
#include "ravelt/control/matrix_file.hpp"
#include "utils/session_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  (void)rav::control::parse_matrix_file(text);
  (void)kyp::utils::matrix_file_cell(text);
  std::string error;
  (void)kyp::parse_matrix_file(text, &error);
  const std::string& path = kyp_fuzz::write_input(data, size);
  if (auto m = kyp::read_matrix_file(path, &error)) (void)kyp::matrix_file_text(*m);
  return 0;
}
