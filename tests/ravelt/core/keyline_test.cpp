// Tokenizer, keyword line reader and token checks against hand-worked lines.
#include "ravelt/core/keyline.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/units.hpp"

using namespace rav::core;

namespace {

// One expected token. For words and quoted text idec is the character count, so RESOLUTION gives
// 10. For a plain number with a decimal point it is 100 plus the digits after the point (2.0 gives
// 101, 5. gives 100, .25 gives 102). With an exponent the 100 is left out, so 1.5E3 gives 1.
struct Tok {
  std::string text;
  int type;
  float value;  // numbers only
  int idec;     // -1: not checked
};

// An input line with its tokens in order; an empty list means that the line must give NTOK 0.
struct LineCase {
  const char* line;
  std::vector<Tok> want;
};

// Calls LINETOK directly, so the echo, the length limit and the joining of records done by KEYLINE
// play no part. The text is put into t.LINE first because IBEG and IEND are columns of that line.
Tokens tokenize(const std::string& line) {
  Tokens t;
  t.LINE = line;
  LINETOK(t.LINE, t, LINELEN);
  return t;
}

// A value that cannot be formed (1E80, 4/0) stays a number token and reads as 0, while text
// outside the number syntax (2*3*4 with its two operators, 1..2, the lower-case 1e3) becomes a
// word. An empty quoted string, or a quote that starts a token and is never closed, gives no
// token.
const LineCase kLines[] = {
    {"RESOLUTION 2.0 ! high", {{"RESOLUTION", TOK_ALPHA, 0, 10}, {"2.0", TOK_NUMBER, 2.0f, 101}}},
    {"RESOLUTION 2.0! high", {{"RESOLUTION", TOK_ALPHA, 0, 10}, {"2.0", TOK_NUMBER, 2.0f, 101}}},
    {"TITLE 'lysozyme, run 2  '",
     {{"TITLE", TOK_ALPHA, 0, 5}, {"lysozyme, run 2  ", TOK_QUOTED, 0, 17}}},
    {"TITLE \"it's\"", {{"TITLE", TOK_ALPHA, 0, 5}, {"it's", TOK_QUOTED, 0, 4}}},
    {"A=1,B=(2;3)",
     {{"A", TOK_ALPHA, 0, 1},
      {"1", TOK_NUMBER, 1, 0},
      {"B", TOK_ALPHA, 0, 1},
      {"2", TOK_NUMBER, 2, 0},
      {"3", TOK_NUMBER, 3, 0}}},
    {"1.5E3", {{"1.5E3", TOK_NUMBER, 1500.0f, 1}}},
    {"-2E-3", {{"-2E-3", TOK_NUMBER, -0.002f, 0}}},
    {"1E80", {{"1E80", TOK_NUMBER, 0.0f, 0}}},
    {"4/0", {{"4/0", TOK_NUMBER, 0.0f, 0}}},
    {"3*4 1-2 7/2",
     {{"3*4", TOK_NUMBER, 12, 0}, {"1-2", TOK_NUMBER, -1, 0}, {"7/2", TOK_NUMBER, 3.5f, 0}}},
    {"2*3*4", {{"2*3*4", TOK_ALPHA, 0, 5}}},
    {"1..2", {{"1..2", TOK_ALPHA, 0, 4}}},
    {"+5 -", {{"+5", TOK_NUMBER, 5, 0}, {"-", TOK_ALPHA, 0, 1}}},
    {"5. .25", {{"5.", TOK_NUMBER, 5, 100}, {".25", TOK_NUMBER, 0.25f, 102}}},
    {"E5 1e3 /dat", {{"E5", TOK_ALPHA, 0, 2}, {"1e3", TOK_ALPHA, 0, 3}, {"/dat", TOK_ALPHA, 0, 4}}},
    {"'' X", {{"X", TOK_ALPHA, 0, 1}}},
    {"X 'never closed", {{"X", TOK_ALPHA, 0, 1}}},
    // a quote opened inside a word never closes it: the word ends with the text
    {"DIR /data'x y", {{"DIR", TOK_ALPHA, 0, 3}, {"/data'x y", TOK_ALPHA, 0, 9}}},
    {"# all comment", {}},
    {"\tMOSAIC\t0.4", {{"MOSAIC", TOK_ALPHA, 0, 6}, {"0.4", TOK_NUMBER, 0.4f, 101}}},
};

}  // namespace

