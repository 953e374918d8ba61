// Run-definition files and the scaling dialog's run and reindex tables.
#include "run_tables.hpp"

#include <fstream>
#include <sstream>

#include "output_file.hpp"
#include "table_columns.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

using Cols = FieldCols;
// The parsers index these arrays by field: 0 file, 1 prefix, 2 run and 3 first for runs, 0 file, 1
// first and 2 last for reindex entries. A changed order there would put words into the wrong
// fields.
constexpr const Cols* kRunCols = RUN_COLS;
constexpr const Cols* kReindCols = REINDEX_COLS;

// Upper bounds on word lengths in characters. The table columns for file, prefix and index words
// are narrower (32, 16 and 7), so there the column decides; for the run number the cap of 7 is
// itself the limit.
constexpr std::size_t kFileCap = 127, kPrefixCap = 31, kRunCap = 7, kIndexWordCap = 15;

// Returns exactly w characters: a longer text is cut, a shorter one filled with blanks on the
// right, so the columns after it keep their place.
std::string pad(const std::string& s, std::size_t w) {
  std::string r = s.substr(0, w);
  r.resize(w, ' ');
  return r;
}

// The value -999 means a missing number and is shown as blanks. The width w must equal the width
// in the format f, or a blank field would shift the columns after it.
std::string num_or_blank(int v, const char* f, std::size_t w) {
  return v == -999 ? std::string(w, ' ') : fmt(f, v);
}

// Both ends of the column range are inclusive. Columns past the end of the line count as blank, so
// a line cut short by the user reads as having its last fields missing.
bool columns_blank(const std::string& line, Cols c) {
  for (int i = c.first; i <= c.last && i < static_cast<int>(line.size()); ++i)
    if (line[static_cast<std::size_t>(i)] != ' ' && line[static_cast<std::size_t>(i)] != '\t')
      return false;
  return true;
}

// Splits at any run of white space, so no word is ever empty and taking the first character of
// one, as the reindex code does for the flag, is valid.
std::vector<std::string> words_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

// A word that yields no integer becomes -999, the same marker that num_or_blank shows as blanks.
int to_int(const std::string& s) { return static_cast<int>(leading_int(s).value_or(-999)); }

// Splits a table text into lines; parsing stops where at most three
// characters remain, counted from the newline that ends the line before
// (so a last line of two characters or less is dropped).
std::vector<std::string> table_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The test on pos comes first because pos can be one past the end after the last line, where the
  // unsigned subtraction would wrap. With "abcd\nef" the first line is taken and pos becomes 5;
  // then 2 + 1 is not above 3, so "ef" is dropped.
  while (pos < text.size() && text.size() - pos + (pos > 0 ? 1 : 0) > 3) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// An empty text is written as X because the fields of a file line are split at blanks: a field
// left out would move the later ones one place forward. from_x undoes this on reading.
std::string x_or(const std::string& s) { return s.empty() ? "X" : s; }
std::string from_x(const std::string& s) { return s == "X" ? std::string() : s; }

// Reads a table file: the count line, then at most that many entry lines
// of at least `words` words, each turned into an entry by `make` (which
// reports a word wider than its column by returning false).
template <class T, class Make>
std::optional<TableFile<T>> read_table_file(const std::string& path, std::size_t words,
                                            const char* what, Make make) {
  std::ifstream f(path);
  // No result means that the file could not be opened. An empty file, or one whose first line is
  // not a number, gives a table with no entries that still counts as whole.
  if (!f) return std::nullopt;
  TableFile<T> t;
  std::string line;
  long count = 0;
  if (std::getline(f, line)) count = leading_int(line).value_or(0);
  for (long i = 0; i < count && std::getline(f, line); ++i) {
    // The limit is tested after a further line has been read, so a file of exactly SCAL_MAX_RUNS
    // entries stays whole and the next line is what marks it partial.
    if (t.entries.size() >= static_cast<std::size_t>(SCAL_MAX_RUNS)) {
      t.whole = false;
      t.problem = std::string("more than 100 ") + what;
      break;
    }
    const auto w = words_of(line);
    if (w.size() < words) {
      t.whole = false;
      t.problem = std::string("a line of fewer than ") + std::to_string(words) + " words";
      // A short line uses up one of the counted lines but adds no entry. If several things do not
      // fit, problem names the latest one.
      continue;
    }
    T e;
    if (!make(w, e)) {
      t.whole = false;
      t.problem = "a word wider than its column (" + w[0] + ")";
    }
    // An entry with a word that is too wide is kept all the same, so that the table can show it
    // cut; the cleared whole flag is what stops scal_save_tables from writing the cut text back.
    t.entries.push_back(e);
  }
  return t;
}

}  // namespace

