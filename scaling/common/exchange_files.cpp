/*
 * Reads, writes, sorts and merges the text files that pass reflections, frame parameters and
 * rejections between programs. SortedRefWriter gathers observations, spills sorted chunks to disk
 * when there are too many, and merges them in finish; SortedRefReader reads such files back one
 * observation ahead, checks their order and hands out whole reflections. One key order, that of
 * compare_sorted, is shared by the sorting, the merge, the reader's check and the rejection list,
 * so that RejectionWalker can step through list and observations together. Malformed input and
 * failed writes mostly end in an ExchangeError.
 */
#include "exchange_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "output_file.hpp"

namespace kyp::scaling {

namespace {

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  return p;
}

// std::from_chars takes neither leading blanks nor a plus sign, so both are passed over first. No
// separator is needed after a number, so "12-345" reads as 12 and then -345. On failure v keeps
// its value, and a number too large for its type is a failure.
template <class T>
bool next_number(const char*& p, const char* end, T& v) {
  p = skip_blanks(p, end);
  if (p < end && *p == '+') ++p;
  auto [q, ec] = std::from_chars(p, end, v);
  if (ec != std::errc() || q == p) return false;
  p = q;
  return true;
}
bool next_int(const char*& p, const char* end, int& v) { return next_number(p, end, v); }
bool next_float(const char*& p, const char* end, float& v) { return next_number(p, end, v); }

// Closes on the early ways out and drops the result of fclose; a finished output goes through
// close_written instead, where a failed write is noticed.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes an output file, checking every write made to it.
void close_written(File& out, const std::string& what) {
  // Ownership is released before the close is checked, so the stream is not closed a second time
  // when the error is thrown.
  std::string why;
  if (!close_stream_checked(out.release(), why))
    throw ExchangeError("cannot write " + what + ": " + why);
}

std::string where(const std::string& path, long line) {
  return "file " + path + ", line " + std::to_string(line);
}

}  // namespace

// Returns false only when nothing at all could be read, so a last line without a newline still
// counts. The newline is dropped, but a carriage return stays in the text. Callers that pass no
// too_long get an over-long line cut without notice.
bool kyp_getline(std::FILE* in, std::string& line, std::size_t max, bool* too_long) {
  line.clear();
  if (too_long) *too_long = false;
  char buf[512];
  bool any = false;
  // Reads in blocks; a line longer than `max` keeps its first `max`
  // characters and is reported, the rest of it is consumed.
  while (std::fgets(buf, sizeof buf, in)) {
    any = true;
    std::size_t n = std::strlen(buf);
    const bool complete = n > 0 && buf[n - 1] == '\n';
    if (complete) --n;
    // With max 132 and a line of 600 characters, the first block of 511 fills all the room and the
    // second finds none; reading goes on to the newline so that the next call starts on a fresh
    // line.
    const std::size_t room = line.size() < max ? max - line.size() : 0;
    if (n > room) {
      if (too_long) *too_long = true;
      line.append(buf, room);
    } else {
      line.append(buf, n);
    }
    if (complete) return true;
  }
  return any;
}

// A part number is 100 n + i for part i of n: 302 is accepted as part 2 of 3, while 304 and 300
// are refused. The values -1 and 0 stand outside this scheme and pass.
bool valid_mpart(int m) {
  if (m == -1 || m == 0) return true;
  const int n = m / 100, i = m % 100;
  return m > 0 && n >= 1 && n <= MPART_MAX_PARTS && i >= 1 && i <= n;
}

int sign_code(char c) { return c == '+' ? 1 : c == '-' ? 2 : 3; }

// Intensities, sigmas and flags are not compared, so two different observations can be equal here.
// Their order then depends on the stable sort and on the tie rule of the merge. A change of the
// keys must be made in entry_less too.
int compare_sorted(const reflection& a, const reflection& b) {
  const int ka[8] = {a.hr, a.kr, a.lr, sign_code(a.centr), a.h, a.k, a.l, a.frame};
  const int kb[8] = {b.hr, b.kr, b.lr, sign_code(b.centr), b.h, b.k, b.l, b.frame};
  for (int i = 0; i < 8; ++i)
    if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
  return 0;
}

