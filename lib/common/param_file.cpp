// The tag/value parameter file: reading, the single-record update, the tag
// lookup and the aligned writer.
#include "param_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_lock.hpp"
#include "output_file.hpp"

namespace kyp {

namespace {

// The library's only state: non-zero silences eprint, and the parameter
// files this process holds the update lock of (by name and by file), so that
// a write of one of them does not wait for its own lock.
int param_file_quiet = 0;
struct HeldLock {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;  // 0: the file was not there to lock
};
std::vector<HeldLock> held_locks;

bool lock_held(const char* path) {
  struct stat st {};
  const bool known = ::stat(path, &st) == 0;
  for (const HeldLock& h : held_locks)
    if (h.path == path || (known && h.ino != 0 && h.dev == st.st_dev && h.ino == st.st_ino))
      return true;
  return false;
}

bool is_white_char(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Copies at most size-1 characters of src and terminates dst.
void copy_field(char* dst, std::size_t size, const char* src) {
  std::size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

bool is_end(const parameter_record& r) { return std::strcmp(r.tag, PARAMETER_END_TAG) == 0; }

void make_end(parameter_record& r) {
  copy_field(r.tag, sizeof r.tag, PARAMETER_END_TAG);
  r.value[0] = r.comment[0] = '\0';
}

// Index of the end record within the array, or -1.
int end_index(const parameter_record* records) {
  for (int i = 0; i <= MAX_PARAMETERS; ++i)
    if (is_end(records[i])) return i;
  return -1;
}

void too_many() {
  char msg[80];
  std::snprintf(msg, sizeof msg, "too many parameters. MAX_PARAMETERS=%d\n", MAX_PARAMETERS);
  eprint(msg);
}

// Splits a data line as the scan "%120s%120s%[^\n]" does: the tag word cut
// at 120 characters (its remainder starts the value), the value word cut at
// 120, and everything after the value as the rest. For a tag that names a
// file the value runs on over blanks to the last word before one beginning
// with "#" (a first word beginning with "#" is the value on its own, as in
// any other record).
void split_data_line(const std::string& line, std::string& tag, std::string& value,
                     std::string& rest) {
  const std::size_t limit = PARAMETER_WORD_LIMIT;
  std::size_t pos = 0;
  auto skip_white = [&] {
    while (pos < line.size() && is_white_char(line[pos])) ++pos;
  };
  auto word_end = [&](std::size_t from, std::size_t most) {
    std::size_t e = from;
    while (e < line.size() && !is_white_char(line[e]) && e - from < most) ++e;
    return e;
  };
  skip_white();
  std::size_t start = pos;
  pos = word_end(start, limit);
  tag.assign(line, start, pos - start);
  skip_white();
  start = pos;
  if (names_a_file(tag.c_str()) && start < line.size() && line[start] != '#') {
    std::size_t end = word_end(start, std::string::npos);
    for (std::size_t p = end;;) {
      while (p < line.size() && is_white_char(line[p])) ++p;
      if (p >= line.size() || line[p] == '#') break;
      end = p = word_end(p, std::string::npos);
    }
    pos = end;
  } else {
    pos = word_end(start, limit);
  }
  value.assign(line, start, pos - start);
  rest.assign(line, pos, std::string::npos);
}

// Offset of the first byte that no text file holds (NUL and the control
// characters other than white space), or npos.
std::size_t binary_byte(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && !is_white_char(static_cast<char>(c))) || c == 0x7f) return i;
  }
  return std::string::npos;
}

// The tags whose values are names of files and folders, or parts of them.
constexpr const char* FILE_NAME_TAGS[] = {"Working_Dir",       "Image_Dir",   "Image_Prefix",
                                          "File_Suffix",       "Rej_File_In", "Rej_File_Out",
                                          "Ravelt_Output_File"};

}  // namespace

int iswhite(const char* text) {
  for (; *text; ++text)
    if (!is_white_char(*text)) return 0;
  return 1;
}

int iscomment(const char* text) {
  while (*text && is_white_char(*text)) ++text;
  return *text == '#' ? 1 : 0;
}

void unblank(char* text) {
  const char* p = text;
  while (*p && is_white_char(*p)) ++p;
  if (p != text) std::memmove(text, p, std::strlen(p) + 1);
}

void eprint(const char* message) {
  if (param_file_quiet) return;
  std::fprintf(stderr, "error: %s\n", message);
  std::fflush(stderr);
}

bool names_a_file(const char* tag) {
  for (const char* t : FILE_NAME_TAGS)
    if (std::strcmp(t, tag) == 0) return true;
  return false;
}

