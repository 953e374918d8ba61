// R-AXIS images: a header record of `record` bytes, whose first 1024 bytes
// hold the header, then one record per row of 16-bit unsigned pixels; and
// the text writer of the whole image.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// The 1024 header bytes in host byte order, with accessors by byte offset.
struct RaxisHeader {
  std::array<unsigned char, 1024> bytes{};
  std::int32_t i32(std::size_t off) const;
  float f32(std::size_t off) const;
  std::string str(std::size_t off, std::size_t len) const;
  int width() const { return i32(768); }
  int height() const { return i32(772); }
};

// Whether the block begins with "R-AXIS".
bool looks_like_raxis(const unsigned char* bytes, std::size_t size);

// Reverses the byte order of every numeric field.
void swap_raxis_header(RaxisHeader& h);

// Appends the info table of the header to `info` (only while `info` holds
// at most 100 characters).
void make_raxis_header(const RaxisHeader& h, std::string& info);

// Reads an R-AXIS image from the whole file in memory into the record and
// the image state; 1 on success, -1 after a message on standard error.
// Rows whose record is shorter than the width are padded with 0.
int read_raxis(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
               RaxisHeader& header);

// Writes the header words and the intensities as text (header lines begin
// with "%"; the intensities one per line in the order of the clockwise
// turned image, written without turning the record).
void write_ascii_data(ViewerContext& ctx, std::FILE* out);

}  // namespace viewer
