// Shared frame of the command-line parameter utilities: the one failure
// type, the top-level handler that turns it into a message and status 1,
// strict number parsing, and parameter-file access that either works or
// fails with a message naming the file or the tag.
//
// Conventions of every utility: results on standard output exactly as the
// control scripts read them (often without a line end), status 0 on success
// and 1 on every failure, added diagnostics on standard error only, and a
// parameter file that is rewritten only after everything was computed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "param_file.hpp"

namespace kyp::utils {

// A failure of a utility: bad input, a missing file or tag, an unwritable
// output. Caught only by run_utility, which prints "program: message".
class UtilError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs body(argc, argv) inside the one try/catch of a utility: a UtilError
// or any other exception prints "<program>: <message>" on standard error and
// gives status 1; otherwise body's status. Standard output is flushed and
// checked (kyp::check_output_at_exit covers an exit() on the way too): a
// failed write to it makes a success status 1.
int run_utility(const char* program, int argc, char** argv, int (*body)(int, char**));

// Strict conversions of a whole word (no leading or trailing rubbish).
std::optional<int> parse_int(std::string_view text);
std::optional<float> parse_float(std::string_view text);    // finite values only
std::optional<double> parse_double(std::string_view text);  // finite values only

// Truncation toward zero of a finite value inside the int range, else a
// UtilError naming `what`.
int truncate_to_int(double value, const char* what);

// The whole content of a file; nullopt when it cannot be opened. A file
// that cannot be read, or holds more than MAX_UTILITY_INPUT_BYTES (a device
// that never ends), is a UtilError naming it.
inline constexpr std::size_t MAX_UTILITY_INPUT_BYTES = 256u << 20;
std::optional<std::string> read_text_file(const std::string& path);

// The white-space separated words of a line.
std::vector<std::string> split_words(std::string_view line);

// A parameter file read whole. Construction fails with a UtilError naming
// the file when it cannot be read; the file is written only by save().
// Opened for update, the file stays locked (ParameterFileUpdate) from the
// reading to the end of the object, so that simultaneous updates of one file
// take turns.
class ParamFile {
 public:
  enum class Access { read, update };
  explicit ParamFile(std::string path, Access access = Access::read);

  const std::string& path() const { return path_; }
  // The value text of a tag, or nullptr when the file has no such tag.
  const char* find(const char* tag) const;
  // The value text, or `fallback` when the tag is missing.
  std::string text(const char* tag, const char* fallback) const;
  // The value text; a missing tag is a UtilError naming tag and file.
  std::string required(const char* tag) const;
  // Numeric values with a fallback for a missing tag; a value that is not a
  // number is a UtilError naming tag, value and file.
  float real(const char* tag, float fallback) const;
  int integer(const char* tag, int fallback) const;
  int required_integer(const char* tag) const;
  // A pixel size: like real(), and it must be positive.
  float positive_real(const char* tag, float fallback) const;

  // Sets a tag's value, keeping an existing comment; a new tag goes before
  // the end record. A full record array is a UtilError (nothing changed).
  void set(const char* tag, const std::string& value);
  // Rewrites the whole file through a renamed temporary; UtilError when it
  // cannot be written (the old file is then untouched).
  void save();

  parameter_record* records() { return records_; }
  const parameter_record* records() const { return records_; }

 private:
  std::string path_;
  std::unique_ptr<ParameterFileUpdate> update_;  // opened for update
  std::vector<parameter_record> read_;           // opened for reading
  parameter_record* records_ = nullptr;          // the one of the two
};

}  // namespace kyp::utils
