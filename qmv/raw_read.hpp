// The raw and plate readers over a byte source: the file-descriptor entries
// of qmv.hpp use a descriptor source; tests and fuzz targets use memory.
// Every reader takes the destination's capacity in values and returns -4
// before reading when the image would not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmv.hpp"

namespace qmv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n bytes from `offset`; returns the count copied.
  virtual long read_at(long offset, void* dest, long n) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
  long read_at(long offset, void* dest, long n) override;

 private:
  const std::uint8_t* data_;
  size_t size_;
};

int qmv_raw8_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                         std::uint8_t* dest, long capacity);
int qmv_raw16_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                          std::uint16_t* dest, long capacity, int& minimum, int& maximum);
int qmv_rawlog_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                           std::uint16_t* dest, long capacity);
int qmv_plate_read32_source(ByteSource& src, int bar, int bx, int by, std::int32_t* dest, long capacity,
                            int& rows, int& row_length, int& rows2, int& row_length2, int& minimum,
                            int& maximum);
int qmv_plate_read16_source(ByteSource& src, int bar, int bx, int by, std::int16_t* dest, long capacity,
                            int& rows, int& row_length, int& rows2, int& row_length2, int& minimum,
                            int& maximum);

}  // namespace qmv