void write_sorted_ref_line(std::FILE* out, const reflection& r) {
  std::fprintf(out, "%5d %5d %5d %c %5d %5d %5d %14e %14e %5d %5d %5d", r.hr, r.kr, r.lr, r.centr,
               r.h, r.k, r.l, r.rint, r.sig, r.flag1, r.flag2, r.frame);
  // The two optional columns are written together or not at all, as the parser expects. With no
  // calculated fraction but part number 302 the line ends in -1.000000 and 302, and -1 reads back
  // exactly as the mark for absent.
  if (r.fcalc >= 0 || r.mpart >= 0)
    std::fprintf(out, " %9.6f %5d", r.fcalc >= 0 ? r.fcalc : -1.0f, r.mpart);
  std::fputc('\n', out);
}

bool parse_sorted_ref_line(const char* line, reflection& r) {
  const char* end = line + std::strlen(line);
  const char* p = line;
  if (!next_int(p, end, r.hr) || !next_int(p, end, r.kr) || !next_int(p, end, r.lr)) return false;
  p = skip_blanks(p, end);
  if (p >= end) return false;
  r.centr = *p++;
  if (r.centr != '+' && r.centr != '-' && r.centr != 'C') return false;
  // The sign must stand alone: without this test "+5" would pass as the sign and the first index
  // run together.
  if (p < end && *p != ' ' && *p != '\t') return false;
  if (!(next_int(p, end, r.h) && next_int(p, end, r.k) && next_int(p, end, r.l) &&
        next_float(p, end, r.rint) && next_float(p, end, r.sig) && next_int(p, end, r.flag1) &&
        next_int(p, end, r.flag2) && next_int(p, end, r.frame)))
    return false;
  // the calculated fraction and the part number, when the writer had them
  r.fcalc = -1;
  r.mpart = -1;
  // A line may end after the frame number; fcalc and mpart then keep the -1 set above. If anything
  // more follows, it must be both values and nothing else.
  if (skip_blanks(p, end) == end) return true;
  if (!next_float(p, end, r.fcalc) || !next_int(p, end, r.mpart) || skip_blanks(p, end) != end)
    return false;
  return (r.fcalc == -1 || (r.fcalc >= 0 && r.fcalc <= FCALC_MAX)) && valid_mpart(r.mpart);
}

// Only opens the file; the first observation is read when one is asked for. The reading methods
// need an open that returned true, because fetch uses the stream without testing it.
bool SortedRefReader::open(const std::string& path) {
  close();
  path_ = path;
  f_ = std::fopen(path.c_str(), "r");
  line_no_ = 0;
  have_ = eof_ = have_prev_ = false;
  return f_ != nullptr;
}

void SortedRefReader::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

// Reads the next observation into ahead_ and its line into ahead_text_, overwriting what was
// there. The callers below consume ahead_ or leave it for the next call, with have_ telling
// whether it still waits.
bool SortedRefReader::fetch() {
  std::string& line = ahead_text_;
  while (true) {
    bool too_long = false;
    if (!kyp_getline(f_, line, 256, &too_long)) {
      eof_ = true;
      have_ = false;
      return false;
    }
    ++line_no_;
    if (too_long || !parse_sorted_ref_line(line.c_str(), ahead_))
      throw ExchangeError("malformed observation in " + where(path_, line_no_));
    // kyp_merge_setup and the sorting never write such a value: the file
    // was made or changed by something else, and is not merged.
    if (!usable_value(ahead_.rint) || !usable_value(ahead_.sig))
      throw ExchangeError("observation whose intensity or sigma is not a finite number or beyond " +
                          std::string("1e20 in ") + where(path_, line_no_));
    // The sentinel is passed over before the order check and before prev_ is set, and reading goes
    // on after it. This is also why the sentinels of the chunk files do not reach the merged
    // output.
    if (ahead_.hr == 9999 && ahead_.kr == 9999 && ahead_.lr == 9999) continue;  // sentinel
    // Equal keys are in order, so repeated observations pass; only a step backwards is refused.
    if (have_prev_ && compare_sorted(prev_, ahead_) > 0)
      throw ExchangeError("observation out of order (the file is not sorted) in " +
                          where(path_, line_no_));
    prev_ = ahead_;
    have_prev_ = true;
    have_ = true;
    return true;
  }
}