std::optional<TableFile<RunEntry>> read_runs_file(const std::string& path) {
  return read_table_file<RunEntry>(
      path, 5, "runs", [](const std::vector<std::string>& w, RunEntry& e) {
        e.file = from_x(w[0]);
        e.prefix = from_x(w[1]);
        e.run = from_x(w[2]);
        e.first = to_int(w[3]);
        e.last = to_int(w[4]);
        // Lengths are tested after X has been turned into an empty text, and the numbers are not
        // tested for width.
        return e.file.size() <= 32 && e.prefix.size() <= 16 && e.run.size() <= kRunCap &&
               e.file.size() <= kFileCap && e.prefix.size() <= kPrefixCap;
      });
}

std::optional<TableFile<ReindexEntry>> read_reindex_file(const std::string& path) {
  return read_table_file<ReindexEntry>(
      path, 7, "entries", [](const std::vector<std::string>& w, ReindexEntry& e) {
        e.file = w[0];
        e.first = to_int(w[1]);
        e.last = to_int(w[2]);
        // The three index words are joined by single blanks, which lets write_reindex_file put
        // them back as three separate words. The flag keeps just the first character of its word.
        e.indices = w[3] + " " + w[4] + " " + w[5];
        e.flag = w[6][0];
        return e.file.size() <= 32 && w[3].size() <= 7 && w[4].size() <= 7 && w[5].size() <= 7 &&
               w[3].size() <= kIndexWordCap;
      });
}

std::string run_table_line(const RunEntry& e) {
  std::string run = e.run;
  // The run number is set flush right in its seven columns, "12" becoming five blanks and "12".
  // The size test keeps 7 - size from wrapping for longer texts, which pad then cuts.
  if (run.size() <= 6) run = std::string(7 - run.size(), ' ') + run;
  return pad(e.file, 32) + " " + pad(e.prefix, 16) + " " + pad(run, 7) + " " +
         num_or_blank(e.first, "%7d", 7) + " " + num_or_blank(e.last, "%7d", 7);
}

std::string run_table_text(const std::vector<RunEntry>& runs) {
  std::string t;
  for (std::size_t i = 0; i < runs.size(); ++i)
    t += run_table_line(runs[i]) + (i + 1 < runs.size() ? "\n" : " ");
  return t;
}

std::string reindex_table_text(const std::vector<ReindexEntry>& entries) {
  std::string t;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ReindexEntry& e = entries[i];
    std::string idx;
    for (const std::string& w : words_of(e.indices)) {
      const std::string c = w.substr(0, 7);
      // Each index takes seven columns flush right and a blank, so three make 24 characters; pad
      // then drops the last blank to give 23. Fewer than three words are filled up with blanks,
      // which keeps the flag in its column.
      idx += std::string(7 - c.size(), ' ') + c + " ";
    }
    idx = pad(idx, 23);
    t += pad(e.file, 32) + " " + num_or_blank(e.first, "%6d", 6) + " " +
         num_or_blank(e.last, "%6d", 6) + " " + idx + " " + std::string(1, e.flag) + " " +
         (i + 1 < entries.size() ? "\n" : " ");
  }
  return t;
}

std::vector<RunEntry> parse_run_table(const std::string& text, std::vector<std::string>* refused) {
  std::vector<RunEntry> out;
  for (const std::string& line : table_lines(text)) {
    const auto w = words_of(line);
    if (w.empty()) continue;
    // Blank lines were passed over just before and are not reported; a line refused here is handed
    // back so that the caller can show it and keep the file as it is.
    if (w.size() > 5 || out.size() >= static_cast<std::size_t>(SCAL_MAX_RUNS)) {
      if (refused) refused->push_back(line);
      continue;
    }
    bool missing[5] = {false, false, false, false, false};
    // With fewer than five words the blank columns tell which fields are missing. If the prefix
    // columns are blank in a line of four words, the words go to file, run, first and last.
    int need = 5 - static_cast<int>(w.size());
    for (int f = 0; f < 4 && need > 0; ++f)
      if (columns_blank(line, kRunCols[f])) {
        missing[f] = true;
        --need;
      }
    // When the user's text is not aligned and too few blank columns were found, the fields still
    // to be dropped are taken from the right: three words with no blank columns become file,
    // prefix and run.
    for (int f = 4; f >= 0 && need > 0; --f)
      if (!missing[f]) {
        missing[f] = true;
        --need;
      }
    RunEntry e;
    // Exactly as many fields are left unmarked as there are words, so k never runs past the end of
    // w.
    std::size_t k = 0;
    for (int f = 0; f < 5; ++f) {
      if (missing[f]) continue;
      const std::string& x = w[k++];
      if (f == 0)
        e.file = x;
      else if (f == 1)
        e.prefix = x;
      else if (f == 2)
        e.run = x;
      else if (f == 3)
        e.first = to_int(x);
      else
        e.last = to_int(x);
    }
    out.push_back(e);
  }
  return out;
}

