// Text helpers of the simulators' files (parameter files, truth files):
// numbers written without loss, keyword lines read with complaints that name
// the file, line and keyword, and whole files read and written safely.
#pragma once

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "simulate.hpp"

namespace kyp::sim {

// A real number with 12 significant digits.
std::string fmt(double v);
std::string upper(std::string s);
std::vector<std::string> split_words(const std::string& line);

// Reads the numbers after a keyword, naming the source, line and keyword in
// every complaint.
class LineReader {
 public:
  LineReader(const std::string& source, int line_no, const std::vector<std::string>& words)
      : source_(source), line_(line_no), words_(words), key_(upper(words[0])) {}

  const std::string& key() const { return key_; }
  std::size_t count() const { return words_.size() - 1; }

  [[noreturn]] void fail(const std::string& what) const {
    throw SimulationError(source_ + ": line " + std::to_string(line_) + ": keyword " + key_ +
                          ": " + what);
  }
  void expect(std::size_t lo, std::size_t hi) const {
    if (count() < lo || count() > hi) {
      fail(lo == hi ? "expects " + std::to_string(lo) + " value(s)"
                    : "expects " + std::to_string(lo) + " to " + std::to_string(hi) +
                          " values");
    }
  }
  double real(std::size_t i) const {
    const std::string& w = words_.at(i + 1);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
      fail("'" + w + "' is not a number");
    }
    return v;
  }
  long integer(std::size_t i) const {
    const std::string& w = words_.at(i + 1);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (end == w.c_str() || *end != '\0' || errno == ERANGE) {
      fail("'" + w + "' is not an integer");
    }
    return v;
  }
  int small_int(std::size_t i) const {
    const long v = integer(i);
    if (v < -1000000000L || v > 1000000000L) fail("value out of range");
    return static_cast<int>(v);
  }
  const std::string& word(std::size_t i) const { return words_.at(i + 1); }
  Mat3 matrix() const {
    expect(9, 9);
    Mat3 m{};
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = real(i);
    return m;
  }

 private:
  std::string source_;
  int line_;
  const std::vector<std::string>& words_;
  std::string key_;
};

// Calls `line_fn(reader)` for every non-comment line of the text.
template <typename Fn>
void for_each_line(const std::string& text, const std::string& source, Fn&& line_fn) {
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // A '#' that begins a word starts a comment ('#' inside a word, as in a
    // file template, is kept).
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
        line.erase(i);
        break;
      }
    }
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    LineReader reader(source, line_no, words);
    if (!line_fn(reader, in, line_no)) break;
  }
}

// The whole file; a SimulationError naming it when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Writes through a temporary name in the same folder, then renames, so that a
// failed write never leaves a half file under the final name.
void write_text(const std::filesystem::path& path, const std::string& text);
// "KEY m11 m12 ... m33\n": a matrix row by row.
std::string matrix_line(const char* key, const Mat3& m);

// The keywords every simulator's parameter file shares (the crystal, the
// detector, the rotation, the seed and the resolution range), applied to any
// parameter struct with the fields of those names; false for another keyword.
template <typename P>
bool apply_run_keyword(const LineReader& r, P& p) {
  const std::string& k = r.key();
  if (k == "CELL") {
    r.expect(6, 6);
    for (int i = 0; i < 6; ++i) p.cell[i] = r.real(i);
  } else if (k == "SPACEGROUP") {
    r.expect(1, 1);
    p.space_group = r.small_int(0);
  } else if (k == "ROTATION") {
    r.expect(3, 3);
    for (int i = 0; i < 3; ++i) p.rotation_deg[i] = r.real(i);
    p.u_matrix.reset();
  } else if (k == "UMATRIX") {
    p.u_matrix = r.matrix();
  } else if (k == "WAVELENGTH") {
    r.expect(1, 1);
    p.wavelength = r.real(0);
  } else if (k == "DETECTOR") {
    r.expect(3, 3);
    p.nx = r.small_int(0);
    p.ny = r.small_int(1);
    p.pixel_size = r.real(2);
  } else if (k == "DISTANCE") {
    r.expect(1, 1);
    p.distance_mm = r.real(0);
  } else if (k == "BEAM") {
    r.expect(2, 2);
    p.beam_x_mm = r.real(0);
    p.beam_y_mm = r.real(1);
  } else if (k == "PHI") {
    r.expect(3, 3);
    p.phi_start_deg = r.real(0);
    p.osc_width_deg = r.real(1);
    p.n_images = r.small_int(2);
  } else if (k == "FIRST_IMAGE") {
    r.expect(1, 1);
    p.first_image = r.small_int(0);
  } else if (k == "SEED") {
    r.expect(1, 1);
    const long v = r.integer(0);
    if (v < 0) r.fail("must not be negative");
    p.seed = static_cast<std::uint64_t>(v);
  } else if (k == "RESOLUTION") {
    r.expect(1, 2);
    p.d_min = r.real(0);
    p.d_max = r.count() > 1 ? r.real(1) : 0.0;
  } else if (k == "IMAGE_SCALE" || k == "IMAGE_B") {
    if (r.count() < 1) r.fail("expects one value per image");
    std::vector<double>& v = k == "IMAGE_SCALE" ? p.image_scale : p.image_b;
    v.clear();
    for (std::size_t i = 0; i < r.count(); ++i) v.push_back(r.real(i));
  } else {
    return false;
  }
  return true;
}

