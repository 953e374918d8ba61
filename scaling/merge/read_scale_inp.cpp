// The control-file reader of kyp_merge.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "job.hpp"
#include "output_file.hpp"

namespace kyp::scaling {

namespace {

// Splits at white space, which includes a carriage return, so a blank line gives an empty list. A
// word holds at least one character, so its first letter can be read once the list's size has been
// checked.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream is(s);
  std::string t;
  while (is >> t) w.push_back(t);
  return w;
}

// Whatever is not Y or y counts as no. Key lines are screened by Reader::letter_value first, but
// the flags of the cycle lines come here directly, so there a mistyped flag reads as N.
int yes_or_no(char c) { return c == 'Y' || c == 'y' ? 1 : 0; }
int yes_or_no(const std::string& s) { return s.empty() ? 0 : yes_or_no(s[0]); }

// Folder names are later joined to file names by plain concatenation, as in job.start_file, so the
// slash has to be there. An empty string would become "/", but the folder keys refuse an empty
// value beforehand.
void add_slash(std::string& s) {
  if (s.empty() || s.back() != '/') s += '/';
}

// Numbers are whole words: "3O" is no integer and "0.3x" no real.
bool to_int(const std::string& s, int& v) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  const long x = std::strtol(s.c_str(), &end, 10);
  // In turn: no digits at all, text left after the digits, overflow of long, and a value that fits
  // long but not int. On failure v keeps what it held.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

bool to_float(const std::string& s, float& v) {
  char* end = nullptr;
  errno = 0;
  const float x = std::strtof(s.c_str(), &end);
  // strtof also accepts "inf" and "nan", which the finite test refuses. Range checks elsewhere
  // rely on this, because a NaN compares false with every bound and would pass them.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(x)) return false;
  v = x;
  return true;
}

// The value of a key line that names a file or folder: everything after
// the key and its separator, to the end of the line (so a name may hold
// blanks), without trailing blanks.
std::string rest_of_line(const std::string& line, int skip_words) {
  // For "KEY = my file.hkl" with two words to skip, p moves past "KEY", then past "=", and then to
  // the "m", giving "my file.hkl". A line that ends before the value gives an empty string, which
  // the callers report.
  std::size_t p = 0;
  for (int i = 0; i < skip_words; ++i) {
    p = line.find_first_not_of(" \t", p);
    if (p == std::string::npos) return {};
    p = line.find_first_of(" \t", p);
    if (p == std::string::npos) return {};
  }
  p = line.find_first_not_of(" \t", p);
  if (p == std::string::npos) return {};
  // The end is searched from the back, so blanks inside the name stay. A carriage return after the
  // name is cut as well.
  const std::size_t e = line.find_last_not_of(" \t\r");
  return line.substr(p, e - p + 1);
}

// The source of lines for the key loop and the block readers. Everything goes through next_line,
// so line_no stays right for error messages and one line can be handed back. The job is held by
// reference and filled in place, and the FILE is only borrowed: the Reader does not close it.
struct Reader {
  Reader(ScaleJob& j, std::FILE* f, std::string p) : job(j), in(f), path(std::move(p)) {}
  ScaleJob& job;
  std::FILE* in = nullptr;
  std::string path;
  // Number of the line last handed out, counted from 1. A line given back is taken off again.
  long line_no = 0;
  // One line read ahead and given back (the look past a block).
  bool have_back = false;
  // Meaningful only while have_back is set, together with back_too_long, which keeps the
  // over-length mark that came with the line.
  std::string back;
  bool back_too_long = false;
  std::FILE* log() { return job.log; }

  // Where the line just read stands.
  std::string at() const { return "control file " + path + ", line " + std::to_string(line_no); }
  // Since this does not return, a check can be a plain "if" and the code after it may rely on the
  // value checked.
  [[noreturn]] void stop(const std::string& text, std::FILE* also = nullptr) { stop_job(log(), text, also); }
  // "ERROR: <what> (control file <path>, line <n>)".
  [[noreturn]] void fail(const std::string& what) { stop("ERROR: " + what + " (" + at() + ")\n"); }
  // Returns false at the end of the input, leaving line_no alone. A line given back is delivered
  // as first read, without applying max again. With a null too_long the caller is not told that a
  // line exceeded max.
  bool next_line(std::string& s, std::size_t max, bool* too_long) {
    if (have_back) {
      have_back = false;
      s = back;
      if (too_long) *too_long = back_too_long;
      ++line_no;
      return true;
    }
    if (!kyp_getline(in, s, max, too_long)) return false;
    ++line_no;
    return true;
  }
  void give_back(const std::string& s, bool too_long) {
    have_back = true;
    back = s;
    back_too_long = too_long;
    --line_no;
  }
  // The next line of a block whose length was announced by its key. Blank and "#" lines are not
  // skipped here as they are between keys: they count as block lines, and the caller's parser has
  // to accept or refuse them.
  std::string block_line(const std::string& key, std::size_t max = 150) {
    std::string s;
    bool too_long = false;
    if (!next_line(s, max, &too_long))
      stop("ERROR: control file " + path + " ends inside the block of " + key + "\n");
    if (too_long) fail("line too long in the block of " + key);
    return s;
  }
  int int_value(const std::vector<std::string>& w, const std::string& key) {
    int v = 0;
    // A key line reads "KEY separator value", so the value is the third word. The separator can be
    // any word but must stand apart: "KEY 5" has two words and is refused as having no value.
    // Words after the value are ignored.
    if (w.size() < 3) fail("key " + key + " without a value");
    if (!to_int(w[2], v)) fail("the value \"" + w[2] + "\" of key " + key + " is not an integer");
    return v;
  }
  // An integer that must be one of `allowed`.
  int choice_value(const std::vector<std::string>& w, const std::string& key,
                   std::initializer_list<int> allowed) {
    const int v = int_value(w, key);
    // Gathers the values passed over, so when none matches it holds the whole set for the message,
    // such as "0, 1, 2".
    std::string set;
    for (int a : allowed) {
      if (a == v) return v;
      set += (set.empty() ? "" : ", ") + std::to_string(a);
    }
    fail("key " + key + " = " + w[2] + ": the value must be one of " + set);
  }
  float real_value(const std::vector<std::string>& w, const std::string& key) {
    float v = 0;
    if (w.size() < 3) fail("key " + key + " without a value");
    if (!to_float(w[2], v)) fail("the value \"" + w[2] + "\" of key " + key + " is not a number");
    return v;
  }
  // A file or folder name: the rest of the line after key and separator.
  std::string name_value(const std::string& line, const std::string& key, std::size_t max = MAX_NAME) {
    // The name is cut from the line itself, not from its words, because it may contain blanks. The
    // two words skipped are the key and the separator.
    const std::string v = rest_of_line(line, 2);
    if (v.empty()) fail("key " + key + " without a value");
    if (v.size() > max)
      fail("the value of key " + key + " is longer than " + std::to_string(max) + " characters");
    return v;
  }
  // Y or N (the first letter of the value word, either case).
  char letter_value(const std::vector<std::string>& w, const std::string& key) {
    if (w.size() < 3) fail("key " + key + " without a value");
    // Only the first letter counts, so "Yes" and "no" are accepted. It is returned as typed, which
    // lets the log repeat it.
    const char c = w[2][0];
    if (c != 'Y' && c != 'y' && c != 'N' && c != 'n')
      fail("key " + key + " = " + w[2] + ": the value must be Y or N");
    return c;
  }
};

// A point-group operator line: three index expressions separated by
// commas, each a signed sum of h, k and l (" -h-k, h, l").
bool is_operator_line(const std::string& line) {
  int parts = 1;
  // term: the current expression already has an index. sign: a sign was read and still waits for
  // its index. Other characters end the scan, so a key line such as "KYP_Scale_..." passes its "K"
  // as an index and is refused at the "Y".
  bool term = false, sign = false;
  for (char ch : line) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == 'h' || c == 'k' || c == 'l') {
      // Two indices need a sign between them: "h-k" passes and "hk" does not.
      if (term && !sign) return false;
      term = true;
      sign = false;
    } else if (c == '+' || c == '-') {
      if (sign) return false;
      sign = true;
    } else if (c == ',') {
      // A comma may close an expression only if it has an index and no dangling sign, so ",h" and
      // "h-,k" are refused. sign is then already false and only term needs resetting.
      if (!term || sign) return false;
      ++parts;
      term = false;
    } else {
      return false;
    }
  }
  // No comma closes the last expression, so it gets the same test here. "-h-k, h, l" ends with
  // parts = 3 and passes, while an empty line ends with parts = 1 and does not.
  return parts == 3 && term && !sign;
}

