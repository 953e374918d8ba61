// The fixed-column editor of the scaling tables over table texts in
// memory: typing into fields, blanks and Enter, deletions and pastes.
#include "table_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "run_tables.hpp"

using namespace std::string_literals;

namespace {

using kyg::TableChange;

struct Table {
  int table;
  std::string text;
  long cursor = 0;
  // Applies a change as the widget would after the editor's decision.
  void change(long start, long end, const std::string& insert) {
    const kyg::TableEdit e = kyg::scal_modtext(table, text, TableChange{start, end, insert});
    if (e.accept) {
      text.replace(static_cast<size_t>(e.start), static_cast<size_t>(e.end - e.start), insert);
      cursor = e.start + static_cast<long>(insert.size());
    } else if (e.rewrite) {
      text = e.text;
      cursor = e.cursor;
    }
  }
  void type(const std::string& s) {
    for (char c : s) change(cursor, cursor, std::string(1, c));
  }
};

std::string line(const kyg::RunEntry& e) { return kyg::run_table_line(e); }

TEST(TableEditor, TypingFillsFieldsAndBlanksMove) {
  Table t{0, std::string(73, ' ') + " "};
  t.cursor = 0;
  t.type("lyso.mtz");
  EXPECT_EQ(t.text.substr(0, 8), "lyso.mtz");
  EXPECT_EQ(t.cursor, 8);
  t.type(" ");  // to the prefix field; the name left-aligned in 32 columns
  EXPECT_EQ(t.cursor, 33);
  EXPECT_EQ(t.text.substr(0, 33), "lyso.mtz" + std::string(25, ' '));
  t.type("lyso ");
  EXPECT_EQ(t.cursor, 50);
  t.type("5 ");
  EXPECT_EQ(t.text.substr(50, 7), "      5");
  EXPECT_EQ(t.cursor, 58);
  // A blank in the middle of a file name moves on; no blank enters it.
  Table u{0, std::string(73, ' ') + " "};
  u.type("ab");
  u.change(1, 1, " ");
  EXPECT_EQ(u.text.substr(0, 3), "ab ");
  EXPECT_EQ(u.cursor, 33);
}

TEST(TableEditor, FullFieldPushesItsLastCharacterOut) {
  Table t{0, line({"f.mtz", "lyso", "2", 1234567, 90}) + " "};
  t.change(60, 60, "9");  // third column of the first-image field
  EXPECT_EQ(t.text.substr(58, 7), "1293456");
}

TEST(TableEditor, EnterFinishesTheRow) {
  Table t{0, "f.mtz" + std::string(68, ' ') + " "};
  t.cursor = 5;
  testing::internal::CaptureStdout();
  t.change(5, 5, "\n");
  // The trace of the finished row: the table and its field count, then
  // each field's clean-up call and the field as it was found.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "set,n_fields 0 5\n"
            "call clean_up(64 0 0)\nClean-up set,line,field 0 0 0: f.mtz" + std::string(27, ' ') +
                "\n"
                "call clean_up(64 0 0)\nClean-up set,line,field 0 0 1: " + std::string(16, ' ') +
                "\n"
                "call clean_up(64 0 0)\nClean-up set,line,field 0 0 2: " + std::string(7, ' ') +
                "\n"
                "call clean_up(64 0 0)\nClean-up set,line,field 0 0 3: " + std::string(7, ' ') +
                "\n"
                "call clean_up(64 0 0)\nClean-up set,line,field 0 0 4: " + std::string(7, ' ') +
                "\n");
  // Padded to 74, a newline, and the normalised last field one blank longer.
  ASSERT_EQ(t.text.size(), 76u);
  EXPECT_EQ(t.text[75], '\n');
  EXPECT_EQ(t.cursor, 76);
  // Enter on a row followed by another only moves to the next row.
  Table two{0, line({"a.mtz", "p", "1", 1, 2}) + "\n" + line({"b.mtz", "p", "1", 3, 4}) + " "};
  two.change(3, 3, "\n");
  EXPECT_EQ(two.cursor, 75);  // the finished row's last field normalised, one blank longer
  EXPECT_EQ(two.text,
            line({"a.mtz", "p", "1", 1, 2}) + " \n" + line({"b.mtz", "p", "1", 3, 4}) + " ");
  // The reindex flag: y gives Y, anything else N.
  Table r{1, kyg::reindex_table_text({{"f.mtz", 1, 2, "h k l", 'N'}})};
  r.change(71, 72, "y");
  r.cursor = 72;
  r.change(72, 72, "\n");
  EXPECT_EQ(r.text.substr(71, 2), "Y ");
}

