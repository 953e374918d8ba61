// MAR image plates: the older layout (2400-byte header record, 16-bit
// pixels, overflow records) and the packed layout (word 0 = 1234, a
// 4096-byte header with text lines, overflow records, a packed stream
// decoded by the image library's codec); and the writer of any loaded
// image in the older layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

inline constexpr int MAR_HEADER_BYTES = 2400;
inline constexpr int MAR_PACKED_HEADER_BYTES = 4096;
inline constexpr std::int32_t MAR_PACKED_MARK = 1234;

// Whether the first block is a MAR header (width word 1..10000 in either
// byte order).
bool looks_like_mar(const std::vector<unsigned char>& file);

// Header record conversions of the 2400 bytes in place.
void swap_image_header(unsigned char* header);
bool is_header_ieee(const unsigned char* header);
void marimageheader_vax_to_native(unsigned char* header);

// Reads the plate in `file` (the whole file) into `out`; `turn` asks for
// the quarter turn of the older layout. 1, or -1 after a message naming
// `path`.
int read_mar(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& file,
             MarImage& out, int turn);

// Appends the header table to the info text (only while it holds at most
// 100 characters).
void make_mar_header(const MarImage& m, std::string& info);

// The older layout of the loaded image: the header record, the pixels
// turned by +90 degrees, sorted overflow records padded to twice the
// record length. The file appears only when complete; false after a
// message naming it.
bool write_binary_data(ViewerContext& ctx, const std::string& path);

}  // namespace viewer
