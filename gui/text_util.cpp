// Text helpers of the dialogs.
#include "text_util.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kyg {

// Text helpers that work on copies and leave their input alone. Blank, tab and newline are the
// only white space in first_word, word_count and trim, whatever the locale. The number readers
// accept a number followed by other text and give nullopt when there is none at the start.
std::string first_word(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t j = i;
  while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
  return s.substr(i, j - i);
}

std::optional<long> leading_int(const std::string& s) {
  const char* b = s.c_str();
  char* e = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  long v = std::strtol(b, &e, 10);
  if (e == b || errno == ERANGE) return std::nullopt;
  return v;
}

std::optional<double> leading_real(const std::string& s) {
  const char* b = s.c_str();
  // "%f" reads no hexadecimal, infinity or NaN text in these fields.
  size_t i = 0;
  while (b[i] == ' ' || b[i] == '\t' || b[i] == '\n') ++i;
  size_t k = i;
  if (b[k] == '+' || b[k] == '-') ++k;
  // A digit must follow the sign or the point: "-.5" passes, while "inf", "nan" and a lone "-" do
  // not.
  if (!(std::isdigit(static_cast<unsigned char>(b[k])) ||
        (b[k] == '.' && std::isdigit(static_cast<unsigned char>(b[k + 1])))))
    return std::nullopt;
  char* e = nullptr;
  double v = std::strtod(b + i, &e);
  if (e == b + i) return std::nullopt;
  return v;
}

bool has_digit(const std::string& s) {
  for (char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}

std::string blanks_to_underscores(const std::string& s, int limit) {
  std::string r = s;
  const size_t n = limit < 0 ? r.size() : std::min(r.size(), static_cast<size_t>(limit));
  // Leading blanks stay, but trailing ones are converted: "  a b " becomes "  a_b_", so callers
  // trim first.
  bool seen = false;
  for (size_t i = 0; i < n; ++i) {
    if (r[i] != ' ')
      seen = true;
    else if (seen)
      r[i] = '_';
  }
  return r;
}

std::string underscores_to_blanks(const std::string& s, int limit) {
  std::string r = s;
  const size_t n = limit < 0 ? r.size() : std::min(r.size(), static_cast<size_t>(limit));
  for (size_t i = 0; i < n; ++i)
    if (r[i] == '_') r[i] = ' ';
  return r;
}

int word_count(const std::string& s) {
  int n = 0;
  bool in = false;
  for (char c : s) {
    const bool w = c != ' ' && c != '\t' && c != '\n';
    // Counts where a word starts, so runs of blanks add nothing.
    if (w && !in) ++n;
    in = w;
  }
  return n;
}

std::string fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring pass uses up the first list, so the second pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::vector<char> buf(static_cast<size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, ap2);
  va_end(ap2);
  // The terminating zero is left out, and a formatting error gives an empty string.
  return std::string(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
}

std::string trim(const std::string& s) {
  size_t i = 0, j = s.size();
  while (i < j && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  while (j > i && (s[j - 1] == ' ' || s[j - 1] == '\t' || s[j - 1] == '\n')) --j;
  return s.substr(i, j - i);
}

}  // namespace kyg
