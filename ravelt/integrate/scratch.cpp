/*
 * Keeps length-prefixed records in a memory buffer or a stdio file behind one interface, and
 * stores measurement boxes in them. A record is a 32-bit byte count followed by its data, laid out
 * identically in both places. An opened scratch file starts in memory unless an environment
 * variable names a path, and moves to an unlinked temporary file when a write would pass the
 * limit. WRBOX writes a box as a header record and a pixel record; read_box and RDBOX must consume
 * them in that same pairing. Errors are thrown through fail().
 */
#include "scratch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "limits.hpp"
#include "ravelt/core/errors.hpp"

namespace rav::integrate {

void ScratchFile::fail(const std::string& what) const {
  throw core::InputError(name_, what + " (scratch file " + name_ + ")");
}

namespace {

// The records are read and written one small piece at a time by this one
// thread: the stream's lock is not needed.
std::size_t read_bytes(void* data, std::size_t size, std::FILE* f) {
#ifdef __GLIBC__
  return fread_unlocked(data, size, 1, f);
#else
  return std::fread(data, size, 1, f);
#endif
}

// Returns 1 for a complete transfer and 0 otherwise. A size of zero also returns 0, so callers
// test for empty data first and do not take it for a failure.
std::size_t write_bytes(const void* data, std::size_t size, std::FILE* f) {
#ifdef __GLIBC__
  return fwrite_unlocked(data, size, 1, f);
#else
  return std::fwrite(data, size, 1, f);
#endif
}

}  // namespace

void ScratchFile::buffered() {
  // a large buffer: a block's boxes are read back record by record, each a
  // few hundred bytes
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
  // setvbuf has to come before any other operation on the stream, so this is called right after
  // opening. The stream uses the buffer until it is closed; the allocation is kept for the next
  // file.
  std::setvbuf(f_, buffer_.get(), _IOFBF, kBuffer);
}

void ScratchFile::open(const std::string& logical) {
  close();
  const char* v = std::getenv(logical.c_str());
  if (v != nullptr && *v != '\0') {
    open_path(v);
    return;
  }
  name_ = logical;
  mem_ = true;
  pos_ = 0;
}

// Moves the memory image to disk byte for byte, so offsets obtained from tell() before the move
// remain valid after it.
void ScratchFile::spill() {
  std::string templ = "./" + name_ + ".XXXXXX";
  // mkstemp overwrites the X's in place and therefore needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) fail(std::string("cannot create a temporary file: ") + std::strerror(errno));
  unlink(buf.data());  // private: gone from the directory, kept while open
  f_ = fdopen(fd, "w+b");
  if (!f_) {
    ::close(fd);
    fail("cannot open the temporary file");
  }
  buffered();
  if (!data_.empty() && write_bytes(data_.data(), data_.size(), f_) != 1) fail("write failed");
  // The write position may lie before the end of the data, for example after a rewind, so it is
  // restored explicitly.
  if (std::fseek(f_, static_cast<long>(pos_), SEEK_SET) != 0) fail("cannot seek to byte " + std::to_string(pos_));
  mem_ = false;
  std::vector<char>().swap(data_);
  pos_ = 0;
}

// Mode w+b empties a file that already exists; open_existing keeps the content but only allows
// reading.
void ScratchFile::open_path(const std::string& path) {
  close();
  name_ = path;
  f_ = std::fopen(path.c_str(), "w+b");
  if (!f_) fail(std::string("cannot open: ") + std::strerror(errno));
  buffered();
}

void ScratchFile::open_existing(const std::string& path) {
  close();
  name_ = path;
  f_ = std::fopen(path.c_str(), "rb");
  if (!f_) fail(std::string("cannot open: ") + std::strerror(errno));
  buffered();
}

void ScratchFile::write(const void* data, std::size_t bytes) {
  // The limit applies to where this record would end, prefix included: with a limit of 100, 8
  // bytes at position 90 would end at 102 and cause the move to disk first.
  if (mem_ && pos_ + sizeof(std::uint32_t) + bytes > limit_) spill();
  if (mem_) {
    const auto n = static_cast<std::uint32_t>(bytes);
    const std::size_t end = pos_ + sizeof n + bytes;
    // The buffer only grows here. Overwriting an early record leaves the later bytes in place;
    // rewrite() is what discards them.
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, &n, sizeof n);
    if (bytes) std::memcpy(data_.data() + pos_ + sizeof n, data, bytes);
    pos_ = end;
    return;
  }
  if (!f_) fail("write to a file that is not open");
  const auto n = static_cast<std::uint32_t>(bytes);
  if (write_bytes(&n, sizeof n, f_) != 1 || (bytes && write_bytes(data, bytes, f_) != 1))
    fail("write failed");
}