TEST(TableEditor, DeletionsCloseUpFieldsAndRemoveWholeRows) {
  const std::string r1 = line({"abcdefgh.mtz", "lyso", "1", 1, 90});
  const std::string r2 = line({"second.mtz", "lyso", "2", 1, 90});
  Table t{0, r1 + "\n" + r2 + " "};
  t.change(2, 5, "x");  // three characters of the name replaced by x
  EXPECT_EQ(t.text.substr(0, 32), "abxfgh.mtz" + std::string(22, ' '));
  // Backspace at the start of the second row changes nothing.
  const std::string before = t.text;
  t.change(73, 74, "");
  EXPECT_EQ(t.text, before);
  // A whole row selected and deleted goes with its newline.
  t.change(0, 73, "");
  EXPECT_EQ(t.text, r2 + " ");
  // Backspace inside a field closes it up.
  Table b{0, r1 + " "};
  b.change(2, 3, "");
  EXPECT_EQ(b.text.substr(0, 12), "abdefgh.mtz ");
}

TEST(TableEditor, PastesFitOrPassAndNonAsciiIsRefused) {
  Table t{0, std::string(73, ' ') + " "};
  t.change(0, 0, "run1.mtz");
  EXPECT_EQ(t.text.substr(0, 8), "run1.mtz");
  Table wide{0, std::string(73, ' ') + " "};
  wide.change(30, 30, "toolong");  // does not fit: passed as it stands
  EXPECT_EQ(wide.text.substr(30, 7), "toolong");
  Table cut{0, std::string(73, ' ') + " "};
  cut.change(0, 0, "ab cd");
  EXPECT_EQ(cut.text.substr(0, 4), "ab  ");
  Table n{0, std::string(73, ' ') + " "};
  n.change(0, 0, "\xe9");
  EXPECT_EQ(n.text, std::string(73, ' ') + " ");
}

TEST(TableEditor, AnyChangeGivesAnAnswer) {
  // Random changes over random tables: the editor always decides without
  // failing, and a rewrite never loses the text's rows to garbage.
  testing::internal::CaptureStdout();  // the clean-up trace
  std::mt19937 rng(7);
  const std::string alphabet = "ab1 \n\t-X";
  for (int table : {0, 1}) {
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      const int len = static_cast<int>(rng() % 200);
      for (int i = 0; i < len; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
      const long start = text.empty() ? 0 : static_cast<long>(rng() % (text.size() + 1));
      const long end = start + static_cast<long>(rng() % 4 == 0 ? rng() % 80 : 0);
      std::string ins;
      const int n = static_cast<int>(rng() % 3 == 0 ? rng() % 6 : 1);
      for (int i = 0; i < n; ++i) ins.push_back(alphabet[rng() % alphabet.size()]);
      if (rng() % 3 == 0) ins.clear();
      kyg::TableEdit e;
      ASSERT_NO_THROW(
          e = kyg::scal_modtext(
              table, text,
              TableChange{start, std::min<long>(end, static_cast<long>(text.size())), ins}))
          << table << " [" << text << "] " << start << " " << end << " [" << ins << "]";
      if (e.rewrite) {
        EXPECT_GE(e.cursor, 0);
        EXPECT_LE(e.cursor, static_cast<long>(e.text.size()));
      }
      if (e.accept) {
        EXPECT_LE(e.start, e.end);
        EXPECT_LE(e.end, static_cast<long>(text.size()));
      }
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(TableEditor, PositionsPastTheTextAreNamed) {
  const std::string text = "ab\ncd";
  EXPECT_EQ(kyg::find_index(text, 1, 1), 4);
  EXPECT_EQ(kyg::find_index(text, 1, -1), 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kyg::find_index(text, 3, 0), 5);
  EXPECT_EQ(kyg::find_index(text, 3, -1), 5);
  EXPECT_EQ(kyg::find_index(text, 3, 2), 7);
  EXPECT_EQ(kyg::find_index(text, -1, 0), 0);
  EXPECT_EQ(kyg::find_row(text, 9), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR in find_index: row=3 col=2 s1=\nab\ncd\n"
            "ERROR: row=-1\n"
            "ERROR (find_row): pos=9 strlen = 5\n");
}

}  // namespace
