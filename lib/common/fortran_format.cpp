// Fortran edit-descriptor output: a small parser of the format text into a
// tree of items, then one walk over it per write.
#include "fortran_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kyp {

namespace {

// A node of the parsed format; repeat covers the whole node, so on a Group it repeats all the
// children.
struct Item {
  enum Kind { Int, Fixed, Text, Blank, Slash, Literal, Group } kind = Literal;
  int repeat = 1;
  int w = 0, d = 0;            // field width (0 for A without width), decimals
  std::string literal;         // Literal
  std::vector<Item> children;  // Group
};

// Recursive descent over the format text, with pos_ as the only moving state. Errors leave through
// fail() as std::invalid_argument. f_ only views the text, which must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view f) : f_(f) {}

  std::vector<Item> parse() {
    skip();
    if (!eat('(')) fail("it does not begin with '('");
    std::vector<Item> items = list();
    if (!eat(')')) fail("its parentheses do not match");
    skip();
    if (pos_ != f_.size()) fail("text follows its closing parenthesis");
    return items;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("Fortran format \"" + std::string(f_) + "\": " + why);
  }
  void skip() {
    while (pos_ < f_.size() && f_[pos_] == ' ') ++pos_;
  }
  bool eat(char c) {
    skip();
    if (pos_ < f_.size() && f_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Returns -1 when no digit follows, so that callers can tell a missing number from a zero. The
  // limit is checked after each digit, which stops v long before it could overflow.
  int number() {
    skip();
    if (pos_ >= f_.size() || !std::isdigit(static_cast<unsigned char>(f_[pos_]))) return -1;
    long v = 0;
    while (pos_ < f_.size() && std::isdigit(static_cast<unsigned char>(f_[pos_]))) {
      v = v * 10 + (f_[pos_++] - '0');
      if (v > 100000) fail("a number is too large");
    }
    return static_cast<int>(v);
  }
  // Stops at the closing parenthesis without consuming it; the caller eats it, which is how
  // parse() and a nested group each check their own pair. Commas are merely skipped, so I3I4 reads
  // the same as I3,I4.
  std::vector<Item> list() {
    std::vector<Item> items;
    for (;;) {
      skip();
      if (pos_ >= f_.size()) fail("it ends inside a group");
      const char c = f_[pos_];
      if (c == ')') return items;
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == '/') {
        ++pos_;
        Item it;
        it.kind = Item::Slash;
        items.push_back(it);
        continue;
      }
      if (c == '\'' || c == '"') {
        items.push_back(literal(c));
        continue;
      }
      // Slashes and quoted texts were handled above, so a count in front of one, as in 2/, ends in
      // the unknown descriptor error.
      const int n = number();
      skip();
      if (pos_ >= f_.size()) fail("it ends after a repeat count");
      const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(f_[pos_])));
      Item it;
      it.repeat = n < 0 ? 1 : n;
      if (n == 0) fail("a repeat count is zero");
      if (k == '(') {
        ++pos_;
        it.kind = Item::Group;
        it.children = list();
        if (!eat(')')) fail("its parentheses do not match");
      } else if (k == 'X') {
        ++pos_;
        it.kind = Item::Blank;
        // The count before X becomes a width: 3X is one item of three blanks, written once.
        it.w = it.repeat;
        it.repeat = 1;
      } else if (k == 'I') {
        ++pos_;
        it.kind = Item::Int;
        it.w = number();
        if (it.w <= 0) fail("I needs a width");
      } else if (k == 'F') {
        ++pos_;
        it.kind = Item::Fixed;
        it.w = number();
        if (it.w <= 0 || !eat('.')) fail("F needs a width and decimals");
        it.d = number();
        if (it.d < 0) fail("F needs decimals");
      } else if (k == 'A') {
        ++pos_;
        it.kind = Item::Text;
        // A width of 0 stands for a missing one, so A and A0 behave alike.
        const int w = number();
        it.w = w < 0 ? 0 : w;
      } else {
        fail(std::string("unknown descriptor '") + f_[pos_] + "'");
      }
      items.push_back(std::move(it));
    }
  }
  // Starts on the opening quote q. A doubled quote inside stands for one, so 'it''s' gives it's.
  // Blanks are kept because skip() is not called here.
  Item literal(char q) {
    ++pos_;
    Item it;
    it.kind = Item::Literal;
    for (;;) {
      if (pos_ >= f_.size()) fail("a quoted text is not closed");
      if (f_[pos_] == q) {
        if (pos_ + 1 < f_.size() && f_[pos_ + 1] == q) {
          it.literal += q;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return it;
      }
      it.literal += f_[pos_++];
    }
  }

  std::string_view f_;
  std::size_t pos_ = 0;
};

// Holds the state of one write: next_ is the first value not yet used and moves only when a data
// item takes it, and out_ collects the text. The format and the values are borrowed and must
// outlive the writer.
class Writer {
 public:
  Writer(std::string_view format, std::span<const FortranValue> values)
      : format_(format), values_(values) {}