// The planted per-image factors: IMAGE_SCALE and IMAGE_B each empty or one
// value per image, the scales positive.
template <typename P>
void check_image_factors(const P& p) {
  auto per_image = [&](const std::vector<double>& v, const char* key) {
    if (!v.empty() && v.size() != static_cast<std::size_t>(p.n_images))
      throw SimulationError(std::string(key) + ": " + std::to_string(v.size()) + " values for " +
                            std::to_string(p.n_images) + " images");
  };
  per_image(p.image_scale, "IMAGE_SCALE");
  per_image(p.image_b, "IMAGE_B");
  for (double x : p.image_scale)
    if (!(x > 0.0)) throw SimulationError("IMAGE_SCALE: value must be positive");
}

// The planted factor K_n exp(-B_n / (2 d^2)) of image index n (0-based): the
// scale and B model of the scaling program, I_recorded = K exp(-B s) I with
// s = 1 / (2 d^2).
template <typename P>
double planted_factor(const P& p, int image, double d) {
  const std::size_t n = static_cast<std::size_t>(image);
  const double k = n < p.image_scale.size() ? p.image_scale[n] : 1.0;
  const double b = n < p.image_b.size() ? p.image_b[n] : 0.0;
  return b == 0.0 ? k : k * std::exp(-b / (2.0 * d * d));
}

// The IMAGE_SCALE and IMAGE_B lines of a parameter file (none when nothing
// is planted).
template <typename P>
std::string format_image_factors(const P& p) {
  std::string s;
  auto list = [&](const char* key, const std::vector<double>& v) {
    if (v.empty()) return;
    s += key;
    for (double x : v) s += " " + fmt(x);
    s += "\n";
  };
  list("IMAGE_SCALE", p.image_scale);
  list("IMAGE_B", p.image_b);
  return s;
}

// The CELL, SPACEGROUP, ROTATION (or UMATRIX), WAVELENGTH, DETECTOR, DISTANCE
// and BEAM lines of a parameter file.
template <typename P>
std::string format_crystal_detector(const P& p) {
  std::string s = "CELL";
  for (double v : p.cell) s += " " + fmt(v);
  s += "\nSPACEGROUP " + std::to_string(p.space_group) + "\n";
  if (p.u_matrix) {
    s += matrix_line("UMATRIX", *p.u_matrix);
  } else {
    s += "ROTATION " + fmt(p.rotation_deg[0]) + " " + fmt(p.rotation_deg[1]) + " " +
         fmt(p.rotation_deg[2]) + "\n";
  }
  s += "WAVELENGTH " + fmt(p.wavelength) + "\n";
  s += "DETECTOR " + std::to_string(p.nx) + " " + std::to_string(p.ny) + " " + fmt(p.pixel_size) +
       "\n";
  s += "DISTANCE " + fmt(p.distance_mm) + "\n";
  s += "BEAM " + fmt(p.beam_x_mm) + " " + fmt(p.beam_y_mm) + "\n";
  return s;
}

// The header geometry of image `image` (0-based) of a run with the fields of
// the simulators' parameter structs (an unswung detector).
template <typename P>
KeywordImageGeometry keyword_geometry(const P& p, int image) {
  KeywordImageGeometry g;
  g.nx = p.nx;
  g.ny = p.ny;
  g.pixel_size = p.pixel_size;
  g.distance_mm = p.distance_mm;
  g.wavelength = p.wavelength;
  g.beam_x_mm = p.beam_x_mm;
  g.beam_y_mm = p.beam_y_mm;
  g.osc_start_deg = p.phi_start_deg + p.osc_width_deg * image;
  g.osc_range_deg = p.osc_width_deg;
  g.gain = p.gain;
  return g;
}

// The reflection lines of a truth file, one per record:
//   h k l d i_true lp intensity phi sigma_phi x_px y_px first last f_first ... f_last
template <typename R>
void append_reflection_lines(std::string& s, const std::vector<R>& refs) {
  char buf[256];
  for (const R& r : refs) {
    std::snprintf(buf, sizeof buf, "%d %d %d %.6f %.6g %.6g %.6g %.6f %.6f %.4f %.4f %d %d", r.h,
                  r.k, r.l, r.d, r.i_true, r.lp, r.intensity, r.phi_deg, r.sigma_phi_deg, r.x_px,
                  r.y_px, r.first_image, r.last_image);
    s += buf;
    for (double f : r.fractions) {
      std::snprintf(buf, sizeof buf, " %.6g", f);
      s += buf;
    }
    s += "\n";
  }
}

}  // namespace kyp::sim
