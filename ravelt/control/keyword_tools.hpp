// Helpers shared by the keyword handlers: the common messages (missing
// argument, sub-keyword not recognised), the rest of a line, nearest
// integers, and a reader that walks the items of a line.
//
// How to use (inside a handler):
//   ItemReader r(c);                       // positioned on the keyword
//   while (r.next()) {                     // advances to the next item
//     const std::string w = r.word(4);     // its first 4 letters, upper case
//     if (w == "RESO") { float v; if (!r.number(v)) return KeyResult::input_error; ... }
//     else subkeyword_not_recognised(c, r.item_upper(4));
//   }
#pragma once

#include <string>
#include <string_view>

#include "keywords.hpp"

namespace rav::control {

// Nearest integer, halves away from zero.
int nint(double v);

// The line from the first character of token `from` to the last character of
// the last token, blanks included ("" when there is no such token).
std::string rest_of_line(const core::Tokens& t, int from);

// "*** ERROR ***" / "Must supply an parameter for keyword: " + keyword, with
// an empty line before. The caller returns next_line.
KeyResult missing_argument(KeywordCall& c);

// "********** Sub-keyword NOT Recognised:" + word after two empty lines; in
// the display's keyword modes the display error flag is raised too.
void subkeyword_not_recognised(KeywordCall& c, std::string_view word);

// A file name must be one item (quoted when it holds blanks). When items are
// left over after item `last` of the name, writes "***** ERROR *****" and
// "<keyword> name "<items>" has more than one word: quote a name with
// blanks" and returns true: the caller refuses the line (input_error), so
// that no file is written under the first word of a name.
bool name_has_more_words(KeywordCall& c, int last);

// Writes the message and, when brief output is on, also to the brief file.
void msg_and_brief(core::Units& u, std::string_view line);

// True in the display's keyword modes (3 and 10).
inline bool display_keyword_mode(const KeywordCall& c) {
  return c.args.CALLMODE == 3 || c.args.CALLMODE == 10;
}

// Ends the program at once after its message was written ("plain stop"):
// every stop after an error message exits with a failure status.
[[noreturn]] void plain_stop(core::Units& u);

// Walks the items after the keyword. `pos` is the current item (1 = keyword).
class ItemReader {
 public:
  explicit ItemReader(KeywordCall& c, int start = 1) : c_(c), pos_(start) {}
  // Advances to the next item; false past the last.
  bool next() { return ++pos_ <= c_.tok().NTOK; }
  bool has_next() const { return pos_ + 1 <= c_.tok().NTOK; }
  bool next_is_number() const { return c_.tok().is_number(pos_ + 1); }
  int pos() const { return pos_; }
  void set_pos(int p) { pos_ = p; }
  void back() { --pos_; }
  // First n characters of the current item, upper case, blank-padded.
  std::string word(int n) const { return c_.tok().key(pos_, n); }
  // The current item upper-cased, cut to n characters (no padding).
  std::string item_upper(int n) const {
    std::string s = c_.tok().upper(pos_);
    if (static_cast<int>(s.size()) > n) s.resize(static_cast<size_t>(n));
    return s;
  }
  std::string text() const { return std::string(c_.tok().text(pos_)); }
  std::string upper_item() const { return c_.tok().upper(pos_); }
  // Reads the next item as a number (checked by KEYNUM); false on an error
  // (online; in batch KEYNUM ends the program).
  bool number(float& v);
  bool integer(int& v);

 private:
  KeywordCall& c_;
  int pos_;
};

}  // namespace rav::control
