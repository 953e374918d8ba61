// Readers of MAR image plates (1200 x 1200 or 2000 x 2000 pixels, big-endian,
// with overflow records) and Lumiscan images (little-endian, "lumi" mark).
//
// Shared MAR decoder, usable on its own:
//   kyp::MarPlateInfo kyp::decode_mar_plate(const std::uint8_t* bytes,
//       std::size_t size, const std::string& source, std::uint16_t* pixels,
//       std::size_t capacity, std::vector<kyp::MarOverflow>* overflows);
//     decodes the plate held in bytes[0, size) into pixels (capacity >=
//     width * height, line by line, host order) and appends the overflow
//     records that address a pixel of the image (line, column and 32-bit
//     value; the 16-bit pixel keeps the file's value). Throws
//     kyp::ImageFileError (naming `source`) for anything that is not a
//     complete plate. kyp::read_mar_plate(path, pixels, overflows) reads a
//     file through it. kyp::looks_like_mar_plate(bytes, size) only checks the
//     two leading size words.
//   kyp::mar_keyword_header(bytes) turns the plate's 512 leading header
//   bytes into keyword entries ("comment", total_pixels_x ... scanning_date_time).
//
// Buffer routines (malloc'd outputs, caller frees; a 4096-byte header):
//   rdmar(name, &header, &header_size, &pixels, &ndim, extents, &type)
//       0; -1 cannot open / not a plate of an accepted size / damaged;
//       a positive count when the file is shorter than its pixels need.
//       type 4 (16-bit) without overflows, 5 (32-bit) with them.
//   rdlum(same) 0; -1 cannot open or damaged; -2 no "lumi" mark; a short count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keyword_header.hpp"

namespace kyp {

inline constexpr int MAR_HEADER_BYTES = 4096;  // keyword header built by the readers
inline constexpr int LUMISCAN_HEADER = 2048;   // bytes in front of Lumiscan pixels

struct MarOverflow {
  int line = 0;
  int column = 0;
  std::int32_t value = 0;
};

struct MarPlateInfo {
  int width = 0;                // pixels per line (= number of lines)
  int overflow_count = 0;       // records stated in the header (0 when none)
  std::size_t data_offset = 0;  // bytes before the pixels (width * 2)
};

bool looks_like_mar_plate(const std::uint8_t* bytes, std::size_t size);
MarPlateInfo decode_mar_plate(const std::uint8_t* bytes, std::size_t size,
                              const std::string& source, std::uint16_t* pixels,
                              std::size_t capacity, std::vector<MarOverflow>* overflows);
MarPlateInfo read_mar_plate(const std::string& path, std::vector<std::uint16_t>& pixels,
                            std::vector<MarOverflow>& overflows);
KeywordHeader mar_keyword_header(const std::uint8_t* first512);

int rdmar(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type);
int rdlum(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type);

}  // namespace kyp
