// The integration's scratch files (the box file SPOTOD, the coordinate file
// COORDS, the bad-spot file BADSPOT, "prplot.dat"): sequential records of
// native binary values, each framed by its byte count, read back only by the
// program itself. The file is the one a logical name assigns, else a private
// temporary held in memory (the records of a block's images are read back
// several times: in memory they cost no system call and no copy through a
// stream buffer) up to memory_limit() bytes; past that it moves to a file in
// the working directory, unlinked at once.
//
// How to use:
//   ScratchFile f;
//   f.open("SPOTOD");                       // or a test's path: f.open_path(p)
//   f.write(&hdr, sizeof hdr);              // one record
//   f.rewind();
//   f.read(&hdr, sizeof hdr);               // checked: exactly that many bytes
// Every failure throws rav::core::InputError naming the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rav::integrate {

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { close(); }

  // The file the logical name assigns (environment), else a temporary.
  void open(const std::string& logical);
  void open_path(const std::string& path);  // created or overwritten
  void open_existing(const std::string& path);  // an existing file, for reading
  bool is_open() const { return f_ != nullptr || mem_; }
  const std::string& name() const { return name_; }

  void write(const void* data, std::size_t bytes);
  // Reads one record of exactly `bytes` bytes.
  void read(void* data, std::size_t bytes);
  // Reads one record of at most `max` bytes; returns its length.
  std::size_t read_some(void* data, std::size_t max);
  // Reads one record of exactly `bytes` bytes: a temporary held in memory
  // gives its bytes where they are (valid until the next write), a file
  // reads them into `buf`, which is then returned.
  const void* read_view(void* buf, std::size_t bytes);
  void skip();  // skips one record
  bool at_end();
  void rewind();
  // Rewinds and empties the file, for a list rewritten in place.
  void rewrite();
  // The byte position of the next record, and a return to one such
  // position (a block's images follow each other in one file; each image
  // is read back from where its records begin).
  long tell();
  void seek(long position);
  void close();
  // Closes a file that was written, failing (the error above) when its
  // buffered records cannot be written out or the close fails.
  void finish();
  // The most bytes a private temporary holds in memory (512 MB unless set).
  std::size_t memory_limit() const { return limit_; }
  void set_memory_limit(std::size_t bytes) { limit_ = bytes; }

 private:
  [[noreturn]] void fail(const std::string& what) const;
  void buffered();  // the stream's own buffer (kBuffer bytes)
  static constexpr std::size_t kBuffer = 1 << 18;
  std::unique_ptr<char[]> buffer_;  // outlives the stream: closed first
  std::FILE* f_ = nullptr;
  std::string name_;
  // the private temporary: its bytes and the position of the next record
  // (it may lie past the end, as a file's may after a seek)
  bool mem_ = false;
  std::vector<char> data_;
  std::size_t pos_ = 0;
  void mem_read(void* data, std::size_t bytes, const char* what);
  std::size_t limit_ = std::size_t{512} << 20;
  void spill();  // the temporary moved from memory to its file
};

// The image header record of SPOTOD.
struct SpotodHeader {
  float XCEN = 0, YCEN = 0;  // direct beam, coordinate units of the reflection list
  std::int32_t NREF = 0;     // box record pairs that follow
  std::int32_t MAXR = 0;     // largest box, pixels
  std::int32_t NPARTEND = 0;
};

// The 12-word box header: words 1-2 KREC (low half first), 3 IX, 4 IY, 5 NX,
// 6 NY, 7 NPBOX, 8 ISUMPART, 9 ISUMOVER, 10-12 zero.
using BoxHeader = std::array<std::int16_t, 12>;

void SPLIT16(std::int16_t& w1, std::int16_t& w2, std::int32_t value);
std::int32_t JOIN16(std::int16_t w1, std::int16_t w2);

// Writes a box as two records: N and the header, then the N pixel words
// (N with its top four bits cleared).
void WRBOX(ScratchFile& f, const BoxHeader& h, const std::int16_t* pix, std::int32_t N);
// Reads a box written by WRBOX; false (nothing stored in `pix`) when the
// record is not a sound box: N above `maxn`, sides even, above 41, or N not
// NX*NY. The pixel record is consumed either way.
bool read_box(ScratchFile& f, BoxHeader& h, std::int16_t* pix, std::int32_t& N, int maxn);
// The same, the pixel words left where the file holds them when it is in
// memory (else read into `buf`): `pix` is set to them (nothing set when
// false).
bool read_box(ScratchFile& f, BoxHeader& h, const std::int16_t*& pix, std::int16_t* buf, std::int32_t& N, int maxn);
// Skips the records of one image (header and all its boxes).
void RDBOX(ScratchFile& f);

}  // namespace rav::integrate
