// The fixed-column editor of the scaling dialog's run table (table 0,
// five fields) and reindex table (table 1, seven fields): every change the
// user makes is seen before the text widget makes it and is refused,
// passed or rewritten so that typed characters land in the field under
// the cursor, a blank or Tab moves to the next field, Enter finishes a
// row and deletions close up a field instead of shifting the row.
#pragma once

#include <string>

namespace kyg {

// A change as the widget would make it: the range [start, end) of `text`
// replaced by `insert` (empty for a deletion).
struct TableChange {
  long start = 0, end = 0;
  std::string insert;
};

// What the editor decided: `accept` lets the widget make the change over
// [start, end) (which may have been widened); otherwise, when `rewrite`
// is set, the whole text becomes `text` with the cursor at `cursor`.
struct TableEdit {
  bool accept = false;
  long start = 0, end = 0;
  bool rewrite = false;
  std::string text;
  long cursor = -1;
};

TableEdit scal_modtext(int table, const std::string& text, const TableChange& change);

// Field helpers, exposed for the tests.
int find_row(const std::string& text, long pos);
int find_column(const std::string& text, long pos);
int find_field(int table, int column);
long find_index(const std::string& text, int row, int column);
std::string extract_field(const std::string& text, int table, int row, int field);
void insert_field(std::string& text, const std::string& value, int table, int row, int field);
void clean_up(std::string& text, int table, int row, int field);

}  // namespace kyg
