// Files of the simulator: its parameter file, the truth file, the image files
// and the orientation-matrix file of a run, and the whole-run driver.
//
// The truth file's layout is described in simulate.hpp.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file.hpp"
#include "image_error.hpp"
#include "sim_internal.hpp"
#include "simulate.hpp"
#include "smv_write.hpp"

namespace kyp::sim {

namespace {

std::string fmt(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

std::string upper(std::string s) {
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

// Keywords that take one real number.
struct RealKeyword {
  const char* key;
  double SimulationParams::*field;
};
constexpr RealKeyword kRealKeywords[] = {
    {"WAVELENGTH", &SimulationParams::wavelength},
    {"DISTANCE", &SimulationParams::distance_mm},
    {"TWOTHETA", &SimulationParams::two_theta_deg},
    {"MOSAIC", &SimulationParams::mosaic_deg},
    {"DIVERGENCE", &SimulationParams::divergence_deg},
    {"SPOT_SIGMA", &SimulationParams::spot_sigma_px},
    {"GAIN", &SimulationParams::gain},
    {"OVERLOAD", &SimulationParams::overload},
    {"MULTIPLICATIVE_ERROR", &SimulationParams::multiplicative_error},
    {"MEAN_INTENSITY", &SimulationParams::mean_intensity},
    {"WILSON_B", &SimulationParams::wilson_b},
    {"MAX_WIDTH_FACTOR", &SimulationParams::max_width_factor},
};

// Applies one parameter line; false when the keyword is not a parameter.
bool apply_param(const LineReader& r, SimulationParams& p) {
  const std::string& k = r.key();
  for (const RealKeyword& rk : kRealKeywords) {
    if (k == rk.key) {
      r.expect(1, 1);
      p.*rk.field = r.real(0);
      return true;
    }
  }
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
  } else if (k == "DETECTOR") {
    r.expect(3, 3);
    p.nx = r.small_int(0);
    p.ny = r.small_int(1);
    p.pixel_size = r.real(2);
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
  } else if (k == "BACKGROUND") {
    r.expect(1, 3);
    p.background_flat = r.real(0);
    if (r.count() > 1) p.background_radial = r.real(1);
    if (r.count() > 2) p.background_radial_scale_mm = r.real(2);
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
  } else if (k == "LORENTZ_POLARISATION") {
    r.expect(1, 1);
    const std::string v = upper(r.word(0));
    if (v == "ON" || v == "YES") {
      p.lorentz_polarisation = true;
    } else if (v == "OFF" || v == "NO") {
      p.lorentz_polarisation = false;
    } else {
      r.fail("expects ON or OFF");
    }
  } else {
    return false;
  }
  return true;
}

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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SimulationError(path.string() + ": cannot open for reading");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes through a temporary name in the same folder, then renames, so that a
// failed write never leaves a half file under the final name.
void write_text(const std::filesystem::path& path, const std::string& text) {
  if (!write_file_replacing(path.string(), text))
    throw SimulationError(path.string() + ": cannot write the file");
}

std::string matrix_line(const char* key, const Mat3& m) {
  std::string s = key;
  for (const Vec3& row : m)
    for (double v : row) s += " " + fmt(v);
  return s + "\n";
}

}  // namespace

SimulationParams example_params() {
  SimulationParams p;
  p.cell = {78.0, 78.0, 37.0, 90.0, 90.0, 90.0};
  p.space_group = 96;  // P 43 21 2
  p.rotation_deg = {12.0, -25.0, 40.0};
  p.wavelength = 1.0;
  p.nx = p.ny = 1024;
  p.pixel_size = 0.15;
  p.distance_mm = 150.0;
  p.beam_x_mm = 77.1;
  p.beam_y_mm = 76.5;
  p.phi_start_deg = 0.0;
  p.osc_width_deg = 1.0;
  p.n_images = 10;
  p.first_image = 1;
  p.mosaic_deg = 0.3;
  p.divergence_deg = 0.05;
  p.spot_sigma_px = 1.0;
  p.background_flat = 10.0;
  p.background_radial = 20.0;
  p.background_radial_scale_mm = 40.0;
  p.gain = 1.0;
  p.overload = 65535.0;
  p.seed = 20261221;
  p.d_min = 2.0;
  p.mean_intensity = 5000.0;
  p.wilson_b = 15.0;
  return p;
}

std::string format_params(const SimulationParams& p) {
  std::ostringstream o;
  o << "CELL";
  for (double v : p.cell) o << " " << fmt(v);
  o << "\nSPACEGROUP " << p.space_group << "\n";
  if (p.u_matrix) {
    o << matrix_line("UMATRIX", *p.u_matrix);
  } else {
    o << "ROTATION " << fmt(p.rotation_deg[0]) << " " << fmt(p.rotation_deg[1]) << " "
      << fmt(p.rotation_deg[2]) << "\n";
  }
  o << "WAVELENGTH " << fmt(p.wavelength) << "\n"
    << "DETECTOR " << p.nx << " " << p.ny << " " << fmt(p.pixel_size) << "\n"
    << "DISTANCE " << fmt(p.distance_mm) << "\n"
    << "BEAM " << fmt(p.beam_x_mm) << " " << fmt(p.beam_y_mm) << "\n"
    << "TWOTHETA " << fmt(p.two_theta_deg) << "\n"
    << "PHI " << fmt(p.phi_start_deg) << " " << fmt(p.osc_width_deg) << " " << p.n_images << "\n"
    << "FIRST_IMAGE " << p.first_image << "\n"
    << "MOSAIC " << fmt(p.mosaic_deg) << "\n"
    << "DIVERGENCE " << fmt(p.divergence_deg) << "\n"
    << "SPOT_SIGMA " << fmt(p.spot_sigma_px) << "\n"
    << "BACKGROUND " << fmt(p.background_flat) << " " << fmt(p.background_radial) << " "
    << fmt(p.background_radial_scale_mm) << "\n"
    << "GAIN " << fmt(p.gain) << "\n"
    << "OVERLOAD " << fmt(p.overload) << "\n"
    << "SEED " << p.seed << "\n"
    << "MULTIPLICATIVE_ERROR " << fmt(p.multiplicative_error) << "\n"
    << "RESOLUTION " << fmt(p.d_min);
  if (p.d_max > 0.0) o << " " << fmt(p.d_max);
  o << "\nMEAN_INTENSITY " << fmt(p.mean_intensity) << "\n"
    << "WILSON_B " << fmt(p.wilson_b) << "\n"
    << "LORENTZ_POLARISATION " << (p.lorentz_polarisation ? "ON" : "OFF") << "\n"
    << "MAX_WIDTH_FACTOR " << fmt(p.max_width_factor) << "\n";
  auto list = [&](const char* key, const std::vector<double>& v) {
    if (v.empty()) return;
    o << key;
    for (double x : v) o << " " << fmt(x);
    o << "\n";
  };
  list("IMAGE_SCALE", p.image_scale);
  list("IMAGE_B", p.image_b);
  return o.str();
}

SimulationParams parse_params(const std::string& text, const std::string& source_name) {
  SimulationParams p;
  for_each_line(text, source_name, [&](const LineReader& r, std::istream&, int) {
    if (!apply_param(r, p)) r.fail("unknown keyword");
    return true;
  });
  return p;
}

SimulationParams read_params(const std::filesystem::path& path) {
  return parse_params(read_text(path), path.string());
}

std::string image_name(const std::string& name_template, int number) {
  const auto first = name_template.find('#');
  if (first == std::string::npos) {
    throw SimulationError("template '" + name_template + "' holds no '#' for the image number");
  }
  auto last = name_template.find_first_not_of('#', first);
  if (last == std::string::npos) last = name_template.size();
  const int digits = static_cast<int>(last - first);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", digits, number);
  if (static_cast<int>(std::string(buf).size()) > digits) {
    throw SimulationError("template '" + name_template + "': image number " +
                          std::to_string(number) + " does not fit its digits");
  }
  return name_template.substr(0, first) + buf + name_template.substr(last);
}

void write_image(const std::filesystem::path& path, const Truth& truth, int image,
                 const std::vector<std::uint16_t>& pixels) {
  const SimulationParams& p = truth.params;
  const double start = p.phi_start_deg + p.osc_width_deg * image;
  const std::vector<HeaderEntry> entries = {
      {"DIM", "2"},
      {"BYTE_ORDER", "little_endian"},
      {"TYPE", "unsigned_short"},
      {"SIZE1", std::to_string(p.nx)},
      {"SIZE2", std::to_string(p.ny)},
      {"PIXEL_SIZE", fmt(p.pixel_size)},
      {"DISTANCE", fmt(p.distance_mm)},
      {"WAVELENGTH", fmt(p.wavelength)},
      // The usual convention of such headers: BEAM_CENTER_X is the beam along
      // the slow axis, BEAM_CENTER_Y along the fast axis (mm from the outer
      // corner of the first pixel), so that other readers place the beam right.
      {"BEAM_CENTER_X", fmt(p.beam_y_mm)},
      {"BEAM_CENTER_Y", fmt(p.beam_x_mm)},
      {"OSC_START", fmt(start)},
      {"OSC_RANGE", fmt(p.osc_width_deg)},
      {"PHI", fmt(start)},
      {"TWOTHETA", fmt(p.two_theta_deg)},
      {"DETECTOR_SN", "simulated"},
  };
  try {
    write_smv_image(path.string(), entries, pixels.data(), p.nx, p.ny, ByteOrder::little_endian);
  } catch (const ImageFileError& e) {
    throw SimulationError(e.what());
  }
}

void write_truth(const Truth& truth, const std::filesystem::path& path) {
  std::string s;
  s.reserve(truth.reflections.size() * 120 + 2048);
  s += "# Simulated rotation run: parameters, orientation and every recorded reflection\n";
  s += "KYP_SIM_TRUTH 1\n";
  s += format_params(truth.params);
  if (!truth.name_template.empty()) s += "TEMPLATE " + truth.name_template + "\n";
  s += std::string("CENTRING ") + truth.centring + "\n";
  s += matrix_line("UB", truth.ub);
  s += matrix_line("U", truth.u);
  s += "REFLECTIONS " + std::to_string(truth.reflections.size()) + "\n";
  s += "# h k l d i_true lp intensity phi sigma_phi x_px y_px first last fractions...\n";
  s += "# x_px: fast pixel coordinate (image column), y_px: slow pixel coordinate (image row)\n";
  char buf[256];
  for (const SimReflection& r : truth.reflections) {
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
  s += "END\n";
  write_text(path, s);
}

Truth read_truth(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  const std::string source = path.string();
  Truth t;
  bool tagged = false, ended = false;
  for_each_line(text, source, [&](const LineReader& r, std::istream& in, int line_no) {
    const std::string& k = r.key();
    if (k == "KYP_SIM_TRUTH") {
      r.expect(1, 1);
      if (r.integer(0) != 1) r.fail("unknown truth-file version");
      tagged = true;
    } else if (!tagged) {
      r.fail("not a truth file (it must start with KYP_SIM_TRUTH)");
    } else if (apply_param(r, t.params)) {
    } else if (k == "TEMPLATE") {
      r.expect(1, 1);
      t.name_template = r.word(0);
    } else if (k == "CENTRING") {
      r.expect(1, 1);
      t.centring = r.word(0)[0];
    } else if (k == "UB") {
      t.ub = r.matrix();
    } else if (k == "U") {
      t.u = r.matrix();
    } else if (k == "REFLECTIONS") {
      r.expect(1, 1);
      const long n = r.integer(0);
      if (n < 0) r.fail("negative count");
      std::string line;
      for (long i = 0; i < n; ++i) {
        ++line_no;
        if (!std::getline(in, line)) {
          throw SimulationError(source + ": ends after " + std::to_string(i) + " of " +
                                std::to_string(n) + " reflections");
        }
        if (!line.empty() && line[0] == '#') {
          --i;
          continue;
        }
        const std::vector<std::string> words = split_words(line);
        std::vector<std::string> with_key{"REFLECTION"};
        with_key.insert(with_key.end(), words.begin(), words.end());
        LineReader rr(source, line_no, with_key);
        if (rr.count() < 13) rr.fail("a reflection line needs at least 13 values");
        SimReflection ref;
        ref.h = rr.small_int(0);
        ref.k = rr.small_int(1);
        ref.l = rr.small_int(2);
        ref.d = rr.real(3);
        ref.i_true = rr.real(4);
        ref.lp = rr.real(5);
        ref.intensity = rr.real(6);
        ref.phi_deg = rr.real(7);
        ref.sigma_phi_deg = rr.real(8);
        ref.x_px = rr.real(9);
        ref.y_px = rr.real(10);
        ref.first_image = rr.small_int(11);
        ref.last_image = rr.small_int(12);
        const long nf = static_cast<long>(ref.last_image) - ref.first_image + 1;
        if (nf < 1 || static_cast<long>(rr.count()) != 13 + nf) {
          rr.fail("the number of fractions does not match the image range");
        }
        for (long j = 0; j < nf; ++j) ref.fractions.push_back(rr.real(13 + j));
        t.reflections.push_back(std::move(ref));
      }
    } else if (k == "END") {
      ended = true;
      return false;
    } else {
      r.fail("unknown keyword");
    }
    return true;
  });
  if (!tagged) throw SimulationError(source + ": not a truth file (no KYP_SIM_TRUTH line)");
  if (!ended) throw SimulationError(source + ": truncated (no END line)");
  return t;
}

void write_om_file(const Truth& truth, const std::filesystem::path& path) {
  // Three lines; line i holds component i of a*, b* and c*, that is row i of UB.
  std::string s;
  char buf[96];
  for (const Vec3& row : truth.ub) {
    std::snprintf(buf, sizeof buf, "% 15.10f % 15.10f % 15.10f\n", row[0], row[1], row[2]);
    s += buf;
  }
  write_text(path, s);
}

void write_peaks_file(const std::vector<TruePeak>& peaks, const std::filesystem::path& path) {
  std::string s = "KYP-PF A1.0\n";
  char buf[64];
  for (const TruePeak& pk : peaks) {
    std::snprintf(buf, sizeof buf, "%d %d \n", static_cast<int>(std::floor(pk.y_px)),
                  static_cast<int>(std::floor(pk.x_px)));
    s += buf;
  }
  write_text(path, s);
}

Truth simulate_run(const SimulationParams& p, const std::filesystem::path& out_dir,
                   const std::string& name_template) {
  // Check the template before any work is done.
  (void)image_name(name_template, p.first_image + p.n_images - 1);
  Truth truth = predict_run(p);
  truth.name_template = name_template;
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw SimulationError(out_dir.string() + ": cannot create folder: " + ec.message());
  for (int i = 0; i < p.n_images; ++i) {
    const std::vector<std::uint16_t> pixels = render_image(truth, i);
    write_image(out_dir / image_name(name_template, p.first_image + i), truth, i, pixels);
  }
  write_truth(truth, out_dir / "truth.txt");
  write_om_file(truth, out_dir / "truth.om");
  return truth;
}

}  // namespace kyp::sim
