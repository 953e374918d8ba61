// Keyword line reader KEYLINE, tokenizer LINETOK with its one-operation
// arithmetic TOKARITH, and the token checks KEYERR and KEYNUM.
#include "keyline.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "errors.hpp"
#include "units.hpp"

namespace rav::core {

std::string_view Tokens::text(int i) const {
  if (i < 1 || i > NTOK || IBEG[i] < 1 || IEND[i] < IBEG[i]) return {};
  const auto b = static_cast<size_t>(IBEG[i] - 1);
  if (b >= LINE.size()) return {};
  return std::string_view(LINE).substr(b, static_cast<size_t>(IEND[i] - IBEG[i] + 1));
}

std::string upper_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Tokens::upper(int i) const { return upper_case(std::string(text(i))); }

std::string Tokens::key(int i, int n) const {
  std::string s = upper(i);
  s.resize(static_cast<size_t>(n), ' ');
  return s;
}

float TOKARITH(float right, int op, float left) {
  switch (op) {
    case 1:
      return left + right;
    case 2:
      return left - right;
    case 3:
      return left * right;
    case 4:
      return right == 0.0f ? 0.0f : left / right;
    case 5:
      if (std::fabs(right) <= 76.0f)
        return static_cast<float>(static_cast<double>(left) * std::pow(10.0, right));
      return 0.0f;
    default:
      return 0.0f;
  }
}

namespace {

bool is_delim(char c) {
  return c == ' ' || c == '=' || c == '\t' || c == ',' || c == '(' || c == ')' || c == ';';
}

// The scanning state of one token of LINETOK.
struct TokState {
  enum Kind { unknown, numeric, alpha };
  bool open = false;
  bool quoted = false;  // opened inside quotes
  int close_quote = 0;  // column of the quote that closed its quoted part
  Kind kind = unknown;
  bool expect = true;       // an operand start (sign) is expected
  bool have_digit = false;  // the current operand has a digit
  float val = 0.0f;
  float sgn = 1.0f;
  int npoint = 0;  // decimal points in the current operand
  int ndig = 0;    // digits after the most recent point of the token
  float place = 0.1f;
  int op = 0;
  float left = 0.0f;
  float lsgn = 1.0f;
  int beg = 0;

