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

#include "output_file.hpp"
#include "image_error.hpp"
#include "sim_internal.hpp"
#include "sim_text.hpp"
#include "simulate.hpp"
#include "smv_write.hpp"

namespace kyp::sim {

namespace {

// Keywords that take one real number.
struct RealKeyword {
  const char* key;
  // Pointer to member, so the table can name a field without an object; apply_param writes through
  // it into the SimulationParams it was handed.
  double SimulationParams::*field;
};
constexpr RealKeyword kRealKeywords[] = {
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
  // The table is searched first, so a keyword listed there never reaches apply_run_keyword or the
  // branches below. A new parameter taking one real number needs only a table row here, plus its
  // line in format_params.
  for (const RealKeyword& rk : kRealKeywords) {
    if (k == rk.key) {
      r.expect(1, 1);
      p.*rk.field = r.real(0);
      return true;
    }
  }
  // PHI, SEED, RESOLUTION and other keywords that format_params writes are neither in the table
  // nor in the branches below, so reading them back rests on this call.
  if (apply_run_keyword(r, p)) return true;
  if (k == "BACKGROUND") {
    r.expect(1, 3);
    // One to three values are allowed, and a value left out keeps what the field already held:
    // "BACKGROUND 10" changes the flat level alone.
    p.background_flat = r.real(0);
    if (r.count() > 1) p.background_radial = r.real(1);
    if (r.count() > 2) p.background_radial_scale_mm = r.real(2);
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
    // An unknown keyword is reported by the return value and not as an error, because read_truth
    // still has keywords of its own to try. parse_params has none and fails on it.
    return false;
  }
  return true;
}

}  // namespace

// The beam is put slightly off the middle on purpose-built numbers: the detector is 1024 * 0.15 =
// 153.6 mm wide, its middle at 76.8 mm or pixel 512, while the beam falls at pixel 514 (77.1 /
// 0.15) in x and 510 in y. Fields not assigned here, such as two_theta_deg and d_max, keep their
// defaults.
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

// The text goes both into parameter files and into the head of the truth file. Each keyword
// written here must be one that apply_param accepts; otherwise read_truth stops at it as unknown.
std::string format_params(const SimulationParams& p) {
  std::ostringstream o;
  o << format_crystal_detector(p)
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
  // The second RESOLUTION value is written only when d_max is positive, so the line break has to
  // wait and opens the next piece of text instead.
  if (p.d_max > 0.0) o << " " << fmt(p.d_max);
  o << "\nMEAN_INTENSITY " << fmt(p.mean_intensity) << "\n"
    << "WILSON_B " << fmt(p.wilson_b) << "\n"
    << "LORENTZ_POLARISATION " << (p.lorentz_polarisation ? "ON" : "OFF") << "\n"
    << "MAX_WIDTH_FACTOR " << fmt(p.max_width_factor) << "\n"
    << format_image_factors(p);
  return o.str();
}

// Parsing starts from a default SimulationParams, so keywords missing from the text keep their
// defaults. Lines are applied in order, and of a repeated table keyword the last one counts.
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

// Replaces the first run of '#' by the number, padded with zeros to the length of the run:
// "run_###.img" with 7 gives "run_007.img". A later, separate run of '#' is left as it stands.
std::string image_name(const std::string& name_template, int number) {
  const auto first = name_template.find('#');
  if (first == std::string::npos) {
    throw SimulationError("template '" + name_template + "' holds no '#' for the image number");
  }
  // The search finds nothing when the template ends in '#'; the run then reaches to the end of the
  // string.
  auto last = name_template.find_first_not_of('#', first);
  if (last == std::string::npos) last = name_template.size();
  const int digits = static_cast<int>(last - first);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", digits, number);
  // The width in "%0*d" is only a minimum: 1000 in a run of three '#' prints as four characters.
  // Such a number is refused here, and a minus sign counts as a character too.
  if (static_cast<int>(std::string(buf).size()) > digits) {
    throw SimulationError("template '" + name_template + "': image number " +
                          std::to_string(number) + " does not fit its digits");
  }
  return name_template.substr(0, first) + buf + name_template.substr(last);
}

void write_keyword_image(const std::filesystem::path& path, const KeywordImageGeometry& g,
                         const std::vector<std::uint16_t>& pixels) {
  std::vector<HeaderEntry> entries = {
      {"DIM", "2"},
      {"BYTE_ORDER", "little_endian"},
      {"TYPE", "unsigned_short"},
      {"SIZE1", std::to_string(g.nx)},
      {"SIZE2", std::to_string(g.ny)},
      {"PIXEL_SIZE", fmt(g.pixel_size)},
      {"DISTANCE", fmt(g.distance_mm)},
      {"WAVELENGTH", fmt(g.wavelength)},
      // The usual convention of such headers: BEAM_CENTER_X is the beam along
      // the slow axis, BEAM_CENTER_Y along the fast axis (mm from the outer
      // corner of the first pixel), so that other readers place the beam right.
      {"BEAM_CENTER_X", fmt(g.beam_y_mm)},
      {"BEAM_CENTER_Y", fmt(g.beam_x_mm)},
      {"OSC_START", fmt(g.osc_start_deg)},
      {"OSC_RANGE", fmt(g.osc_range_deg)},
      {"PHI", fmt(g.osc_start_deg)},
      {"TWOTHETA", fmt(g.two_theta_deg)},
      {"DETECTOR_SN", "simulated"},
  };
  // A gain of zero or less leaves the GAIN entry out of the header altogether.
  if (g.gain > 0) entries.push_back({"GAIN", fmt(g.gain)});
  // The writer receives a bare pointer with the two sizes, so a mismatch must be caught before the
  // call. Both factors are widened first, which keeps the product from being formed in int.
  if (pixels.size() != static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny)) {
    throw SimulationError(path.string() + ": pixel count does not match the detector size");
  }
  try {
    write_smv_image(path.string(), entries, pixels.data(), g.nx, g.ny, ByteOrder::little_endian);
  } catch (const ImageFileError& e) {
    // Turned into SimulationError so that callers handle one exception type; only the message text
    // is carried over.
    throw SimulationError(e.what());
  }
}