// Shared by both kinds of cycle line and called right after one is read, so that r.at() names it.
// The ends 0 and 1 are allowed, and so are equal resolution limits. Post-refinement lines carry no
// tolerance and pass 0 for it.
void check_for_input_errors(Reader& r, float toler, float lim, float res1, float res2) {
  if (toler < 0 || toler > 1)
    r.stop("ERROR: input value of partiality tolerance should be between 0. and 1. (" + r.at() + ")\n");
  if (lim < 0 || lim > 1)
    r.stop("ERROR: input value of partiality limit should be between 0. and 1. (" + r.at() + ")\n");
  if (res1 > res2)
    r.stop(strprintf("ERROR: input values of resolution limits: %f and %f", res1, res2) +
           " are given in the wrong order (" + r.at() + ")\n");
}

// Group and fixed-frame blocks are checked against the number of frames, so the frame list has to
// stand above them in the control file.
void check_frames_known(Reader& r, const std::string& key) {
  if (r.job.frames.empty()) r.fail("key " + key + " comes before KYP_Scale_N_IIFrames");
}

// Reads count lines "first last", both ends included and frames numbered from 0: with 100 frames
// the last valid number is 99. The groups are replaced, not added to, and a count below 1 leaves
// them empty without reading a line.
void input_frame_groups_1(Reader& r, groups& g, int count, const std::string& key) {
  g = groups{};
  if (count < 1) return;
  check_frames_known(r, key);
  g.number_of_groups = count;
  for (int i = 0; i < count; ++i) {
    const auto w = words(r.block_line(key));
    limits lim;
    if (w.size() < 2 || !to_int(w[0], lim.first) || !to_int(w[1], lim.last))
      r.fail("malformed group line of " + key);
    if (lim.first < 0 || lim.last < lim.first || lim.last >= r.job.nframes())
      r.fail("group " + w[0] + " " + w[1] + " of " + key + " lies outside the frame list");
    g.limits_of_groups.push_back(lim);
    // Both ends belong to the group, hence the + 1: "10 19" adds 10 frames.
    g.total_number_of_gr_frames += lim.last - lim.first + 1;
  }
  // Each group was checked to lie inside the frame list, so a total above the number of frames
  // means that groups overlap.
  if (g.total_number_of_gr_frames > r.job.nframes())
    r.stop("\nINPUT ERROR: number of grouped frames is larger than number of frames\n", stdout);
}

// Turns the frames that are neither fixed nor in a group into groups of one, placed ahead of the
// constrained groups. With 10 frames, group 0 to 3 and frame 5 fixed, the result is 4, 6, 7, 8, 9
// and then 0 to 3: 6 groups, 9 frames. The matching Constrain key must come first, because
// input_frame_groups_1 starts from empty groups and would discard this result.
void fixed_frames_block(Reader& r, groups& g, int n, const std::string& key) {
  check_frames_known(r, key);
  const int F = r.job.nframes();
  const int free_count = F - g.total_number_of_gr_frames - n;
  // One mark per frame: '?' still free, 'F' fixed, 'R' inside a constrained group.
  std::vector<char> status(F, '?');
  for (int i = 0; i < n; ++i) {
    const std::string s = r.block_line(key);
    // With no frame left free the groups stay as they are, but the lines must still be read, or
    // the key loop would take them for keys.
    if (free_count < 1) continue;  // skip_lines
    int f;
    const auto w = words(s);
    if (w.empty() || !to_int(w[0], f)) r.fail("malformed fixed-frame line of " + key);
    std::fprintf(r.log(), "Fix frame %d\n", f);
    if (f >= 0 && f < F) status[f] = 'F';
  }
  if (free_count < 1) return;
  // The groups are marked after the fixed frames, so a frame named in both stays with its group.
  for (const limits& lim : g.limits_of_groups)
    for (int f = lim.first; f <= lim.last; ++f) status[f] = 'R';
  std::vector<limits> merged;
  for (int f = 0; f < F; ++f)
    if (status[f] == '?') merged.push_back({f, f});
  // Taken before the constrained groups are appended, because their frames are already in the
  // total. Each new group has one frame, so the number of groups is also the number of frames
  // added.
  const int added = static_cast<int>(merged.size());
  merged.insert(merged.end(), g.limits_of_groups.begin(), g.limits_of_groups.end());
  g.limits_of_groups = merged;
  g.number_of_groups = static_cast<int>(merged.size());
  g.total_number_of_gr_frames += added;
}

