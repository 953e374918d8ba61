// Readers of keyword-header images.
//
// C++ interface (throws kyp::ImageFileError naming the file and the fault;
// every size read from the file is checked against the file's real size):
//   kyp::SmvImage img = kyp::read_smv_image(path);
//       img.header, img.type (element code delivered), img.extents,
//       img.data<std::uint16_t>() ...  Byte, bit and "swap_rlmsb" images are
//       delivered as unsigned 16-bit (code 4), "long" types as 5, floats 7,
//       complex 9, all in host byte order.
//   kyp::KeywordHeader h = kyp::read_mad_image(path, pixels, pitch, max_lines,
//                                              &size1, &size2);
//       2-byte and "swap_rlmsb" images into a caller array of max_lines
//       lines of `pitch` pixels.
//   kyp::decode_rlmsb(bytes, size, width, height, out, pitch, &error)
//       the run-length high-byte line records alone.
//
// Buffer routines:
//   rdsmv(name, &header, &header_size, &pixels, &ndim, extents, &type)
//       0, -2 read failure (also truncation), -3 cannot open, -4 not a usable
//       keyword header; extents must have room for SMV_MAX_DIM values.
//       Buffers are allocated with malloc; the caller frees them.
//   rdmad(name, header, pixels, pitch, reserved, &size1, &size2)
//       0, -2 cannot open / unusable header, -1 or a short count on a
//       failed read; rdmad_ by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "keyword_header.hpp"
#include "smv_layout.hpp"

namespace kyp {

// A block from malloc, so that the buffer routines can hand it to callers
// who release it with free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<void, FreeDeleter>;

struct SmvImage {
  KeywordHeader header;
  int type = 0;              // element-type code of `data`
  std::vector<int> extents;  // SIZE1, SIZE2, ...
  std::size_t count = 0;     // number of elements
  MallocPtr pixels;
  template <typename T>
  const T* data() const {
    return static_cast<const T*>(pixels.get());
  }
  template <typename T>
  T* data() {
    return static_cast<T*>(pixels.get());
  }
};

SmvImage read_smv_image(const std::string& path);

KeywordHeader read_mad_image(const std::string& path, std::uint16_t* pixels, std::size_t pitch,
                             std::size_t max_lines, int* size1, int* size2);

// `used` (when given) receives the bytes the line records took.
bool decode_rlmsb(const std::uint8_t* bytes, std::size_t size, int width, int height,
                  std::uint16_t* out, std::size_t pitch, std::string* error,
                  std::size_t* used = nullptr);

int rdsmv(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type);
int rdmad(const char* filename, char* header, std::uint16_t* pixels, int pitch, int reserved,
          int* size1, int* size2);

}  // namespace kyp

extern "C" void rdmad_(const char* filename, char* header, std::uint16_t* pixels, const int* pitch,
                       const int* reserved, int* size1, int* size2, int* status,
                       int filename_length);