TEST(Linetok, TableOfLines) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.line);
    const Tokens t = tokenize(c.line);
    // Ends the test on a wrong count, since the loop below indexes want by the token number.
    ASSERT_EQ(t.NTOK, static_cast<int>(c.want.size()));
    for (int i = 1; i <= t.NTOK; ++i) {
      // Tokens count from 1, the expected list from 0.
      const Tok& w = c.want[static_cast<size_t>(i - 1)];
      EXPECT_EQ(t.text(i), w.text) << "token " << i;
      EXPECT_EQ(t.ITYP[i], w.type) << "token " << i;
      if (w.type == TOK_NUMBER) {
        EXPECT_FLOAT_EQ(t.VALUE[i], w.value) << "token " << i;
      }
      if (w.idec >= 0) {
        EXPECT_EQ(t.IDEC[i], w.idec) << "token " << i;
      }
    }
  }
}

TEST(Linetok, QuotedColumnsExcludeTheQuotes) {
  const Tokens t = tokenize("TITLE 'a, b'");
  ASSERT_EQ(t.NTOK, 2);
  // Columns count from 1: the opening quote stands in column 7, so the text runs from 8 to 11.
  EXPECT_EQ(t.IBEG[2], 8);
  EXPECT_EQ(t.IEND[2], 11);
}

// The first argument is the right-hand operand and the last the left-hand one: (2, 2, 1) is 1 - 2
// = -1 and (2, 5, 3) is 3E2 = 300. A zero right operand under code 4, an exponent of 77 and the
// unknown code 9 each give 0 instead of an error.
TEST(Tokarith, Operators) {
  EXPECT_FLOAT_EQ(TOKARITH(2, 1, 1), 3);
  EXPECT_FLOAT_EQ(TOKARITH(2, 2, 1), -1);
  EXPECT_FLOAT_EQ(TOKARITH(0, 4, 5), 0);
  EXPECT_FLOAT_EQ(TOKARITH(77, 5, 1), 0);
  EXPECT_FLOAT_EQ(TOKARITH(2, 5, 3), 300);
  EXPECT_FLOAT_EQ(TOKARITH(2, 9, 3), 0);
}

namespace {

// Units reading `input` and logging to `log` (batch unless online).
struct Io {
  std::istringstream in;
  std::ostringstream log, term, out;
  Units u;
  // u keeps pointers to this object's own streams, so an Io must stay where it was built and
  // outlive every call that uses u.
  explicit Io(const std::string& input, bool online = false) : in(input) {
    u.in = &in;
    u.log = &log;
    u.term = &term;
    u.stdout_ = &out;
    u.ONLINE = online;
  }
};

}  // namespace

TEST(Keyline, RecordOf80CharactersIsRefused79Accepted) {
  Io io(std::string(80, 'X') + "\n" + std::string(79, 'Y') + "\n");
  Tokens t;
  KEYLINE(io.u, t);
  EXPECT_EQ(t.NTOK, 0);
  EXPECT_NE(io.log.str().find(" Line is too long (max 79 characters) LINE IGNORED !!"),
            std::string::npos);
  EXPECT_NE(io.out.str().find("LINE IGNORED"), std::string::npos);  // also on standard output
  // The refused record has been used up, and the same Tokens can be filled again.
  KEYLINE(io.u, t);
  ASSERT_EQ(t.NTOK, 1);
  EXPECT_EQ(t.text(1), std::string(79, 'Y'));
}

// The refused line is named by its start, on the log and standard output.
TEST(Keyline, RefusedLineIsShown) {
  Io io("TITLE " + std::string(90, 'Q') + "\nGAIN 1\n");
  Tokens t;
  KEYLINE(io.u, t);
  EXPECT_EQ(t.NTOK, 0);
  // The first 40 characters are shown: the 6 of "TITLE " and 34 of the Qs.
  const std::string shown = " Line ignored: TITLE " + std::string(34, 'Q') + " ...\n";
  EXPECT_NE(io.log.str().find(shown), std::string::npos) << io.log.str();
  EXPECT_NE(io.out.str().find(shown), std::string::npos);
  KEYLINE(io.u, t);  // the next line is read as ever
  EXPECT_EQ(t.NTOK, 2);
}