bool SortedRefReader::empty() {
  if (!have_ && !eof_) fetch();
  return !have_;
}

// Gathers the run of observations with the same reduced indices and leaves the first one of the
// next run in ahead_. For a run signed +, +, - it returns all three without anom; with anom it
// returns two, and the third at the next call.
bool SortedRefReader::next_reflection(std::vector<reflection>& out, bool anom) {
  out.clear();
  if (!have_ && !eof_) fetch();
  if (!have_) return false;
  out.push_back(ahead_);
  // A copy, since each fetch in the loop overwrites ahead_.
  const reflection first = ahead_;
  while (fetch()) {
    if (ahead_.hr != first.hr || ahead_.kr != first.kr || ahead_.lr != first.lr) break;
    if (anom && first.centr != 'C' && ahead_.centr != first.centr) break;
    out.push_back(ahead_);
  }
  return true;
}

// Stable, so observations with equal keys keep the order in which they were added.
void sort_reflections(std::vector<reflection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const reflection& a, const reflection& b) {
    return compare_sorted(a, b) < 0;
  });
}

bool SortedRefReader::next_line(reflection& r, std::string& text) {
  if (!have_ && !eof_) fetch();
  if (!have_) return false;
  r = ahead_;
  text = ahead_text_;
  // Marks the observation as used without reading on, so r and text belong together and an error
  // in the next line shows only at the next call.
  have_ = false;
  return true;
}

void merge_sorted_files(const std::vector<std::string>& inputs, const std::string& output,
                        bool remove_inputs) {
  // Each slot holds the next observation of its file with its line text;
  // the text is copied, so merged output equals a single sort's output.
  std::vector<SortedRefReader> readers(inputs.size());
  std::vector<reflection> slot(inputs.size());
  std::vector<std::string> text(inputs.size());
  std::vector<char> live(inputs.size(), 0);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!readers[i].open(inputs[i])) throw ExchangeError("cannot open sorted file " + inputs[i]);
    live[i] = readers[i].next_line(slot[i], text[i]);
  }
  // Created after each input has been opened and its first line read, so a failure there leaves an
  // existing output untouched. The output must not be one of the inputs, as opening it empties it.
  File out(std::fopen(output.c_str(), "w"));
  if (!out) throw ExchangeError("cannot create " + output);
  while (true) {
    int best = -1;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!live[i]) continue;
      // The strict comparison gives ties to the earlier input. As chunks are written in the order
      // of arrival, this together with the stable sort makes the merge equal to one stable sort of
      // everything.
      if (best < 0 || compare_sorted(slot[i], slot[best]) < 0) best = static_cast<int>(i);
    }
    if (best < 0) break;
    std::fputs(text[best].c_str(), out.get());
    std::fputc('\n', out.get());
    live[best] = readers[best].next_line(slot[best], text[best]);
  }
  // The inputs are removed only after the output has been written and closed without error; a
  // throw before that keeps them.
  close_written(out, output);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    readers[i].close();
    if (remove_inputs) std::remove(inputs[i].c_str());
  }
}

// A chunk size of 0 is raised to 1, or add would write an empty chunk before holding anything.
SortedRefWriter::SortedRefWriter(std::string output, std::size_t chunk, std::string chunk_prefix)
    : output_(std::move(output)), prefix_(std::move(chunk_prefix)), chunk_(chunk < 1 ? 1 : chunk) {}

