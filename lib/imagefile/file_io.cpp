/*
 * Wraps C streams for reading and writing, with the standard streams as special names, and loads
 * whole files into memory. Transfers return 0 when complete, a positive byte count when short and
 * -1 when nothing moved. InputFile and OutputFile report by return value, while the two loading
 * functions turn failures into ImageFileError. A write error is remembered until close, so an
 * OutputFile is finished only when close has returned 0.
 */
#include "file_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "image_error.hpp"

namespace kyp {

bool InputFile::open(const std::string& name) {
  close();
  if (name.compare(0, 5, "stdin") == 0) {
    fp_ = stdin;
    is_stdin_ = true;
    return true;
  }
  fp_ = std::fopen(name.c_str(), "rb");
  is_stdin_ = false;
  // On failure fp_ is null, which makes later reads, seeks and size queries fail cleanly.
  return fp_ != nullptr;
}

int InputFile::read(void* buffer, std::size_t count) {
  if (!fp_) return -1;
  if (count == 0) return 0;
  std::size_t got = std::fread(buffer, 1, count, fp_);
  if (got == count) return 0;
  // The end of the file and a read error look the same here when no byte arrived.
  if (got == 0) return -1;
  // A short count larger than an int can hold cannot be told apart from
  // success; report it as nothing read.
  return got > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1
                                                                         : static_cast<int>(got);
}

bool InputFile::seek(long long position) {
  // fseek takes a long, which has 32 bits on some platforms, so larger positions are refused
  // before the cast.
  if (!fp_ || is_stdin_ || position < 0 ||
      position > static_cast<long long>(std::numeric_limits<long>::max())) {
    return false;
  }
  return std::fseek(fp_, static_cast<long>(position), SEEK_SET) == 0;
}

// Gives -1 for pipes and terminals, which have no length to ask for.
long long InputFile::size() const {
  if (!fp_) return -1;
  struct stat st {};
  if (fstat(fileno(fp_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void InputFile::close() {
  // Standard input belongs to the process and is only detached. Calling close twice does no harm.
  if (fp_ && !is_stdin_) std::fclose(fp_);
  fp_ = nullptr;
  is_stdin_ = false;
}

bool OutputFile::open(const std::string& name) {
  if (fp_) close();
  failed_ = false;
  if (name.compare(0, 6, "stdout") == 0) {
    fp_ = stdout;
    return true;
  }
  std::string why;
  if (!stream_.open(name, why)) return false;
  fp_ = stream_.get();
  return true;
}

OutputFile::~OutputFile() {
  // a file never closed is not complete: it does not replace an earlier one
  if (fp_ == stdout) std::fflush(stdout);
  fp_ = nullptr;
}

int OutputFile::write(const void* buffer, std::size_t count) {
  if (!fp_) return -1;
  if (count == 0) return 0;
  std::size_t put = std::fwrite(buffer, 1, count, fp_);
  if (put == count) return 0;
  // Stays set until the next open, so close reports the loss even if later writes succeed or the
  // caller ignored this status.
  failed_ = true;
  if (put == 0) return -1;
  return put > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1
                                                                         : static_cast<int>(put);
}

int OutputFile::close() {
  if (!fp_) return -1;
  std::string why;
  bool ok;
  // Standard output is checked but not closed, as other code may still print to it.
  if (fp_ == stdout) {
    ok = !failed_ && standard_output_ok(why);
  } else if (failed_) {
    stream_.discard();
    ok = false;
  } else {
    ok = stream_.close(why);
  }
  fp_ = nullptr;
  return ok ? 0 : FILE_CLOSE_FAILED;
}

// Meant for nonzero statuses. The named codes are tested first, since what remains is taken as a
// byte count: 100 with 512 asked reads "short transfer: 100 of 512 bytes".
std::string transfer_error_text(int status, std::size_t asked) {
  if (status == FILE_OPEN_FAILED) return "cannot open the file";
  if (status == FILE_CLOSE_FAILED) return "closing the file failed (data may be lost)";
  if (status == -1)
    return "nothing could be transferred (" + std::to_string(asked) + " bytes asked)";
  return "short transfer: " + std::to_string(status) + " of " + std::to_string(asked) + " bytes";
}

void read_to_end(InputFile& in, std::vector<std::uint8_t>& out, const std::string& name) {
  std::uint8_t block[65536];
  for (;;) {
    int st = in.read(block, sizeof block);
    // A stream of 70000 bytes gives one full block (status 0) and then 4464, which ends the loop.
    const std::size_t got = st == 0 ? sizeof block : st > 0 ? static_cast<std::size_t>(st) : 0;
    // Tested before the insert, so out never grows past the limit; bytes the caller already had in
    // out count too.
    if (out.size() + got > MAX_STREAMED_FILE_BYTES)
      throw ImageFileError(name,
                           "holds more than " + std::to_string(MAX_STREAMED_FILE_BYTES) +
                               " bytes (MAX_STREAMED_FILE_BYTES): not an image file",
                           -1);
    out.insert(out.end(), block, block + got);
    if (st != 0) return;
  }
}

std::vector<std::uint8_t> read_whole_file(const std::string& name) {
  InputFile in;
  if (!in.open(name)) {
    throw ImageFileError(name, std::string("cannot open: ") + std::strerror(errno),
                         FILE_OPEN_FAILED);
  }
  std::vector<std::uint8_t> bytes;
  long long size = in.size();
  // A size of 0 also goes to read_to_end, which returns an empty vector for an empty file.
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    int st = in.read(bytes.data(), bytes.size());
    // A file that got shorter after its size was taken ends up here, so a partly filled vector is
    // not returned.
    if (st != 0) {
      throw ImageFileError(name, "read failed: " + transfer_error_text(st, bytes.size()), -1);
    }
    return bytes;
  }
  // Not a regular file (a pipe, standard input): read until the end.
  read_to_end(in, bytes, name);
  return bytes;
}

}  // namespace kyp
