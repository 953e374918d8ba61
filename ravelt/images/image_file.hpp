// The open image file of the integration program, read in file order by the
// header and record readers, with moving back and repositioning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rav::images {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile() { close(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool open(const std::string& name);  // read-only, byte mode
  void close();
  bool is_open() const { return fp_ != nullptr; }
  const std::string& name() const { return name_; }
  // Reads up to n bytes; returns the count read (n unless the file ends).
  std::size_t read(void* buf, std::size_t n);
  // Reads consecutive records of `bytes` bytes each, one into each of
  // `into` in turn, by scatter reads of many records a call (the position
  // then past them); false, the position as it was and the records' contents
  // undefined, when the file has not got them all.
  bool read_records(const std::vector<std::int16_t*>& into, std::size_t bytes);
  // Moves the position back by n bytes (QBACK); false when not possible.
  bool back(std::size_t n);
  bool seek(long long pos);
  long long tell() const;
  long long size() const;  // size of the file in bytes, -1 when unknown

 private:
  std::FILE* fp_ = nullptr;
  std::string name_;
  // the stream's buffer: headers and records not read by read_records are
  // read one at a time, and a buffer of this size reads them in few calls
  // instead of one per record (it stays small: read_records, which reads
  // past it, then wastes little of its read-ahead)
  static constexpr std::size_t kBufferBytes = 1 << 16;
  std::unique_ptr<char[]> buffer_;
};

// Reverses the byte order of each 4-byte word of the first nbytes bytes
// (a trailing part word is left as it is); the image library's swapper.
void swap4_bytes(void* buffer, std::size_t nbytes);
// Exchanges the two bytes of each 16-bit word of the first nbytes bytes.
void swap2_bytes(void* buffer, std::size_t nbytes);
// 32-bit integer / real at a byte offset of a buffer, native order.
std::int32_t int_at(const std::uint8_t* b, std::size_t offset);
float real_at(const std::uint8_t* b, std::size_t offset);
bool host_little_endian();

}  // namespace rav::images