// Removes chunk files left when an error cut the work short; after a complete finish they are
// already gone and the calls have no effect.
SortedRefWriter::~SortedRefWriter() {
  for (const std::string& n : chunk_names_) std::remove(n.c_str());
}

namespace {

void write_sorted_list(const std::string& path, const std::vector<reflection>& list, bool sentinel) {
  File out(std::fopen(path.c_str(), "w"));
  if (!out) throw ExchangeError("cannot create sorted file " + path);
  for (const reflection& r : list) write_sorted_ref_line(out.get(), r);
  if (sentinel && !list.empty()) {
    // The sentinel is a copy of the last observation with indices and frame set to 9999, so its
    // other fields parse like those of any line. An empty list gets none.
    reflection s = list.back();
    s.hr = s.kr = s.lr = s.h = s.k = s.l = s.frame = 9999;
    s.centr = 'C';
    write_sorted_ref_line(out.get(), s);
  }
  close_written(out, "sorted file " + path);
}

}  // namespace

void SortedRefWriter::write_chunk() {
  sort_reflections(held_);
  char num[16];
  std::snprintf(num, sizeof num, "%3.3d", static_cast<int>(chunk_names_.size()));
  // The name is recorded before the file is written, so the destructor also removes a chunk whose
  // writing failed. Names end in 000, 001 and so on, and simply grow a digit from 1000.
  chunk_names_.push_back(prefix_ + num);
  write_sorted_list(chunk_names_.back(), held_, true);
  held_.clear();
}

void SortedRefWriter::add(const reflection& r) {
  // The chunk is written when one more observation arrives, not when the limit is reached. With a
  // chunk size of 1000, exactly 1000 observations never touch a chunk file, while 1001 make one
  // chunk of 1000 and, in finish, one of 1.
  if (held_.size() >= chunk_) write_chunk();
  if (held_.capacity() == 0) held_.reserve(std::min<std::size_t>(chunk_, 5000));
  held_.push_back(r);
  ++count_;
}

// To be called once, after the last add: a second call would write an empty list over the output
// or look for chunk files already removed.
void SortedRefWriter::finish() {
  if (chunk_names_.empty()) {
    sort_reflections(held_);
    write_sorted_list(output_, held_, false);
    held_.clear();
    return;
  }
  if (!held_.empty()) write_chunk();
  merge_sorted_files(chunk_names_, output_, true);
}

// Both styles make a block of six lines: name, wavelength with the two angles, three matrix rows
// and an empty line. read_info_file counts on exactly six, so a change here must be made there as
// well.
void write_info_block(std::FILE* out, const std::string& name, float lambda, float phi_1,
                      float phi_2, const matrix_3x3& a, bool merge_style) {
  const float* m = flat(a);
  if (merge_style) {
    std::fprintf(out,
                 "%s\n%7f %5f %5f \n %15.8f %15.8f %15.8f \n %15.8f %15.8f %15.8f \n"
                 " %15.8f %15.8f %15.8f \n\n",
                 name.c_str(), lambda, phi_1, phi_2, m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                 m[7], m[8]);
  } else {
    std::fprintf(out,
                 "%s\n%7f %5f %5f\n %15f %15f %15f \n %15f %15f %15f \n %15f %15f %15f \n\n",
                 name.c_str(), lambda, phi_1, phi_2, m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                 m[7], m[8]);
  }
}