void write_image(const std::filesystem::path& path, const Truth& truth, int image,
                 const std::vector<std::uint16_t>& pixels) {
  // Here image is the index counted from 0, as simulate_run passes it, not the number that appears
  // in the file name.
  KeywordImageGeometry g = keyword_geometry(truth.params, image);
  g.two_theta_deg = truth.params.two_theta_deg;
  write_keyword_image(path, g, pixels);
}

// The order of lines matters to read_truth: the KYP_SIM_TRUTH line must precede every other
// keyword, and END must close the file. The whole text is built in memory and handed to write_text
// in one piece.
void write_truth(const Truth& truth, const std::filesystem::path& path) {
  std::string s;
  // A size estimate of 120 characters per reflection, to spare reallocations; longer lines still
  // fit.
  s.reserve(truth.reflections.size() * 120 + 2048);
  s += "# Simulated rotation run: parameters, orientation and every recorded reflection\n";
  s += "KYP_SIM_TRUTH 1\n";
  s += format_params(truth.params);
  // Without a template the line is dropped, since read_truth demands exactly one value after
  // TEMPLATE.
  if (!truth.name_template.empty()) s += "TEMPLATE " + truth.name_template + "\n";
  s += std::string("CENTRING ") + truth.centring + "\n";
  s += matrix_line("UB", truth.ub);
  s += matrix_line("U", truth.u);
  // The count must equal the number of lines that follow, because read_truth takes exactly that
  // many as reflections before it looks for keywords again.
  s += "REFLECTIONS " + std::to_string(truth.reflections.size()) + "\n";
  s += "# h k l d i_true lp intensity phi sigma_phi x_px y_px first last fractions...\n";
  s += "# x_px: fast pixel coordinate (image column), y_px: slow pixel coordinate (image row)\n";
  append_reflection_lines(s, truth.reflections);
  s += "END\n";
  write_text(path, s);
}

