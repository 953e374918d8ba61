// Writers of keyword-header images.
//
// C++ interface (throws kyp::ImageFileError naming the file on any failure;
// the file appears under its name only when complete):
//   kyp::write_smv_image(path, header_or_entries, const uint16_t* pixels,
//                        width, height, kyp::ByteOrder order = host)
//       unsigned 16-bit image, TYPE unsigned_short, data in `order`;
//   kyp::write_smv_elements(path, header, const void* data, extents,
//                           type_code, order)
//       any element type of element_types.hpp, any dimension count;
//   kyp::write_smv_compressed(path, header, const uint16_t* pixels, width, height)
//       the "swap_rlmsb" run-length high-byte layout.
// The header's own entries (DISTANCE, WAVELENGTH, PIXEL_SIZE, BEAM_CENTER_X,
// OSC_START ...) are kept; DIM, SIZE1, SIZE2, TYPE and BYTE_ORDER are put
// when the header does not already state the right value. The header is
// padded to a multiple of 512 bytes.
//
// Buffer routines (write the caller's header, updated in place):
//   wrfile(name, header, data, ndim, extents, type)            -> status
//   wrmad(name, header, pixels, pitch, lines, size1, size2)   -> status
//   wrswap(name, header, pixels, pitch, reserved, size1, size2) -> status
//   wrrlmsb(name, header, pixels, ndim, extents, type)         -> status
//   wrmad_(...) by reference.
// Statuses: 0 done, -2 cannot create, -1 nothing written, a positive count
// for a short write, FILE_CLOSE_FAILED (-3) when the close fails, and
// RLMSB_RECORD_TOO_LONG (-5) when a compressed line would not fit the
// layout's 10240-byte line record (nothing is written then).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "element_types.hpp"
#include "keyword_header.hpp"

namespace kyp {

inline constexpr int RLMSB_MAX_RECORD = 10240;  // bytes of one compressed line record
inline constexpr int RLMSB_MAX_WIDTH = 10240;   // pixels of one compressed line
inline constexpr int RLMSB_RECORD_TOO_LONG = -5;

void write_smv_image(const std::string& path, const KeywordHeader& header,
                     const std::uint16_t* pixels, int width, int height,
                     ByteOrder order = host_byte_order());
void write_smv_image(const std::string& path, const std::vector<HeaderEntry>& entries,
                     const std::uint16_t* pixels, int width, int height,
                     ByteOrder order = host_byte_order());
void write_smv_elements(const std::string& path, const KeywordHeader& header, const void* data,
                        const std::vector<int>& extents, int type_code, ByteOrder order);
void write_smv_compressed(const std::string& path, const KeywordHeader& header,
                          const std::uint16_t* pixels, int width, int height);

// Encodes `height` lines of `width` pixels (line j at pixels + j * pitch)
// into "swap_rlmsb" line records appended to `out`; returns false when a
// record would exceed RLMSB_MAX_RECORD bytes.
bool encode_rlmsb(const std::uint16_t* pixels, int width, int height, int pitch,
                  std::vector<std::uint8_t>& out);

int wrfile(const char* filename, char* header, const void* data, int ndim, const int* extents,
           int type);
int wrmad(const char* filename, char* header, const std::uint16_t* pixels, int pitch, int lines,
          int size1, int size2);
int wrswap(const char* filename, char* header, const std::uint16_t* pixels, int pitch, int reserved,
           int size1, int size2);
int wrrlmsb(const char* filename, char* header, const std::uint16_t* pixels, int ndim,
            const int* extents, int type);

}  // namespace kyp

extern "C" void wrmad_(const char* filename, char* header, const std::uint16_t* pixels,
                       const int* pitch, const int* lines, const int* size1, const int* size2,
                       int* status, int filename_length);