void ScratchFile::read(void* data, std::size_t bytes) {
  if (read_some(data, bytes) != bytes) fail("record of unexpected length");
}

void ScratchFile::mem_read(void* data, std::size_t bytes, const char* what) {
  // The position is compared first because the unsigned subtraction would wrap if it were past the
  // end. On failure the position is left at the end or beyond, so at_end() is then true.
  if (pos_ > data_.size() || data_.size() - pos_ < bytes) {
    pos_ = std::max(pos_, data_.size());
    fail(what);
  }
  std::memcpy(data, data_.data() + pos_, bytes);
  pos_ += bytes;
}

// Returns the record without copying it when it is in memory, and fills buf otherwise. A pointer
// into memory holds only until a write, rewrite or close changes the buffer.
const void* ScratchFile::read_view(void* buf, std::size_t bytes) {
  if (!mem_) {
    read(buf, bytes);
    return buf;
  }
  // (the checks and messages of read)
  std::uint32_t n = 0;
  mem_read(&n, sizeof n, "end of file or read error");
  if (n > bytes) {
    // An oversized record is passed over before the failure is raised, so a caller that catches it
    // continues at the next record.
    pos_ += n;
    fail("record longer than expected");
  }
  if (pos_ > data_.size() || data_.size() - pos_ < n) {
    pos_ = std::max(pos_, data_.size());
    fail("end of file inside a record");
  }
  const char* at = data_.data() + pos_;
  pos_ += n;
  if (n != bytes) fail("record of unexpected length");
  return at;
}

// Accepts any record up to max bytes and returns its actual length; read() builds on it and
// insists on an exact match.
std::size_t ScratchFile::read_some(void* data, std::size_t max) {
  if (mem_) {
    std::uint32_t n = 0;
    mem_read(&n, sizeof n, "end of file or read error");
    if (n > max) {
      pos_ += n;
      fail("record longer than expected");
    }
    if (n) mem_read(data, n, "end of file inside a record");
    return n;
  }
  if (!f_) fail("read from a file that is not open");
  std::uint32_t n = 0;
  if (read_bytes(&n, sizeof n, f_) != 1) fail("end of file or read error");
  if (n > max) {
    if (std::fseek(f_, static_cast<long>(n), SEEK_CUR) != 0) fail("read error");
    fail("record longer than expected");
  }
  if (n && read_bytes(data, n, f_) != 1) fail("end of file inside a record");
  return n;
}

void ScratchFile::skip() {
  std::uint32_t n = 0;
  if (mem_) {
    mem_read(&n, sizeof n, "end of file or read error while skipping");
    // The length is not checked against the end here; a position beyond it makes the next read
    // fail, as it does after fseek on a file.
    pos_ += n;
    return;
  }
  if (!f_ || std::fread(&n, sizeof n, 1, f_) != 1 || std::fseek(f_, static_cast<long>(n), SEEK_CUR) != 0)
    fail("end of file or read error while skipping");
}

bool ScratchFile::at_end() {
  if (mem_) return pos_ >= data_.size();
  if (!f_) return true;
  // End of file only shows once a read is attempted, so one byte is read and pushed back.
  const int c = std::fgetc(f_);
  if (c == EOF) return true;
  std::ungetc(c, f_);
  return false;
}

void ScratchFile::rewind() {
  pos_ = 0;
  if (f_) {
    std::fflush(f_);
    std::rewind(f_);
  }
}

void ScratchFile::rewrite() {
  // The rewind flushes pending output first; flushed after the truncation, it would put old data
  // back into the file.
  rewind();
  data_.clear();
  if (f_ && ftruncate(fileno(f_), 0) != 0) fail(std::string("cannot empty the file: ") + std::strerror(errno));
}

long ScratchFile::tell() {
  if (mem_) return static_cast<long>(pos_);
  if (!f_) fail("position asked of a file that is not open");
  const long at = std::ftell(f_);
  if (at < 0) fail(std::string("cannot tell the position: ") + std::strerror(errno));
  return at;
}

