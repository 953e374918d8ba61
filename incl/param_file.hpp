// The tag/value parameter file: an array of records read and written whole,
// in which comment and blank lines keep their places.
//
// The caller owns the record array (MAX_PARAMETERS + 1 elements: at most
// 512 records and the end record). Records 0..n-1 are data and comment
// records in file order; record n is the end record, whose tag is
// PARAMETER_END_TAG. Tags are compared exactly.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kyp {

inline constexpr int MAX_PARAMETERS = 512;
inline constexpr int PARAMETER_TAG_SIZE = 121;    // 120 characters + NUL
inline constexpr int PARAMETER_WORD_LIMIT = 120;  // longest tag or one-word value read
// A value that names a file or folder may be as long as a path.
inline constexpr int PARAMETER_VALUE_SIZE = 4097;   // 4096 characters + NUL
inline constexpr int PARAMETER_COMMENT_SIZE = 262;  // 261 characters + NUL
inline constexpr const char* PARAMETER_END_TAG = "END OF PARAMETER FILE";
// Longest parameter file read: a longer one (or a device that never ends)
// is refused with a message naming it.
inline constexpr std::size_t MAX_PARAMETER_FILE_BYTES = 8u << 20;

// One record. Data record: non-empty tag. Comment record: empty tag and
// value; comment holds the comment line (empty for a blank line).
//
// A data line's value is its second word (at most PARAMETER_WORD_LIMIT
// characters) and the comment the rest of the line. For a tag that names a
// file or folder (names_a_file) the value is the whole rest of the line,
// blanks included, up to a later word beginning with "#", which starts the
// comment; trailing white space is not part of it. A one-word value reads
// the same either way.
struct parameter_record {
  char tag[PARAMETER_TAG_SIZE];
  char value[PARAMETER_VALUE_SIZE];
  char comment[PARAMETER_COMMENT_SIZE];  // a data record's rest of line
};

// Reads the file ("stdin": standard input) into records, replacing what
// they held. 0 after reading; -1 when it cannot be opened, holds more than
// MAX_PARAMETERS records or MAX_PARAMETER_FILE_BYTES bytes, or is not text (a NUL or another control character
// than white space: an image, say); the array is then left unchanged.
int read_parameter_file(const char* path, parameter_record* records);
// Writes the records ("stdout": standard output) in the aligned layout,
// through a temporary file in the same directory renamed over the old one.
// 0 after writing; -1 when it cannot be written (the old file is kept).
// The leading white space of every comment is removed in the array.
int write_parameter_file(const char* path, parameter_record* records);
// 0 when an existing tag's record was updated, 1 when a record was added,
// -1 when the array already holds MAX_PARAMETERS records (nothing changed).
int modify_parameter_file(parameter_record* records, const char* tag, const char* value,
                          const char* comment);
// True for the tags whose value names a file or folder or is part of a
// file name (Working_Dir, Image_Dir, Image_Prefix, File_Suffix,
// Ravelt_Output_File, Rej_File_In, Rej_File_Out).
bool names_a_file(const char* tag);
// Why `value` cannot be stored under `tag` so that it reads back as it
// stands, or nullptr: empty, longer than the record holds, a control
// character, white space in a value that names no file, white space at
// either end, or a later word that would read back as a comment.
const char* parameter_value_fault(const char* tag, const char* value);
// Index of the record with that tag, or -1.
int find_tag(const parameter_record* records, const char* tag);
// The lookup behind find_tag: index i of the tag; 513 + i when absent and
// the end record stands at i; -1 when the array holds no end record.
int find_tag_internal(const parameter_record* records, const char* tag);
// Sets the quiet switch (non-zero: eprint prints nothing); returns it.
int set_parameter_message(int flag);
// Reads the prototype "blank.param" of the command folder (below). 0 when
// read, 1 otherwise.
int load_blank_file(parameter_record* records);
// The prototype's path: "blank.param" in suite_command_dir() (no
// fall-through from a set variable to the next); empty when that is.
std::string blank_file_path();
// The folder of the processing GUI's command files (control script and its
// companions): KYPCOMDIR, else $KYPHOME/motif_gui_com, else
// $ZIRARAR/motif_gui_com, else the suite's own copy ("commands" beside the
// programs' folder as the build makes it, or an installation's share/kyp/
// commands there). Empty when none is set and no own copy is found.
std::string suite_command_dir();
// The folder of the running program (from /proc/self/exe); empty when
// unknown.
std::string suite_program_dir();

class FileLock;

// A parameter file changed by read, change and rewrite. The file is locked
// (FileLock, an flock) from before the reading to the end of the object, so
// that programs updating one file at once take turns instead of losing each
// other's changes: every program that rewrites a parameter file does so
// through this class (write_parameter_file also takes the lock for the
// write itself when the process does not hold it already).
class ParameterFileUpdate {
 public:
  // Waits for the lock, then reads the file (read_parameter_file; its
  // messages stand when it cannot be read: read_ok() is then false).
  explicit ParameterFileUpdate(std::string path);
  ~ParameterFileUpdate();
  ParameterFileUpdate(const ParameterFileUpdate&) = delete;
  ParameterFileUpdate& operator=(const ParameterFileUpdate&) = delete;
  bool read_ok() const { return read_ok_; }
  const std::string& path() const { return path_; }
  parameter_record* records() { return records_.get(); }
  const parameter_record* records() const { return records_.get(); }
  // Rewrites the file from the records, still under the lock: 0, or -1
  // (the old file kept; the message printed).
  int write();

 private:
  std::string path_;
  std::unique_ptr<parameter_record[]> records_;
  std::unique_ptr<FileLock> lock_;
  bool read_ok_ = false;
};

int iswhite(const char* text);
int iscomment(const char* text);
void unblank(char* text);
// "error: %s\n" on standard error unless quiet.
void eprint(const char* message);

}  // namespace kyp
