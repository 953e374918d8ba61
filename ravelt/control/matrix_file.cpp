// Orientation-matrix file reader.
#include "matrix_file.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ravelt/geometry/matrix.hpp"

namespace rav::control {

namespace {

// One 12-column real field (Fw.6 input rules).
std::optional<float> field(std::string_view line, size_t index) {
  // The index counts from 0, so index 2 covers columns 24 to 35. A line that ends before the field
  // gives an empty string, which reads as 0 like a blank one.
  constexpr size_t kWidth = 12;
  const size_t b = index * kWidth;
  std::string f = b < line.size() ? std::string(line.substr(b, kWidth)) : std::string();
  std::string s;
  // Blanks inside the field go too, so "1 2.5" reads as 12.5.
  for (char ch : f)
    if (ch != ' ' && ch != '\t') s += ch;
  if (s.empty()) return 0.0f;
  // strtod alone would also take "inf", "nan" and hexadecimal numbers; this test keeps them out.
  for (char ch : s)
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '+' || ch == '-' ||
          ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D'))
      return std::nullopt;
  for (char& ch : s)
    if (ch == 'd' || ch == 'D') ch = 'E';
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // A sign in the wrong place, as in "1-2", passes the character test but stops strtod early, so
  // the field is refused here.
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  // "1500000" becomes 1.5, while "15D2" has an exponent by now and stays 1500.
  if (s.find('.') == std::string::npos && s.find('E') == std::string::npos &&
      s.find('e') == std::string::npos)
    v /= 1.0e6;
  return static_cast<float>(v);
}

// On failure the fields before the bad one are already in `out`, so the caller must discard it.
bool fields(std::string_view line, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto v = field(line, i);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

}  // namespace

std::optional<MatrixFile> parse_matrix_file(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t p = 0;
  // Text after the ninth line is ignored, and the last line needs no newline.
  while (p < text.size() && lines.size() < 9) {
    size_t e = text.find('\n', p);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(p, e - p);
    // A carriage return left in place would fail the character test of the field it falls in.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    p = e + 1;
  }
  if (lines.size() < 9) return std::nullopt;
  MatrixFile m;
  // Row r of U is four lines below row r of A, since index 3 holds the missetting angles. `el`
  // takes indices from 1.
  for (int r = 0; r < 3; ++r) {
    float row[3];
    if (!fields(lines[static_cast<size_t>(r)], row, 3)) return std::nullopt;
    for (int c = 0; c < 3; ++c) geometry::el(m.A, r + 1, c + 1) = row[c];
    if (!fields(lines[static_cast<size_t>(r + 4)], row, 3)) return std::nullopt;
    for (int c = 0; c < 3; ++c) geometry::el(m.U, r + 1, c + 1) = row[c];
  }
  if (!fields(lines[3], m.missets.data(), 3)) return std::nullopt;
  if (!fields(lines[7], m.cell.data(), 6)) return std::nullopt;
  if (!fields(lines[7], m.line8_first3.data(), 3)) return std::nullopt;
  if (!fields(lines[8], m.line9.data(), 3)) return std::nullopt;
  return m;
}

std::string resolve_file_name(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A variable set to an empty value counts as unset.
  return v != nullptr && *v != '\0' ? std::string(v) : name;
}

std::string format_matrix_file(const geometry::Mat3& A, const std::array<float, 3>& missets,
                               const geometry::Mat3& U, const std::array<float, 6>& cell) {
  std::string out;
  char buf[128];
  auto rows = [&](const geometry::Mat3& m) {
    for (int i = 1; i <= 3; ++i) {
      // Neighbouring numbers may touch without a blank, because the reader cuts by column. The
      // width is only a minimum: an element of -100 or below would take 13 characters and shift
      // the fields after it.
      std::snprintf(buf, sizeof buf, "%12.8f%12.8f%12.8f\n", double(geometry::el(m, i, 1)),
                    double(geometry::el(m, i, 2)), double(geometry::el(m, i, 3)));
      out += buf;
    }
  };
  rows(A);
  std::snprintf(buf, sizeof buf, "%12.3f%12.3f%12.3f\n", double(missets[0]), double(missets[1]),
                double(missets[2]));
  out += buf;
  rows(U);
  std::snprintf(buf, sizeof buf, "%12.4f%12.4f%12.4f%12.4f%12.4f%12.4f\n", double(cell[0]), double(cell[1]),
                double(cell[2]), double(cell[3]), double(cell[4]), double(cell[5]));
  out += buf;
  std::snprintf(buf, sizeof buf, "%12.4f%12.4f%12.4f\n", double(missets[0]), double(missets[1]),
                double(missets[2]));
  out += buf;
  return out;
}

}  // namespace rav::control