// Reads one block from the current position and leaves the stream at the next, so frames are taken
// by calling it in file order. The frame number serves only the error messages. Only the second
// line is parsed, and the closing empty line must be present even after the last block.
void read_info_file(std::FILE* in, const std::string& path, int frame, float& phi_1,
                    float& phi_2, float& lambda) {
  std::string line;
  for (int i = 0; i < 6; ++i) {
    if (!kyp_getline(in, line, 150))
      throw ExchangeError("INFO.lst file " + path + " ends before frame " + std::to_string(frame));
    if (i == 1) {
      const char* p = line.c_str();
      const char* end = p + line.size();
      if (!next_float(p, end, lambda) || !next_float(p, end, phi_1) ||
          !next_float(p, end, phi_2))
        throw ExchangeError("malformed wavelength line of frame " + std::to_string(frame) +
                            " in INFO.lst file " + path);
      // Written as a negation so that a NaN, which from_chars accepts, fails here too; an infinity
      // passes and is caught by the next test.
      if (!(lambda > 0))
        throw ExchangeError("wavelength of frame " + std::to_string(frame) +
                            " is not above 0 in INFO.lst file " + path);
      if (!usable_value(lambda))
        throw ExchangeError("wavelength of frame " + std::to_string(frame) +
                            " is not a finite number in INFO.lst file " + path);
      if (!usable_value(phi_1) || !usable_value(phi_2))
        throw ExchangeError("rotation angle of frame " + std::to_string(frame) +
                            " is not a finite number in INFO.lst file " + path);
    }
  }
}

void write_start_block(std::FILE* out, int frame, float scale, float B, float mos_full,
                       const matrix_3x3& a) {
  std::fprintf(out, "%7d %10f %10f %10f\n", frame, scale, B, mos_full);
  const float* m = flat(a);
  for (int i = 0; i < 9; ++i) std::fprintf(out, " %10.8f", m[i]);
  std::fprintf(out, "\n");
}

// Takes the first n blocks of two lines, as write_start_block writes them, in file order. Further
// blocks are not looked at.
std::vector<StartEntry> read_start_file(const std::string& path, int n) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) throw ExchangeError("cannot open start file " + path);
  std::vector<StartEntry> out(n);
  std::string line;
  long line_no = 0;
  for (int i = 0; i < n; ++i) {
    StartEntry& e = out[i];
    if (!kyp_getline(f.get(), line, 150))
      throw ExchangeError("start file " + path + " holds " + std::to_string(i) +
                          " frames, the frame list " + std::to_string(n));
    ++line_no;
    const char* p = line.c_str();
    const char* end = p + line.size();
    // The frame number must be readable but is not compared with anything: the position in the
    // file decides which entry is filled.
    int number;
    if (!next_int(p, end, number) || !next_float(p, end, e.scale) || !next_float(p, end, e.B) ||
        !next_float(p, end, e.mos_full) || !usable_value(e.scale) || !usable_value(e.B) ||
        !usable_value(e.mos_full))
      throw ExchangeError("malformed frame line in start " + where(path, line_no));
    if (!kyp_getline(f.get(), line, 150))
      throw ExchangeError("start file " + path + " ends inside the block of frame " +
                          std::to_string(i));
    ++line_no;
    p = line.c_str();
    end = p + line.size();
    float* m = flat(e.a_mat);
    for (int j = 0; j < 9; ++j)
      if (!next_float(p, end, m[j]) || !usable_value(m[j]))
        throw ExchangeError("malformed matrix line in start " + where(path, line_no));
  }
  return out;
}

