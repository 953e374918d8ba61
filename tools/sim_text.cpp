// Text helpers of the simulators' files (see sim_text.hpp).

#include "sim_text.hpp"

#include <cstdio>
#include <fstream>

#include "output_file.hpp"

namespace kyp::sim {

std::string fmt(double v) {
  char buf[40];
  // The longest result, such as -1.23456789012e-308, has 19 characters, so buf never cuts a number
  // short.
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

std::string upper(std::string s) {
  // Where char is signed, a byte above 127 is negative, and toupper is undefined for that without
  // the unsigned cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SimulationError(path.string() + ": cannot open for reading");
  std::ostringstream ss;
  // An empty file sets failbit on ss, yet str() still returns an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  if (!write_file_replacing(path.string(), text))
    throw SimulationError(path.string() + ": cannot write the file");
}

std::string matrix_line(const char* key, const Mat3& m) {
  std::string s = key;
  // LineReader::matrix reads this same order, so the fourth number is m[1][0].
  for (const Vec3& row : m)
    for (double v : row) s += " " + fmt(v);
  return s + "\n";
}

}  // namespace kyp::sim
