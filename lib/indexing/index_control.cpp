// Indexing control input: line reader, keyword handlers, peaks-file names
// from a parameter file, target lengths, and the peaks-file gathering.
// OMFILE and ##PARAMETER_FILE take the rest of their line as the file name,
// so that a name may hold blanks.
#include "index_control.hpp"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "exit_cleanly.hpp"
#include "nrutil.hpp"
#include "param_file.hpp"

namespace kyp::index_control {
namespace {

// Holds the failure text between set_exit_msg and the exit that reports it; a new text replaces
// the old one.
std::string g_exit_message;

constexpr float kDegToRad = INDEX_DEG_TO_RAD;

std::string upper_word(std::string w) {
  for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return w;
}

// A file name argument: the rest of the line without the white space at
// its ends, so that a name may hold blanks.
std::string rest_of_line(const char* args) {
  std::string name = args;
  const std::size_t first = name.find_first_not_of(" \t\r\n\v\f");
  // A line with nothing but white space gives an empty name, which the callers report as a missing
  // file name. Otherwise "  my data/x.om \n" becomes "my data/x.om", with the inner blank kept.
  if (first == std::string::npos) return {};
  name.erase(0, first);
  name.erase(name.find_last_not_of(" \t\r\n\v\f") + 1);
  return name;
}

// State of one reading.
struct Reader {
  // The reader fills structures owned by the caller and does not reset them. A faulty line lowers
  // result and reading goes on, so that one run can report several errors.
  Reader(index_control* c, index_geometry* g) : control(c), geometry(g) {}
  index_control* control;
  index_geometry* geometry;
  int line = 0;
  // Starts as success and is only ever set to 0, so a later good line cannot hide an earlier
  // error.
  int result = 1;
  // "NONE" stands for no parameter file; while it is there, PEAKS lines take the file name and
  // angles from their own arguments.
  std::string parameter_file = "NONE";
  // A first edge of 0 means that no target cell was given; finish then delivers no target lengths.
  float target_cell[6] = {0, 0, 0, 0, 0, 0};
  char letter = 'P';
  std::string system = "TRICLINIC";
  // These two keywords are tracked by flags, while finish recognises most other missing values by
  // a marker such as -1 left in the field.
  bool beamstop = false;
  bool film_rotation = false;

  // Keywords whose value was refused (not reported as missing again), and
  // the lines of the values that are checked against each other at the end.
  std::set<std::string> refused;
  int cell_line = 0, resolution_line = 0;

  // fmt is used as a printf format and must hold exactly one %d, for the line number. The keyword
  // is not added to refused, so a required keyword whose line had no data is also reported as
  // missing at the end.
  void error(const char* fmt) {
    std::printf(fmt, line);
    result = 0;
  }
  // A value of `kw` must be a finite number from lo to hi (or strictly
  // between them with `open`); otherwise the message names the keyword and
  // the meaning of the value, and false is returned.
  bool value_ok(const char* kw, double v, double lo, double hi, const char* meaning,
                bool open = false) {
    // Infinity and NaN are caught first, so that their message speaks of the number and not of the
    // range. With open set, a value equal to lo or hi is refused as well.
    const char* fault = nullptr;
    if (!std::isfinite(v))
      fault = "is not a finite number";
    else if (open ? !(v > lo && v < hi) : !(v >= lo && v <= hi))
      fault = "is out of range";
    if (!fault) return true;
    std::printf("Error in line %d in the control input file: %s %g %s (%s, %s %g to %g)\n", line,
                kw, v, fault, meaning, open ? "between" : "from", lo, hi);
    // finish looks the keyword up here, so kw must be spelled as in its calls of missing;
    // otherwise the user gets a second message for the same line.
    refused.insert(kw);
    result = 0;
    return false;
  }
  // Like value_ok but without an upper limit; 0 is refused. CELL and RESOLUTION use it because
  // their upper bounds depend on each other and are checked in finish.
  bool positive_ok(const char* kw, double v, const char* meaning) {
    const char* fault = !std::isfinite(v) ? "is not a finite number" : v <= 0 ? "is not positive" : nullptr;
    if (!fault) return true;
    std::printf("Error in line %d in the control input file: %s %g %s (%s)\n", line, kw, v, fault,
                meaning);
    refused.insert(kw);
    result = 0;
    return false;
  }
  // The angles are stored as they come, in radians; the callers convert them from degrees. A name
  // needs room for its terminating zero, so one of PEAKS_NAME_SIZE characters is already refused.
  void add_file(const std::string& name, float phi_start, float phi_end) {
    if (static_cast<int>(name.size()) >= PEAKS_NAME_SIZE) {
      std::printf(
          "Error in line %d in the control input file: peaks file name longer than %d "
          "characters (limit PEAKS_NAME_SIZE): %s\n",
          line, PEAKS_NAME_SIZE - 1, name.c_str());
      result = 0;
      return;
    }
    kyp_allocate("read_control", "files[x]", static_cast<long long>(sizeof(peaks_file_entry)), [&] {
      control->files.push_back({name, phi_start, phi_end});
    });
    check_file_limit();
  }
  void check_file_limit() {
    if (static_cast<int>(control->files.size()) < MAX_PEAKS_FILES) return;
    std::printf("Kyp_index: number of peakfiles exceeded (> %d)\n", MAX_PEAKS_FILES);
    std::fflush(stdout);
    // The text is stored first and read back through exit_message() for the exit below, which does
    // not return: too many files end the program at once, unlike the other input errors.
    set_exit_msg("Error: peaks from too many files");
    char detail[32];
    std::snprintf(detail, sizeof detail, "Max is %d", MAX_PEAKS_FILES);
    exit_cleanly(2, exit_message().c_str(), detail);
  }