// Copies the lines longer than 32 characters that follow the R-factor line numbered choice + 1, up
// to the next empty line; choice 0 takes the first block. Returns -1 when either file cannot be
// opened, and otherwise 0, even if nothing was copied.
int copy_info_file(const std::string& prefix, int choice, const std::string& output) {
  const std::string cycle = prefix + ".cycle";
  const std::string start = output.empty() ? prefix + ".kyp_merge_inp" : output;
  bool restarted = false;
  while (true) {
    File in(std::fopen(cycle.c_str(), "r"));
    if (!in) return -1;
    File out(std::fopen(start.c_str(), "w"));
    if (!out) return -1;
    const int target = choice + 1;
    int rfactors = 0, empties = 0;
    std::string line;
    bool too_long = false, restart = false;
    while (kyp_getline(in.get(), line, 132, &too_long)) {
      if (too_long) break;  // the end mark of an over-long line
      const std::size_t L = line.size();
      // A line of one character counts as empty. The length tests come before the R-factor test,
      // so a heading of ten characters or fewer is not counted.
      if (L <= 1) {
        if (rfactors == target) {
          close_written(out, start);
          return 0;
        }
        if (++empties == 2) {
          restart = true;
          break;
        }
      } else if (L <= 10) {
        continue;
      } else if (line.compare(0, 8, "R-factor") == 0) {
        ++rfactors;
      } else if (L > 32 && rfactors == target) {
        std::fprintf(out.get(), "%s\n", line.c_str());
      }
    }
    // A cycle file whose second empty line comes before the wanted block
    // yields its first block; a second restart would never end, so the
    // start file is then left as it stands.
    close_written(out, start);
    if (!restart || restarted || choice == 0) return 0;
    restarted = true;
    choice = 0;
  }
}

namespace {

// The list's numbers are written "%5d": a value that does not fit five
// columns is malformed (it would also overflow the symmetry reduction).
bool fits_five_columns(const int* v, int fields) {
  // The limits are what "%5d" can hold: -9999 and 99999 both take five characters.
  return std::all_of(v, v + fields, [](int x) { return x >= -9999 && x <= 99999; });
}

bool parse_fixed_fields(const std::string& line, int fields, int* v) {
  // A line of exactly five characters per field is cut by columns, because full columns leave no
  // blank between numbers: "1000020000   -5   12" is 10000, 20000, -5 and 12. Any other length is
  // read as numbers separated by blanks.
  if (static_cast<int>(line.size()) == 5 * fields) {
    for (int i = 0; i < fields; ++i) {
      const std::string s = line.substr(5 * i, 5);
      const char* p = s.c_str();
      if (!next_int(p, p + s.size(), v[i]) || skip_blanks(p, s.c_str() + s.size()) != s.c_str() + s.size())
        return false;
    }
    return true;
  }
  const char* p = line.c_str();
  const char* end = p + line.size();
  for (int i = 0; i < fields; ++i)
    if (!next_int(p, end, v[i])) return false;
  return skip_blanks(p, end) == end;
}

bool parse_fixed(const std::string& line, int fields, int* v) {
  return parse_fixed_fields(line, fields, v) && fits_five_columns(v, fields);
}

bool entry_less(const RejectionEntry& a, const RejectionEntry& b) {
  const int ka[8] = {a.hr, a.kr, a.lr, sign_code(a.sign), a.h, a.k, a.l, a.frame};
  const int kb[8] = {b.hr, b.kr, b.lr, sign_code(b.sign), b.h, b.k, b.l, b.frame};
  return std::lexicographical_compare(ka, ka + 8, kb, kb + 8);
}

}  // namespace

