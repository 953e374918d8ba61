// Keyword line reader and tokenizer.
//
// How to use (inside a keyword handler, see ravelt/control/keywords.hpp):
//   const Tokens& t = c.tok();             // tokens of the current line
//   for (int i = 2; i <= t.NTOK; ++i)      // positions and columns are 1-based
//     if (t.ITYP[i] == TOK_NUMBER) use(t.VALUE[i]);
//   t.text(i)  -> the token's characters;  t.upper(i) -> upper-cased copy
//   if (!KEYNUM(c.units(), 3, 2, t)) return KeyResult::input_error;  // 3 numbers from 2
//   KEYERR(c.units(), 4, TOK_ALPHA, t);    // "Token <..> is ... while a ... expected"
//
// Token kinds: TOK_ALPHA 1, TOK_NUMBER 2, TOK_QUOTED 3. IDEC of a number is the
// count of digits after its most recent decimal point, plus 100 when its last
// operand holds a point; for other tokens it is the token's length.
#pragma once

#include <array>
#include <istream>
#include <string>
#include <string_view>

#include "limits.hpp"

namespace rav::core {

struct Units;

inline constexpr int TOK_ALPHA = 1;
inline constexpr int TOK_NUMBER = 2;
inline constexpr int TOK_QUOTED = 3;

// A logical keyword line and its tokens; arrays are indexed from 1 to NTOK.
struct Tokens {
  std::string LINE;                          // the (joined) text of the line
  std::array<int, MAXTOKENS + 1> IBEG{};     // first column of token i (1-based)
  std::array<int, MAXTOKENS + 1> IEND{};     // last column of token i
  std::array<int, MAXTOKENS + 1> ITYP{};     // TOK_ALPHA, TOK_NUMBER or TOK_QUOTED
  std::array<float, MAXTOKENS + 1> VALUE{};  // value of a numeric token
  std::array<int, MAXTOKENS + 1> IDEC{};     // see the header comment
  int NTOK = 0;                              // token count; -1 at end of input

  std::string_view text(int i) const;  // the characters of token i
  std::string upper(int i) const;      // token i upper-cased
  // The first n characters of token i, upper-cased and blank-padded to n.
  std::string key(int i, int n) const;
  bool is_number(int i) const { return i >= 1 && i <= NTOK && ITYP[i] == TOK_NUMBER; }
};

// `s` in upper case (keywords, names and operators are compared so).
std::string upper_case(std::string s);

// "+" 1, "-" 2, "*" 3, "/" 4, "E" 5; returns left op right (see TOKARITH).
float TOKARITH(float right, int op, float left);

// Splits the first `ncols` columns of `line` into the token arrays of `out`
// (out.LINE is left alone). The scan ends at the end of `line` when that
// comes first, so every token lies within `line`.
void LINETOK(std::string_view line, Tokens& out, int ncols);

// Reads one logical keyword line (up to MAXCONT records joined by a trailing
// "-" or "&") from u.in, echoes it to the log and tokenizes it into `out`.
// NTOK = -1 at end of input; KEYLINE_UNREADABLE (after the message naming
// u.in_name) for input holding a record of more than MAXRECORDREAD
// characters, which is not read on. A record of RECLEN characters or more
// is refused (its start shown); a number with an exponent beyond 76 is read
// as 0 with a warning. Too many continuation records end the program
// (ProgramStop with a failure status).
inline constexpr int KEYLINE_UNREADABLE = -2;
void KEYLINE(Units& u, Tokens& out);

// Reports token `pos` of the wrong kind (expected 0: an unrecognised keyword).
void KEYERR(Units& u, int pos, int expected, const Tokens& t);

// Checks that tokens first .. first+n-1 exist and are numbers. Returns true
// when they are. Otherwise the error is reported: online INPERR is set and
// false returned; in batch the program stops (ProgramStop, failure status).
bool KEYNUM(Units& u, int n, int first, const Tokens& t);

}  // namespace rav::core
