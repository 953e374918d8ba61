// How every program of the suite writes a named output file, reads an input
// that might never end, and checks its writes before it reports success.
//
// An output named by the user is written as follows:
//   - a character or block device or a FIFO (/dev/null, a tape, a pipe) is
//     written in place: it is never replaced by a regular file;
//   - a symbolic link is written through: its target receives the content
//     and the link stays;
//   - a regular file (or a new name) is written under a temporary name
//     beside it, "<target>.part<pid>", and renamed over it once complete,
//     so that a file under its real name is always a whole one and a failed
//     write leaves the earlier file as it was. The complete file keeps the
//     permission bits of the file it replaces.
// A termination signal (install_signal_cleanup) removes the temporaries of
// the outputs still being written.
//
// Whole files:   write_output_file(path, text, error)
// Streamed:      OutputName out = output_name(path); write out.writing ...;
//                commit_output(out, error) or discard_output(out)
//                (OutputStream does the same for a stdio stream)
// At exit:       check_output_at_exit(program) once at the start of main.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kyp {

struct OutputName {
  std::string path;     // the name as given (messages name it)
  std::string target;   // where the complete file goes: the path, symbolic links followed
  std::string writing;  // the file written until then: the target itself when it is
                        // written in place, else target + ".part" + process id
  mode_t mode = 0;      // permission bits the complete file gets
  bool direct() const { return writing == target; }
  bool active() const { return !writing.empty(); }
};

// The names for an output file `path`; the temporary is registered for the
// signal clean-up (not created: the writer does that).
OutputName output_name(const std::string& path);

// Renames the temporary over the target (a direct output has nothing to
// rename); false (with the reason) when that fails, the temporary then being
// kept (no longer removed on a signal): it holds the whole content. The
// names are cleared either way.
bool commit_output(OutputName& out, std::string& error);

// Removes the temporary (an earlier file at the target stays as it was) and
// clears the names.
void discard_output(OutputName& out);

// Writes `text` as the whole content of `path` as described above. false
// when any step fails: `error` says which, naming the file ("cannot write
// x.mat: No space left on device"); an earlier regular file is then left as
// it was and no temporary stays behind.
bool write_output_file(const std::string& path, std::string_view text, std::string& error);
// Writes `text` into out.writing (the temporary, created anew, or the device
// itself), checking every write and the close; `error` names out.path.
// Nothing is renamed: commit_output does that.
bool write_output_content(const OutputName& out, std::string_view text, std::string& error);
// write_output_file without the reason.
bool write_file_replacing(const std::string& path, const std::string& text);

// Puts the finished file `from` in place as the output `to`: renamed over a
// regular file or a new name, its content copied into a device or FIFO (or
// into a link's target on another file system), `from` removed then. false
// with the reason when that fails (`from` is then left).
bool move_output_file(const std::string& from, const std::string& to, std::string& error);

// A stdio stream on an output file written as described above.
class OutputStream {
 public:
  OutputStream() = default;
  ~OutputStream();  // an output not closed is discarded
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  // Opens the file to be written (the temporary, or the device itself);
  // false with the reason when it cannot be opened.
  bool open(const std::string& path, std::string& error);
  std::FILE* get() const { return file_; }
  const std::string& path() const { return name_.path; }
  // Flushes and closes the stream, checking every write made to it, and
  // puts the file in place; false with the reason (the earlier file kept).
  bool close(std::string& error);
  // Closes the stream and removes the temporary.
  void discard();

 private:
  std::FILE* file_ = nullptr;
  OutputName name_;
};

// Flushes and closes a stdio stream: false when a write to it failed at any
// time (its error indicator), or the flush or the close fails. `error` then
// holds the system's reason when there is one ("No space left on device").
bool close_stream_checked(std::FILE* f, std::string& error);

// SIGTERM, SIGINT, SIGHUP and SIGXFSZ (file size limit exceeded) remove
// every registered temporary, then end the program with the signal's own
// status. SIGHUP or SIGXFSZ ignored when the program starts (nohup; a file
// size limit meant to make writes fail instead) stays ignored.
void install_signal_cleanup();

// The registry the signal handler reads: at most MAXTEMPORARIES names, each
// shorter than TEMPORARYNAMELEN (a longer name is not registered).
inline constexpr int MAXTEMPORARIES = 64;
inline constexpr int TEMPORARYNAMELEN = 4096;
void remove_on_signal(const std::string& path);
void keep_on_signal(const std::string& path);

// Once at the start of main: when the program ends with status 0 (a return
// from main or exit()), standard output is flushed and checked (every
// earlier write to it and its close); if any of that failed, the message
// "<program>: cannot write standard output: <reason>" goes to standard
// error and the exit status becomes 1. A program already ending with a
// failure status keeps it. An output failure noted before
// (note_output_failure) makes a success status 1 too.
void check_output_at_exit(const char* program);

// For an output whose failure does not stop the program at once (a side
// file): prints "<program>: <error>" on standard error and makes a success
// exit status 1 (through check_output_at_exit).
void note_output_failure(const std::string& error);

// Flushes standard output (C++ and C streams) and checks every write made
// to it so far; false with the reason when one failed.
bool standard_output_ok(std::string& error);

// Reads the whole of a named input file of at most `limit` bytes: a file
// that holds more (or a device that never ends, /dev/zero) is refused, as
// is one that cannot be opened or read; `error` then names the file
// ("parameter file p.param is longer than 8388608 bytes (...)": `what` is
// the kind of file, `limit_name` the constant the limit comes from). An
// error that begins "cannot open " means the file could not be opened at
// all (it may not exist); callers that treat a missing file apart rely on
// that.
bool read_input_file(const std::string& path, std::size_t limit, std::string& text,
                     std::string& error, const char* what = "file",
                     const char* limit_name = nullptr);
// The same from an open descriptor (standard input, say), read to its end;
// `name` is what the messages call it.
bool read_input_fd(int fd, const std::string& name, std::size_t limit, std::string& text,
                   std::string& error, const char* what = "file", const char* limit_name = nullptr);

// A named input read whole with a limit (read_input_file) and then read as
// a stdio stream over its text, for readers that take a FILE*.
class InputText {
 public:
  InputText() = default;
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  bool open(const std::string& path, std::size_t limit, std::string& error,
            const char* what = "file", const char* limit_name = nullptr);
  std::FILE* get() const { return file_; }

 private:
  std::string text_;
  std::FILE* file_ = nullptr;
};

}  // namespace kyp