  void reset() { *this = TokState{}; }
};

}  // namespace

void LINETOK(std::string_view line, Tokens& out, int ncols) {
  out.NTOK = 0;
  TokState st;
  bool inq = false;
  char qch = 0;

  auto close = [&](int stopcol) {  // stopcol: column of the delimiter or stop
    if (!st.open) return;
    if (out.NTOK >= MAXTOKENS) {  // cannot happen for 400 columns; keep arrays safe
      st.reset();
      return;
    }
    const int n = ++out.NTOK;
    out.IBEG[n] = st.beg;
    if (st.quoted) {
      out.ITYP[n] = TOK_QUOTED;
      out.IEND[n] = st.close_quote > 0 ? st.close_quote - 1 : stopcol - 2;
      out.IDEC[n] = out.IEND[n] - out.IBEG[n] + 1;
      out.VALUE[n] = 0.0f;
    } else if (st.kind == TokState::numeric) {
      out.ITYP[n] = TOK_NUMBER;
      out.IEND[n] = stopcol - 1;
      float v = st.val * st.sgn;
      if (st.op != 0) v = TOKARITH(v, st.op, st.left * st.lsgn);
      out.VALUE[n] = v;
      out.IDEC[n] = st.ndig + (st.npoint > 0 ? 100 : 0);
    } else {
      out.ITYP[n] = TOK_ALPHA;
      out.IEND[n] = stopcol - 1;
      out.IDEC[n] = out.IEND[n] - out.IBEG[n] + 1;
      out.VALUE[n] = 0.0f;
    }
    st.reset();
  };

  static constexpr std::string_view kNumChars = "0123456789+-*/E.";
  // Columns past the end of the text would be blanks: outside quotes they
  // only close a token, as the end of the scan does, and inside an open quote
  // they would stretch a token past the text. The scan stops at the text's
  // end, so every token's columns lie within `line`.
  const int last = std::min(ncols, static_cast<int>(line.size()));
  int col = 1;
  for (; col <= last; ++col) {
    const char c = line[static_cast<size_t>(col - 1)];
    if (!inq && (c == '!' || c == '#')) break;  // step 1: comment
    if (c == '\'' || c == '"') {                // step 2: quotes
      if (!inq) {
        inq = true;
        qch = c;
        continue;
      }
      if (c == qch) {
        inq = false;
        if (st.open && st.quoted) st.close_quote = col;
        continue;
      }
      // the other quote character inside quotes is an ordinary character
    }
    if (!inq && is_delim(c)) {  // step 3
      close(col);
      continue;
    }
    if (!st.open) {  // step 5
      st.open = true;
      st.beg = col;
      st.quoted = inq;
    }
    if (inq || st.quoted || st.kind == TokState::alpha) continue;
    // step 4: a possible part of a number
    const auto pos = kNumChars.find(c);
    if (pos == std::string_view::npos) {
      st.kind = TokState::alpha;
    } else if (pos <= 9) {
      const auto d = static_cast<float>(pos);
      if (st.npoint == 0) {
        st.val = st.val * 10.0f + d;
      } else {
        st.val += d * st.place;
        st.place *= 0.1f;
        ++st.ndig;
      }
      st.kind = TokState::numeric;
      st.have_digit = true;
      st.expect = false;
    } else if ((c == '+' || c == '-') && st.expect) {
      st.sgn = c == '-' ? -1.0f : 1.0f;
      st.expect = false;
    } else if (c == '.') {
      if (st.npoint > 0) {
        st.kind = TokState::alpha;
      } else {
        st.npoint = 1;
        st.ndig = 0;
        st.place = 0.1f;
        st.expect = false;
      }
    } else {  // an operator: + - * / E
      if (!(st.have_digit && st.op == 0)) {
        st.kind = TokState::alpha;
      } else {
        st.left = st.val;
        st.lsgn = st.sgn;
        st.op = c == '+' ? 1 : c == '-' ? 2 : c == '*' ? 3 : c == '/' ? 4 : 5;
        st.val = 0.0f;
        st.sgn = 1.0f;
        st.npoint = 0;
        st.place = 0.1f;
        st.have_digit = false;
        st.expect = true;
      }
    }
  }
  // step 6: end of the scan
  if (st.open) {
    if (st.quoted && inq)
      st.reset();  // a quote never closed: the token is dropped
    else
      close(col);
  }
}

namespace {

enum class Record { text, end, endless };

// Reads one record (to its newline) from `in` with a limit: `raw` keeps its
// first RECLEN + 1 characters, `len` is the column of its last non-blank
// character however long it is. A record of more than MAXRECORDREAD
// characters is no keyword line (a binary file, a device that never ends):
// "endless", with the rest left unread.
Record read_record(std::istream& in, std::string& raw, int& len) {
  raw.clear();
  len = 0;
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr || !in.good()) return Record::end;
  long n = 0;
  bool cr = false;  // the last character was a carriage return (of a CRLF end?)
  auto mark = [&](long col) { len = static_cast<int>(std::min<long>(col, RECLEN + 1L)); };
  for (;;) {
    const int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (n == 0) {
        in.setstate(std::ios::failbit);
        return Record::end;
      }
      break;
    }
    if (c == '\n') break;
    if (cr) mark(n);  // a carriage return inside the record is a character of it
    cr = c == '\r';
    if (++n > MAXRECORDREAD) return Record::endless;
    if (raw.size() <= static_cast<size_t>(RECLEN)) raw.push_back(static_cast<char>(c));
    if (c != ' ' && c != '\t' && !cr) mark(n);
  }
  return Record::text;
}

// The numbers of a record that the reader takes as 0 because their exponent
// is beyond 76 ("1E80"): warned about, naming them, so that a typing slip is
// seen; the value stays as the reader gives it.
void warn_exponents(Units& u, const std::string& raw, const Tokens& rec) {
  for (int i = 1; i <= rec.NTOK; ++i) {
    if (rec.ITYP[i] != TOK_NUMBER || rec.VALUE[i] != 0.0f) continue;
    const std::string_view t = std::string_view(raw).substr(
        static_cast<size_t>(rec.IBEG[i] - 1), static_cast<size_t>(rec.IEND[i] - rec.IBEG[i] + 1));
    const auto e = t.find('E');
    if (e == std::string_view::npos || e == 0) continue;
    const double exponent = std::atof(std::string(t.substr(e + 1)).c_str());
    if (std::fabs(exponent) <= 76.0) continue;
    u.log_line(" **** WARNING **** The number " + std::string(t) +
               " has an exponent beyond 76 and is read as 0");
  }
}

}  // namespace