  // A target cell: six finite numbers; when it names a cell (a above
  // 0.001) its edges are lengths and its angles those of a cell.
  bool target_cell_ok(const float* t) {
    // The first pass lets 0 and the upper limits through, since six zeros are a legal way to say
    // that there is no target. The strict second pass runs once the first edge names a cell, so a
    // real cell with an angle of 0 or 180 fails there.
    for (int i = 0; i < 6; ++i)
      if (!value_ok("TARGET_CELL", t[i], 0.0, i < 3 ? MAX_TARGET_EDGE : 180.0,
                    i < 3 ? "cell edge in Angstrom" : "cell angle in degrees"))
        return false;
    if (!(t[0] > 0.001f)) return true;  // no target
    for (int i = 0; i < 6; ++i)
      if (!value_ok("TARGET_CELL", t[i], 0.0, i < 3 ? MAX_TARGET_EDGE : 180.0,
                    i < 3 ? "cell edge in Angstrom" : "cell angle in degrees", true))
        return false;
    return true;
  }

  void peaks(const char* args);
  void peaks_from_parameter_file();
  void beamstop_line(const char* args);
  void film_rotation_line(const char* args);
  void finish(int* target_count, target_vector* targets);
};

// With a parameter file set, the arguments of this line are ignored and names and angles come from
// that file. It has to be named on an earlier line than PEAKS for this to happen.
void Reader::peaks(const char* args) {
  if (parameter_file != "NONE") {
    peaks_from_parameter_file();
    return;
  }
  char name[CONTROL_LINE_SIZE + 1] = "";
  char extra[CONTROL_LINE_SIZE + 1] = "";
  float a = 0;
  float b = 0;
  // The fourth field is there to detect surplus words. sscanf returns a negative number for an
  // empty rest of line, so the tests below use <= 0. The width 256 must not exceed
  // CONTROL_LINE_SIZE, or the buffers are too short.
  const int items = std::sscanf(args, "%256s %f %f %256s", name, &a, &b, extra);
  char w[4][CONTROL_LINE_SIZE + 1];
  // Counting plain words tells a name with a blank from missing angles. For "my data/x.peaks 0 1"
  // the first scan stops at "data" with 1 item, while this one finds 4 words.
  const int words = std::sscanf(args, "%256s %256s %256s %256s", w[0], w[1], w[2], w[3]);
  if (items > 0 && items < 3 && words == 4) {
    // "PEAKS my data/x.peaks 0 1": the name is one word of the line.
    error(
        "Error in line %d in the control input file: a peaks file name after PEAKS cannot hold "
        "a blank\n");
  } else if (items <= 0) {
    error("Error in line %d in the control input file: No filename after PEAKS keyword\n");
  } else if (items < 3) {
    error(
        "Error in line %d in the control input file: Not enough or wrong parameters after "
        "PEAKS keyword\n");
  } else if (items == 4) {
    error(
        "Error in line %d in the control input file: Too many parameters after PEAKS "
        "keyword\n");
  }
  // The rotation range of the image: each angle within the turns a scan
  // may take, and the range at most one turn.
  if (items >= 3 && value_ok("PEAKS", a, -MAX_ROTATION_ANGLE, MAX_ROTATION_ANGLE,
                             "rotation angle in degrees") &&
      value_ok("PEAKS", b, -MAX_ROTATION_ANGLE, MAX_ROTATION_ANGLE, "rotation angle in degrees"))
    value_ok("PEAKS", std::fabs(static_cast<double>(b) - a), 0.0, MAX_TURN,
             "rotation range of the image in degrees");
  // The entry counts also when the line is in error.
  const float lo = std::fmin(a, b) * kDegToRad;
  // Sorting the two angles makes the stored start the smaller one, in whichever order they were
  // typed: "10 9" is kept as 9 to 10 degrees, in radians.
  const float hi = std::fmax(a, b) * kDegToRad;
  // With an entry in the list, finish does not report PEAKS as missing on top of the error already
  // printed; result is 0 by then, so the made-up name or angles come with a failed reading.
  add_file(items > 0 ? name : "", items >= 3 ? lo : 0.0f, items >= 3 ? hi : 0.0f);
}

// Builds one peaks entry per frame listed in the parameter file. Missing or bad header records end
// the work at once, while a bad frame is reported and the next one is still tried.
void Reader::peaks_from_parameter_file() {
  auto records = std::make_unique<parameter_record[]>(MAX_PARAMETERS + 1);
  const char* pf = parameter_file.c_str();
  if (read_parameter_file(pf, records.get()) != 0 || find_tag(records.get(), "Image_Prefix") < 0) {
    std::printf("Error - bad parameter file %s\n", pf);
    result = 0;
    return;
  }
  // The pointer returned points into records and is valid as long as that array lives; null means
  // that the tag is absent.
  auto value = [&](const char* tag) -> const char* {
    const int i = find_tag(records.get(), tag);
    return i < 0 ? nullptr : records[i].value;
  };
  // Image_Prefix was found above, so this cannot be null. A run number is joined on with an
  // underscore: prefix "lys" and run "1" give "lys_1".
  std::string prefix = value("Image_Prefix");
  const char* run = value("Run_Number");
  if (run != nullptr && run[0] != '\0') prefix += std::string("_") + run;
  // Names and angles cannot be formed without these records.
  for (const char* tag : {"File_Suffix", "Start_Image_Number", "Start_Angle", "Delta_Phi"}) {
    // This check must stay ahead of the uses below: neither std::string nor sscanf may be given a
    // null pointer.
    if (value(tag) == nullptr) {
      std::printf("Error - bad parameter file %s: no %s record\n", pf, tag);
      result = 0;
      return;
    }
  }
  const std::string suffix = value("File_Suffix");
  int first = 0;
  float start = 0;
  float delta = 0;
  if (std::sscanf(value("Start_Image_Number"), "%d", &first) != 1 ||
      std::sscanf(value("Start_Angle"), "%f", &start) != 1 ||
      std::sscanf(value("Delta_Phi"), "%f", &delta) != 1) {
    std::printf(
        "Error - bad parameter file %s: Start_Image_Number, Start_Angle or Delta_Phi "
        "is not a number\n",
        pf);
    result = 0;
    return;
  }
  // The finite test comes before the limits because a comparison with NaN is false, which would
  // let it pass as in range.
  if (!std::isfinite(start) || std::fabs(start) > MAX_ROTATION_ANGLE || !std::isfinite(delta) ||
      std::fabs(delta) > MAX_TURN) {
    std::printf(
        "Error - bad parameter file %s: Start_Angle %g or Delta_Phi %g is out of range "
        "(degrees, at most %g and %g either way)\n",
        pf, start, delta, MAX_ROTATION_ANGLE, MAX_TURN);
    result = 0;
    return;
  }
  // A missing frame list is treated as empty: no file is added, and finish reports PEAKS as
  // missing unless another line supplied one.
  std::string frames = value("KYP_Frames") != nullptr ? value("KYP_Frames") : "";
  for (char& c : frames)
    if (c == '_') c = ' ';
  // Frames are separated by blanks, tabs or underscores, the underscores having been turned into
  // blanks above.
  std::size_t pos = 0;
  while (true) {
    pos = frames.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) break;
    const std::size_t end = frames.find_first_of(" \t", pos);
    std::string word = frames.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // For the last word end is npos; the search at the top of the loop then finds nothing and ends
    // it.
    pos = end;
    int number = 0;
    float angle = 0;
    bool good = false;
    // A frame is either "number:angle" or a plain number whose angle follows from the scan. With
    // first image 1, start 30 and delta 0.5, "11" gives 0.5 * 10 + 30 = 35 degrees, while "11:40"
    // takes 40.
    if (word.find(':') != std::string::npos) {
      for (char& c : word)
        if (c == ':') c = ' ';
      good = std::sscanf(word.c_str(), "%d %f", &number, &angle) == 2;
    } else {
      good = std::sscanf(word.c_str(), "%d", &number) == 1;
      angle = delta * static_cast<float>(number - first) + start;
    }
    // Written as a negated comparison so that NaN, for which <= is false, is refused too.
    if (good && !(std::fabs(angle) <= MAX_ROTATION_ANGLE)) good = false;
    if (!good) {
      std::printf("Error - bad parameter file %s: frame \"%s\" in KYP_Frames\n", pf, word.c_str());
      result = 0;
      continue;
    }
    // snprintf returns the length the full name needs without its terminating zero, so a result of
    // PEAKS_NAME_SIZE or more means that the name was cut. Prefix "lys_1", frame 7 and suffix
    // "img" give "lys_1_007.img.peaks"; numbers above 999 simply take more digits.
    char buf[PEAKS_NAME_SIZE];
    const int len =
        std::snprintf(buf, sizeof buf, "%s_%3.3d.%s.peaks", prefix.c_str(), number, suffix.c_str());
    if (len < 0 || len >= PEAKS_NAME_SIZE) {
      std::printf(
          "Error - bad parameter file %s: peaks file name for frame %d longer than %d "
          "characters (limit PEAKS_NAME_SIZE)\n",
          pf, number, PEAKS_NAME_SIZE - 1);
      result = 0;
      continue;
    }
    std::printf("Peaks file %s, angle %7.2f to %7.2f\n", buf, angle, angle + delta);
    add_file(buf, angle * kDegToRad, (angle + delta) * kDegToRad);
  }
}

void Reader::beamstop_line(const char* args) {
  char w1[CONTROL_LINE_SIZE + 1] = "";
  char w2[CONTROL_LINE_SIZE + 1] = "";
  float v1 = 0;
  float v2 = 0;
  // The line is read as letter, number, letter, number, and the first letter decides which number
  // belongs to which axis.
  const int items = std::sscanf(args, "%256s %f %256s %f", w1, &v1, w2, &v2);
  if (items <= 0) {
    error("Error in line %d in the control input file: No data after BEAMSTOP keyword\n");
    return;
  }
  if (items < 4) {
    error(
        "Error in line %d in the control input file: Not enough or wrong parameters after "
        "BEAMSTOP keyword\n");
    return;
  }
  if (!value_ok("BEAMSTOP", v1, -MAX_BEAM_PIXELS, MAX_BEAM_PIXELS, "beam position in pixels") ||
      !value_ok("BEAMSTOP", v2, -MAX_BEAM_PIXELS, MAX_BEAM_PIXELS, "beam position in pixels"))
    return;
  // With R first the numbers change places: "R 500 S 512" and "S 512 R 500" both give beam_x 512
  // and beam_y 500.
  if (std::strcmp(w1, "R") == 0) {
    if (std::strcmp(w2, "R") == 0) {
      error(
          "Error in line %d in the input data file: Wrong parameters after BEAMSTOP  and S "
          "keyword\n");
      return;
    }
    geometry->beam_x = v2;
    geometry->beam_y = v1;
  } else {
    if (std::strcmp(w2, "S") == 0) {
      error(
          "Error in line %d in the control input file: Wrong parameters after BEAMSTOP  and R "
          "keyword\n");
      return;
    }
    geometry->beam_x = v1;
    geometry->beam_y = v2;
  }
  // Reached only when both numbers and the letters were accepted, so a faulty line does not count
  // as a beam position.
  beamstop = true;
}

void Reader::film_rotation_line(const char* args) {
  float t = 0;
  if (std::sscanf(args, "%f ", &t) != 1) {
    error("Error in line %d in the input data file: No data after FILM_ROTATION keyword\n");
    return;
  }
  if (!value_ok("FILM_ROTATION", t, -MAX_TURN, MAX_TURN, "angle in degrees")) return;
  geometry->film_rotation = t;
  const float r = t * kDegToRad;
  const float c = std::cos(r);
  const float s = std::sin(r);
  // The two matrices are transposes and so inverses of each other, and must change together with
  // the angle. For 90 degrees to_lab is about {0, -1, 1, 0} and to_det {0, 1, -1, 0}.
  const float to_lab[4] = {c, -s, s, c};
  const float to_det[4] = {c, s, -s, c};
  std::memcpy(geometry->det_to_lab, to_lab, sizeof to_lab);
  std::memcpy(geometry->lab_to_det, to_det, sizeof to_det);
  film_rotation = true;
}

// Runs once, after the last line, because keywords may come in any order. It reports missing
// keywords, checks values against each other and then turns the target cell into reciprocal
// lengths. targets needs room for six entries, the longest list below.
void Reader::finish(int* target_count, target_vector* targets) {
  // step 1: keywords not given
  auto missing = [&](bool absent, const char* keyword) {
    // A keyword whose value was refused has had its message already and has set result to 0.
    if (!absent || refused.count(keyword) > 0) return;
    std::printf("Error in the control input file: Keyword %s is missing\n", keyword);
    result = 0;
  };
  missing(control->max_cell == -1, "CELL");
  missing(control->omfile.empty(), "OMFILE");
  missing(control->d_max == -1 || control->d_min == -1, "RESOLUTION");
  missing(control->mode == -1, "MODE");
  missing(geometry->wavelength == -1, "WAVELENGTH");
  missing(geometry->pixel_size == -1, "RASTERSIZE");
  missing(geometry->distance == -1, "DISTANCE");
  missing(!beamstop, "BEAMSTOP");
  missing(!film_rotation, "FILM_ROTATION");
  // Here 0 is the mark for not given, where the fields above use -1.
  missing(geometry->y_scale == 0, "SSCALE");
  missing(control->files.empty(), "PEAKS");

  // Values checked against each other.
  const double d_min = control->d_min, lambda = geometry->wavelength;
  // By Bragg's law, lambda = 2 d sin(theta), no spacing below lambda / 2 can diffract: at 1 A the
  // limit is 0.5 A. The tests for > 0 skip values that were not given and still hold their marker.
  if (d_min > 0 && lambda > 0 && d_min < lambda / 2) {
    std::printf(
        "Error in line %d in the control input file: RESOLUTION %g is out of range (no spot "
        "lies beyond half the wavelength, %g A)\n",
        resolution_line, d_min, lambda / 2);
    result = 0;
  }
  // The bounds for the cell scale with the high-resolution limit, so the test has to wait until
  // both keywords are known and is skipped when one is missing.
  const double cell = control->max_cell;
  if (cell > 0 && d_min > 0 &&
      (cell < MIN_CELL_IN_DMIN * d_min || cell > MAX_CELL_IN_DMIN * d_min)) {
    std::printf(
        "Error in line %d in the control input file: CELL %g is out of range (the largest cell "
        "edge, from %g to %g times the high-resolution limit %g A: %g to %g A)\n",
        cell_line, cell, MIN_CELL_IN_DMIN, MAX_CELL_IN_DMIN, d_min, MIN_CELL_IN_DMIN * d_min,
        MAX_CELL_IN_DMIN * d_min);
    result = 0;
  }

  // step 2: target lengths
  *target_count = 0;
  // Target lengths are made only for MODE TARGET_CELL with a real cell; otherwise the count stays
  // 0 and targets is left untouched.
  if (control->mode != 1 || !(target_cell[0] > 0.001f)) return;
  const float a = target_cell[0];
  const float b = target_cell[1];
  const float c = target_cell[2];
  const float alpha = target_cell[3];
  const std::string sys = upper_word(system);
  std::vector<float> lengths;
  if (sys == "CUBIC") {
    if (letter == 'F')
      lengths = {0.7071f * a, a, 1.2247f * a, 0.7071f * a, 0.7071f * a};
    else if (letter == 'I')
      lengths = {0.866f * a, a, 1.4142f * a, 0.866f * a, 0.866f * a};
    else
      lengths = {a, 1.4142f * a, 1.73205f * a, b, c};
  } else if (sys == "RHOMBOHEDRAL") {
    // The second length is the shorter diagonal of a face. The absolute value makes 80 and 100
    // degrees give the same result, about 1.286 a; at 60 degrees it equals a.
    lengths = {a, a * std::sqrt(2.0f * (1.0f - std::fabs(std::cos(0.017453f * alpha)))), b, c};
  } else if (sys == "HEXAGONAL") {
    // Outside R, 1.73205 a is the long diagonal of the base, whose edges enclose 120 degrees.
    if (letter == 'R')
      lengths = {0.57735f * a, a, c};
    else
      lengths = {a, c, 1.73205f * a, b};
  } else if (sys == "TETRAGONAL") {
    if (letter == 'I')
      lengths = {0.5f * std::sqrt(2 * a * a + c * c), a, c};
    else
      lengths = {a, c, 1.4142f * a, b};
  } else if (sys == "ORTHORHOMBIC") {
    // Centring adds half diagonals: one through the body for I, one in each of the three faces for
    // F, and one in the a-b face for C. With a = 60 and b = 80 the last is 50.
    if (letter == 'I')
      lengths = {0.5f * std::sqrt(a * a + b * b + c * c), a, b, c};
    else if (letter == 'F')
      lengths = {0.5f * std::sqrt(a * a + b * b),
                 0.5f * std::sqrt(a * a + c * c),
                 0.5f * std::sqrt(b * b + c * c),
                 a,
                 b,
                 c};
    else if (letter == 'C')
      lengths = {0.5f * std::sqrt(a * a + b * b), a, b, c};
    else
      lengths = {a, b, c};
  } else if (sys == "MONOCLINIC") {
    // The half diagonal needs no cell angle, as a and b are at right angles in this setting.
    if (letter == 'C')
      lengths = {0.5f * std::sqrt(a * a + b * b), a, b, c};
    else
      lengths = {a, b, c};
  } else {
    // TRICLINIC, the default, and names not listed above get the three edges alone.
    lengths = {a, b, c};
  }
  // The search takes reciprocal lengths, so an edge of 50 A is stored as 0.02. The slot is reset
  // first, which clears what the caller had in it.
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    targets[i] = target_vector{};
    if (lengths[i] > 0) targets[i].d = 1.0f / lengths[i];
  }
  *target_count = static_cast<int>(lengths.size());
}

}  // namespace