const char* parameter_value_fault(const char* tag, const char* value) {
  const std::string v = value;
  if (v.empty()) return "is empty";
  if (binary_byte(v) != std::string::npos) return "holds a control character";
  const bool name = names_a_file(tag);
  if (v.size() > (name ? PARAMETER_VALUE_SIZE - 1 : PARAMETER_WORD_LIMIT))
    return name ? "is longer than 4096 characters" : "is longer than 120 characters";
  bool white = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!is_white_char(v[i])) continue;
    if (!name) return "holds white space (only the name of a file or folder may)";
    if (v[i] != ' ' && v[i] != '\t') return "holds a line end or a control character";
    white = true;
    if (i + 1 < v.size() && v[i + 1] == '#')
      return "has a word beginning with \"#\", which would read back as a comment";
  }
  if (white && (is_white_char(v.front()) || is_white_char(v.back())))
    return "begins or ends with white space";
  if (name && v[0] == '#' && white)
    return "begins with \"#\" and holds white space: only its first word would read back";
  return nullptr;
}

int set_parameter_message(int flag) {
  param_file_quiet = flag;
  return flag;
}

int find_tag_internal(const parameter_record* records, const char* tag) {
  for (int i = 0; i < MAX_PARAMETERS; ++i) {
    if (std::strcmp(records[i].tag, tag) == 0) return i;
    if (is_end(records[i])) return MAX_PARAMETERS + 1 + i;
  }
  too_many();
  return -1;
}

int find_tag(const parameter_record* records, const char* tag) {
  const int i = find_tag_internal(records, tag);
  return (i >= 0 && i < MAX_PARAMETERS) ? i : -1;
}

int modify_parameter_file(parameter_record* records, const char* tag, const char* value,
                          const char* comment) {
  // step 1
  if (!iswhite(comment) && !iscomment(comment)) {
    std::fprintf(stderr, "\nwarning: non-white space following value:\n");
    std::fprintf(stderr, "%s %s %s\n\n", tag, value, comment);
  }
  if (iswhite(tag)) {
    // step 2: a comment record in the end record's place; -1 when the end
    // record stands after 512 records (the lookup has said so)
    const int at_end = find_tag_internal(records, PARAMETER_END_TAG);
    if (at_end < 0) return -1;
    parameter_record& r = records[at_end];
    r.tag[0] = '\0';
    r.value[0] = '\0';
    copy_field(r.comment, sizeof r.comment, comment);
    make_end(records[at_end + 1]);
    return 1;
  }
  // step 3
  const int i = find_tag_internal(records, tag);
  if (i < 0) return -1;  // full: nothing stored, nothing changed
  if (i < MAX_PARAMETERS) {
    copy_field(records[i].value, sizeof records[i].value, value);
    if (!iswhite(comment)) copy_field(records[i].comment, sizeof records[i].comment, comment);
    return 0;
  }
  // step 4
  const int at_end = i - (MAX_PARAMETERS + 1);
  parameter_record& r = records[at_end];
  copy_field(r.tag, sizeof r.tag, tag);
  copy_field(r.value, sizeof r.value, value);
  copy_field(r.comment, sizeof r.comment, comment);
  make_end(records[at_end + 1]);
  return 1;
}