  // Walks the items; false when output must stop (no value for a data item).
  bool walk(const std::vector<Item>& items) {
    // A false from a nested group passes up through every level and ends the walk at once. Text
    // before the unfilled item stays: (I3,'a',I3) with the single value 5 gives "  5a".
    for (const Item& it : items)
      for (int r = 0; r < it.repeat; ++r)
        if (!one(it)) return false;
    return true;
  }
  bool more() const { return next_ < values_.size(); }
  void record() { out_ += '\n'; }
  // Moves the text out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  [[noreturn]] void wrong(const char* what) const {
    throw std::invalid_argument("Fortran format \"" + std::string(format_) + "\": value " +
                                std::to_string(next_) + " is not " + what);
  }
  bool one(const Item& it) {
    switch (it.kind) {
      case Item::Literal:
        out_ += it.literal;
        return true;
      case Item::Blank:
        out_.append(static_cast<std::size_t>(it.w), ' ');
        return true;
      case Item::Slash:
        record();
        return true;
      case Item::Group:
        return walk(it.children);
      case Item::Int: {
        // Running out of values is a normal end, so it is tested before the type; a value of the
        // wrong type throws instead. The index in that message counts from 0.
        if (!more()) return false;
        const auto* v = std::get_if<long long>(&values_[next_]);
        if (!v) wrong("an integer");
        ++next_;
        out_ += fortran_i(*v, it.w);
        return true;
      }
      case Item::Fixed: {
        if (!more()) return false;
        const auto* v = std::get_if<double>(&values_[next_]);
        if (!v) wrong("a real");
        ++next_;
        out_ += fortran_f(*v, it.w, it.d);
        return true;
      }
      case Item::Text: {
        if (!more()) return false;
        const auto* v = std::get_if<std::string>(&values_[next_]);
        if (!v) wrong("a text");
        ++next_;
        // A longer text keeps its first w characters and a shorter one is padded on the left:
        // under A4, "abcdef" gives "abcd" and "ab" gives "  ab".
        if (it.w == 0)
          out_ += *v;
        else if (static_cast<int>(v->size()) >= it.w)
          out_ += v->substr(0, static_cast<std::size_t>(it.w));
        else
          out_ += std::string(static_cast<std::size_t>(it.w) - v->size(), ' ') + *v;
        return true;
      }
    }
    return true;
  }

  std::string_view format_;
  std::span<const FortranValue> values_;
  std::size_t next_ = 0;
  std::string out_;
};

}  // namespace

// The sign counts towards the width: -123 gives " -123" in width 5 and "***" in width 3. w must
// not be negative, since it is converted to an unsigned length.
std::string fortran_i(long long v, int w) {
  const std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string fortran_f(double v, int w, int d) {
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (std::isinf(v)) {
    s = v < 0 ? "-Inf" : "Inf";
  } else {
    char buf[400];
    // The # flag keeps the decimal point when there are no decimals, so 3.0 with d = 0 gives "3.".
    // A result of 400 characters or more does not fit buf and becomes asterisks, however wide the
    // field is.
    const int n = std::snprintf(buf, sizeof buf, d == 0 ? "%#.*f" : "%.*f", d, v);
    if (n < 0 || n >= static_cast<int>(sizeof buf))
      return std::string(static_cast<std::size_t>(w), '*');
    s.assign(buf, static_cast<std::size_t>(n));
    // the optional leading zero of a value below one gives way first
    if (static_cast<int>(s.size()) > w) {
      // 0.25 with w = 3 and d = 2 is one character too long as "0.25" and becomes ".25"; -0.25
      // with w = 4 becomes "-.25".
      if (s.compare(0, 2, "0.") == 0)
        s.erase(0, 1);
      else if (s.compare(0, 3, "-0.") == 0)
        s.erase(1, 1);
    }
  }
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// The format is parsed in full before anything is written, so a malformed one throws even when
// there are no values.
std::string fortran_write(std::string_view format, std::span<const FortranValue> values) {
  const std::vector<Item> items = Parser(format).parse();
  // the group the format reverts to when values remain at its end
  std::size_t revert = 0;
  // Only top-level groups count, and the last one wins with its repeat count: for (I3,2(F6.2),A)
  // revert is 1, so further records use 2(F6.2),A. Without a group it stays 0 and the whole format
  // is used again.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == Item::Group) revert = i;
  // Searches nested groups too. A format such as ('x') consumes no value, so with values given the
  // loop below would never end; it is refused first.
  const bool has_data = [&] {
    std::vector<const std::vector<Item>*> stack{&items};
    while (!stack.empty()) {
      const auto* l = stack.back();
      stack.pop_back();
      for (const Item& it : *l) {
        if (it.kind == Item::Int || it.kind == Item::Fixed || it.kind == Item::Text) return true;
        if (it.kind == Item::Group) stack.push_back(&it.children);
      }
    }
    return false;
  }();
  if (!values.empty() && !has_data)
    throw std::invalid_argument("Fortran format \"" + std::string(format) +
                                "\": values given to a format without data descriptors");
  Writer w(format, values);
  // With (2I3) and the values 1, 2, 3, the first walk writes "  1  2" and returns true; the loop
  // then starts a new record, writes "  3" and stops at the unfilled second item. Had there been
  // just two values, more() would be false and no empty record would follow.
  if (w.walk(items)) {
    const std::vector<Item> tail(items.begin() + static_cast<std::ptrdiff_t>(revert), items.end());
    while (w.more()) {
      w.record();
      if (!w.walk(tail)) break;
    }
  }
  // Closes the last record, so the result ends in a newline even when no value was given.
  w.record();
  return w.take();
}

}  // namespace kyp
