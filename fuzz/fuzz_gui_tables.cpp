// The processing GUI's run-definition files (".runs", ".reindex") and the
// table texts parsed back from the scaling dialog.
#include <string>

#include "gui/run_tables.hpp"
#include "input_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kyp_fuzz::as_text(data, size));
  const std::string& path = kyp_fuzz::write_input(data, size);
  if (auto runs = kyg::read_runs_file(path)) (void)kyg::run_table_text(runs->entries);
  if (auto re = kyg::read_reindex_file(path)) (void)kyg::reindex_table_text(re->entries);
  (void)kyg::parse_run_table(text);
  (void)kyg::parse_reindex_table(text);
  return 0;
}