// A number whose exponent is beyond 76 is still read as 0, now with a
// warning naming it; numbers in range and words with an E give none.
TEST(Keyline, ExponentBeyondTheRangeIsWarnedAbout) {
  struct Case {
    const char* line;
    const char* warned;  // "" for no warning
  };
  // 1E76 is the last exponent accepted. A typed 0 shows that the warning depends on the exponent
  // and not on the value read, and -2E-90 that the limit holds for negative exponents too.
  const Case cases[] = {
      {"MOSAIC 1E80", "The number 1E80 has an exponent beyond 76 and is read as 0"},
      {"DISTANCE -2E-90", "The number -2E-90 has an exponent beyond 76"},
      {"MOSAIC 1E76", ""},
      {"MOSAIC 0", ""},
      {"IDENT E80", ""},
  };
  for (const auto& c : cases) {
    Io io(std::string(c.line) + "\n");
    Tokens t;
    KEYLINE(io.u, t);
    ASSERT_EQ(t.NTOK, 2) << c.line;
    const bool warned = io.log.str().find("**** WARNING ****") != std::string::npos;
    EXPECT_EQ(warned, *c.warned != '\0') << c.line << "\n" << io.log.str();
    if (*c.warned != '\0') {
      EXPECT_NE(io.log.str().find(c.warned), std::string::npos) << io.log.str();
      EXPECT_EQ(t.VALUE[2], 0.0f);
    }
  }
}

// Input that is no keyword text (a record that never ends, as a device of
// zeros gives) is read only up to the limit and then given up, naming it.
TEST(Keyline, EndlessRecordIsGivenUpNamingTheInput) {
  Io io(std::string(static_cast<std::size_t>(MAXRECORDREAD) + 10, '\0') + "\nGAIN 1\n");
  io.u.in_name = "command file zeros";
  Tokens t;
  KEYLINE(io.u, t);
  // A code distinct from the 0 of a refused line, after which reading goes on, and from the -1 of
  // the end of input.
  EXPECT_EQ(t.NTOK, KEYLINE_UNREADABLE);
  EXPECT_NE(io.log.str().find(" The command file zeros holds a line of more than 65536 characters"),
            std::string::npos)
      << io.log.str();
  // a record just inside the limit is an ordinary too-long line
  Io long_line(std::string(static_cast<std::size_t>(MAXRECORDREAD), 'A') + "\nGAIN 1\n");
  KEYLINE(long_line.u, t);
  EXPECT_EQ(t.NTOK, 0);
  KEYLINE(long_line.u, t);
  EXPECT_EQ(t.NTOK, 2);
}

TEST(Keyline, TextBeyondColumn80IsRefusedNotCut) {
  // LOST starts in column 86, behind 15 blanks. Cut at the limit, the line would pass as the 70 As
  // alone and the word would vanish unnoticed.
  Io io(std::string(70, 'A') + std::string(15, ' ') + "LOST\n");
  Tokens t;
  KEYLINE(io.u, t);
  EXPECT_EQ(t.NTOK, 0);
  EXPECT_NE(io.log.str().find("Line is too long"), std::string::npos);
}

TEST(Keyline, ContinuationJoinsRecordsAndShiftsColumns) {
  Io io("MOSAIC -\n0.5 ! spread\n");
  Tokens t;
  KEYLINE(io.u, t);
  ASSERT_EQ(t.NTOK, 2);
  EXPECT_EQ(t.LINE, "MOSAIC 0.5");
  // 0.5 began in column 1 of its own record; behind "MOSAIC " it begins in column 8.
  EXPECT_EQ(t.IBEG[2], 8);
  EXPECT_EQ(t.text(2), "0.5");
  EXPECT_FLOAT_EQ(t.VALUE[2], 0.5f);
  // The echo shows each record as typed, with its continuation mark and comment, which LINE leaves
  // out. Comparing the whole log also rules out further messages.
  EXPECT_EQ(io.log.str(), " ===> MOSAIC -\n ===> 0.5 ! spread\n");
}

