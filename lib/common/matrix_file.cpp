// The nine-line orientation-matrix file: one writer and one reader for
// every program that handles it.
#include "matrix_file.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "output_file.hpp"

namespace kyp {

namespace {

// Appends three numbers to text in the layout fmt gives; the string only grows, so the order of
// calls is the order of the file's fields.
void append3(std::string& text, const char* fmt, float x, float y, float z) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z));
  text += buf;
}

// Reads `n` numbers from the start of `line` in the manner of "%f%f%f".
bool scan_numbers(const std::string& line, float* out, int n) {
  // Extraction skips blanks, so the column a number stands in does not matter, and text after the
  // n-th number is ignored. On failure the earlier elements of out are already overwritten; the
  // caller then drops the whole struct.
  std::istringstream in(line);
  for (int i = 0; i < n; ++i) {
    double v = 0;
    if (!(in >> v)) return false;
    out[i] = static_cast<float>(v);
  }
  return true;
}

}  // namespace

std::string matrix_file_text(const MatrixFile& m) {
  std::string text;
  for (int r = 0; r < 3; ++r)
    append3(text, "%12.8f%12.8f%12.8f\n", m.a[3 * r], m.a[3 * r + 1], m.a[3 * r + 2]);
  append3(text, "%12.3f%12.3f%12.3f\n", m.misset[0], m.misset[1], m.misset[2]);
  for (int r = 0; r < 3; ++r)
    append3(text, "%12.7f%12.7f%12.7f\n", m.u[3 * r], m.u[3 * r + 1], m.u[3 * r + 2]);
  char buf[160];
  auto d = [](float v) { return static_cast<double>(v); };
  // The blank flag on the sixth field shows only when a number fills its width: 90 prints as five
  // blanks and 90.0000 either way.
  std::snprintf(buf, sizeof buf, "%12.4f%12.4f%12.4f%12.4f%12.4f% 12.4f\n", d(m.cell[0]),
                d(m.cell[1]), d(m.cell[2]), d(m.cell[3]), d(m.cell[4]), d(m.cell[5]));
  text += buf;
  append3(text, "%12.4f%12.4f%12.4f\n", m.extra[0], m.extra[1], m.extra[2]);
  return text;
}

bool write_matrix_file(const std::string& path, const MatrixFile& m, std::string* error) {
  std::string why;
  const bool ok = write_output_file(path, matrix_file_text(m), why);
  // A null error is allowed, and the caller's string is left alone on success.
  if (!ok && error) *error = why;
  return ok;
}

std::optional<MatrixFile> parse_matrix_file(const std::string& text, std::string* error) {
  MatrixFile m;
  std::istringstream in(text);
  std::string line;
  // One start address per line, in file order. The matrix rows begin at elements 0, 3 and 6
  // because both matrices are stored row by row.
  float* targets[9] = {&m.a[0], &m.a[3], &m.a[6],    &m.misset[0], &m.u[0],
                       &m.u[3], &m.u[6], &m.cell[0], &m.extra[0]};
  for (int i = 0; i < 9; ++i) {
    // Here i equals the number of lines already read, so a five-line text stops at i = 5 and
    // reports 5 of 9. A blank line counts as a line and fails in the scan below. Lines after the
    // ninth are never looked at.
    if (!std::getline(in, line)) {
      if (error) *error = "matrix file has only " + std::to_string(i) + " of its 9 lines";
      return std::nullopt;
    }
    if (!scan_numbers(line, targets[i], i == 7 ? 6 : 3)) {
      if (error) *error = "matrix file line " + std::to_string(i + 1) + " is not readable";
      return std::nullopt;
    }
  }
  return m;
}

std::optional<MatrixFile> read_matrix_file(const std::string& path, std::string* error) {
  std::string text, why;
  if (!read_input_file(path, MAX_MATRIX_FILE_BYTES, text, why, "matrix file",
                       "MAX_MATRIX_FILE_BYTES")) {
    if (error) *error = why;
    return std::nullopt;
  }
  // The parser knows no file name, so its reason goes into a local string and the path is put in
  // front before the caller sees it.
  auto m = parse_matrix_file(text, &why);
  if (!m && error) *error = path + ": " + why;
  return m;
}

}  // namespace kyp
