// The run-definition files ".runs" and ".reindex" and the fixed-column
// table texts of the scaling dialog that show them.
//
// ".runs":    count, then "file prefix run first last" per run (an empty
//             text written "X", a missing number -999).
// ".reindex": count, then "file first last h k l flag" per entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel.hpp"

namespace kyg {

// Result of reading a file: the entries, and whether every entry fitted
// its limits (at most 100 entries, words no wider than their fields and
// table columns). A partial file is never rewritten from its table.
template <class T>
struct TableFile {
  std::vector<T> entries;
  bool whole = true;
  std::string problem;  // what did not fit, for the message
};

std::optional<TableFile<RunEntry>> read_runs_file(const std::string& path);
std::optional<TableFile<ReindexEntry>> read_reindex_file(const std::string& path);
// Text of a table as loaded: one 73-column line per entry, newline-ended
// except the last, which ends with a blank.
std::string run_table_text(const std::vector<RunEntry>& runs);
std::string reindex_table_text(const std::vector<ReindexEntry>& entries);
std::string run_table_line(const RunEntry& e);
// Parses table texts back into entries (lines of 0 or more than five
// words are skipped, as are unreadable reindex lines).
// Lines that are not a run (more than five words: a file name with a blank)
// and lines past the SCAL_MAX_RUNS limit are left out; with `refused` given
// they are listed there.
std::vector<RunEntry> parse_run_table(const std::string& text, std::vector<std::string>* refused = nullptr);
// `over` (when given) is set when the table holds more entries than the
// 100 kept.
std::vector<ReindexEntry> parse_reindex_table(const std::string& text, bool* over = nullptr);
bool write_runs_file(const std::string& path, const std::vector<RunEntry>& runs);
bool write_reindex_file(const std::string& path, const std::vector<ReindexEntry>& entries);

}  // namespace kyg
