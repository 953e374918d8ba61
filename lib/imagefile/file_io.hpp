// Plain binary file access shared by the readers and writers of the image
// file library: RAII input and output files that report the library's
// transfer statuses (0 all done, -1 nothing transferred, a positive count for
// a short transfer), and a whole-file reader. Names starting with "stdin"
// (input) or "stdout" (output) attach the standard streams, as the block
// I/O layer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/common/output_file.hpp"

namespace kyp {

// Statuses of the library's file routines besides the transfer statuses.
inline constexpr int FILE_OPEN_FAILED = -2;   // cannot open or create the file
inline constexpr int FILE_CLOSE_FAILED = -3;  // the stream's close reported an error

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool open(const std::string& name);
  bool is_open() const { return fp_ != nullptr; }
  // Reads `count` bytes; returns 0, -1 or the short count.
  int read(void* buffer, std::size_t count);
  // Moves to an absolute position (regular files only); false on failure.
  bool seek(long long position);
  // The file's size from the file system, or -1 when it is not a regular file.
  long long size() const;
  void close();

 private:
  std::FILE* fp_ = nullptr;
  bool is_stdin_ = false;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A named file is written as every output is (kyp::OutputStream: through
  // a temporary renamed over it at the close, a device in place, a link
  // through); a name starting with "stdout" is standard output.
  bool open(const std::string& name);
  bool is_open() const { return fp_ != nullptr; }
  // Writes `count` bytes; returns 0, -1 or the short count.
  int write(const void* buffer, std::size_t count);
  // Closes the stream and puts the file in place; 0, or FILE_CLOSE_FAILED
  // when a write failed or buffered data could not be written out (an
  // earlier file of that name is then left as it was).
  int close();

 private:
  std::FILE* fp_ = nullptr;
  OutputStream stream_;
  bool failed_ = false;  // a write failed: the close discards the file
};

// Converts a transfer or close status of the above into a text for messages.
std::string transfer_error_text(int status, std::size_t asked);

// Appends everything up to the end of the stream to `out`; a stream that
// holds more than MAX_STREAMED_FILE_BYTES (a device that never ends, such
// as /dev/zero) throws ImageFileError naming `name` (status -1).
inline constexpr std::size_t MAX_STREAMED_FILE_BYTES = std::size_t{512} << 20;
void read_to_end(InputFile& in, std::vector<std::uint8_t>& out, const std::string& name);

// The whole content of a file (or of standard input for names starting with
// "stdin"); throws ImageFileError (status FILE_OPEN_FAILED or -1) on failure.
std::vector<std::uint8_t> read_whole_file(const std::string& name);

}  // namespace kyp