std::vector<ReindexEntry> parse_reindex_table(const std::string& text, bool* over) {
  std::vector<ReindexEntry> out;
  if (over) *over = false;
  for (const std::string& line : table_lines(text)) {
    const auto w = words_of(line);
    ReindexEntry e;
    // Takes three words from position a on; the word counts tested below guarantee that they
    // exist.
    auto idx = [&](std::size_t a) { e.indices = w[a] + " " + w[a + 1] + " " + w[a + 2]; };
    if (w.size() == 7) {
      e.file = w[0];
      e.first = to_int(w[1]);
      e.last = to_int(w[2]);
      idx(3);
      e.flag = w[6][0];
    } else if (w.size() == 6) {
      // Six words mean that one image number is missing. The blank column tells which, and the
      // single number goes to the other field; if neither column is blank the line cannot be
      // assigned and is skipped.
      if (columns_blank(line, kReindCols[0])) continue;
      e.file = w[0];
      if (columns_blank(line, kReindCols[1]))
        e.last = to_int(w[1]);
      else if (columns_blank(line, kReindCols[2]))
        e.first = to_int(w[1]);
      else
        continue;
      idx(2);
      e.flag = w[5][0];
    } else if (w.size() == 5) {
      // Five words are accepted only when both number columns are blank and the file column is
      // not; otherwise one of the words could be a number taken for an index.
      if (columns_blank(line, kReindCols[0]) || !columns_blank(line, kReindCols[1]) ||
          !columns_blank(line, kReindCols[2]))
        continue;
      e.file = w[0];
      idx(1);
      e.flag = w[4][0];
    } else {
      continue;
    }
    // The limit is tested only for a line that was understood, so unreadable lines after the last
    // entry do not set over.
    if (out.size() >= static_cast<std::size_t>(SCAL_MAX_RUNS)) {
      if (over) *over = true;
      break;
    }
    out.push_back(e);
  }
  return out;
}

bool write_runs_file(const std::string& path, const std::vector<RunEntry>& runs) {
  std::string t = fmt("%d\n", static_cast<int>(runs.size()));
  // Missing numbers go out as -999 and empty texts as X, so each line keeps the five words that
  // read_runs_file asks for, as in "a.mtz X 1 1 90" for an empty prefix.
  for (const RunEntry& e : runs)
    t += fmt("%s %s %s %d %d\n", x_or(e.file).c_str(), x_or(e.prefix).c_str(), x_or(e.run).c_str(),
             e.first, e.last);
  return kyp::write_file_replacing(path, t);
}

bool write_reindex_file(const std::string& path, const std::vector<ReindexEntry>& entries) {
  std::string t = fmt("%d\n", static_cast<int>(entries.size()));
  for (const ReindexEntry& e : entries)
    t += fmt("%s %d %d %s %c\n", e.file.c_str(), e.first, e.last, e.indices.c_str(), e.flag);
  return kyp::write_file_replacing(path, t);
}

// ---- the dialog's side -------------------------------------------------------

std::string scal_runs_base(Panel& p) {
  // Both loading and saving build their file names here from the current text of the main dialog:
  // "lyso" and run "2" give "lyso_2", and without a run number no underscore is added.
  std::string base = first_word(p.text(Dlg::kyg, 5));
  const std::string run = first_word(p.text(Dlg::kyg, 14));
  if (!run.empty()) base += "_" + run;
  return base;
}