// Turns a list of h, k, l and frame into the sorted form with the reduced indices added, in place.
// Returns -1 when the file cannot be opened, 0 when there is nothing to convert, otherwise the
// number of entries.
int convert_rejection_list(const std::string& path, const PointGroup& pg) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) return -1;
  std::string line;
  if (!kyp_getline(f.get(), line, 132)) return 0;  // empty: nothing to convert
  // The first line decides for the whole file: four columns of five make 20 characters, the sorted
  // form's seven make 35.
  if (line.size() > 25) return 0;                  // already the sorted form
  std::vector<RejectionEntry> entries;
  long line_no = 0;
  do {
    ++line_no;
    if (line.empty()) continue;
    int v[4];
    if (!parse_fixed(line, 4, v))
      throw ExchangeError("malformed rejection entry in " + where(path, line_no));
    RejectionEntry e;
    e.h = v[0];
    e.k = v[1];
    e.l = v[2];
    e.frame = v[3];
    if (std::abs(e.h) > MAX_ABS_INDEX || std::abs(e.k) > MAX_ABS_INDEX || std::abs(e.l) > MAX_ABS_INDEX)
      throw ExchangeError("index beyond MAX_ABS_INDEX in rejection entry of " + where(path, line_no));
    const Reduced r = reduce_observation(pg, e.h, e.k, e.l);
    e.hr = r.hr;
    e.kr = r.kr;
    e.lr = r.lr;
    e.sign = r.sign;
    entries.push_back(e);
  } while (kyp_getline(f.get(), line, 132));
  // The list is closed before the same path is rewritten. All entries have been parsed by then, so
  // a malformed one leaves the file as it was.
  f.reset();
  std::stable_sort(entries.begin(), entries.end(), entry_less);
  std::string text;
  char buf[64];
  for (const RejectionEntry& e : entries) {
    std::snprintf(buf, sizeof buf, "%5d%5d%5d%5d%5d%5d%5d\n", e.h, e.k, e.l, e.frame, e.hr, e.kr,
                  e.lr);
    text += buf;
  }
  if (std::string why; !write_output_file(path, text, why))
    throw ExchangeError("cannot rewrite rejection list: " + why);
  return static_cast<int>(entries.size());
}

std::vector<RejectionEntry> read_rejection_list(const std::string& path, const PointGroup& pg) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) throw ExchangeError("cannot open rejection list " + path);
  std::vector<RejectionEntry> out;
  std::string line;
  long line_no = 0;
  while (kyp_getline(f.get(), line, 132)) {
    ++line_no;
    if (line.empty()) continue;
    int v[7];
    if (!parse_fixed(line, 7, v))
      throw ExchangeError("malformed rejection entry in " + where(path, line_no));
    RejectionEntry e{v[0], v[1], v[2], v[3], v[4], v[5], v[6], '+'};
    if (std::abs(e.h) > MAX_ABS_INDEX || std::abs(e.k) > MAX_ABS_INDEX || std::abs(e.l) > MAX_ABS_INDEX)
      throw ExchangeError("index beyond MAX_ABS_INDEX in rejection entry of " + where(path, line_no));
    // The sign has no column in the file and is worked out again from h, k and l, while the
    // reduced indices are taken as read. The point group must therefore be the one the list was
    // converted with.
    e.sign = reduce_observation(pg, e.h, e.k, e.l).sign;
    out.push_back(e);
  }
  return out;
}

// Removes the listed observations from obs, which must hold one reduced reflection, and returns
// how many went. pos_ only moves forward, so entries and successive calls must both follow the
// sorted order.
int RejectionWalker::reject(std::vector<reflection>& obs, std::vector<reflection>* removed) {
  if (obs.empty()) return 0;
  const reflection& f = obs.front();
  auto red_less = [&](const RejectionEntry& e) {
    if (e.hr != f.hr) return e.hr < f.hr;
    if (e.kr != f.kr) return e.kr < f.kr;
    return e.lr < f.lr;
  };
  while (pos_ < entries_.size() && red_less(entries_[pos_])) ++pos_;
  int gone = 0;
  std::size_t p = pos_;
  for (; p < entries_.size(); ++p) {
    const RejectionEntry& e = entries_[p];
    if (e.hr != f.hr || e.kr != f.kr || e.lr != f.lr) break;
    for (std::size_t i = 0; i < obs.size(); ++i) {
      const reflection& o = obs[i];
      if (o.h == e.h && o.k == e.k && o.l == e.l && o.frame == e.frame) {
        // Copied before the erase, because o refers to the element about to go. Each entry takes
        // out one observation at most, so two alike need two entries.
        if (removed) removed->push_back(o);
        obs.erase(obs.begin() + static_cast<long>(i));
        ++gone;
        break;
      }
    }
  }
  // With the anomalous switch one reduced reflection comes as two lists:
  // the entries stay until the reduced indices move on.
  return gone;
}

}  // namespace kyp::scaling
