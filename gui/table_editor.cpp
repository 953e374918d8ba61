// Fixed-column editing of the scaling tables.
#include "table_editor.hpp"

#include <algorithm>
#include <cstdio>

#include "table_columns.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

using Field = FieldCols;
// Used when Enter finishes a last row that has no newline yet: a row of 10 characters gets 64
// blanks before its newline.
constexpr int kRowWidth = 74;  // 73 columns and a blank before the newline

// Any table number other than 1 means the run table, here and in n_fields.
const Field* fields(int table) { return table == 1 ? REINDEX_COLS : RUN_COLS; }
int n_fields(int table) { return table == 1 ? 7 : 5; }
int width(const Field& f) { return f.last - f.first + 1; }

// Offset of the first character of a row, or the text's size when there is no such row. In
// "ab\ncd" row 1 starts at 3 and row 2 gives 5.
long row_start(const std::string& t, int row) {
  long pos = 0;
  for (int r = 0; r < row; ++r) {
    const auto nl = t.find('\n', static_cast<size_t>(pos));
    if (nl == std::string::npos) return static_cast<long>(t.size());
    pos = static_cast<long>(nl) + 1;
  }
  return pos;
}

// Offset of the row's newline, or the text's size for a last row without one, so end minus start
// is the row's length.
long row_end(const std::string& t, int row) {
  const long s = row_start(t, row);
  const auto nl = t.find('\n', static_cast<size_t>(s));
  return nl == std::string::npos ? static_cast<long>(t.size()) : static_cast<long>(nl);
}

// Pads the row with blanks (before its newline) to at least `cols` columns.
void pad_row(std::string& t, int row, int cols) {
  const long s = row_start(t, row), e = row_end(t, row);
  // The insertion moves all later rows, so offsets behind this point must be looked up again after
  // a call.
  if (e - s < cols) t.insert(static_cast<size_t>(e), static_cast<size_t>(cols - (e - s)), ' ');
}

std::string remove_blank_lines(const std::string& s) {
  const auto first = s.find('\n'), last = s.rfind('\n');
  if (first == std::string::npos) return s;
  // Everything between the first and the last newline goes, along with one of the two: "a\nb\nc"
  // becomes "a\nc". With a single newline the text stays as it is.
  return s.substr(0, first + 1) + s.substr(last + 1);
}

// The first character becomes `c`, every other one but the newlines a
// blank; then only the first and the last line break are kept.
std::string strreplace(std::string s, char c) {
  if (s.empty()) return s;
  s[0] = c;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] != '\n') s[i] = ' ';
  return remove_blank_lines(s);
}

// True for an empty text as well.
bool blank_text(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

}  // namespace

// The row is the number of newlines before the position, so a position on a newline still belongs
// to the row it ends. A position past the text is reported and counted as its end.
int find_row(const std::string& text, long pos) {
  const long p = std::min(pos, static_cast<long>(text.size()));
  if (pos > static_cast<long>(text.size()))
    std::fprintf(stderr, "ERROR (find_row): pos=%ld strlen = %zu\n", pos, text.size());
  return static_cast<int>(std::count(text.begin(), text.begin() + p, '\n'));
}

int find_column(const std::string& text, long pos) {
  const long p = std::min(pos, static_cast<long>(text.size()));
  // The search starts one before the position, so a newline at the position itself is not taken
  // for the row's start. In "ab\ncd" position 2 is column 2 and position 4 is column 1.
  const auto nl = p == 0 ? std::string::npos : text.rfind('\n', static_cast<size_t>(p - 1));
  return static_cast<int>(nl == std::string::npos ? p : p - static_cast<long>(nl) - 1);
}

// Gives a field for every column: those past either end go to the outer field, those in a gap to
// the nearer one.
int find_field(int table, int column) {
  const Field* f = fields(table);
  const int n = n_fields(table);
  if (column <= f[0].first) return 0;
  if (column >= f[n - 1].last) return n - 1;
  for (int i = 0; i < n; ++i) {
    if (column >= f[i].first && column <= f[i].last) return i;
    // A tie goes to the left field. Column 32 is one away from both 31 and 33, so it counts as
    // field 0 and a character typed there joins the field just left.
    if (i + 1 < n && column > f[i].last && column < f[i + 1].first)
      return (f[i + 1].first - column) < (column - f[i].last) ? i + 1 : i;
  }
  return n - 1;
}