// Reads F lines, each a frame name with an optional fixing mark, and pairs them with the starting
// values from job.start_file. It fills the frames, their parameters, the numbering of the refined
// frames and their one-frame groups. The start file's key has to come earlier, since its values
// are needed while the list is read.
void read_list_of_frames(Reader& r, int F) {
  ScaleJob& job = r.job;
  if (F < 1) r.fail("KYP_Scale_N_IIFrames must be at least 1");
  std::fprintf(r.log(), "LIST OF FRAMES:\n\n");
  if (job.start_file.empty()) r.fail("KYP_Scale_Read_Start_File must come before KYP_Scale_N_IIFrames");
  // Opened and closed at once, so that a file that cannot be opened gets a message naming it.
  // Trouble with its contents arrives below as an ExchangeError.
  if (std::FILE* f = std::fopen(job.start_file.c_str(), "r")) {
    std::fclose(f);
  } else {
    r.stop("ERROR: can not open file " + job.start_file + " for read\n");
  }
  std::vector<StartEntry> start;
  try {
    start = read_start_file(job.start_file, F);
  } catch (const ExchangeError& e) {
    r.stop(std::string("ERROR: ") + e.what() + "\n");
  }
  // The per-frame arrays are sized together and share the frame index. A second frame list
  // replaces the first one completely.
  job.frames.assign(F, frame{});
  job.ref_res.value.assign(F, parameter{});
  job.aff.par.assign(F, -1);
  job.fixed_frames = 0;
  int running = 0;
  for (int i = 0; i < F; ++i) {
    const std::string s = r.block_line("KYP_Scale_N_IIFrames", 300);
    const auto w = words(s);
    if (w.empty()) r.fail("empty line in the frame list at frame " + std::to_string(i));
    // A key in place of a name means that the count is higher than the number of lines. Without
    // this test the key would become a frame name and its setting would be lost.
    if (w[0].rfind("KYP_Scale_", 0) == 0)
      r.fail("the frame list of KYP_Scale_N_IIFrames = " + std::to_string(F) + " ends at frame " +
             std::to_string(i) + " (key " + w[0] + " in its place)");
    if (w[0].size() > MAX_FRAME_NAME)
      r.fail("frame name longer than " + std::to_string(MAX_FRAME_NAME) +
             " characters in the frame list at frame " + std::to_string(i));
    frame& fr = job.frames[i];
    parameter& v = job.ref_res.value[i];
    fr.name = w[0];
    fr.rot_dir = -1;
    // Starting values are matched by position, not by name: entry i of the start file goes to the
    // i-th line of the list.
    fr.a_mat = start[i].a_mat;
    v.scale = start[i].scale;
    v.B = start[i].B;
    v.mos = start[i].mos_full;
    if (w.size() > 1 && w[1][0] == 'Y') {
      // aff.par gives a frame's place among the refined ones, or -1 if it is fixed. With the
      // second of three frames fixed it holds 0, -1, 1.
      job.aff.par[i] = -1;
      ++job.fixed_frames;
    } else {
      job.aff.par[i] = running++;
    }
    std::fprintf(r.log(), "%4d  %s%4d%12.6f%12.6f%12.6f\n", i, fr.name.c_str(), job.aff.par[i],
                 v.scale, v.B, v.mos);
    for (int j = 0; j < 9; ++j) std::fprintf(r.log(), "%f ", flat(fr.a_mat)[j]);
    std::fprintf(r.log(), "\n");
    // The start file gives the full mosaicity and the job keeps half of it. The halving comes
    // after the log line, so the log shows the full value.
    v.mos /= 2;
  }
  std::fprintf(r.log(), "\nNumber of fixed frames: %d\n\n", job.fixed_frames);
  // One group per refined frame, in list order, so group k is the frame whose aff.par is k. The
  // group count and the frame count are therefore the same number.
  groups& par = job.frame_groups.par;
  par = groups{};
  for (int i = 0; i < F; ++i)
    if (job.aff.par[i] != -1) par.limits_of_groups.push_back({i, i});
  par.number_of_groups = par.total_number_of_gr_frames = F - job.fixed_frames;
}

// Reads exactly N operator lines, then looks one line further to catch a count that is too low.
// Both checks depend on is_operator_line telling an operator from a key line.
void read_pgr_symops(Reader& r, int N) {
  if (N < 1) r.fail("KYP_Scale_Point_Grp_N_Symops must be at least 1");
  if (N > MAX_POINT_GROUP_OPS)
    r.fail("KYP_Scale_Point_Grp_N_Symops " + std::to_string(N) + " exceeds MAX_POINT_GROUP_OPS = " +
           std::to_string(MAX_POINT_GROUP_OPS));
  std::fprintf(r.log(), "\n\nNUMBER OF LAUE GROUP SYMMETRY OPERATORS: %d\n\n", N);
  std::fprintf(r.log(), "\nLIST OF SYMMETRY OPERATORS (excluding Friedel mates):\n\n");
  PointGroup& pg = r.job.pg;
  pg = PointGroup{};
  pg.n = N;
  for (int i = 0; i < N; ++i) {
    const std::string s = r.block_line("KYP_Scale_Point_Grp_N_Symops");
    // A count above the lines that follow would take the next key line
    // as an operator.
    if (!is_operator_line(s))
      r.fail("KYP_Scale_Point_Grp_N_Symops = " + std::to_string(N) + ", but line " +
             std::to_string(i + 1) + " of its block is no operator: \"" + s + "\"");
    std::fprintf(r.log(), "%4d %s\n", i, s.c_str());
    pg.names.push_back(s);
    pg.ops.push_back(parseHKL(s));
  }
  // ... and a count below them would leave operators unread.
  std::string next;
  bool too_long = false;
  if (r.next_line(next, 300, &too_long)) {
    if (is_operator_line(next))
      r.fail("KYP_Scale_Point_Grp_N_Symops = " + std::to_string(N) +
             ", but more operator lines follow: \"" + next + "\"");
    // The line belongs to the key loop, so it goes back with its over-length mark, which that loop
    // tests. At the end of the file there is nothing to give back.
    r.give_back(next, too_long);
  }
  add_friedels_to_symmetry(pg);
  // Operator i and its mate are named at i and N + i. The bound is N and not names.size(), which
  // grows inside the loop.
  for (int i = 0; i < N; ++i) pg.names.push_back(pg.names[i] + " (Friedel mate)");
}

// Fractions "n/m" with digits 1 to 4 into the current component.
struct FracParser {
  // Small state machine fed one character at a time. For "1/2" the 1 is kept as numerator, the
  // caller sets fraction at the slash, and the 2 then writes 0.5 to the target. A digit with no
  // slash before it leaves the target alone.
  float sign = 1;
  bool fraction = false;
  int numerator = 0;
  bool digit(char c, float& target) {
    if (c < '1' || c > '4') return false;
    if (!fraction) {
      numerator = c - '0';
    } else {
      target = sign * float(numerator) / float(c - '0');
    }
    return true;
  }
};