// Null clears the stored text, since a std::string must not be assigned from a null pointer.
void set_exit_msg(const char* text) { g_exit_message = text != nullptr ? text : ""; }
const std::string& exit_message() { return g_exit_message; }

void print_help() { std::printf("Usage: index < control_input \n"); }

void reset_geometry(index_geometry* geometry) { *geometry = index_geometry{}; }

// Convenience form for callers that do not need target lengths: they are worked out into a local
// array and dropped. Returns 1 for a reading without errors and 0 otherwise, also when the file
// cannot be opened.
int read_control(const char* path, index_control* control, index_geometry* geometry) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::printf("Can't open %s!! Exit\n", path);
    return 0;
  }
  target_vector targets[MAX_TARGETS];
  int count = 0;
  const int result = read_control_do_read(f, control, geometry, &count, targets);
  std::fclose(f);
  return result;
}

// The caller keeps the file open and closes it. control and geometry must come in with their
// not-given markers set, because this function does not reset them and finish relies on them to
// find missing keywords.
int read_control_do_read(std::FILE* file, index_control* control, index_geometry* geometry,
                         int* target_count_out, target_vector* targets_out) {
  Reader rd{control, geometry};
  char buf[CONTROL_LINE_SIZE + 1];
  while (std::fgets(buf, sizeof buf, file) != nullptr) {
    ++rd.line;
    char word[CONTROL_LINE_SIZE + 1];
    if (std::sscanf(buf, "%256s", word) != 1) continue;  // no word
    // Words that start with # are comments, with one exception that is compared as typed, before
    // upper() changes the word.
    if (word[0] == '#' && std::strcmp(word, "##parameter_file") != 0) continue;
    // Arguments follow as many characters as the keyword has.
    const std::size_t klen = std::strlen(word);
    const char* args = std::strlen(buf) > klen ? buf + klen : buf + std::strlen(buf);
    upper(word);
    const std::string kw = word;
    char text[CONTROL_LINE_SIZE + 1] = "";
    float v = 0;
    if (kw == "##PARAMETER_FILE") {
      const std::string name = rest_of_line(args);
      if (name.empty())
        rd.error(
            "Error in line %d in the control input file:\n     No filename after "
            "PARAMETER_FILE keyword\n");
      else
        rd.parameter_file = name;
    } else if (kw == "CELL") {
      if (std::sscanf(args, "%f ", &v) != 1) {
        rd.error("Error in line %d in the control input file: No data after CELL keyword\n");
      } else if (rd.positive_ok("CELL", v, "the largest cell edge in Angstrom")) {
        // The value is stored only after it passed, so a refused line leaves an earlier good one
        // in force. The line number is kept for the check against the resolution in finish.
        control->max_cell = v;
        rd.cell_line = rd.line;
      }
    } else if (kw == "OMFILE") {
      const std::string name = rest_of_line(args);
      if (name.empty())
        rd.error(
            "Error in line %d in the control input file: No filename after OMFILE "
            "keyword\n");
      else
        control->omfile = name;
    } else if (kw == "RESOLUTION") {
      float a = 0;
      float b = 0;
      const int items = std::sscanf(args, "%f %f", &a, &b);
      if (items <= 0) {
        rd.error(
            "Error in line %d in the control input file: No data after RESOLUTION "
            "keyword\n");
      } else if (items == 1) {
        rd.error(
            "Error in line %d in the control input file: Not enough or wrong parameters "
            "after RESOLUTION keyword\n");
      } else if (rd.positive_ok("RESOLUTION", a, "a resolution limit in Angstrom") &&
                 rd.positive_ok("RESOLUTION", b, "a resolution limit in Angstrom")) {
        // Equal limits would keep no point at all. The fault is recorded by hand, in refused and
        // in result, because error() does neither the values nor the first of these.
        if (a == b) {
          std::printf(
              "Error in line %d in the control input file: RESOLUTION %g %g leaves no spot "
              "between its limits\n",
              rd.line, a, b);
          rd.refused.insert("RESOLUTION");
          rd.result = 0;
        } else {
          // The limits may be given in either order: "20 2.5" and "2.5 20" both give d_max 20 and
          // d_min 2.5.
          control->d_max = std::fmax(a, b);
          control->d_min = std::fmin(a, b);
          rd.resolution_line = rd.line;
        }
      }
    } else if (kw == "JOIN_PEAKS") {
      control->join_peaks = true;
    } else if (kw == "MODE") {
      // The keyword alone is enough to count as given; mode 0 is used for every argument other
      // than TARGET_CELL, in any letter case.
      control->mode = 0;
      if (std::sscanf(args, "%256s", text) == 1 && upper_word(text) == "TARGET_CELL")
        control->mode = 1;
    } else if (kw == "PEAKS") {
      rd.peaks(args);
    } else if (kw == "WAVELENGTH") {
      if (std::sscanf(args, "%f ", &v) != 1)
        rd.error("Error in line %d in the input data file: No data after WAVELENGTH keyword\n");
      else if (rd.value_ok("WAVELENGTH", v, MIN_WAVELENGTH, MAX_WAVELENGTH,
                           "wavelength in Angstrom"))
        geometry->wavelength = v;
    } else if (kw == "RASTERSIZE") {
      if (std::sscanf(args, "%f ", &v) != 1)
        rd.error("Error in line %d in the input data file: No data after RASTERSIZE keyword\n");
      else if (rd.value_ok("RASTERSIZE", v, MIN_PIXEL_SIZE, MAX_PIXEL_SIZE, "pixel size in mm"))
        geometry->pixel_size = v;
    } else if (kw == "DISTANCE") {
      if (std::sscanf(args, "%f ", &v) != 1)
        rd.error("Error in line %d in the input data file: No data after DISTANCE keyword\n");
      else if (rd.value_ok("DISTANCE", v, MIN_DISTANCE, MAX_DISTANCE,
                           "crystal-to-detector distance in mm"))
        geometry->distance = v;
    } else if (kw == "BEAMSTOP") {
      rd.beamstop_line(args);
    } else if (kw == "FILM_ROTATION") {
      rd.film_rotation_line(args);
    } else if (kw == "ROTATION_OFFSETS") {
      float a = 0;
      float b = 0;
      float c = 0;
      if (std::sscanf(args, "%f %f %f", &a, &b, &c) != 3) {
        rd.error(
            "Error in line %d in the input data file: too few items after "
            "ROTATION_OFFSETS keyword\n");
      } else if (rd.value_ok("ROTATION_OFFSETS", a, -MAX_TILT, MAX_TILT,
                             "detector tilt in degrees", true) &&
                 rd.value_ok("ROTATION_OFFSETS", b, -MAX_TILT, MAX_TILT,
                             "detector tilt in degrees", true) &&
                 rd.value_ok("ROTATION_OFFSETS", c, -MAX_TURN, MAX_TURN,
                             "detector twist in degrees")) {
        // The three angles are stored together or not at all; the checks above stop at the first
        // refused value.
        geometry->offset1 = a;
        geometry->offset2 = b;
        geometry->offset3 = c;
      }
    } else if (kw == "TWOTHETA") {
      if (std::sscanf(args, "%f ", &v) != 1)
        rd.error("Error in line %d in the input data file: No data after TWOTHETA keyword\n");
      else if (rd.value_ok("TWOTHETA", v, -MAX_TWO_THETA, MAX_TWO_THETA,
                           "detector swing in degrees"))
        geometry->two_theta = v;
    } else if (kw == "SSCALE") {
      if (std::sscanf(args, "%f ", &v) != 1)
        rd.error("Error in line %d in the input data file: No data after SSCALE keyword\n");
      else if (rd.value_ok("SSCALE", v, MIN_Y_SCALE, MAX_Y_SCALE,
                           "ratio of the pixel sizes along y and x"))
        geometry->y_scale = v;
    } else if (kw == "GEOMETRY") {
      // Without an argument the keyword itself takes the place of the name, so the message below
      // has something to show.
      const bool got = std::sscanf(args, "%256s", text) == 1;
      const std::string g = got ? upper_word(text) : kw;
      if (g == "CYLINDER") {
        geometry->geometry_code = 1;
      } else {
        std::printf("Error in line %d in the control input file: Keyword %s unknown\n", rd.line,
                    g.c_str());
        rd.result = 0;
      }
    } else if (kw == "TARGET_CELL") {
      // Underscores count as blanks here, so "50_60_70_90_90_90" is read as six numbers.
      std::string rest = args;
      for (char& c : rest)
        if (c == '_') c = ' ';
      float t[6];
      if (std::sscanf(rest.c_str(), "%f %f %f %f %f %f", &t[0], &t[1], &t[2], &t[3], &t[4],
                      &t[5]) != 6)
        rd.error("Error in input line %d: Bad parameters after TARGET_CELL keyword\n");
      else if (rd.target_cell_ok(t))
        std::memcpy(rd.target_cell, t, sizeof t);
    } else if (kw == "TARGET_SYM") {
      char sys[CONTROL_LINE_SIZE + 1];
      if (std::sscanf(args, "%256s %256s", text, sys) != 2) {
        rd.error("Error in input line %d: Bad parameters after TARGET_SYM keyword\n");
      } else {
        // The first character of the first word is the centring letter, so "C MONOCLINIC" gives
        // 'C'. The system name is stored as typed and upper-cased in finish.
        rd.letter = text[0];
        rd.system = sys;
      }
    } else {
      std::printf("Error in line %d in the control input file: Keyword %s unknown\n", rd.line,
                  word);
      rd.result = 0;
    }
  }
  // Missing keywords and mutual limits can be judged only now that the whole input has been read.
  rd.finish(target_count_out, targets_out);
  return rd.result;
}

