// Helpers shared by the keyword handlers.
#include "keyword_tools.hpp"

#include <cmath>
#include <limits>

#include "ravelt/core/errors.hpp"

namespace rav::control {

// Values past the range of int saturate (and a NaN reads 0), so that a
// keyword's range checks see a huge number as huge rather than as whatever
// its low 32 bits happen to be.
int nint(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(std::lround(v));
}

std::string rest_of_line(const core::Tokens& t, int from) {
  if (from > t.NTOK || from < 1) return "";
  const int b = t.IBEG[from], e = t.IEND[t.NTOK];
  if (b < 1 || e < b || static_cast<std::size_t>(e) > t.LINE.size())
    return std::string(t.text(from));
  return t.LINE.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(e - b + 1));
}

KeyResult missing_argument(KeywordCall& c) {
  core::Units& u = c.units();
  u.msg("");
  u.msg(" *** ERROR ***");
  u.msg(" Must supply an parameter for keyword: " + std::string(c.tok().text(1)));
  return KeyResult::next_line;
}

void subkeyword_not_recognised(KeywordCall& c, std::string_view word) {
  core::Units& u = c.units();
  u.msg("");
  u.msg("");
  u.msg(" ********** Sub-keyword NOT Recognised: " + std::string(word));
  if (display_keyword_mode(c)) c.frame().DISPERR = true;
}

bool name_has_more_words(KeywordCall& c, int last) {
  const core::Tokens& t = c.tok();
  if (t.NTOK <= last) return false;
  core::Units& u = c.units();
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(" " + t.upper(1) + " name \"" + rest_of_line(t, 2) +
        "\" has more than one word: quote a name with blanks");
  return true;
}

void msg_and_brief(core::Units& u, std::string_view line) {
  u.msg(line);
  u.brief_line(line);
}

void plain_stop(core::Units& u) {
  u.flush();
  throw core::ProgramStop{core::EXIT_FAILURE_STOP};
}

bool ItemReader::number(float& v) {
  if (!core::KEYNUM(c_.units(), 1, pos_ + 1, c_.tok())) return false;
  ++pos_;
  v = c_.tok().VALUE[pos_];
  return true;
}

bool ItemReader::integer(int& v) {
  float f = 0;
  if (!number(f)) return false;
  v = nint(f);
  return true;
}

}  // namespace rav::control