TEST(Keyline, FiveRecordsAcceptedSixthStops) {
  Io ok("A &\nB &\nC &\nD &\nE\n");
  Tokens t;
  KEYLINE(ok.u, t);
  ASSERT_EQ(t.NTOK, 5);
  EXPECT_EQ(t.LINE, "A B C D E");
  EXPECT_EQ(t.text(5), "E");

  // The fifth record again ends in a continuation mark, which asks for one record too many.
  Io bad("A &\nB &\nC &\nD &\nE &\nF\n");
  try {
    KEYLINE(bad.u, t);
    FAIL() << "expected a stop";
  } catch (const ProgramStop& s) {
    EXPECT_NE(s.status, 0);
  }
  EXPECT_NE(bad.log.str().find(" -->  *** TOO MANY CONTINUED LINES - MAXIMUM OF 5 ***"),
            std::string::npos);
}

TEST(Keyline, EndOfInputEvenAfterAContinuedRecord) {
  Io io("CELL 10 -\n");
  Tokens t;
  KEYLINE(io.u, t);
  // The numbers already read are dropped: an unfinished command counts as the end of input, not as
  // a shorter CELL line.
  EXPECT_EQ(t.NTOK, -1);
  Io empty("");
  KEYLINE(empty.u, t);
  EXPECT_EQ(t.NTOK, -1);
}

TEST(Keyline, FinalQuotedTokenKeepsItsClosingQuote) {
  Io io("TITLE 'a b'   ! note\n");
  Tokens t;
  KEYLINE(io.u, t);
  // The columns of a quoted token exclude its quotes, so a line cut at the last token's end column
  // would lose the closing one. Tokenized again, the open quote would then give no token and NTOK
  // would be 1.
  EXPECT_EQ(t.LINE, "TITLE 'a b'");
  Tokens again = tokenize(t.LINE);
  ASSERT_EQ(again.NTOK, 2);
  EXPECT_EQ(again.text(2), "a b");
}

TEST(Keynum, TooFewNumbersBatchStopsOnlineFlags) {
  const Tokens t = tokenize("CELL 78.1 78.1");
  {
    Io io("");
    // Three numbers are wanted from token 2 on, and only two tokens follow CELL. In batch this
    // stops the program; online the same shortage returns false and sets INPERR, so that the
    // caller can go on.
    EXPECT_THROW(KEYNUM(io.u, 3, 2, t), ProgramStop);
    EXPECT_NE(io.log.str().find(" *** Too few numbers -   2 Found when   3 Expected"),
              std::string::npos);
  }
  {
    Io io("", true);
    EXPECT_FALSE(KEYNUM(io.u, 3, 2, t));
    EXPECT_TRUE(io.u.INPERR);
    EXPECT_NE(io.term.str().find("Too few numbers"), std::string::npos);
  }
  Io io("");
  EXPECT_TRUE(KEYNUM(io.u, 2, 2, t));
  EXPECT_FALSE(io.u.INPERR);
}

TEST(Keyerr, MessagesForEachExpectedKind) {
  const Tokens t = tokenize("CELL abc 3");
  Io io("");
  KEYERR(io.u, 2, TOK_NUMBER, t);
  EXPECT_EQ(io.log.str(),
            " ** ERROR: Token <abc> is alphanumeric while a numeric      token was expected\n");
  EXPECT_TRUE(io.u.INPERR);
  Io io0("");
  // An expected type of 0 stands for an unknown keyword, which is reported but leaves INPERR
  // clear, whereas a token of the wrong type sets it.
  KEYERR(io0.u, 1, 0, t);
  EXPECT_EQ(io0.log.str(),
            " ** ERROR : key word <CELL> not recognized and has, therefore been ignored\n");
  EXPECT_FALSE(io0.u.INPERR);
  Io bad("", true);
  // Two tokens follow CELL, enough for the one number wanted, but the first is the word abc, so
  // the type check fails and not the count.
  EXPECT_FALSE(KEYNUM(bad.u, 1, 2, t));
  EXPECT_TRUE(bad.u.INPERR);
}