void scal_load_tables(Panel& p) {
  ScalState& s = p.scal;
  const std::string base = scal_runs_base(p);
  p.ui.put_text(Dlg::scal, 64, "");
  s.runs.clear();
  s.runs_file_partial = false;
  if (auto f = read_runs_file(base + ".runs")) {
    s.runs = f->entries;
    s.runs_file_partial = !f->whole;
    if (!f->whole)
      kyg_write_text(p, fmt("\n---> %s.runs holds %s: the run table shows what fits and will not "
                            "be written back.\n",
                            base.c_str(), f->problem.c_str()));
    p.ui.put_text(Dlg::scal, 64, run_table_text(s.runs));
  } else {
    // Without a .runs file one run is made up from the parameters. The batch offset is added to
    // both image numbers: start 1, last 90 and offset 100 give 101 and 190. A number that cannot
    // be read counts as 0 here, not as missing.
    RunEntry e;
    const std::string pre = p.value_of("Image_Prefix"), run = trim(p.value_of("Run_Number"));
    const std::string st = trim(p.value_of("Start_Image_Number")),
                      la = trim(p.value_of("Last_Image_Number"));
    const std::string ofile = first_word(p.value_of("Ravelt_Output_File"));
    e.file = !ofile.empty() && ofile[0] != '#' ? ofile : default_mtz_name(pre, run, st, la);
    e.prefix = pre;
    e.run = run;
    const int add = static_cast<int>(leading_int(p.value_of("Batch_No_Add")).value_or(0));
    e.first = static_cast<int>(leading_int(st).value_or(0)) + add;
    e.last = static_cast<int>(leading_int(la).value_or(0)) + add;
    s.runs = {e};
    p.ui.put_text(Dlg::scal, 64, run_table_line(e) + " ");
  }
  p.ui.put_text(Dlg::scal, 187, "");
  s.reind_tab.clear();
  s.reindex_file_partial = false;
  if (auto f = read_reindex_file(base + ".reindex")) {
    s.reind_tab = f->entries;
    s.reindex_file_partial = !f->whole;
    if (!f->whole)
      kyg_write_text(p, fmt("\n---> %s.reindex holds %s: the reindex table will not be written "
                            "back.\n",
                            base.c_str(), f->problem.c_str()));
    p.ui.put_text(Dlg::scal, 187, reindex_table_text(s.reind_tab));
  } else if (s.reindex == 2) {
    // The draft has one line per run with the identity indices h k l, for the user to edit. It
    // goes only into the text field; reind_tab stays empty until scal_save_tables parses that
    // text.
    std::string t;
    for (std::size_t i = 0; i < s.runs.size(); ++i) {
      const RunEntry& r = s.runs[i];
      t += pad(r.file, 32) + " " + num_or_blank(r.first, "%7d", 7) +
           num_or_blank(r.last, "%7d", 7) + "    h    k    l    Y" +
           (i + 1 < s.runs.size() ? "\n" : "");
    }
    p.ui.put_text(Dlg::scal, 187, t);
  }
}

void scal_save_tables(Panel& p) {
  ScalState& s = p.scal;
  const std::string base = scal_runs_base(p);
  std::vector<std::string> refused;
  // The state takes over the parsed rows even when the file is then left alone. A file is written
  // only if no line was refused, the last load was whole and at least one run remains, so an
  // emptied table leaves the old file in place.
  s.runs = parse_run_table(p.text(Dlg::scal, 64), &refused);
  if (!refused.empty()) {
    // The .runs file separates its fields by blanks (kyp_merge_setup and
    // ccp4_script read it so): a name with a blank cannot be stored, and a
    // table that lost a line is not written over the file.
    std::string lines;
    for (const std::string& l : refused) lines += "     \"" + trim(l) + "\"\n";
    kyg_write_text(p, fmt("\n---> The run table holds %zu line(s) that are not a run (an MTZ file name, "
                          "prefix, run and the two image numbers,\n     names without blanks; at most %d "
                          "runs):\n%s     %s.runs is not rewritten.\n",
                          refused.size(), SCAL_MAX_RUNS, lines.c_str(), base.c_str()));
  } else if (s.runs_file_partial) {
    kyg_write_text(
        p, fmt("\n---> %s.runs was not loaded whole and is not rewritten.\n", base.c_str()));
  } else if (!s.runs.empty() && !write_runs_file(base + ".runs", s.runs)) {
    kyg_write_text(p, fmt("\n---> Cannot write %s.runs\n", base.c_str()));
  }
  bool over = false;
  s.reind_tab = parse_reindex_table(p.text(Dlg::scal, 187), &over);
  if (over) {
    // A table cut at its limit is not written over the file.
    kyg_write_text(p, fmt("\n---> The reindex table holds more than %d entries; %s.reindex is not "
                          "rewritten.\n",
                          SCAL_MAX_RUNS, base.c_str()));
  } else if (s.reindex_file_partial) {
    kyg_write_text(
        p, fmt("\n---> %s.reindex was not loaded whole and is not rewritten.\n", base.c_str()));
  } else if (!s.reind_tab.empty() && !write_reindex_file(base + ".reindex", s.reind_tab)) {
    kyg_write_text(p, fmt("\n---> Cannot write %s.reindex\n", base.c_str()));
  }
}

}  // namespace kyg