// Replaces the contents of records, and of weights when given, by one peaks file and returns the
// number of peaks. Bad input is thrown as IndexInputError, and the file is closed before each
// throw that follows its opening.
int read_rs(const peaks_file_entry& entry, std::vector<index_spot>& records,
            std::vector<float>* weights) {
  records.clear();
  if (weights) weights->clear();
  std::FILE* f = std::fopen(entry.name.c_str(), "r");
  if (f == nullptr) throw IndexInputError("peaks file " + entry.name + ": cannot be opened");
  char line[CONTROL_LINE_SIZE + 1];
  if (std::fgets(line, sizeof line, f) == nullptr || std::strncmp(line, "KYP-PF", 6) != 0) {
    std::fclose(f);
    throw IndexInputError("peaks file " + entry.name + ": no \"KYP-PF\" first line");
  }
  // This first line announces three numbers per peak, the third an angle; other KYP-PF files are
  // read as two numbers with an optional weight.
  const bool with_angles = std::strncmp(line, "KYP-PF A2.0", 11) == 0;
  // The first line has been read already, so messages give the true line number in the file; blank
  // lines count as well.
  int number = 1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    ++number;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.find_first_not_of(" \t\v\f") == std::string::npos) continue;  // blank line
    // The first two numbers (three with angles) must be whole words; more
    // words after them are not read.
    float v[3] = {0, 0, 0};
    const int needed = with_angles ? 3 : 2;
    const char* fault = nullptr;
    const char* p = text.c_str();
    for (int k = 0; k < needed && !fault; ++k) {
      char* end = nullptr;
      // strtof reads as far as it can, so the end of the word is checked too: "12abc" is refused,
      // not read as 12. It also accepts "nan" and "inf", which the finite test catches.
      v[k] = std::strtof(p, &end);
      if (end == p || (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))))
        fault = " is not a peak: ";
      else if (!std::isfinite(v[k]))
        fault = " holds a coordinate that is not a finite number: ";
      // The scan goes on where this number ended; after the loop p stands behind the last needed
      // number, where the weight is read.
      p = end;
    }
    const float a = v[0], b = v[1], phi = v[2];
    if (fault) {
      std::fclose(f);
      throw IndexInputError("peaks file " + entry.name + ": line " + std::to_string(number) +
                            fault + "\"" + text.substr(0, 80) + "\"");
    }
    index_spot s;
    if (with_angles) {
      // One angle serves as both ends of the range, so these spots have a range of zero width.
      s = {a, b, phi, phi};
    } else {
      // 1000 marks a spot without an angle; read_multiple_rs recognises it and puts in the range
      // of the file's entry.
      s = {b, a, 1000.0f, 1000.0f};  // row then column; no angle
    }
    records.push_back(s);
    if (weights) {
      // the peak's integrated counts after the positions, when given
      float w = 1.0f;
      // A missing, non-finite or non-positive count leaves the weight at 1, so weights stays in
      // step with records, one entry per peak.
      if (!with_angles) {
        char* end = nullptr;
        const float v3 = std::strtof(p, &end);
        if (end != p && std::isfinite(v3) && v3 > 0.0f) w = v3;
      }
      weights->push_back(w);
    }
  }
  std::fclose(f);
  return static_cast<int>(records.size());
}

// Appends to spots and weights without clearing them, so the returned total includes what the
// caller had there before. An error in one file is thrown on, and spots of the files before it
// stay in the list.
int read_multiple_rs(const index_control& control, std::vector<index_spot>& spots,
                     std::vector<float>* weights) {
  std::vector<index_spot> records;
  std::vector<float> w;
  for (const peaks_file_entry& e : control.files) {
    const int n = read_rs(e, records, weights ? &w : nullptr);
    if (weights) weights->insert(weights->end(), w.begin(), w.end());
    for (index_spot s : records) {
      // The threshold lies just below the marker 1000 set by read_rs. Spots that came with their
      // own angle keep it.
      if (s.phi_start > 999.0f) {
        s.phi_start = e.phi_start;
        s.phi_end = e.phi_end;
      }
      spots.push_back(s);
    }
    std::printf("Read %d reflections from file %s\n", n, e.name.c_str());
  }
  return static_cast<int>(spots.size());
}

}  // namespace kyp::index_control
