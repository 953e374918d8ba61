// The files exchanged between the scaling set-up and the scaling program.
// One reader and one writer per file; both programs use these.
//
// "SORTED_REF" (and chunk / combine files in the same layout): one
//   observation per line, "%5d %5d %5d %c %5d %5d %5d %14e %14e %5d %5d %5d":
//   hr kr lr (smallest equivalent under the point-group operators and their
//   Friedel mates, reduce_observation), sign ('+' rotation image of the
//   reduced reflection, '-' of its Friedel mate, 'C' centric), h k l as
//   observed, intensity, sigma, partiality class, status flag, frame (from
//   0), and, when the integration file gives them, " %9.6f %5d" the
//   calculated fraction of the observation (ravelt's FRACTIONCALC; 1 for a
//   fully recorded reflection; -1 not given) and its part number (MPART:
//   100 n + i, part i of n; 0 fully recorded; -1 not given), by which
//   kyp_merge tells complete sets of partials from incomplete ones; lines
//   without them read as before. Sorted by hr kr lr, sign ('+' < '-' < 'C'), h k l, frame. A chunk
//   may end with the sentinel line whose hr kr lr are 9999; readers skip it.
//   Read by lines (SortedRefReader), never by seeking.
// "INFO.lst": per frame six lines: name; "lambda phi_1 phi_2"; three matrix
//   rows; an empty line (write_info_block / read_info_file).
// Start file "<prefix>.kyp_merge_inp": per frame "%7d %10f %10f %10f"
//   (frame, scale, B, FULL mosaic width in degrees) and nine " %10.8f"
//   (orientation matrix, row by row) (write_start_block / read_start_file).
// Cycle file "<prefix>.cycle": blocks of short switch lines, one
//   "R-factor" line, the per-frame start-file lines, an empty line; written
//   by kyp_merge's reports, turned into a start file by copy_info_file.
// Rejection list: input form "%5d%5d%5d%5d" (h k l frame); sorted form
//   "%5d%5d%5d%5d%5d%5d%5d" (h k l frame hr kr lr) in "SORTED_REF" order,
//   made by convert_rejection_list for both programs.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyp_merge_struct.hpp"
#include "symmetry.hpp"

namespace kyp::scaling {

// Largest magnitude of an intensity, sigma or other number read from the
// files of the scaling programs (MTZ files, DENZO files, the exchange
// files): beyond it a value is no measurement (no detector counts so far)
// and only overflows the sums.
inline constexpr float MAX_ABS_VALUE = 1e20f;
// A finite number no larger in magnitude than MAX_ABS_VALUE.
inline bool usable_value(float v) { return v >= -MAX_ABS_VALUE && v <= MAX_ABS_VALUE; }

// A fault in an exchange file; the message names the file and line.
struct ExchangeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 1 for '+', 2 for '-', 3 for 'C' (the sort order of the sign column).
int sign_code(char c);
// Ascending "SORTED_REF" order: negative, 0 or positive.
int compare_sorted(const reflection& a, const reflection& b);

void write_sorted_ref_line(std::FILE* out, const reflection& r);
// The largest calculated fraction a line may hold (a fully recorded
// reflection's is 1; a partial's a little above where the integration
// program's models of two frames differ).
inline constexpr float FCALC_MAX = 2.0f;

// The most parts a partial's MPART can number (100 n + i, i <= n < 100).
inline constexpr int MPART_MAX_PARTS = 99;
// -1 (none), 0 (fully recorded) or 100 n + i with 1 <= i <= n <= MPART_MAX_PARTS.
bool valid_mpart(int mpart);

// false when the line does not hold the twelve fields (and, optionally, the
// calculated fraction, -1 or from 0 to FCALC_MAX, and the part number).
bool parse_sorted_ref_line(const char* line, reflection& r);

class SortedRefReader {
 public:
  // Opens the file; false when it cannot be opened.
  bool open(const std::string& path);
  void close();
  ~SortedRefReader() { close(); }
  // The observations of the next symmetry-independent reflection (same
  // hr kr lr; with `anom`, also the same sign unless it is 'C'). false at
  // the end. Throws ExchangeError for a malformed line or a line out of
  // "SORTED_REF" order (naming its number): the observations of one
  // reflection must stand together.
  bool next_reflection(std::vector<reflection>& out, bool anom);
  bool empty();  // no observation at all
  // The next observation and its line text (without the line feed), one at
  // a time; false at the end. Throws ExchangeError like next_reflection.
  bool next_line(reflection& r, std::string& text);
  const std::string& path() const { return path_; }