// The M lines are the identity centring line, then c centring vectors, which begin with "(", then
// the operators. M = 8 with three vectors gives 1 + 3 + 4, so number_sym_op = 8 - 1 - 3 = 4.
void read_spgr_symops(Reader& r, int M) {
  if (M < 1) r.fail("KYP_Scale_Space_Grp_N_Symops must be at least 1");
  symop& s = r.job.spgr;
  s = symop{};
  r.block_line("KYP_Scale_Space_Grp_N_Symops");  // the identity centring line
  std::vector<std::string> lines;
  // All lines are read before any is parsed, because the number of operators is known only once
  // the vectors at the front have been counted.
  for (int i = 1; i < M; ++i) lines.push_back(r.block_line("KYP_Scale_Space_Grp_N_Symops"));
  int c = 0;
  for (const std::string& l : lines) {
    const std::size_t p = l.find_first_not_of(" \t");
    // Counting ends at the first line without a bracket, so the centring vectors have to stand
    // together ahead of the operators.
    if (p == std::string::npos || l[p] != '(') break;
    ++c;
  }
  s.number_general_transl = c;
  for (int i = 0; i < c; ++i) {
    // "(1/2,1/2,0)" gives 0.5, 0.5, 0: the vector starts at zero, and the 0 and the opening
    // bracket are characters that digit() passes over.
    vector_3 v{};
    int comp = 0;
    FracParser fp;
    for (char ch : lines[i]) {
      if (ch == ')') break;
      if (ch == ',') {
        ++comp;
        // A sign, numerator or slash belongs to one component only, so the parser starts afresh
        // after each comma.
        fp = FracParser{};
      } else if (ch == '-') {
        fp.sign = -1;
      } else if (ch == '/') {
        fp.fraction = true;
      } else if (comp < 3) {
        fp.digit(ch, v.vec[comp]);
      }
    }
    s.general_transl.push_back(v);
    std::fprintf(r.log(), "General translation vector: %f %f %f\n\n", v.vec[0], v.vec[1], v.vec[2]);
  }
  s.number_sym_op = M - 1 - c;
  std::fprintf(r.log(), "Number of space group symmetry operators: %d\n\n", s.number_sym_op);
  for (int i = c; i < M - 1; ++i) {
    // Row r of m and component r of t come from the r-th expression of the line: letters set the
    // matrix, fractions the translation. For "1/2-X" the translation becomes 0.5 and the X
    // coefficient -1.
    matrix_3x3 m{};
    vector_3 t{};
    int row = 0;
    FracParser fp;
    for (char ch : lines[i]) {
      if (ch == ',') {
        ++row;
        fp = FracParser{};
      } else if (ch == '-') {
        fp.sign = -1;
      } else if (ch == '/') {
        fp.fraction = true;
      } else if (row < 3 && fp.digit(ch, t.vec[row])) {
      } else if (row < 3 && (ch == 'X' || ch == 'x')) {
        m.mat[row].vec[0] = fp.sign;
      } else if (row < 3 && (ch == 'Y' || ch == 'y')) {
        m.mat[row].vec[1] = fp.sign;
      } else if (row < 3 && (ch == 'Z' || ch == 'z')) {
        m.mat[row].vec[2] = fp.sign;
      }
    }
    // 1 if any component of the translation is not zero. matrix, transl and flag_transl get one
    // entry each per operator and share its index.
    const int flag = t.vec[0] != 0 || t.vec[1] != 0 || t.vec[2] != 0;
    s.matrix.push_back(m);
    s.transl.push_back(t);
    s.flag_transl.push_back(flag);
    std::fprintf(r.log(), "\nSymmetry operator: \n\n");
    for (int row2 = 0; row2 < 3; ++row2)
      std::fprintf(r.log(), "%f %f %f  %f\n", m.mat[row2].vec[0], m.mat[row2].vec[1],
                   m.mat[row2].vec[2], t.vec[row2]);
  }
}

// Each group takes two lines, "first last key" and an operator. Key 1 transforms orientation
// matrices and indices, 2 the indices alone, and 0 leaves the choice to the program. One group
// with key 0 is enough to make an allowance line necessary after the block.
void input_frame_groups_2(Reader& r, int G) {
  groups_with_mat33& g = r.job.frame_groups.reindex;
  g = groups_with_mat33{};
  g.number_of_groups = G;
  if (G <= 0) return;
  check_frames_known(r, "KYP_Scale_N_Reindex_Group");
  bool any_auto = false;
  for (int i = 0; i < G; ++i) {
    const auto w = words(r.block_line("KYP_Scale_N_Reindex_Group"));
    limits lim;
    int key = 0;
    if (w.size() < 3 || !to_int(w[0], lim.first) || !to_int(w[1], lim.last) || !to_int(w[2], key))
      r.fail("malformed reindexing group line of KYP_Scale_N_Reindex_Group");
    // The operator line is there for key 0 too. It is read to stay in step with the file but not
    // parsed.
    const std::string op = r.block_line("KYP_Scale_N_Reindex_Group");
    matrix_3x3 m{};
    if (key > 0) m = parseHKL(op);
    if (key == 0) any_auto = true;
    g.limits_of_groups.push_back(lim);
    g.tran_oper.push_back(m);
    g.key.push_back(key);
    g.total_number_of_gr_frames += lim.last - lim.first + 1;
    const char* text = key == 1   ? "  Transform OM's and HKL's"
                       : key == 2 ? "  Transform HKL's"
                                  : "  Automatically transform OM's and HKL's";
    std::fprintf(r.log(), "From: %d to %d %s\n", lim.first, lim.last, text);
    if (key > 0)
      for (int row = 0; row < 3; ++row)
        std::fprintf(r.log(), "Matrix row %d: %f %f %f\n", row + 1, m.mat[row].vec[0],
                     m.mat[row].vec[1], m.mat[row].vec[2]);
  }
  if (g.total_number_of_gr_frames > r.job.nframes())
    r.stop("\nINPUT ERROR: number of grouped frames is larger than number of frames\n", stdout);
  if (any_auto) {
    std::string s;
    // At the end of the file the line is emptied, so the test below finds no words and stops with
    // its message.
    if (!r.next_line(s, 300, nullptr)) s.clear();
    const auto w = words(s);
    float a = 0;
    // The allowance must stand directly after the last group, and the key is compared letter by
    // letter, so the control file has to spell it "Allowence" too.
    if (w.size() < 3 || w[0] != "Allowence_For_Automatic_Reindexing" || !to_float(w[2], a))
      r.stop("Allowence_For_Automatic_Reindexing not found\n");
    r.job.allowance = a;
  }
}