// Turns row and column into an offset; column -1 stands for the row's end. The column is not
// checked against the row's length, so the row has to be long enough already.
long find_index(const std::string& text, int row, int column) {
  if (row < 0) {
    std::fprintf(stderr, "ERROR: row=%d\n", row);
    return 0;
  }
  // Rows the text holds: one more than its newlines.
  const int rows = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (row >= rows) {
    const long n = static_cast<long>(text.size());
    if (column == 0 || column == -1) return n;
    std::fprintf(stderr, "ERROR in find_index: row=%d col=%d s1=\n%s\n", row, column,
                 text.c_str());
    return n + column;
  }
  const long s = row_start(text, row);
  if (column == -1) return row_end(text, row);
  return s + column;
}

// Gives the field with its blanks, cut short where the text ends and empty when the text ends
// before the field starts. The field number must be valid for the table.
std::string extract_field(const std::string& text, int table, int row, int field) {
  const Field& f = fields(table)[field];
  const long p = row_start(text, row) + f.first;
  if (p >= static_cast<long>(text.size())) return "";
  return text.substr(static_cast<size_t>(p), static_cast<size_t>(width(f)));
}

// Writes a value together with the blanks up to the next field. Except in the last field, the
// value must be exactly as wide as the field, or the columns after it shift: run field 2 takes 7
// characters plus one blank for columns 50 to 57.
void insert_field(std::string& text, const std::string& value, int table, int row, int field) {
  const Field* fs = fields(table);
  const Field& f = fs[field];
  const bool last = field == n_fields(table) - 1;
  const std::string v =
      last ? value.substr(0, static_cast<size_t>(width(f))) + " "
           : value + std::string(static_cast<size_t>(fs[field + 1].first - f.last - 1), ' ');
  pad_row(text, row, f.first);
  const long s = row_start(text, row), e = row_end(text, row);
  const long from = s + f.first;
  // Bounded by the row's end, so a short row keeps its newline.
  const long to = std::min(e, last ? s + f.last + 1 : s + fs[field + 1].first);
  text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), v);
}

// Brings one field into its standard form: names to the left, numbers and indices to the right,
// the last reindex field to Y or N. It reads the field with extract_field and puts it back with
// insert_field, so the row can grow.
void clean_up(std::string& text, int table, int row, int field) {
  if (field < 0 || field >= n_fields(table)) {
    std::fprintf(stderr, "ERROR: BAD FIELD %d\n", field);
    return;
  }
  const Field& f = fields(table)[field];
  const std::string s = extract_field(text, table, row, field);
  std::printf("Clean-up set,line,field %d %d %d: %s\n", table, row, field, s.c_str());
  const std::string w = first_word(s);
  std::string out;
  const bool number_field = table == 0 ? field >= 2 : (field == 1 || field == 2);
  if (field == 0 || (table == 0 && field == 1)) {
    out = w.size() >= static_cast<size_t>(width(f))
              ? w
              : w + std::string(static_cast<size_t>(width(f)) - w.size(), ' ');
  } else if (number_field) {
    // In run field 2 a "12" anywhere in the field becomes "     12". Text that does not begin with
    // an integer is kept.
    if (auto v = leading_int(s))
      out = fmt(table == 0 ? "%7ld" : "%6ld", *v);
    else
      out = s;
  } else if (table == 1 && field >= 3 && field <= 5) {
    const std::string x = w.substr(0, 7);
    // An empty index field gets its own letter, h, k or l for fields 3, 4 and 5, right-aligned
    // like a typed "-k".
    out = x.empty() ? std::string(6, ' ') + "hkl"[field - 3] : std::string(7 - x.size(), ' ') + x;
  } else if (table == 1 && field == 6) {
    // Nothing there means the text ends before this field, and it stays absent. Otherwise anything
    // but a leading Y or y counts as N.
    if (s.empty()) return;
    out = (s[0] == 'Y' || s[0] == 'y') ? "Y " : "N ";
  } else {
    out = s;
  }
  // insert_field relies on the full width to keep the later columns in place.
  if (out.size() < static_cast<size_t>(width(f))) out.resize(static_cast<size_t>(width(f)), ' ');
  insert_field(text, out, table, row, field);
}