void KEYLINE(Units& u, Tokens& out) {
  out.NTOK = 0;
  out.LINE.clear();
  int ncont = 1;
  int kept = 0;
  Tokens rec;
  for (;;) {
    std::string raw;
    int len = 0;
    const Record got = u.in == nullptr ? Record::end : read_record(*u.in, raw, len);
    if (got == Record::end) {  // step 2
      out.NTOK = -1;
      return;
    }
    if (got == Record::endless) {
      const std::string text = " The " + u.in_name + " holds a line of more than " +
                               std::to_string(MAXRECORDREAD) +
                               " characters: it is no file of keyword lines and is not read on";
      for (std::ostream* os : {u.log, u.stdout_ != u.log ? u.stdout_ : nullptr})
        if (os != nullptr) *os << " **** ERROR ****\n" << text << "\n";
      out.NTOK = KEYLINE_UNREADABLE;
      return;
    }
    // step 3: a record is 80 columns; one whose text reaches column 80 (or
    // beyond: it would be cut silently) is refused, its start shown
    if (len >= RECLEN) {
      const std::string shown = " Line ignored: " + raw.substr(0, 40) + " ...";
      u.log_line(" **** ERROR ****");
      u.log_line(" Line is too long (max 79 characters) LINE IGNORED !!");
      u.log_line(shown);
      if (u.stdout_ != u.log) {
        u.stdout_line(" **** ERROR ****");
        u.stdout_line(" Line is too long (max 79 characters) LINE IGNORED !!");
        u.stdout_line(shown);
      }
      return;
    }
    raw.resize(static_cast<size_t>(len));
    if (len > 0) u.log_line(" ===> " + raw);  // step 4
    LINETOK(raw, rec, RECLEN);                // step 5
    if (rec.NTOK <= 0) return;
    warn_exponents(u, raw, rec);
    // step 6: continuation mark
    const int last = rec.NTOK;
    const bool cont = rec.ITYP[last] == TOK_ALPHA && rec.IBEG[last] == rec.IEND[last] &&
                      (raw[static_cast<size_t>(rec.IBEG[last] - 1)] == '-' ||
                       raw[static_cast<size_t>(rec.IBEG[last] - 1)] == '&');
    const int ntake = cont ? last - 1 : last;
    // step 7: append with shifted columns
    for (int i = 1; i <= ntake && out.NTOK < MAXTOKENS; ++i) {
      const int n = ++out.NTOK;
      out.IBEG[n] = rec.IBEG[i] + kept;
      out.IEND[n] = rec.IEND[i] + kept;
      out.ITYP[n] = rec.ITYP[i];
      out.VALUE[n] = rec.VALUE[i];
      out.IDEC[n] = rec.IDEC[i];
    }
    // step 8: the text kept from this record
    int keep_to = cont ? rec.IBEG[last] - 1 : rec.IEND[last];
    if (!cont && keep_to < len &&
        (raw[static_cast<size_t>(keep_to)] == '\'' || raw[static_cast<size_t>(keep_to)] == '"'))
      keep_to += 1;  // keep the closing quote of a final quoted token
    out.LINE.append(raw, 0, static_cast<size_t>(keep_to));
    kept += keep_to;
    if (!cont) return;  // step 9
    ++ncont;
    if (ncont > MAXCONT) {
      u.log_line(" -->  *** TOO MANY CONTINUED LINES - MAXIMUM OF 5 ***");
      throw ProgramStop{EXIT_FAILURE_STOP};
    }
  }
}

namespace {
const char* kind_name(int k) {
  switch (k) {
    case TOK_ALPHA:
      return "alphanumeric";
    case TOK_NUMBER:
      return "numeric     ";
    case TOK_QUOTED:
      return "quoted      ";
    default:
      return "unknown     ";
  }
}
}  // namespace

void KEYERR(Units& u, int pos, int expected, const Tokens& t) {
  const std::string tok(t.text(pos));
  if (expected == 0) {
    u.msg(" ** ERROR : key word <" + tok + "> not recognized and has, therefore been ignored");
    return;
  }
  const int kind = pos >= 1 && pos <= t.NTOK ? t.ITYP[pos] : 0;
  u.msg(" ** ERROR: Token <" + tok + "> is " + kind_name(kind) + " while a " + kind_name(expected) +
        " token was expected");
  u.INPERR = true;
}

bool KEYNUM(Units& u, int n, int first, const Tokens& t) {
  u.INPERR = false;
  for (int i = first; i < first + n; ++i) {
    if (i > t.NTOK) {
      u.msg(strf(" *** Too few numbers - %3d Found when %3d Expected", i - first, n));
      if (u.ONLINE) {
        u.INPERR = true;
        return false;
      }
      throw ProgramStop{EXIT_FAILURE_STOP};
    }
    if (t.ITYP[i] != TOK_NUMBER) {
      KEYERR(u, i, TOK_NUMBER, t);
      if (u.ONLINE) return false;
      throw ProgramStop{EXIT_FAILURE_STOP};
    }
  }
  return true;
}

}  // namespace rav::core