 private:
  bool fetch();  // reads the look-ahead line; false at the end
  std::FILE* f_ = nullptr;
  std::string path_;
  long line_no_ = 0;
  bool have_ = false, eof_ = false, have_prev_ = false;
  reflection ahead_{}, prev_{};
  std::string ahead_text_;
};

// Sorts into "SORTED_REF" order (stable: equal keys keep their order).
void sort_reflections(std::vector<reflection>& list);

// Merges files already in "SORTED_REF" order (sentinels skipped) into
// `output`; equal keys keep the lower file first. The inputs are removed
// when `remove_inputs` is set. Throws ExchangeError on a bad file.
void merge_sorted_files(const std::vector<std::string>& inputs, const std::string& output,
                        bool remove_inputs);

// Writer of "SORTED_REF" for any number of observations: at most `chunk`
// observations are held; a full store is sorted into the next chunk file
// "<chunk_prefix>%03d" (ending with the sentinel line) and emptied. finish()
// writes `output` directly when no chunk was needed, else merges the
// chunks into it; the output equals that of one stable sort of all input.
// Chunk files never outlive the writer.
inline constexpr std::size_t SORT_CHUNK_DEFAULT = 100000;
class SortedRefWriter {
 public:
  SortedRefWriter(std::string output, std::size_t chunk = SORT_CHUNK_DEFAULT,
                  std::string chunk_prefix = "SORT_FILE");
  ~SortedRefWriter();
  SortedRefWriter(const SortedRefWriter&) = delete;
  SortedRefWriter& operator=(const SortedRefWriter&) = delete;
  void add(const reflection& r);  // throws ExchangeError when a chunk cannot be written
  void finish();                  // throws ExchangeError; chunks are removed either way
  long count() const { return count_; }
  std::size_t chunks() const { return chunk_names_.size(); }  // chunk files written

 private:
  void write_chunk();
  std::string output_, prefix_;
  std::size_t chunk_;
  std::vector<reflection> held_;
  std::vector<std::string> chunk_names_;
  long count_ = 0;
};

// INFO.lst block; `merge_style` selects kyp_merge's wider matrix format.
void write_info_block(std::FILE* out, const std::string& name, float lambda, float phi_1,
                      float phi_2, const matrix_3x3& a, bool merge_style);
// Reads one block and returns wavelength, phi_1 and phi_2 from its second
// line. Throws ExchangeError when the block is missing or malformed.
void read_info_file(std::FILE* in, const std::string& path, int frame, float& phi_1,
                    float& phi_2, float& lambda);

struct StartEntry {
  float scale = 1, B = 0, mos_full = 0;
  matrix_3x3 a_mat{};
};
void write_start_block(std::FILE* out, int frame, float scale, float B, float mos_full,
                       const matrix_3x3& a);
// Reads n blocks; throws ExchangeError naming the file when it is shorter.
std::vector<StartEntry> read_start_file(const std::string& path, int n);

// Copies the per-frame lines of block `choice` (0 or 1) of the cycle file
// "<prefix>.cycle" into the start file "<prefix>.kyp_merge_inp" (or into
// `output` when given). Returns 0 when the cycle file was found, -1
// otherwise; throws ExchangeError when the start file cannot be written.
int copy_info_file(const std::string& prefix, int choice, const std::string& output = "");

// Largest |index| of an observation read from a file (9999 marks the sentinel).
inline constexpr int MAX_ABS_INDEX = 9998;

struct RejectionEntry {
  int h = 0, k = 0, l = 0, frame = 0, hr = 0, kr = 0, lr = 0;
  char sign = '+';
};
// When the list at `path` is in the input form, rewrites it (through
// write_output_file) in the sorted seven-number form. Returns the number
// of entries converted, 0 when it already was sorted; -1 when it cannot be
// opened. Throws ExchangeError for a malformed line or a failed rewrite.
int convert_rejection_list(const std::string& path, const PointGroup& pg);
// The sorted seven-number form; throws ExchangeError for a malformed line.
std::vector<RejectionEntry> read_rejection_list(const std::string& path, const PointGroup& pg);

// Walks a sorted rejection list alongside "SORTED_REF".
class RejectionWalker {
 public:
  RejectionWalker() = default;
  explicit RejectionWalker(std::vector<RejectionEntry> e) : entries_(std::move(e)) {}
  // Removes from `obs` (one reflection) every observation listed; entries of
  // smaller reduced indices are passed at once. Returns how many went.
  int reject(std::vector<reflection>& obs, std::vector<reflection>* removed = nullptr);
  bool active() const { return pos_ < entries_.size(); }

 private:
  std::vector<RejectionEntry> entries_;
  std::size_t pos_ = 0;
};

// One text line of at most `max` characters (line feed not stored). false
// at the end of the file; a longer line sets `too_long` and is skipped.
bool kyp_getline(std::FILE* in, std::string& line, std::size_t max, bool* too_long = nullptr);

}  // namespace kyp::scaling