namespace {

// Puts one typed character into field `fi` of `row` at column `col`.
void insert_char(std::string& t, int table, int row, int col, int fi, char ch, long& cursor) {
  const Field& f = fields(table)[fi];
  // With the row padded to the field's end, the cut below always has the full width.
  pad_row(t, row, f.last + 1);
  const long s = row_start(t, row);
  std::string field = t.substr(static_cast<size_t>(s + f.first), static_cast<size_t>(width(f)));
  const int k = col - f.first;  // position in the field
  // The cursor stands just behind the field: the character takes the first blank, and a full field
  // drops its first character, so "1234567" and 8 give "2345678".
  if (col > f.last) {
    const auto b = field.find(' ');
    if (b != std::string::npos)
      field[b] = ch;
    else
      field = field.substr(1) + ch;
  } else if (k <= 0) {
    field = std::string(1, ch) + field.substr(0, field.size() - 1);
    cursor = s + f.first + 1;
  } else if (field.back() == ' ') {
    // Left-aligned text: the rest moves right into the blank at the end. "12     " with 3 typed at
    // position 1 becomes "132    ".
    field.insert(static_cast<size_t>(k), 1, ch);
    field.pop_back();
    cursor = s + col + 1;
  } else if (field.front() == ' ') {
    // Right-aligned text: the part before the cursor moves left into the leading blank, and the
    // cursor stays. "     12" with 5 typed at position 6 becomes "    152".
    field = field.substr(1, static_cast<size_t>(k - 1)) + ch + field.substr(static_cast<size_t>(k));
    cursor = s + col;
  } else {
    // A full field loses its last character, so the columns after it do not move.
    field.insert(static_cast<size_t>(k), 1, ch);
    field.pop_back();
    cursor = s + col + 1;
  }
  t.replace(static_cast<size_t>(s + f.first), static_cast<size_t>(width(f)), field);
}

}  // namespace