// Memory positions past the end are accepted: a read there fails, while a write fills the gap with
// zeros.
void ScratchFile::seek(long position) {
  if (!f_ && !mem_) fail("seek in a file that is not open");
  if (position < 0 || (f_ && std::fseek(f_, position, SEEK_SET) != 0))
    fail("cannot seek to byte " + std::to_string(position));
  if (mem_) pos_ = static_cast<std::size_t>(position);
}

// Discards the content held in memory and ignores errors of fclose; finish() is the variant that
// reports them.
void ScratchFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  mem_ = false;
  std::vector<char>().swap(data_);  // the memory goes with the file
  pos_ = 0;
}

void ScratchFile::finish() {
  if (!f_) {
    close();
    return;
  }
  // Flushing first brings delayed write errors to light. The stream is closed and f_ cleared
  // before any failure is raised, so it cannot be closed a second time.
  const bool ok = std::fflush(f_) == 0 && std::ferror(f_) == 0;
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  if (!ok || !closed) fail(std::string("cannot write the file: ") + std::strerror(errno));
}

// Low half in w1, high half in w2: 70000 is 1 * 65536 + 4464 and gives 4464 and 1.
void SPLIT16(std::int16_t& w1, std::int16_t& w2, std::int32_t value) {
  w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
  w2 = static_cast<std::int16_t>(value >> 16);
}

// The low half goes through an unsigned type because its sign would otherwise spread into the high
// half: 40000 is stored as -25536 and 0, and must come back as 40000.
std::int32_t JOIN16(std::int16_t w1, std::int16_t w2) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(w2)) << 16) |
                                   static_cast<std::uint16_t>(w1));
}

namespace {
#pragma pack(push, 1)
// Packed because the struct is written as raw bytes: padding would become part of the record.
struct RecordA {
  std::int32_t N;
  BoxHeader h;
};
#pragma pack(pop)
// The low 28 bits of N are the pixel count. The upper four are stored and returned unchanged:
// 0x10000051 stands for 81 pixels.
constexpr std::int32_t kCountMask = 0x0FFFFFFF;
}  // namespace

void WRBOX(ScratchFile& f, const BoxHeader& h, const std::int16_t* pix, std::int32_t N) {
  RecordA a{N, h};
  f.write(&a, sizeof a);
  f.write(pix, static_cast<std::size_t>(N & kCountMask) * sizeof(std::int16_t));
}

namespace {

// The box's header record; false (its pixel record skipped) when it is not
// a sound box, else the count of its pixels in `n`.
bool box_header(ScratchFile& f, BoxHeader& h, std::int32_t& N, int maxn, int& n) {
  RecordA a{};
  f.read(&a, sizeof a);
  h = a.h;
  N = a.N;
  n = N & kCountMask;
  const int nx = h[4], ny = h[5];
  const bool sound = n >= 1 && n <= maxn && n <= MAXBOX && nx >= 1 && ny >= 1 && nx % 2 == 1 &&
                     ny % 2 == 1 && nx <= MAXDIM && ny <= MAXDIM && nx * ny == n;
  // Skipping the pixel record leaves the file at the next box, so the caller can carry on after a
  // false return.
  if (!sound) f.skip();
  return sound;
}

}  // namespace

// pix ends up pointing either to buf or into the file's own memory, so use pix and not buf
// afterwards. The overload below always copies.
bool read_box(ScratchFile& f, BoxHeader& h, const std::int16_t*& pix, std::int16_t* buf, std::int32_t& N,
              int maxn) {
  int n = 0;
  if (!box_header(f, h, N, maxn, n)) return false;
  // (every record before the words is of an even length: they are 16-bit aligned)
  static_assert(sizeof(RecordA) % 2 == 0 && sizeof(SpotodHeader) % 2 == 0);
  pix = static_cast<const std::int16_t*>(f.read_view(buf, static_cast<std::size_t>(n) * sizeof(std::int16_t)));
  return true;
}

bool read_box(ScratchFile& f, BoxHeader& h, std::int16_t* pix, std::int32_t& N, int maxn) {
  int n = 0;
  if (!box_header(f, h, N, maxn, n)) return false;
  f.read(pix, static_cast<std::size_t>(n) * sizeof(std::int16_t));
  return true;
}

// Passes over a whole block: its header, then two records for each of its NREF boxes.
void RDBOX(ScratchFile& f) {
  SpotodHeader hdr;
  f.read(&hdr, sizeof hdr);
  for (int i = 0; i < hdr.NREF; ++i) {
    f.skip();
    f.skip();
  }
}

}  // namespace rav::integrate