// Parameter lines go through apply_param, which stores them itself, so that branch of the chain
// has an empty body. The remaining branches take the keywords found only in truth files. The two
// flags record whether the opening tag and the END line were met.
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
      // The block is read straight from the stream that for_each_line is working through, so the
      // keyword loop resumes after the last reflection. line_no is this call's own copy, advanced
      // to let error messages name the right line.
      for (long i = 0; i < n; ++i) {
        ++line_no;
        if (!std::getline(in, line)) {
          throw SimulationError(source + ": ends after " + std::to_string(i) + " of " +
                                std::to_string(n) + " reflections");
        }
        if (!line.empty() && line[0] == '#') {
          // Comment lines do not count towards n; stepping i back cancels the loop's increment.
          // write_truth puts two of them at the head of the block.
          --i;
          continue;
        }
        const std::vector<std::string> words = split_words(line);
        // LineReader treats the first word as the keyword, which reflection lines lack. The
        // placeholder takes that place, so index 0 is h.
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
        // One fraction is required for each image from first to last, both included: images 3 to 5
        // need three fractions, hence 16 values in all. A range that runs backwards gives nf below
        // 1 and is refused.
        const long nf = static_cast<long>(ref.last_image) - ref.first_image + 1;
        if (nf < 1 || static_cast<long>(rr.count()) != 13 + nf) {
          rr.fail("the number of fractions does not match the image range");
        }
        // Stored in image order, so fractions[j] belongs to image first_image + j.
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
  // The tag is tested first, so an empty file is reported as not being a truth file and not as
  // truncated.
  if (!tagged) throw SimulationError(source + ": not a truth file (no KYP_SIM_TRUTH line)");
  if (!ended) throw SimulationError(source + ": truncated (no END line)");
  return t;
}

void write_om_file(const Mat3& ub, const std::filesystem::path& path) {
  // Three lines; line i holds component i of a*, b* and c*, that is row i of UB.
  std::string s;
  char buf[96];
  for (const Vec3& row : ub) {
    // The blank in the format holds the place of a plus sign, so columns line up with negative
    // values. Width 15 with ten decimals suits magnitudes below 1000.
    std::snprintf(buf, sizeof buf, "% 15.10f % 15.10f % 15.10f\n", row[0], row[1], row[2]);
    s += buf;
  }
  write_text(path, s);
}

void write_om_file(const Truth& truth, const std::filesystem::path& path) {
  write_om_file(truth.ub, path);
}

void write_peaks_file(const std::vector<TruePeak>& peaks, const std::filesystem::path& path) {
  std::string s = "KYP-PF A1.0\n";
  char buf[64];
  for (const TruePeak& pk : peaks) {
    // The slow coordinate (row) comes first, then the fast one: x 514.7, y 509.2 is written as
    // "509 514". floor sends -0.3 to -1, where a plain cast would give 0.
    std::snprintf(buf, sizeof buf, "%d %d \n", static_cast<int>(std::floor(pk.y_px)),
                  static_cast<int>(std::floor(pk.x_px)));
    s += buf;
  }
  write_text(path, s);
}

// The template is tried with the run's last number, which among non-negative numbers needs the
// most digits: ten images from 1 end at 10 and need "##". Images are written before truth.txt, so
// a run that fails midway has not written its truth file.
Truth simulate_run(const SimulationParams& p, const std::filesystem::path& out_dir,
                   const std::string& name_template) {
  // Check the template before any work is done.
  (void)image_name(name_template, p.first_image + p.n_images - 1);
  Truth truth = predict_run(p);
  // Must be set before write_truth, which omits the TEMPLATE line when the name is empty.
  truth.name_template = name_template;
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw SimulationError(out_dir.string() + ": cannot create folder: " + ec.message());
  // i is the index from 0 that render_image and write_image expect, while the file name carries
  // first_image + i. Only one image's pixels are held at a time.
  for (int i = 0; i < p.n_images; ++i) {
    const std::vector<std::uint16_t> pixels = render_image(truth, i);
    write_image(out_dir / image_name(name_template, p.first_image + i), truth, i, pixels);
  }
  write_truth(truth, out_dir / "truth.txt");
  write_om_file(truth, out_dir / "truth.om");
  return truth;
}

}  // namespace kyp::sim