// Reads C cycle lines into job.refine, emptying it first. Post-refinement cycles are appended to
// the same list, so their key has to come after this one or they would be lost.
void read_scaling_cycles(Reader& r, int C) {
  r.job.refine.clear();
  for (int i = 0; i < C; ++i) {
    const std::string s = r.block_line("KYP_Scale_N_Scaling_Cycle", 300);
    // "%*d%*4c%c%*4c%c%*4c%c %d %d %d %f %d %f %f %f %f"
    std::size_t p = s.find_first_not_of(" \t");
    // The three flags are found by column, as the format above describes: the cycle number is
    // passed, then four characters of whatever kind are skipped before each letter. With a
    // one-digit number in column 0 the letters stand at 5, 10 and 15. Adding or removing a blank
    // in front of them makes another character the flag.
    if (p == std::string::npos) p = s.size();
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
    char letters[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      p += 4;
      if (p >= s.size()) r.fail("malformed scaling cycle line " + std::to_string(i + 1));
      letters[j] = s[p++];
    }
    // After the third letter the line is free-format: nine values separated by blanks, in the
    // order niter, mode, krat, sigma, weight, tolerance, limit and the two resolution limits.
    const auto w = words(s.substr(p));
    int niter, mode, krat, weight;
    float sig, toler, lim, res1, res2;
    if (w.size() < 9 || !to_int(w[0], niter) || !to_int(w[1], mode) || !to_int(w[2], krat) ||
        !to_float(w[3], sig) || !to_int(w[4], weight) || !to_float(w[5], toler) ||
        !to_float(w[6], lim) || !to_float(w[7], res1) || !to_float(w[8], res2))
      r.fail("malformed scaling cycle line " + std::to_string(i + 1));
    if (mode < 0 || mode > 3) r.fail("partials mode " + w[1] + " of scaling cycle " + std::to_string(i + 1) + " is not 0, 1, 2 or 3");
    if (weight < 0 || weight > 2) r.fail("weight " + w[4] + " of scaling cycle " + std::to_string(i + 1) + " is not 0, 1 or 2");
    sw c;
    c.scale = yes_or_no(letters[0]);
    c.B = yes_or_no(letters[1]);
    c.mos = yes_or_no(letters[2]);
    c.niter = niter;
    // Mode 1 sets addp alone, mode 3 sets both switches, and modes 0 and 2 both give calcp alone.
    c.addp = mode == 1 || mode == 3;
    c.calcp = mode != 1;
    // Zero or a negative value is raised to 1 instead of being refused.
    c.krat = krat < 1 ? 1 : krat;
    c.sigma_crit = sig;
    c.weight = weight;
    c.part_toler = toler;
    c.part_lim = lim;
    c.res_limits[0] = res1;
    c.res_limits[1] = res2;
    check_for_input_errors(r, toler, lim, res1, res2);
    r.job.refine.push_back(c);
    std::fprintf(r.log(), "CYCLE #%3d:\n\n", i + 1);
    std::fprintf(r.log(), " s B m a1 a2 a3 c  m1 m2  i e  w  sigm tolr limt  res1  res2\n\n");
    std::fprintf(r.log(),
                 " %d %d %d  %d  %d  %d %d   %d  %d  %d %d  %d  %3.2f %3.2f %3.2f %f %f \n\n",
                 c.scale, c.B, c.mos, c.rot[0], c.rot[1], c.rot[2], c.cell, c.addp, c.calcp,
                 c.niter, c.krat, c.weight, c.sigma_crit, c.part_toler, c.part_lim, c.res_limits[0],
                 c.res_limits[1]);
  }
  r.job.sb.nsteps_ref = C;
}

// Appends P cycles to those already in job.refine. These lines are split at blanks throughout, so
// columns do not matter: number, three rotation flags, cell, mosaicity, niter, krat, sigma,
// weight, limit and two resolution limits, 13 words in all. The leading number must be an integer
// but is not used further.
void read_scaling_cycles_2(Reader& r, int P) {
  for (int i = 0; i < P; ++i) {
    const std::string s = r.block_line("KYP_Scale_N_Post_Refine_Cycle", 300);
    const auto w = words(s);
    int niter, krat, weight, number;
    float sig, lim, res1, res2;
    if (w.size() < 13 || !to_int(w[0], number) || !to_int(w[6], niter) || !to_int(w[7], krat) ||
        !to_float(w[8], sig) || !to_int(w[9], weight) || !to_float(w[10], lim) ||
        !to_float(w[11], res1) || !to_float(w[12], res2))
      r.fail("malformed post-refinement cycle line " + std::to_string(i + 1));
    if (weight < 0 || weight > 2) r.fail("weight " + w[9] + " of post-refinement cycle " + std::to_string(i + 1) + " is not 0, 1 or 2");
    sw c;
    for (int k = 0; k < 3; ++k) c.rot[k] = yes_or_no(w[1 + k]);
    c.cell = yes_or_no(w[4]);
    c.mos = yes_or_no(w[5]);
    c.niter = niter;
    c.krat = krat < 1 ? 1 : krat;
    c.sigma_crit = sig;
    c.weight = weight;
    c.part_lim = lim;
    c.res_limits[0] = res1;
    c.res_limits[1] = res2;
    // Set when at least one of the three rotation flags is on.
    c.rot_ref = c.rot[0] || c.rot[1] || c.rot[2];
    // The line has no words for the partials mode or the tolerance, so these are the same for
    // every post-refinement cycle, equal to mode 2 of a scaling cycle.
    c.addp = 0;
    c.calcp = 1;
    c.part_toler = 0;
    check_for_input_errors(r, 0, lim, res1, res2);
    r.job.refine.push_back(c);
    std::fprintf(r.log(), "\nCYCLE #%3d:\n\n", static_cast<int>(r.job.refine.size()));
    std::fprintf(r.log(), " s B m a1 a2 a3 r c  m1 m2  i e  w  sigm tolr limt res1 res2\n\n");
    std::fprintf(r.log(),
                 " %d %d %d  %d  %d  %d %d %d   %d  %d  %d %d  %d  %3.2f %3.2f %3.2f %f %f\n\n",
                 c.scale, c.B, c.mos, c.rot[0], c.rot[1], c.rot[2], c.rot_ref, c.cell, c.addp,
                 c.calcp, c.niter, c.krat, c.weight, c.sigma_crit, c.part_toler, c.part_lim,
                 c.res_limits[0], c.res_limits[1]);
  }
  // Counts the scaling cycles too, since both kinds share the list.
  r.job.sb.nsteps_ref = static_cast<int>(r.job.refine.size());
}

void read_crystal_system(Reader& r, const std::vector<std::string>& w) {
  // The system is the fourth word, after the key, the separator and the point group's symbol.
  if (w.size() < 4) r.fail("key KYP_Scale_Point_Group without a crystal system");
  const std::string& s = w[3];
  int cs = 0;
  // Gives a null character past the end of the word, so a short name fails the comparisons below
  // instead of being read out of bounds.
  auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  switch (at(0)) {
    case 'C': cs = 5; break;
    case 'M': cs = 1; break;
    case 'O': cs = 2; break;
    case 'T':
      // Three systems begin with T and need a further letter: "Triclinic" has c at index 3,
      // "Tetragonal" has e at index 1, and "Trigonal" has g at index 3.
      if (at(3) == 'c') cs = 0;
      else if (at(1) == 'e') cs = 3;
      else if (at(3) == 'g') cs = 4;
      break;
    default:
      r.stop("ERROR: crystal system \"" + s + "\" is not recognized in function read_scale_inp (" +
             r.at() + ")\n");
  }
  r.job.sb.crystal_system = cs;
  std::fprintf(r.log(), "Crystal system: %s\n\n", s.c_str());
}

}  // namespace