// Decides about one change, in this order: a deletion, one typed character, then a paste or a
// replaced selection. Row, column and field come from the start of the change in the untouched
// text, while edits go into the copy `t`. A result with neither accept nor rewrite set refuses the
// change.
TableEdit scal_modtext(int table, const std::string& text, const TableChange& c) {
  TableEdit r;
  r.start = c.start;
  r.end = c.end;
  const Field* fs = fields(table);
  const int nf = n_fields(table);
  const int row = find_row(text, c.start);
  const int col = find_column(text, c.start);
  const int fi = find_field(table, col);
  std::string t = text;
  long cursor = c.start;
  auto rewrite = [&] {
    r.rewrite = true;
    r.text = t;
    r.cursor = cursor;
    return r;
  };
  if (c.insert.size() == 1 && static_cast<unsigned char>(c.insert[0]) > 127) return r;  // refused
  if (c.insert.empty()) {
    // Deletions.
    const long rs = row_start(text, row), re = row_end(text, row);
    // A whole row selected without its newline, or without its last character too: the range is
    // widened over the newline, so no empty row stays. In "abc\ndef" the range 0 to 3 becomes 0 to
    // 4.
    if (c.start == rs && (c.end == re || c.end == re - 1) && c.end > c.start) {
      r.accept = true;
      r.end = std::min(static_cast<long>(text.size()), re + 1);
      return r;
    }
    if (col == 0 && c.end == static_cast<long>(text.size())) {
      r.accept = true;
      return r;
    }
    const long end = std::min(c.end, static_cast<long>(text.size()));
    const int erow = find_row(text, end), ecol = find_column(text, end);
    // The end is exclusive, so the last deleted character is in the column before it.
    const int efi = find_field(table, std::max(ecol - 1, 0));
    const long len = end - c.start;
    if (erow == row && efi == fi && ecol - 1 <= fs[fi].last) {
      const long fe = rs + fs[fi].last + 1;
      // When the text or the row ends too early, there is no complete rest of the field to move
      // up, so the range is only blanked.
      if (end >= static_cast<long>(text.size()) || fe > re) {
        t.replace(static_cast<size_t>(c.start), static_cast<size_t>(len),
                  std::string(static_cast<size_t>(len), ' '));
      } else {
        // Closes the gap inside the field: deleting the 2 of "1234567" moves "34567" left and puts
        // one blank at the end, so later fields stay put.
        std::string rest = t.substr(static_cast<size_t>(end), static_cast<size_t>(fe - end));
        t.replace(static_cast<size_t>(c.start), static_cast<size_t>(fe - c.start),
                  rest + std::string(static_cast<size_t>(len), ' '));
      }
    } else if (erow == row) {
      // A deletion across several fields of one row blanks them in place, without moving the rest.
      std::string blanks =
          strreplace(text.substr(static_cast<size_t>(c.start), static_cast<size_t>(len)), ' ');
      // Past the last field one blank less goes back, so surplus characters at the end of a row
      // can be deleted.
      if (ecol > fs[nf - 1].last + 1 && !blanks.empty()) blanks.pop_back();
      t.replace(static_cast<size_t>(c.start), static_cast<size_t>(len), blanks);
    } else if (text[static_cast<size_t>(c.start)] != '\n') {
      // The range turns into blanks; of its newlines one stays, the rows
      // between go.
      t.replace(
          static_cast<size_t>(c.start), static_cast<size_t>(len),
          strreplace(text.substr(static_cast<size_t>(c.start), static_cast<size_t>(len)), ' '));
    }
    // A range starting on a newline and reaching another row has changed nothing by now, so
    // backspace does not join two rows.
    cursor = len > 1 ? rs : c.start;
    return rewrite();
  }
  if (c.insert.size() == 1 && c.start == c.end) {
    const char ch = c.insert[0];
    // Tab in the last field finishes the row like Enter.
    const bool tab_last = ch == '\t' && fi == nf - 1;
    if (ch == ' ' || (ch == '\t' && !tab_last)) {
      if (col > fs[nf - 1].last) {
        clean_up(t, table, row, fi);
        cursor = find_index(t, row, col);
        return rewrite();
      }
      // A blank or Tab is not inserted; it tidies the field and moves on. Behind the last field
      // the target is column 73.
      const int target = fi + 1 < nf ? fs[fi + 1].first : fs[nf - 1].last + 1;
      pad_row(t, row, target);
      clean_up(t, table, row, fi);
      cursor = row_start(t, row) + target;
      return rewrite();
    }
    if (ch == '\n' || tab_last) {
      const long rs = row_start(t, row), re = row_end(t, row);
      if (re < static_cast<long>(t.size())) {
        cursor = re + 1;
      } else {
        if (re - rs < kRowWidth) t.append(static_cast<size_t>(kRowWidth - (re - rs)), ' ');
        t += "\n";
        cursor = static_cast<long>(t.size());
      }
      // The trace names the table by its widget id (64 the run table,
      // 187 the reindex table).
      std::printf("set,n_fields %d %d\n", table, nf);
      for (int f = 0; f < nf; ++f) {
        std::printf("call clean_up(%d %d %d)\n", table == 1 ? 187 : 64, table, row);
        clean_up(t, table, row, f);
      }
      std::fflush(stdout);
      // Tidying can change the row's length, so the next row's start is looked up afresh.
      const long next = row_start(t, row + 1);
      cursor = std::min(next, static_cast<long>(t.size()));
      return rewrite();
    }
    insert_char(t, table, row, col, fi, ch, cursor);
    return rewrite();
  }
  // A paste, or typing over a selection.
  std::string ins = c.insert;
  // Taken before the text is cut below, since a replaced selection receives only this last
  // character.
  const char kept = ins.back();
  const auto b = ins.find(' ');
  // Cut behind the first blank: "12 34" becomes "12 ".
  if (ins.size() > 1 && b != std::string::npos) ins = ins.substr(0, b + 1);
  const long rend = row_end(text, row);
  // A selection over several rows changes only the row it starts in.
  const long end = std::min(c.end, rend);
  if (end == c.start) {
    // Text too long for the rest of the field goes to the widget unchanged: 3 characters at column
    // 55 would end at 57, past the field's last column 56.
    if (col + static_cast<int>(ins.size()) - 1 > fs[fi].last) {
      r.accept = true;
      return r;
    }
    int cc = col;
    for (char ch : ins) {
      if (static_cast<unsigned char>(ch) > 127) continue;
      insert_char(t, table, row, cc, fi, ch, cursor);
      // In right-aligned text the cursor stays where it was, so the next column is read back from
      // it, not counted up.
      cc = find_column(t, cursor);
    }
    return rewrite();
  }
  const Field& f = fs[fi];
  const long rs = row_start(text, row);
  pad_row(t, row, f.last + 1);
  const long fe = rs + f.last + 1;
  const long cut_end = std::min(end, fe);
  std::string after = t.substr(static_cast<size_t>(cut_end), static_cast<size_t>(fe - cut_end));
  // With 9 typed over the "234" of "1234567", "9567" is padded to the 6 columns left and the field
  // reads "19567  ".
  std::string field_part = std::string(1, kept) + after;
  field_part.resize(static_cast<size_t>(fe - c.start), ' ');
  t.replace(static_cast<size_t>(c.start), static_cast<size_t>(fe - c.start), field_part);
  cursor = end > fe ? fe : c.start + 1;
  const long nrs = row_start(t, row), nre = row_end(t, row);
  if (blank_text(t.substr(static_cast<size_t>(nrs), static_cast<size_t>(nre - nrs)))) {
    // A row left with nothing but blanks goes, together with its newline.
    t.erase(static_cast<size_t>(nrs),
            static_cast<size_t>(std::min<long>(nre + 1, static_cast<long>(t.size())) - nrs));
    cursor = nrs;
  }
  return rewrite();
}

}  // namespace kyg
