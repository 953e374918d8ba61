/*
 * Gives the command-line utilities a common way to run, to read numbers and files, and to use a
 * parameter file. Problems found in the helpers are thrown as UtilError and travel up to
 * run_utility, which prints them and returns status 1; the parse functions instead return nullopt
 * and leave the message to their caller. The ParamFile getters and set() work on records loaded by
 * the constructor, and a change reaches the disk when save() is called.
 */
#include "util_common.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "output_file.hpp"

namespace kyp::utils {

int run_utility(const char* program, int argc, char** argv, int (*body)(int, char**)) {
  check_output_at_exit(program);
  int status = 1;
  try {
    status = body(argc, argv);
  } catch (const std::exception& e) {
    // Flushing first keeps results already printed ahead of the message when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    status = 1;
  }
  // The check runs for a failed body too, but the message and the change of status are for a body
  // that reported success.
  if (std::string why; !standard_output_ok(why) && status == 0) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, why.c_str());
    status = 1;
  }
  return status;
}

std::optional<int> parse_int(std::string_view text) {
  // strtol needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string s(text);
  // strtol would skip leading white space, so " 12" has to be refused by hand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  // errno catches values beyond long, and the limits catch those that fit long but not int. The
  // end test refuses "12a", and also "-", where nothing is converted and end stays at the start.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<double> parse_double(std::string_view text) {
  const std::string s(text);
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod accepts "inf" and "nan" and turns "1e999" into infinity; the finite test refuses all
  // three.
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<float> parse_float(std::string_view text) {
  const auto d = parse_double(text);
  if (!d) return std::nullopt;
  const float f = static_cast<float>(*d);
  // "1e39" is a finite double but too large for a float, so the test is needed again after
  // narrowing.
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

int truncate_to_int(double value, const char* what) {
  // The bounds lie one beyond the int range because the fraction is dropped: 2147483647.9 passes
  // and becomes 2147483647. The test must come before the cast, which is undefined for values that
  // do not fit.
  if (!std::isfinite(value) || value <= static_cast<double>(INT_MIN) - 1.0 ||
      value >= static_cast<double>(INT_MAX) + 1.0) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "%s (%g) is not a usable pixel number", what, value);
    throw UtilError(msg);
  }
  return static_cast<int>(value);  // truncation toward zero
}

// Whether a failure gives nullopt or an exception depends on the message from read_input_file
// starting with "cannot open ", so that wording must stay in step with the test here.
std::optional<std::string> read_text_file(const std::string& path) {
  std::string text, why;
  if (read_input_file(path, MAX_UTILITY_INPUT_BYTES, text, why, "file",
                      "MAX_UTILITY_INPUT_BYTES"))
    return text;
  // a file that could be opened but not read whole is named in the message
  if (why.compare(0, 12, "cannot open ") != 0) throw UtilError(why);
  return std::nullopt;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // White space at the end of the line leaves start equal to i, and no empty word is added.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

ParamFile::ParamFile(std::string path, Access access) : path_(std::move(path)) {
  bool read = false;
  if (access == Access::update) {
    update_ = std::make_unique<ParameterFileUpdate>(path_);
    records_ = update_->records();
    read = update_->read_ok();
  } else {
    // records_ points into this vector's storage, so the vector must not be resized after this.
    read_.resize(MAX_PARAMETERS + 1);
    records_ = read_.data();
    read = read_parameter_file(path_.c_str(), records_) == 0;
  }
  if (!read) throw UtilError("cannot read parameter file " + path_);
}

const char* ParamFile::find(const char* tag) const {
  const int i = find_tag(records_, tag);
  return i < 0 ? nullptr : records_[i].value;
}

std::string ParamFile::text(const char* tag, const char* fallback) const {
  const char* v = find(tag);
  return v ? v : fallback;
}

std::string ParamFile::required(const char* tag) const {
  const char* v = find(tag);
  if (!v) throw UtilError(std::string("tag ") + tag + " missing from parameter file " + path_);
  return v;
}

namespace {
// Being noreturn, it lets the getters dereference their optional right after the call.
[[noreturn]] void not_a_number(const char* tag, const char* value, const std::string& path,
                               const char* kind) {
  throw UtilError(std::string("tag ") + tag + " of parameter file " + path + ": \"" + value +
                  "\" is not " + kind);
}
}  // namespace

float ParamFile::real(const char* tag, float fallback) const {
  const char* v = find(tag);
  if (!v) return fallback;
  const auto f = parse_float(v);
  if (!f) not_a_number(tag, v, path_, "a number");
  return *f;
}

int ParamFile::integer(const char* tag, int fallback) const {
  const char* v = find(tag);
  if (!v) return fallback;
  const auto i = parse_int(v);
  if (!i) not_a_number(tag, v, path_, "an integer");
  return *i;
}

int ParamFile::required_integer(const char* tag) const {
  // Called for its exception alone; once it has passed, the fallback 0 below is not used.
  required(tag);
  return integer(tag, 0);
}

float ParamFile::positive_real(const char* tag, float fallback) const {
  const float f = real(tag, fallback);
  if (!(f > 0.0f)) not_a_number(tag, find(tag), path_, "a positive pixel size");
  return f;
}

// Changes the records in memory, so several tags can be set before one save().
void ParamFile::set(const char* tag, const std::string& value) {
  if (modify_parameter_file(records_, tag, value.c_str(), " ") < 0) {
    char msg[64];
    std::snprintf(msg, sizeof msg, " is full (MAX_PARAMETERS = %d records)", MAX_PARAMETERS);
    throw UtilError("cannot add tag " + std::string(tag) + ": parameter file " + path_ + msg);
  }
}

void ParamFile::save() {
  if (write_parameter_file(path_.c_str(), records_) != 0)
    throw UtilError("cannot write parameter file " + path_);
}

}  // namespace kyp::utils