int read_parameter_file(const char* path, parameter_record* records) {
  // step 1: the whole file, at most MAX_PARAMETER_FILE_BYTES (a device that
  // never ends, such as /dev/zero, is refused rather than read for ever)
  const bool use_stdin = std::strcmp(path, "stdin") == 0;
  std::string content, why;
  const bool read =
      use_stdin ? read_input_fd(0, "on standard input", MAX_PARAMETER_FILE_BYTES, content, why,
                                "parameter file", "MAX_PARAMETER_FILE_BYTES")
                : read_input_file(path, MAX_PARAMETER_FILE_BYTES, content, why, "parameter file",
                                  "MAX_PARAMETER_FILE_BYTES");
  if (!read) {
    if (why.compare(0, 12, "cannot open ") == 0) {
      const std::string msg = std::string("can not read parameter file: \"") + path + "\"\n";
      eprint(msg.c_str());
    } else {
      std::fprintf(stderr, "error: %s\n", why.c_str());
      std::fflush(stderr);
    }
    return -1;
  }
  // step 2: into a fresh array, so that a file that does not fit leaves the
  // caller's records as they were. Its elements are filled as records are
  // stored (a record is large: no clearing of the whole array first).
  const std::unique_ptr<parameter_record[]> fresh(new parameter_record[MAX_PARAMETERS + 1]);
  make_end(fresh[0]);
  // step 3: whole lines of any length, each one record
  bool overflow = false;
  std::string tag, value, rest, line;
  std::size_t offset = 0;
  std::size_t binary_at = std::string::npos;
  while (!overflow && offset < content.size()) {
    std::size_t end = content.find('\n', offset);
    end = end == std::string::npos ? content.size() : end + 1;
    line.assign(content, offset, end - offset);
    if (const std::size_t b = binary_byte(line); b != std::string::npos) {
      binary_at = offset + b;
      break;
    }
    offset = end;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    int status;
    if (iswhite(line.c_str())) {
      status = modify_parameter_file(fresh.get(), "", "", "");
    } else if (iscomment(line.c_str())) {
      status = modify_parameter_file(fresh.get(), "", "", line.c_str());
    } else {
      split_data_line(line, tag, value, rest);
      if (value.size() >= static_cast<std::size_t>(PARAMETER_VALUE_SIZE))
        std::fprintf(stderr,
                     "warning: the value of %s in parameter file \"%s\" is cut after %d "
                     "characters (limit PARAMETER_VALUE_SIZE exceeded)\n",
                     tag.c_str(), path, PARAMETER_VALUE_SIZE - 1);
      status = modify_parameter_file(fresh.get(), tag.c_str(), value.c_str(), rest.c_str());
      if (status == 0)
        std::fprintf(stderr, "warning: duplicate tag in paramater file: \"%s\" \n", tag.c_str());
    }
    if (status < 0) overflow = true;
  }
  // step 4
  if (binary_at != std::string::npos) {
    std::fprintf(stderr,
                 "error: \"%s\" is not a parameter file: byte %zu is no text; it was not read\n",
                 path, binary_at + 1);
    std::fflush(stderr);
    return -1;
  }
  if (overflow) {
    std::fprintf(stderr,
                 "error: parameter file \"%s\" holds more than %d records; it was not read\n", path,
                 MAX_PARAMETERS);
    std::fflush(stderr);
    return -1;
  }
  const int n = end_index(fresh.get());
  std::memcpy(records, fresh.get(), sizeof(parameter_record) * static_cast<std::size_t>(n + 1));
  return 0;
}

int write_parameter_file(const char* path, parameter_record* records) {
  const int n = end_index(records);
  if (n < 0) {
    const std::string msg =
        std::string("can not write parameter file: \"") + path + "\" (no end record)\n";
    eprint(msg.c_str());
    return -1;
  }
  // step 2
  std::size_t wt = 0, wv = 0;
  for (int i = 0; i < n; ++i) {
    unblank(records[i].comment);
    wt = std::max(wt, std::strlen(records[i].tag));
    wv = std::max(wv, std::strlen(records[i].value));
  }
  // step 3
  std::string text;
  for (int i = 0; i < n; ++i) {
    const parameter_record& r = records[i];
    if (r.tag[0] == '\0') {
      text += r.comment;
      text += '\n';
      continue;
    }
    const std::size_t lt = std::strlen(r.tag), lv = std::strlen(r.value);
    text.append(wt - lt, ' ');
    text += r.tag;
    text += "  ";
    text += r.value;
    text.append(wv - lv, ' ');
    text += ' ';
    text += r.comment;
    text += '\n';
  }
  // step 1 and 4: standard output, or a whole new file in the old one's place
  // (a device written in place, a link through), under the update lock
  bool ok;
  std::string why;
  if (std::strcmp(path, "stdout") == 0) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    ok = standard_output_ok(why);
  } else {
    std::unique_ptr<FileLock> lock;
    if (!lock_held(path)) lock = std::make_unique<FileLock>(path);
    ok = write_output_file(path, text, why);
  }
  if (!ok) {
    const std::string own = std::string("cannot write ") + path + ": ";
    if (why.compare(0, own.size(), own) == 0) why.erase(0, own.size());
    const std::string msg =
        std::string("can not write parameter file: \"") + path + "\" (" + why + ")\n";
    eprint(msg.c_str());
    return -1;
  }
  return 0;
}

ParameterFileUpdate::ParameterFileUpdate(std::string path)
    : path_(std::move(path)), records_(new parameter_record[MAX_PARAMETERS + 1]) {
  make_end(records_[0]);
  lock_ = std::make_unique<FileLock>(path_);
  HeldLock held{path_};
  struct stat st {};
  if (lock_->locked() && ::stat(path_.c_str(), &st) == 0) {
    held.dev = st.st_dev;
    held.ino = st.st_ino;
  }
  held_locks.push_back(held);
  read_ok_ = read_parameter_file(path_.c_str(), records_.get()) == 0;
}

ParameterFileUpdate::~ParameterFileUpdate() {
  for (auto it = held_locks.begin(); it != held_locks.end(); ++it)
    if (it->path == path_) {
      held_locks.erase(it);
      break;
    }
}

int ParameterFileUpdate::write() { return write_parameter_file(path_.c_str(), records_.get()); }

}  // namespace kyp
