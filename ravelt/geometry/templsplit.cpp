/*
 * Splits a template in one scan from the left, ignoring trailing blanks: "img_###.dat" gives
 * prefix "img_", digits 3 and suffix ".dat".
 */
#include "templsplit.hpp"

namespace rav::geometry {

void TEMPLSPLIT(const std::string& templ, std::string& prefix, std::string& suffix, int& digits) {
  // step 1
  prefix.clear();
  suffix.clear();
  digits = 0;
  const auto last = templ.find_last_not_of(' ');
  const size_t n = last == std::string::npos ? 0 : last + 1;
  // step 2
  size_t first = std::string::npos;
  size_t run_end = 0;
  for (size_t i = 0; i < n; ++i) {
    if (templ[i] != '#') continue;
    if (first == std::string::npos) {
      first = i;
      prefix = templ.substr(0, i);
    } else if (templ[i - 1] != '#') {
      // Here i is at least 1, as a "#" came earlier. The prefix stays set on this return, so
      // callers must test digits.
      digits = 0;  // a second run
      return;
    }
    ++digits;
    run_end = i + 1;
  }
  // step 3
  if (digits > 0 && run_end < n) suffix = templ.substr(run_end, n - run_end);
}

}  // namespace rav::geometry