// Sets defaults, reads the control file line by line into job, and at the end checks that the keys
// needed by the chosen steps were given. Keys act as they are met, so their order matters where
// one uses another's result: the output folder before the start file, that before the frame list,
// and the frame list before the group blocks.
void read_scale_inp(const std::string& path, ScaleJob& job) {
  switch_board& sb = job.sb;
  sb.border_check = 1;
  sb.init = 1;
  sb.init_om = 1;
  sb.number_of_conditions = 0;
  sb.post_ref = 0;
  sb.nsteps_ref = 0;
  sb.print_iter = 0;
  sb.print_non_merged = 1;
  sb.sigma_crit = 2.0f;
  job.stat_print.key = 0;
  job.aver.res_limits[0] = 0;
  job.aver.res_limits[1] = 10000;
  std::FILE* log = job.log;
  print_time(log);
  char host[301] = {0};
  // One byte more than the length passed, and already zero, so the name is terminated even if
  // gethostname cuts it short.
  if (gethostname(host, 300) == 0) std::fprintf(log, "MACHINE STAMP: %s\n\n", host);
  std::fprintf(log, "INPUT FILE NAME: %s\n", path.c_str());

  // read whole first: a control file longer than MAX_CONTROL_FILE_BYTES (a
  // device that never ends) is refused, naming it
  InputText control;
  std::string why;
  const bool opened = control.open(path, MAX_CONTROL_FILE_BYTES, why, "control file",
                                   "MAX_CONTROL_FILE_BYTES");
  // Built before the result is tested because its stop() reports the failure. No line is read
  // until that test has passed.
  Reader r{job, control.get(), path};
  if (!opened) {
    // The 12 characters are the length of "cannot open ". Such a failure is reported with the path
    // alone, while other reasons are passed on in full.
    if (why.compare(0, 12, "cannot open ") == 0) r.stop("ERROR: cannot open " + path + "\n");
    r.stop("ERROR: " + why + "\n");
  }

  std::string line;
  bool too_long = false;
  while (r.next_line(line, 300, &too_long)) {
    // Keys count only when they start in the first column: a line beginning with a blank, a tab or
    // "#" is a comment. This comes before the length test, so comment lines may be longer than 300
    // characters.
    if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '\t') continue;
    if (too_long) r.fail("line longer than 300 characters");
    const auto w = words(line);
    if (w.empty()) continue;
    const std::string& key = w[0];
    // Checks the value on each call and changes nothing, so the branches can call it once for the
    // setting and again for the log.
    auto letter = [&] { return r.letter_value(w, key); };
    if (key == "KYP_Scale_Run_Sort_Combine") {
      sb.combine = yes_or_no(letter());
      std::fprintf(log, "SORT AND COMBINE:  %c\n", letter());
    } else if (key == "KYP_Scale_Run_Scaling") {
      // This switch has to come before KYP_Scale_N_Scaling_Cycle, which looks at it to decide
      // whether its block is parsed or skipped. The post-refinement switch and its block are tied
      // in the same way.
      sb.scale = yes_or_no(letter());
      std::fprintf(log, "SCALE:             %c\n", letter());
    } else if (key == "KYP_Scale_Run_Post_Refine") {
      sb.post_ref = yes_or_no(letter());
      std::fprintf(log, "POSTREFINE:        %c\n", letter());
    } else if (key == "KYP_Scale_Run_Averaging") {
      sb.aver = yes_or_no(letter());
      std::fprintf(log, "MERGE:             %c\n", letter());
    } else if (key == "KYP_Scale_Run_Collect_Statistics") {
      sb.stat = yes_or_no(letter());
      std::fprintf(log, "OUTPUT STATISTICS: %c\n", letter());
    } else if (key == "KYP_Scale_Input_Directory") {
      sb.inp_dir = r.name_value(line, key, 1000);
      // The slash is added before the length test, so it counts towards MAX_INPUT_DIR.
      add_slash(sb.inp_dir);
      std::fprintf(log, "\n\nINPUT DIRECTORY: %s\n\n", sb.inp_dir.c_str());
      if (sb.inp_dir.size() > MAX_INPUT_DIR) r.stop("Input filename too long (" + r.at() + ")\n");
    } else if (key == "KYP_Scale_Output_Directory") {
      sb.out_dir = r.name_value(line, key, 1000);
      add_slash(sb.out_dir);
      std::fprintf(log, "\n\nOUTPUT DIRECTORY: %s\n\n", sb.out_dir.c_str());
      if (sb.out_dir.size() > MAX_DIR) r.stop("Output filename too long (" + r.at() + ")\n");
    } else if (key == "KYP_Scale_N_IIFrames") {
      const int F = r.int_value(w, key);
      std::fprintf(log, "\n\nNUMBER OF FRAMES TO BE PROCESSED: %d\n\n", F);
      read_list_of_frames(r, F);
    } else if (key == "KYP_Scale_Read_Rej") {
      r.letter_value(w, key);
      // The line after this key is part of it whatever the answer, and is read for N too, so that
      // it is not taken for a key.
      const std::string next = r.block_line(key, 300);
      if (w[2] == "Y") {
        // the name is the rest of the line after its first two words
        const std::string name = rest_of_line(next, 2);
        if (name.empty()) r.fail("the line after KYP_Scale_Read_Rej names no file");
        if (name.size() > MAX_NAME)
          r.fail("the value of key KYP_Scale_Read_Rej is longer than " + std::to_string(MAX_NAME) +
                 " characters");
        sb.rej_file = 1;
        job.rej_list_name = name;
        std::fprintf(log, "FILE WITH REFLECTIONS TO BE REJECTED: %s\n\n", name.c_str());
      } else {
        sb.rej_file = 0;
        std::fprintf(log, "FILE WITH REFLECTIONS TO BE REJECTED: not specified\n\n");
      }
    } else if (key == "KYP_Scale_Exc_Friedel_Pairs" || key == "KYP_Scale_Keep_Anom_Separate") {
      sb.anom = yes_or_no(letter());
      std::fprintf(log, "Processing anomalous data: %c\n\n", letter());
    } else if (key == "KYP_Scale_Point_Group") {
      read_crystal_system(r, w);
    } else if (key == "KYP_Scale_Point_Grp_N_Symops") {
      read_pgr_symops(r, r.int_value(w, key));
    } else if (key == "KYP_Scale_Space_Group") {
      if (w.size() < 3) r.fail("key " + key + " without a value");
      const char c = w[2][0];
      // The number of lattice points per cell: 1 for P, 2 for A, B, C and I, 3 for R on hexagonal
      // axes, 4 for F. Other letters leave sb.lat as it was.
      if (c == 'A' || c == 'B' || c == 'C' || c == 'I') sb.lat = 2;
      else if (c == 'F') sb.lat = 4;
      else if (c == 'P') sb.lat = 1;
      else if (c == 'R' || c == 'H') sb.lat = 3;  // H: R on hexagonal axes
      std::fprintf(log, "\nLattice type: %c\n\n", c);
    } else if (key == "KYP_Scale_Space_Grp_N_Symops") {
      read_spgr_symops(r, r.int_value(w, key));
    } else if (key == "KYP_Scale_N_Reindex_Group") {
      const int G = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups for reindexing: %d\n", G);
      input_frame_groups_2(r, G);
    } else if (key == "KYP_Scale_Read_Start_File") {
      const std::string name = r.name_value(line, key);
      // Joined with the output folder as known at this moment, so KYP_Scale_Output_Directory has
      // to stand above this key.
      job.start_file = sb.out_dir + name;
      std::fprintf(log, "KYP_Scale_Read_Start_File = %s\n", name.c_str());
    } else if (key == "KYP_Scale_Write_Cycle_File") {
      job.cycle_name = r.name_value(line, key);
      std::fprintf(log, "KYP_Scale_Write_Cycle_File = %s\n", job.cycle_name.c_str());
    } else if (key == "KYP_Scale_N_Scaling_Cycle") {
      int C = r.int_value(w, key);
      if (sb.scale == 0) {
        // With scaling switched off the block is still read, without being parsed, so that the key
        // loop continues at the next key.
        for (int i = 0; i < C; ++i) r.block_line(key, 300);
        C = 0;
        sb.nsteps_ref = 0;
      }
      std::fprintf(log, "\n\nNUMBER OF REFINEMENT CYCLES: %d\n\n", C);
      if (C > 0) read_scaling_cycles(r, C);
    } else if (key == "KYP_Scale_N_Post_Refine_Cycle") {
      const int P = r.int_value(w, key);
      std::fprintf(log, "\n\nNUMBER OF POST-REFINEMENT CYCLES: %d\n\n", P);
      if (sb.post_ref) read_scaling_cycles_2(r, P);
      else
        for (int i = 0; i < P; ++i) r.block_line(key, 300);
    } else if (key == "KYP_Scale_N_Add_Partials_Group") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\n\nNumber of frame groups for adding partials: %d\n", n);
      input_frame_groups_1(r, job.frame_groups.addp, n, key);
    } else if (key == "KYP_Scale_N_Constrain_Mosaicity_Group") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with constrained mosaicity: %d\n", n);
      input_frame_groups_1(r, job.frame_groups.mos, n, key);
    } else if (key == "KYP_Scale_Smooth_Scale_Factor") {
      job.smooth.scale = r.choice_value(w, key, {0, 1});
      if (job.smooth.scale > 0)
        std::fprintf(log, "\nScaling factors are smoothed by fitting them to a function\n");
    } else if (key == "KYP_Scale_Smooth_B_Factor") {
      job.smooth.B = r.choice_value(w, key, {0, 1});
      if (job.smooth.B > 0)
        std::fprintf(log, "\nB factors are smoothed by fitting them to a function\n");
    } else if (key == "KYP_Scale_End_Iteration") {
      job.threshold = r.real_value(w, key);
      std::fprintf(log, "\nConvergence of iteration cycle is reached when\n");
      std::fprintf(log, "shift/error < %f for all refined parameters\n", job.threshold);
    } else if (key == "KYP_Scale_Restrain_Scale_Factor") {
      job.restr.scale = r.real_value(w, key);
      if (job.restr.scale > 0) std::fprintf(log, "\nScale factor restraint: %f\n", job.restr.scale);
      else std::fprintf(log, "\nScale factor not restrained\n");
    } else if (key == "KYP_Scale_Restrain_B_Factor") {
      job.restr.B = r.real_value(w, key);
      if (job.restr.B > 0) std::fprintf(log, "\nB-factor restraint: %f\n", job.restr.B);
      else std::fprintf(log, "\nB-factor not restrained\n");
    } else if (key == "KYP_Scale_Restrain_Mosaicity") {
      const float v = r.real_value(w, key);
      // The control file gives degrees and the job holds radians. The log repeats the value in
      // degrees, as it was typed.
      job.restr.mos = v * DEG2RAD;
      if (v > 0) std::fprintf(log, "\nMosaicity restraint: %f\n", v);
      else std::fprintf(log, "\nMosaicity not restrained\n");
    } else if (key == "KYP_Scale_N_Fix_Mosaicity_Frame") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with fixed mosaicity: %d\n", n);
      fixed_frames_block(r, job.frame_groups.mos, n, key);
    } else if (key == "KYP_Scale_N_Constrain_SetAngle_Group") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with constrained setting angles: %d\n", n);
      input_frame_groups_1(r, job.frame_groups.rot, n, key);
    } else if (key == "KYP_Scale_N_Fix_SetAngle_Frame") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with fixed setting angles: %d\n", n);
      fixed_frames_block(r, job.frame_groups.rot, n, key);
    } else if (key == "KYP_Scale_Restrain_Set_Angles") {
      const float v = r.real_value(w, key);
      job.restr.rot = v * DEG2RAD;
      if (v > 0) std::fprintf(log, "\nSetting angles restraint: %f\n", v);
      else std::fprintf(log, "\nSetting angles not restrained\n");
    } else if (key == "KYP_Scale_N_Constrain_Cell_Dim_Group") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with constrained cell parameters: %d\n", n);
      input_frame_groups_1(r, job.frame_groups.cell, n, key);
    } else if (key == "KYP_Scale_N_Fix_Cell_Dim_Frame") {
      const int n = r.int_value(w, key);
      std::fprintf(log, "\nNumber of frame groups with fixed cell parameters: %d\n\n", n);
      fixed_frames_block(r, job.frame_groups.cell, n, key);
    } else if (key == "KYP_Scale_Average_Method") {
      const int m = r.choice_value(w, key, {1, 2, 3});
      // Sets the same pair of switches as partials modes 1 to 3 of a scaling cycle.
      if (m == 1) job.aver.addp = 1, job.aver.calcp = 0;
      else if (m == 2) job.aver.addp = 0, job.aver.calcp = 1;
      else if (m == 3) job.aver.addp = 1, job.aver.calcp = 1;
      std::fprintf(log, "\n\naver.addp: %d, aver.calcp: %d\n", job.aver.addp, job.aver.calcp);
    } else if (key == "KYP_Scale_Error_Model") {
      job.error_model_key = yes_or_no(letter()) == 1;
      std::fprintf(log, "error model: %s\n", job.error_model_key ? "fitted to the mates" : "none");
    } else if (key == "KYP_Scale_Average_Sigma_Cutoff") {
      job.aver.sigma_crit = r.real_value(w, key);
      std::fprintf(log, "aver.sigma_crit: %f\n", job.aver.sigma_crit);
    } else if (key == "KYP_Scale_Average_Weight") {
      job.aver.weight = r.choice_value(w, key, {0, 1});
      std::fprintf(log, "aver.weight: %d\n", job.aver.weight);
    } else if (key == "KYP_Scale_Average_Down_Weight") {
      job.aver.down_weight = r.choice_value(w, key, {0, 1});
      std::fprintf(log, "aver.down_weight: %d\n", job.aver.down_weight);
    } else if (key == "KYP_Scale_Average_Rej") {
      job.aver.rej = r.choice_value(w, key, {0, 1, 2});
      std::fprintf(log, "aver.rej: %d\n", job.aver.rej);
    } else if (key == "KYP_Scale_Write_Rej_to_Log") {
      // stat_print.key joins two requests: 1 for the rejected reflections file, 2 for the log, 3
      // for both. If the file was already asked for, 1 becomes 3. aver.rej is tested as it stands
      // now, so KYP_Scale_Average_Rej must come earlier for the request to count.
      if (yes_or_no(letter()) && job.aver.rej > 0)
        job.stat_print.key = job.stat_print.key == 1 ? 3 : 2;
    } else if (key.rfind("KYP_Scale_Average_C", 0) == 0 && key.size() == 20 && key[19] >= '0' &&
               key[19] <= '5') {
      // The prefix has 19 characters, so in a key of 20 the digit is at index 19.
      // "KYP_Scale_Average_C3" sets coef[3].
      const int i = key[19] - '0';
      job.aver.coef[i] = r.real_value(w, key);
      std::fprintf(log, "aver.coef[%d]: %f\n", i, job.aver.coef[i]);
    } else if (key == "KYP_Scale_Average_Par_Tol") {
      job.aver.part_toler = r.real_value(w, key);
      std::fprintf(log, "\naver.part_toler: %f\n", job.aver.part_toler);
    } else if (key == "KYP_Scale_Average_Par_Lim") {
      job.aver.part_lim = r.real_value(w, key);
      std::fprintf(log, "aver.part_lim: %f\n", job.aver.part_lim);
    } else if (key == "KYP_Scale_Average_Res_Lim_High") {
      // The high-resolution end goes into element 0, which starts at 0, and the low end into
      // element 1, which starts at 10000. High resolution is thus the smaller number, in the order
      // the cycle lines require.
      job.aver.res_limits[0] = r.real_value(w, key);
      std::fprintf(log, "aver.res_limits[0]: %f\n", job.aver.res_limits[0]);
    } else if (key == "KYP_Scale_Average_Res_Lim_Low") {
      job.aver.res_limits[1] = r.real_value(w, key);
      std::fprintf(log, "aver.res_limits[1]: %f\n", job.aver.res_limits[1]);
    } else if (key == "KYP_Scale_OStat_Intensity") {
      job.stat_y.key = r.int_value(w, key);
      std::fprintf(log, "\nstat_y.key: %d\n", job.stat_y.key);
    } else if (key == "KYP_Scale_OStat_Int_Bin") {
      job.stat_y.nbins = r.int_value(w, key);
    } else if (key == "KYP_Scale_OStat_Resolution") {
      job.stat_s.key = r.int_value(w, key);
    } else if (key == "KYP_Scale_OStat_Resol_Bin") {
      job.stat_s.nbins = r.int_value(w, key);
    } else if (key == "KYP_Scale_OStat_Frame") {
      job.stat_fr.key = r.int_value(w, key);
    } else if (key == "KYP_Scale_OStat_Int_Sigma") {
      job.stat_q.key = yes_or_no(letter());
    } else if (key == "KYP_Scale_OStat_PartialRef") {
      job.stat_p.key = yes_or_no(letter());
    } else if (key == "KYP_Scale_OStat_PartialSum") {
      job.stat_t.key = yes_or_no(letter());
    } else if (key == "KYP_Scale_OStat_SymmRef") {
      job.stat_sym.key = yes_or_no(letter());
    } else if (key == "KYP_Scale_OStat_AnomRef") {
      job.stat_anom.key = yes_or_no(letter());
    } else if (key == "KYP_Scale_OStat_Spec_Cond") {
      if (yes_or_no(letter())) {
        // Y selects all 16 conditions, numbered 0 to 15. The list is emptied first so that a
        // repeated key does not double it.
        job.stat_spec_hkl.key = 16;
        job.spec_conditions.clear();
        for (int i = 0; i < 16; ++i) job.spec_conditions.push_back(i);
      } else {
        job.stat_spec_hkl.key = 0;
      }
    } else if (key == "KYP_Scale_OStat_Write_Rejected") {
      // The counterpart of KYP_Scale_Write_Rej_to_Log: a 2 already set becomes 3, otherwise the
      // result is 1. It too needs KYP_Scale_Average_Rej above it.
      if (yes_or_no(letter()) && job.aver.rej > 0)
        job.stat_print.key = job.stat_print.key == 2 ? 3 : 1;
    } else if (key == "KYP_Scale_OStat_Rej_File") {
      job.rej_out_name = r.name_value(line, key);
      // The name is kept in either case. Only the log message depends on whether the file has been
      // asked for by this point.
      if (job.stat_print.key == 1 || job.stat_print.key == 3)
        std::fprintf(log, "Rejected reflections will be written to: %s\n", job.rej_out_name.c_str());
    } else if (key == "KYP_Scale_Out_HKL_File") {
      job.hkl_out_name = r.name_value(line, key);
      if (sb.aver > 0)
        std::fprintf(log, "\nMerged intensities will be written to: %s\n\n", job.hkl_out_name.c_str());
    } else if (key == "KYP_Scale_Log_Output_Level") {
      sb.print_iter = r.int_value(w, key);
      if (sb.print_iter == 0)
        std::fprintf(log, "\nOnly final refined parameters for every cycle will be printed out\n\n");
      else if (sb.print_iter == 1)
        std::fprintf(log, "\nBoth intermediate and final refined parameters for every cycle will "
                          "be printed out\n\n");
      else
        r.stop("\nError: can't understand the what level of LS output is required.\n(" + r.at() +
               ")\n\n");
    } else {
      // A misspelt key would leave its setting at a default without a word.
      r.fail("unknown key " + key);
    }
  }
  std::fprintf(log, "stat_print.key: %d\n", job.stat_print.key);

  // Required keys and unusable combinations the later steps would trip on.
  auto require = [&](bool ok, const char* key) {
    // Run after the whole file has been read, since a key may stand far down. The later calls are
    // conditional, so a run that skips a step need not name that step's file.
    if (!ok) r.stop(std::string("ERROR: required key ") + key + " missing from control file " + path + "\n");
  };
  require(!job.frames.empty(), "KYP_Scale_N_IIFrames");
  require(job.pg.n > 0, "KYP_Scale_Point_Grp_N_Symops");
  if (sb.scale || sb.post_ref) require(!job.cycle_name.empty(), "KYP_Scale_Write_Cycle_File");
  if (sb.aver) require(!job.hkl_out_name.empty(), "KYP_Scale_Out_HKL_File");
  if ((job.stat_print.key == 1 || job.stat_print.key == 3) && sb.aver)
    require(!job.rej_out_name.empty(), "KYP_Scale_OStat_Rej_File");
  if (job.aver.rej != 0 && sb.aver) {
    bool any = false;
    // Rejection method 2 counts C0 to C5, method 1 only C0 to C4. Under method 1 a control file
    // that sets C5 alone is therefore treated as having no coefficients and stops here.
    const int last = job.aver.rej == 2 ? 6 : 5;
    for (int i = 0; i < last; ++i) any = any || job.aver.coef[i] != 0;
    if (!any)
      r.stop("ERROR: KYP_Scale_Average_Rej " + std::to_string(job.aver.rej) +
             " with all of KYP_Scale_Average_C0 to C" + std::to_string(last - 1) +
             " 0 would reject every observation\n");
  }
}

}  // namespace kyp::scaling
